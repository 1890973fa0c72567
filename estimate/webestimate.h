// The web estimate: "Estimate" sends the prompt and the photos to the estimation service on a
// worker thread; the reply fills the ad's fields on the GUI thread.
#pragma once

#include "DravoLib/dravolib.h"

#include <QString>
#include <QThread>

class TThread_Rerodiz : public QThread
{
    Q_OBJECT

public:
    // The worker keeps its own copies: a later "Estimate" does not touch a running request.
    TThread_Rerodiz(const QString &sPrompt, const QString &sImgCSVPNE, QObject *parent);

protected:
    void run() override { Execute(); }
    void Execute();

private:
    const QString sPrompt;
    const QString sImgCSVPNE;
};

// Shows the reply in the reply memo and writes all seven ad fields from it. GUI thread only.
void ApplyEstimate(const QString &sReply);

// A failed exchange: the reply memo shows "FAIL" and the window says why; the ad's fields keep
// what they hold. GUI thread only.
void ApplyEstimateFailure(const TRerodizResult &result);

// Stops every running estimate and waits for it; for when the window goes.
void StopEstimates();
