#include "posting/companion.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"
#include "posting/journal.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <deque>

namespace {

// Lives as a child of its component, so it goes with it.
class TCompanionRuns : public QObject
{
public:
    explicit TCompanionRuns(TAsyncProcess *component)
        : QObject(component)
        , component(component)
    {
        // After the component's last output has been handled; a new start from inside the
        // process's own finished signal is left to the event loop.
        connect(component, &TAsyncProcess::Terminate, this, [this] {
            ReportEnd();
            QTimer::singleShot(0, this, &TCompanionRuns::StartNext);
        });
    }

    // A posting run that ends without having reported a sale would otherwise end in silence.
    void ReportEnd()
    {
        const QString sName = MarketplaceName(component);
        const QProcess &process = component->Process();
        const QString sHow = process.exitStatus() == QProcess::CrashExit
                                 ? QStringLiteral("crashed")
                                 : QStringLiteral("exit code %1").arg(process.exitCode());
        const QString sSale = !current  ? QStringLiteral("a reading, no sale to report")
                              : bPosted ? QStringLiteral("a sale reported")
                                        : QStringLiteral("no sale reported");
        // A stop has already been journaled as the launch's end.
        if (!bStopped)
            Journal(sLaunch, current, QStringLiteral("ended"), sHow + QStringLiteral(", ") + sSale);
        Log(QStringLiteral("%1 ended (%2): %3, %4")
                .arg(QFileInfo(component->Executable).completeBaseName(), sName, sHow, sSale));
        if (bStopped)
            ShowStatus(sName + QStringLiteral(": the post was stopped."));
        else if (!current)
            ShowStatus(sName + QStringLiteral(": the reading of current listings has ended."));
        else if (!bPosted)
            ShowStatus(sName + QStringLiteral(": the posting program ended without reporting "
                                              "a posted sale. Log.txt and the program's "
                                              "_ErrorOutput.txt in Temp/Logs say more."));
    }

    void Start(TLaunch launch)
    {
        component->Executable = launch.sExecutable;
        component->Parameters = launch.arguments;
        component->ErrorOutputPNE = ErrorOutputPNE(launch.sExecutable);
        current = launch.listing;
        sLaunch = launch.sLaunch;
        bPosted = false;
        bStopped = false;
        // Each run's error output starts under a line that says when it was started.
        QFile errors(component->ErrorOutputPNE);
        if (!component->ErrorOutputPNE.isEmpty() &&
            errors.open(QIODevice::WriteOnly | QIODevice::Append))
            errors.write((DravoLib_TimeStamp() + QStringLiteral(" started ") + Name(launch) +
                          QStringLiteral("\r\n"))
                             .toUtf8());
        Journal(sLaunch, current, QStringLiteral("started"), component->Executable);
        try {
            component->Execute();
        } catch (const std::exception &e) {
            Journal(sLaunch, current, QStringLiteral("not started"), FailureText(e));
            throw;
        }
    }

    void Journal(const QString &sLaunchId, const std::shared_ptr<TListing> &listing,
                 const QString &sEvent, const QString &sDetail) const
    {
        JournalEvent({QDateTime::currentDateTime(), sLaunchId, MarketplaceName(component), sEvent,
                      listing ? listing->sUID : QString(),
                      listing ? listing->sTitle : READING_TITLE, sDetail});
    }

    void StartNext()
    {
        if (queue.empty() || component->Running())
            return;
        TLaunch launch = std::move(queue.front());
        queue.pop_front();
        Log(QStringLiteral("Starting the queued launch of ") + Name(launch), formMain->memoLog);
        const QString sName = MarketplaceName(component);
        try {
            Start(std::move(launch));
            ShowStatus(sName + QStringLiteral(": the queued post has started."));
        } catch (const std::exception &e) {
            ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SellItem"));
            ShowStatus(sName + QStringLiteral(": the queued post could not be started "
                                              "(Temp/Logs/GUIErrorLog.txt says why)."));
            StartNext();
        }
    }

    static QString Name(const TLaunch &launch)
    {
        return QFileInfo(launch.sExecutable).completeBaseName();
    }

    // The companion's error output, beside the window's error log.
    static QString ErrorOutputPNE(const QString &sExecutable)
    {
        if (gsLogDataPath.isEmpty())
            return {};
        return gsLogDataPath + QFileInfo(sExecutable).completeBaseName() +
               QStringLiteral("_ErrorOutput.txt");
    }

