// The web estimate: "Estimate" sends the prompt and the photos to the estimation service on a
// worker thread; the reply fills the ad's fields on the GUI thread.
#pragma once

#include "DravoLib/dravolib.h"

#include <QString>
#include <QThread>

#include <atomic>

class TThread_Rerodiz : public QThread
{
    Q_OBJECT

public:
    // The worker keeps its own copies: a later "Estimate" does not touch a running request.
    TThread_Rerodiz(const QString &sPrompt, const QString &sImgCSVPNE, int iEstimate,
                    bool bFullSizePhotos, QObject *parent);

    // Abandons the exchange where it stands; the thread ends soon after. Any thread.
    void Cancel();

protected:
    void run() override { Execute(); }
    void Execute();

private:
    const QString sPrompt;
    const QString sImgCSVPNE;
    const int iEstimate; // which press of "Estimate" it answers
    const bool bFullSizePhotos;
    std::atomic<bool> bCancelled{false};
};

// The ad as an estimate found it when "Estimate" was pressed: which load of the editor, and the
// seven fields it writes (title, description, price, condition, brand, tags, category).
struct TEstimateBase
{
    int iEditorLoad = 0;
    QStringList fields;
};
TEstimateBase EstimateBase();

// Shows the reply in the reply memo and writes all seven ad fields from it. GUI thread only.
void ApplyEstimate(const QString &sReply);
// The same for the reply to an estimate started on base, which belongs to the editor that asked
// for it: nothing is written once the editor was cleared or loaded since, and no field the user
// changed since; the window says which were left. Other estimates still running take the
// fields written here for their own base.
void ApplyEstimate(const QString &sReply, const TEstimateBase &base);

// A failed exchange: the reply memo shows "FAIL" and the window says why; the ad's fields keep
// what they hold. GUI thread only.
void ApplyEstimateFailure(const TRerodizResult &result);

// Stops every running estimate and waits for it; for when the window goes.
void StopEstimates();
// "Cancel" beside the busy bar: every running estimate is abandoned at once and the ad is left
// as it was; their threads end on their own.
void CancelEstimates();
