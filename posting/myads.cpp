#include "posting/myads.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"
#include "register/itemstore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

int giTimeLimitS = MY_ADS_TIME_LIMIT_S;
// What is kept of each of the companion's outputs: its last lines, however much it writes.
const qsizetype KEPT_OUTPUT_BYTES = 16 * 1024;

struct TMyAdsRun
{
    std::function<void(const QString &sFailure)> done;
    QString sExecutable;
    QString sMarketplace; // as the seller knows it
    QByteArray output;
    QByteArray errors;
    bool bTimedOut = false;
    bool bDone = false;
};

void KeepTail(QByteArray &kept, const QByteArray &more)
{
    kept += more;
    if (kept.size() > KEPT_OUTPUT_BYTES)
        kept.remove(0, kept.size() - KEPT_OUTPUT_BYTES);
}

QString LastLine(const QByteArray &output)
{
    static const QRegularExpression lineEnd(QStringLiteral("[\\r\\n]"));
    const QStringList lines = QString::fromUtf8(output).split(lineEnd, Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (const QString sLine = line->trimmed(); !sLine.isEmpty())
            return sLine;
    return {};
}

QString Failure(const TMyAdsRun &run, const QString &sWhy)
{
    return QStringLiteral("The posting assistant could not open your %1 ads: %2")
        .arg(run.sMarketplace, sWhy);
}

// What the companion last said on its error output, as a sentence to add; empty when nothing.
QString Said(const TMyAdsRun &run)
{
    const QString sSaid = LastLine(run.errors);
    return sSaid.isEmpty() ? QString() : QStringLiteral(" It said: \"%1\"").arg(sSaid);
}

QString NotStarted(const TMyAdsRun &run)
{
    if (run.sExecutable.isEmpty())
        return Failure(run, QStringLiteral("no posting program is set for it."));
    const QString sProgram = QDir::toNativeSeparators(run.sExecutable);
    return Failure(run, QFileInfo::exists(run.sExecutable)
                            ? QStringLiteral("%1 could not be started.").arg(sProgram)
                            : QStringLiteral("there is no program at %1.").arg(sProgram));
}

// Empty when the companion opened the page.
QString EndFailure(const TMyAdsRun &run, int iExitCode, QProcess::ExitStatus status)
{
    const QString sProgram = QDir::toNativeSeparators(run.sExecutable);
    if (run.bTimedOut)
        return Failure(run, QStringLiteral("%1 was still running after %2 seconds, so it was "
                                           "stopped.%3")
                                .arg(sProgram)
                                .arg(giTimeLimitS)
                                .arg(Said(run)));
    if (status == QProcess::CrashExit)
        return Failure(run, QStringLiteral("%1 stopped unexpectedly.%2").arg(sProgram, Said(run)));
    if (iExitCode == 0)
        return {};
    if (const QString sSaid = LastLine(run.errors); !sSaid.isEmpty())
        return Failure(run, sSaid);
    return Failure(run, QStringLiteral("%1 ended without opening them (exit code %2); it may not "
                                       "be Quandle's posting assistant.")
                            .arg(sProgram)
                            .arg(iExitCode));
}

void Finish(TMyAdsRun &run, const QString &sFailure)
{
    if (run.bDone)
        return;
    run.bDone = true;
    Log(sFailure.isEmpty()
            ? QStringLiteral("My ads on %1: %2").arg(run.sMarketplace, LastLine(run.output))
            : sFailure);
    try {
        run.done(sFailure);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("OpenMyAds"));
    }
}

} // namespace

void SetMyAdsTimeLimit(int iSeconds)
{
    giTimeLimitS = iSeconds;
}

void OpenMyAds(TMarketplace marketplace, const QString &sGumtreeCountry,
               std::function<void(const QString &sFailure)> done)
{
    auto run = std::make_shared<TMyAdsRun>();
    run->done = std::move(done);
    try {
        const bool bGumtree = marketplace == TMarketplace::Gumtree;
        run->sExecutable = bGumtree ? gsGumTreePath : gsFaceBookPath;
        run->sMarketplace =
            bGumtree ? QStringLiteral("Gumtree") : QStringLiteral("Facebook Marketplace");
        QStringList arguments{QStringLiteral("MY-ADS")};
        if (bGumtree && !sGumtreeCountry.isEmpty())
            arguments << sGumtreeCountry;
        Log(QStringLiteral("Opening the seller's ads on %1: %2 %3")
                .arg(run->sMarketplace, run->sExecutable, arguments.join(QLatin1Char(' '))));
        if (run->sExecutable.isEmpty()) {
            QTimer::singleShot(0, [run] { Finish(*run, NotStarted(*run)); });
            return;
        }

        // Left behind, not owned: should the window close first, the program still ends on its
        // own, its output going nowhere.
        auto *process = new QProcess;
        HideConsoleWindow(*process);
#ifdef Q_OS_UNIX
        // Writing into the pipe of a window that has gone must not end it; and it stays in our
        // group, so that ending it at the time limit leaves the browser it started alone.
        process->setChildProcessModifier([] { ::signal(SIGPIPE, SIG_IGN); });
#endif
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (bGumtree)
            environment.insert(QStringLiteral("QUANDLE_GUMTREE_COUNTRY"), sGumtreeCountry);
        process->setProcessEnvironment(environment);
        // Nothing is asked of it: one that reads its input ends there at once.
        process->setStandardInputFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [run, process] {
            KeepTail(run->output, process->readAllStandardOutput());
        });
        QObject::connect(process, &QProcess::readyReadStandardError, process, [run, process] {
            KeepTail(run->errors, process->readAllStandardError());
        });
        QObject::connect(process, &QProcess::finished, process,
                         [run, process](int iExitCode, QProcess::ExitStatus status) {
                             KeepTail(run->output, process->readAllStandardOutput());
                             KeepTail(run->errors, process->readAllStandardError());
                             Finish(*run, EndFailure(*run, iExitCode, status));
                             process->deleteLater();
                         });
        // Queued: a start that fails at once would otherwise answer before this returns.
        QObject::connect(
            process, &QProcess::errorOccurred, process,
            [run, process](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return; // its end follows
                Finish(*run, NotStarted(*run));
                process->deleteLater();
            },
            Qt::QueuedConnection);
        // A browser launcher that hangs would keep the seller waiting for ever.
        QTimer::singleShot(giTimeLimitS * 1000, process, [run, process] {
            if (process->state() == QProcess::NotRunning)
                return;
            run->bTimedOut = true;
            process->kill();
        });
        process->start(run->sExecutable, arguments);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("OpenMyAds"));
        const QString sFailure = Failure(*run, QStringLiteral("something went wrong in Quandle "
                                                              "(GUIErrorLog.txt says what)."));
        QTimer::singleShot(0, [run, sFailure] { Finish(*run, sFailure); });
    }
}
