// quandle-post-assistant: the companion program Quandle starts for each marketplace when no
// other is installed. It helps a person post the ad by hand and tells Quandle once it is up.
#include "assistant/assistant.h"
#include "assistant/assistantwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// For tests only: QUANDLE_ASSISTANT_TEST_ANSWER="posted <link or number>" or "not posted" answers
// the window as soon as it shows, as a person would.
void AnswerForTests(TAssistantWindow &window)
{
    const QString sAnswer = qEnvironmentVariable("QUANDLE_ASSISTANT_TEST_ANSWER");
    if (sAnswer.isEmpty())
        return;
    QTimer::singleShot(0, &window, [&window, sAnswer] {
        if (sAnswer.startsWith(QLatin1String("posted "))) {
            window.edtLink->setText(sAnswer.mid(7));
            window.btnPosted->click();
        } else {
            window.btnNotPosted->click();
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    // The name it was started under tells the marketplace: one program, laid out as each
    // companion. argv[0], not the file's resolved path: a link may carry the name.
    const QString sName = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName();
    const std::variant<TAssistantRun, QString> parsed = ParseArguments(sName, arguments);
    // A reading shows the seller's own listings; it reports none.
    if (const auto *run = std::get_if<TAssistantRun>(&parsed); run && run->bRead) {
        TAssistantWindow::OpenPage(TAssistantWindow::OwnListingsPage(run->marketplace),
                                   run->sBrowser);
        return TAssistantWindow::EXIT_POSTED;
    }
    TAssistantWindow window(parsed);
    int iExitCode = TAssistantWindow::EXIT_NOT_POSTED;
    QObject::connect(&window, &TAssistantWindow::Finished, &app,
                     [&iExitCode](const QByteArray &output, int iCode) {
                         std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
                         std::fflush(stdout);
                         iExitCode = iCode;
                     });
    window.show();
    AnswerForTests(window);
    app.exec();
    return iExitCode;
}
