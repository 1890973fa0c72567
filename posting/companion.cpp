#include "posting/companion.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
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
        connect(component, &TAsyncProcess::Terminate, this,
                [this] { QTimer::singleShot(0, this, &TCompanionRuns::StartNext); });
    }

    void Start(TLaunch launch)
    {
        component->Executable = launch.sExecutable;
        component->Parameters = launch.arguments;
        component->ErrorOutputPNE = ErrorOutputPNE(launch.sExecutable);
        current = launch.listing;
        // Each run's error output starts under a line that says when it was started.
        QFile errors(component->ErrorOutputPNE);
        if (!component->ErrorOutputPNE.isEmpty() &&
            errors.open(QIODevice::WriteOnly | QIODevice::Append))
            errors.write((DravoLib_TimeStamp() + QStringLiteral(" started ") + Name(launch) +
                          QStringLiteral("\r\n"))
                             .toUtf8());
        component->Execute();
    }

    void StartNext()
    {
        if (queue.empty() || component->Running())
            return;
        TLaunch launch = std::move(queue.front());
        queue.pop_front();
        Log(QStringLiteral("Starting the queued launch of ") + Name(launch), formMain->memoLog);
        try {
            Start(std::move(launch));
        } catch (const std::exception &e) {
            ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SellItem"));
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
};

TCompanionRuns *Runs(TAsyncProcess *component)
{
    auto *runs = component->findChild<TCompanionRuns *>(QString(), Qt::FindDirectChildrenOnly);
    return runs ? runs : new TCompanionRuns(component);
}

} // namespace

void LaunchCompanion(TAsyncProcess *component, TLaunch launch)
{
    TCompanionRuns *runs = Runs(component);
    if (component->Running() || !runs->queue.empty()) {
        Log(QStringLiteral("Queued behind the running one: the launch of ") +
                TCompanionRuns::Name(launch),
            formMain->memoLog);
        runs->queue.push_back(std::move(launch));
        return;
    }
    runs->Start(std::move(launch));
}

std::shared_ptr<TListing> RunListing(TAsyncProcess *component)
{
    return Runs(component)->current;
}

int QueuedLaunches(TAsyncProcess *component)
{
    return int(Runs(component)->queue.size());
}
