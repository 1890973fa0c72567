// The posting assistant's window: the ad, part by part, ready to copy into the marketplace's
// form, its photos ready to drag into it, and where the user says whether it was posted.
#pragma once

#include "assistant/assistant.h"

#include <QByteArray>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TAssistantWindow : public QWidget
{
    Q_OBJECT

public:
    // Exit codes: posted, ended without a sale, started with arguments it cannot use.
    static const int EXIT_POSTED = 0;
    static const int EXIT_NOT_POSTED = 1;
    static const int EXIT_BAD_ARGUMENTS = 2;

    // A run to post, or the sentence that says why there is none.
    explicit TAssistantWindow(const std::variant<TAssistantRun, QString> &parsed,
                              QWidget *parent = nullptr);

    // Opens a page in the browser the run names, where installed, else in the default one.
    // Tests put a stand-in here.
    using TPageOpener = std::function<void(const QUrl &url, const QString &sBrowser)>;
    static void SetPageOpener(TPageOpener opener);
    static void OpenPage(const QUrl &url, const QString &sBrowser);
    static QUrl NewListingPage(TMarketplace marketplace);
    static QUrl OwnListingsPage(TMarketplace marketplace);

    QLabel *lblMarketplace;
    QLabel *lblMessage;
    QListWidget *lstPhotos;
    QLineEdit *edtLink;
    QPushButton *btnOpen;
    QPushButton *btnCopyAll;
    QPushButton *btnPosted;
    QPushButton *btnNotPosted;

signals:
    // The run is over: what to print, and the exit code. Raised once.
    void Finished(const QByteArray &output, int iExitCode);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildAd(const TAssistantRun &run);
    void BuildError(const QString &sError);
    void PostedClick();
    void Finish(const QByteArray &output, int iExitCode);

    TAssistantRun run;
    bool bFinished = false;
    int iExitOnClose = EXIT_NOT_POSTED;
};
