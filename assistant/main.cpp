// quandle-post-assistant: the companion program Quandle starts for each marketplace when no
// other is installed. It helps a person post the ad by hand and tells Quandle once it is up.
#include "assistant/assistant.h"
#include "assistant/assistantwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// A MY-ADS run that found no browser to start.
const int EXIT_NO_BROWSER = 1;

// For tests only: QUANDLE_ASSISTANT_TEST_ANSWER="posted <link or number>", "posted then close
// <link or number>" (closed while the link is checked) or "not posted" answers the window as soon
// as it shows, as a person would; once the run is over, the window's last message goes to standard
// error and the window is closed.
void AnswerForTests(TAssistantWindow &window)
{
    const QString sAnswer = qEnvironmentVariable("QUANDLE_ASSISTANT_TEST_ANSWER");
    if (sAnswer.isEmpty())
        return;
    QObject::connect(&window, &TAssistantWindow::Finished, &window, [&window] {
        QTimer::singleShot(0, &window, [&window] {
            std::fprintf(stderr, "%s\n", window.lblMessage->text().toUtf8().constData());
            window.close();
        });
    });
    QTimer::singleShot(0, &window, [&window, sAnswer] {
        // "then close": the seller closes the window while the link is checked.
        const QString sThenClose = QStringLiteral("posted then close ");
        if (sAnswer.startsWith(sThenClose)) {
            window.edtLink->setText(sAnswer.mid(sThenClose.size()));
            window.btnPosted->click();
            window.close();
        } else if (sAnswer.startsWith(QLatin1String("posted "))) {
            window.edtLink->setText(sAnswer.mid(7));
            window.btnPosted->click();
        } else {
            window.btnNotPosted->click();
        }
    });
}

// Opens the page of the seller's ads in their browser and says which it opened.
int OpenAdsPage(const TAssistantRun &run)
{
    const bool bGumtree = run.marketplace == TMarketplace::Gumtree;
    const TGumtreeSite site = GumtreeSite(run.sCountry);
    const QUrl page =
        bGumtree ? site.ownListings : TAssistantWindow::OwnListingsPage(TMarketplace::Facebook);
    const QByteArray sSite = (bGumtree ? site.sName : MarketplaceName(run.marketplace)).toUtf8();
    const QByteArray sPage = page.toString().toUtf8();
    if (!TAssistantWindow::OpenPage(page, run.sBrowser)) {
        std::fprintf(stderr,
                     "No web browser could be started to open your ads on %s; open %s in your "
                     "browser yourself.\n",
                     sSite.constData(), sPage.constData());
        return EXIT_NO_BROWSER;
    }
    std::printf("Opened your ads on %s: %s\n", sSite.constData(), sPage.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // A Quandle that has closed leaves a pipe without a reader: printing then fails, and the
    // window says what became of the sale, instead of the assistant ending at the write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef Q_OS_WIN
    // The marker lines go out byte for byte, their CR LF included.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QApplication app(argc, argv);
    // Qt's list, not argv: Windows gives it wide, argv in the ANSI code page.
    QStringList arguments = app.arguments();
    // The name it was started under tells the marketplace: one program, laid out as each
    // companion. The name started, not the file's resolved path: a link may carry the name.
    const QString sName = QFileInfo(arguments.takeFirst()).completeBaseName();
    if (arguments == QStringList{QStringLiteral("--version")}) {
        std::printf("quandle-post-assistant %s\n", QUANDLE_VERSION);
        return 0;
    }
    if (arguments == QStringList{QStringLiteral("--help")}) {
        std::printf("%s", HelpText().toUtf8().constData());
        return 0;
    }
#ifdef Q_OS_WIN
    // For tests only: a folder in place of Windows' system folder, whose URL handler starts the
    // default browser.
    if (const QString sFolder = qEnvironmentVariable("QUANDLE_ASSISTANT_TEST_SYSTEM_FOLDER");
        !sFolder.isEmpty())
        TAssistantWindow::SetSystemFolder(sFolder);
#endif
    const std::variant<TAssistantRun, QString> parsed = ParseArguments(sName, arguments);
    // The seller's ads page is opened without a window: Quandle is told through the exit code
    // and standard error.
    if (AsksForMyAds(arguments)) {
        if (const auto *run = std::get_if<TAssistantRun>(&parsed))
            return OpenAdsPage(*run);
        std::fprintf(stderr, "%s\n", std::get<QString>(parsed).toUtf8().constData());
        return TAssistantWindow::EXIT_BAD_ARGUMENTS;
    }
    // A reading shows the seller's own listings; it reports none.
    if (const auto *run = std::get_if<TAssistantRun>(&parsed); run && run->bRead) {
        const QUrl page = TAssistantWindow::OwnListingsPage(run->marketplace);
        if (!TAssistantWindow::OpenPage(page, run->sBrowser))
            std::fprintf(stderr, "No web browser could be found to open %s.\n",
                         page.toString().toUtf8().constData());
        return TAssistantWindow::EXIT_POSTED;
    }
    TAssistantWindow window(parsed);
    int iExitCode = TAssistantWindow::EXIT_NOT_POSTED;
    QObject::connect(&window, &TAssistantWindow::Finished, &app,
                     [&iExitCode](const QByteArray &, int iCode) { iExitCode = iCode; });
    window.show();
    AnswerForTests(window);
    app.exec();
    return iExitCode;
}
