#include "posting/companion.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/settings.h"
#include "app/unit1.h"
#include "posting/journal.h"
#include "posting/reports.h"
#include "register/gridfile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace {

// What the posting assistant is told beside its arguments (other companions pass it by): where
// the register is, the seller's country (whose Gumtree it opens), which sale it posts, and where
// to leave its report should Quandle be gone.
QStringList CompanionEnvironment(const TLaunch &launch)
{
    QStringList environment{QStringLiteral("QUANDLE_REGISTER_PNE=") + RegisterFilePNE(),
                            QStringLiteral("QUANDLE_GUMTREE_COUNTRY=") + GumtreeCountry()};
    if (launch.listing) {
        environment << QStringLiteral("QUANDLE_SALE_UID=") + launch.listing->sUID;
        environment << QStringLiteral("QUANDLE_REPORT_PNE=") + ReportPNE(launch.sLaunch);
    }
    return environment;
}

QString LaunchTitle(const std::shared_ptr<TListing> &listing)
{
    return listing ? QLatin1Char('"') + listing->sTitle + QLatin1Char('"')
                   : QStringLiteral("a reading of current listings");
}

// Lives as a child of its component, so it goes with it.
class TCompanionRuns : public QObject
{
public:
    explicit TCompanionRuns(TAsyncProcess *component)
        : QObject(component)
        , component(component)
    {
        // Found by name: a class without a meta-object of its own would match any child.
        setObjectName(QStringLiteral("TCompanionRuns"));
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
        const QString sSale = !current     ? QStringLiteral("a reading, no sale to report")
                              : bPosted    ? QStringLiteral("a sale reported")
                              : bNotPosted ? NOT_POSTED_IN_ASSISTANT
                                           : QStringLiteral("no sale reported");
        ForgetLaunch(sLaunch);
        // A stop has already been journaled as the launch's end.
        if (!bStopped)
            Journal(sLaunch, current, QStringLiteral("ended"), sHow + QStringLiteral(", ") + sSale);
        Log(QStringLiteral("%1 ended (%2): %3, %4")
                .arg(QFileInfo(component->Executable).completeBaseName(), sName, sHow, sSale));
        if (bStopped)
            ShowStatus(sName + QStringLiteral(": the post was stopped."));
        else if (!current)
            ShowStatus(sName + QStringLiteral(": the reading of current listings has ended."));
        else if (!bPosted && bNotPosted)
            ShowStatus(QStringLiteral("%1: %2 was %3.")
                           .arg(sName, LaunchTitle(current), NOT_POSTED_IN_ASSISTANT));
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
        bNotPosted = false;
        bStopped = false;
        component->Environment = CompanionEnvironment(launch);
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
            ForgetLaunch(sLaunch);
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
        if (queue.empty() || component->Running() || bHeld)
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
    bool bNotPosted = false; // the seller said so in the posting assistant
    bool bStopped = false;
    bool bHeld = false; // no queued launch starts while a question about them is open
};

// Whether two listings are one ad, as the marketplace would show it.
bool IsSameAd(const TListing &a, const TListing &b)
{
    return a.photos == b.photos && a.sTitle == b.sTitle && a.sDesc == b.sDesc &&
           a.sPrice == b.sPrice && a.iCond == b.iCond && a.iCategory == b.iCategory &&
           a.sTags == b.sTags;
}

TCompanionRuns *Runs(TAsyncProcess *component)
{
    auto *runs = component->findChild<TCompanionRuns *>(QStringLiteral("TCompanionRuns"),
                                                        Qt::FindDirectChildrenOnly);
    return runs ? runs : new TCompanionRuns(component);
}

} // namespace

TLaunchStart LaunchCompanion(TAsyncProcess *component, TLaunch launch)
{
    TCompanionRuns *runs = Runs(component);
    launch.sLaunch = NewLaunchId();
    if (launch.listing)
        KeepLaunchListing(launch.sLaunch, MarketplaceName(component), *launch.listing);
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

void NoteNotPosted(TAsyncProcess *component)
{
    Runs(component)->bNotPosted = true;
}

bool StopLaunch(TAsyncProcess *component, const QString &sLaunch)
{
    TCompanionRuns *runs = Runs(component);
    // The launch asked about may have ended meanwhile, and the next one begun.
    if (!component->Running() || runs->bStopped || runs->sLaunch != sLaunch)
        return false;
    runs->bStopped = true;
    runs->Journal(runs->sLaunch, runs->current, QStringLiteral("stopped"),
                  QStringLiteral("stopped by the user"));
    Log(QStringLiteral("Stopping %1 on %2")
            .arg(LaunchTitle(runs->current), MarketplaceName(component)));
    component->Stop();
    return true;
}

QString RunningLaunch(TAsyncProcess *component)
{
    return component->Running() ? Runs(component)->sLaunch : QString();
}

void HoldLaunches(TAsyncProcess *component, bool bHold)
{
    TCompanionRuns *runs = Runs(component);
    runs->bHeld = bHold;
    if (!bHold)
        QTimer::singleShot(0, runs, &TCompanionRuns::StartNext);
}

bool IsAdUnderWay(TAsyncProcess *component, const TListing &listing)
{
    const TCompanionRuns *runs = Runs(component);
    if (component->Running() && runs->current && IsSameAd(*runs->current, listing))
        return true;
    return std::any_of(runs->queue.begin(), runs->queue.end(), [&](const TLaunch &launch) {
        return launch.listing && IsSameAd(*launch.listing, listing);
    });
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
        ForgetLaunch(launch.sLaunch);
        Log(QStringLiteral("The window was closed: %1 was not started on %2")
                .arg(LaunchTitle(launch.listing), sName));
    }
    runs->queue.clear();
}