    TAsyncProcess *component;
    std::deque<TLaunch> queue;
    std::shared_ptr<TListing> current;
    QString sLaunch; // the running launch's id in the journal
    bool bPosted = false;
    bool bStopped = false;
};

QString LaunchTitle(const std::shared_ptr<TListing> &listing)
{
    return listing ? QLatin1Char('"') + listing->sTitle + QLatin1Char('"')
                   : QStringLiteral("a reading of current listings");
}

TCompanionRuns *Runs(TAsyncProcess *component)
{
    auto *runs = component->findChild<TCompanionRuns *>(QString(), Qt::FindDirectChildrenOnly);
    return runs ? runs : new TCompanionRuns(component);
}

} // namespace

TLaunchStart LaunchCompanion(TAsyncProcess *component, TLaunch launch)
{
    TCompanionRuns *runs = Runs(component);
    launch.sLaunch = NewLaunchId();
    if (component->Running() || !runs->queue.empty()) {
        runs->Journal(launch.sLaunch, launch.listing, QStringLiteral("queued"), QString());
        Log(QStringLiteral("Queued behind the running one: the launch of ") +
                TCompanionRuns::Name(launch),
            formMain->memoLog);
        runs->queue.push_back(std::move(launch));
        return TLaunchStart::Queued;
    }
    runs->Start(std::move(launch));
    return TLaunchStart::Started;
}

void NotePosted(TAsyncProcess *component)
{
    Runs(component)->bPosted = true;
}

void StopLaunch(TAsyncProcess *component)
{
    TCompanionRuns *runs = Runs(component);
    if (!component->Running() || runs->bStopped)
        return;
    runs->bStopped = true;
    runs->Journal(runs->sLaunch, runs->current, QStringLiteral("stopped"),
                  QStringLiteral("stopped by the user"));
    Log(QStringLiteral("Stopping %1 on %2")
            .arg(LaunchTitle(runs->current), MarketplaceName(component)));
    component->Stop();
}

void JournalPosted(TAsyncProcess *component, const QString &sUID, const QString &sDetail)
{
    const TCompanionRuns *runs = Runs(component);
    JournalEvent({QDateTime::currentDateTime(), runs->sLaunch, MarketplaceName(component),
                  QStringLiteral("posted"), sUID, runs->current ? runs->current->sTitle : QString(),
                  sDetail});
}

QString MarketplaceName(TAsyncProcess *component)
{
    if (formMain && component == formMain->aProcFB)
        return QStringLiteral("Facebook Marketplace");
    if (formMain && component == formMain->aProcGumTree)
        return QStringLiteral("Gumtree");
    return QFileInfo(component->Executable).completeBaseName();
}

std::shared_ptr<TListing> RunListing(TAsyncProcess *component)
{
    return Runs(component)->current;
}

int QueuedLaunches(TAsyncProcess *component)
{
    return int(Runs(component)->queue.size());
}

QString PostsUnderWay(TAsyncProcess *component)
{
    const TCompanionRuns *runs = Runs(component);
    const int iQueued = int(runs->queue.size());
    const QString sName = MarketplaceName(component);
    QString sText;
    if (component->Running())
        sText = runs->current
                    ? QStringLiteral("%1 is posting %2").arg(sName, LaunchTitle(runs->current))
                    : QStringLiteral("%1 is reading current listings").arg(sName);
    if (iQueued > 0)
        sText += (sText.isEmpty() ? sName + QLatin1Char(':') : QStringLiteral(";")) +
                 (iQueued == 1 ? QStringLiteral(" 1 more post waits")
                               : QStringLiteral(" %1 more posts wait").arg(iQueued));
    return sText;
}

void AbandonLaunches(TAsyncProcess *component)
{
    TCompanionRuns *runs = Runs(component);
    const QString sName = MarketplaceName(component);
    if (component->Running()) {
        runs->Journal(runs->sLaunch, runs->current, QStringLiteral("left running"),
                      QStringLiteral("the window was closed"));
        Log(QStringLiteral("The window was closed while %1 ran on %2: it is left to finish on its "
                           "own, and what it posts is not recorded")
                .arg(LaunchTitle(runs->current), sName));
    }
    for (const TLaunch &launch : runs->queue) {
        runs->Journal(launch.sLaunch, launch.listing, QStringLiteral("dropped"),
                      QStringLiteral("the window was closed"));
        Log(QStringLiteral("The window was closed: %1 was not started on %2")
                .arg(LaunchTitle(launch.listing), sName));
    }
    runs->queue.clear();
}
