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
class QThread;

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
    ~TAssistantWindow() override;

    // Opens a page in the browser the run names, where installed, else in the default one;
    // false when no browser could be started. Tests put a stand-in here; an empty one puts the
    // browser back.
    using TPageOpener = std::function<bool(const QUrl &url, const QString &sBrowser)>;
    static void SetPageOpener(TPageOpener opener);
    static bool OpenPage(const QUrl &url, const QString &sBrowser);
    // Puts another folder in place of Windows' system folder, where the default browser's way
    // in (the shell's URL handler) is taken from; for tests.
    static void SetSystemFolder(const QString &sFolder);
    // Writes what the run prints to standard output; false when it did not get there (Quandle
    // has gone). Tests put a stand-in here; an empty one puts standard output back.
    using TOutputWriter = std::function<bool(const QByteArray &output)>;
    static void SetOutputWriter(TOutputWriter writer);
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
    // The run is over: what it printed, and the exit code. Raised once.
    void Finished(const QByteArray &output, int iExitCode);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // What "Posted" found once the register was read and the report written.
    enum class TReport
    {
        NotAsked,
        Written,
        Failed
    };
    struct TPostCheck
    {
        QString sNumber;
        QByteArray lines;
        std::optional<QString> sOwner; // the title of the sale that has the number already
        TReport report = TReport::NotAsked;
    };

    void BuildAd(const TAssistantRun &run);
    void BuildError(const QString &sError);
    // The button copies sText, and says so for a moment.
    void CopyOnClick(QPushButton *button, const QString &sText);
    void OpenMarketplace();
    void SetAnswerable(bool bAnswerable);
    void PostedClick();
    void PostedChecked(const TPostCheck &check);
    bool Finish(const QByteArray &output, int iExitCode);

    TAssistantRun run;
    QThread *checker = nullptr;
    bool bCloseAsked = false;
    bool bFinished = false;
    int iExitOnClose = EXIT_NOT_POSTED;
    QByteArray closeOutput = NOT_POSTED_LINE;
};
