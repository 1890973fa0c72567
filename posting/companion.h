// Launches of a marketplace companion through its process component, one at a time: a launch
// made while the component's program still runs waits in that component's queue and starts
// when the running one ends. Each run keeps the listing it was launched with.
#pragma once

#include "posting/listing.h"

#include <QString>
#include <QStringList>

#include <memory>

class TAsyncProcess;

struct TLaunch
{
    QString sExecutable;
    QStringList arguments;
    std::shared_ptr<TListing> listing;
    QString sLaunch = {}; // its id in the posting journal, given when it is launched
};

enum class TLaunchStart
{
    Started,
    Queued
};

// Starts the launch now, or queues it behind the running one (logged either way). Throws when
// a launch started now cannot be started; a queued one that cannot is logged under "SellItem"
// when its turn comes. The window's status line follows each run: started, queued, not
// started, and ended without a posted sale.
TLaunchStart LaunchCompanion(TAsyncProcess *component, TLaunch launch);

// The running launch has reported a posted sale, and the window has said so.
void NotePosted(TAsyncProcess *component);
// The seller closed the posting assistant without posting: a choice, not a failure.
void NoteNotPosted(TAsyncProcess *component);
// The line the posting assistant prints for it.
const QString NOT_POSTED_LINE = QStringLiteral("PostAssistant_Not_Posted");

// Stops the running launch when it is sLaunch (journaled first); the next queued one then
// starts. False, and nothing done, when sLaunch is not the one running: a question asked about
// it may be answered after it ended.
bool StopLaunch(TAsyncProcess *component, const QString &sLaunch);
// The running launch's id; empty when none runs.
QString RunningLaunch(TAsyncProcess *component);
// While held, no queued launch starts: a question about what runs and waits is open.
void HoldLaunches(TAsyncProcess *component, bool bHold);
// Whether this ad is being posted, or waits to be, through the component.
bool IsAdUnderWay(TAsyncProcess *component, const TListing &listing);
// Journals the running launch's posted sale, before it is recorded.
void JournalPosted(TAsyncProcess *component, const QString &sUID, const QString &sDetail);

// "Facebook Marketplace" or "Gumtree" for the window's components; else the program's name.
QString MarketplaceName(TAsyncProcess *component);

// The listing of the component's current or last run; null before any.
std::shared_ptr<TListing> RunListing(TAsyncProcess *component);

// Launches waiting behind the running one.
int QueuedLaunches(TAsyncProcess *component);

// A sentence on what the component is doing for the user, or empty when it is idle:
// "Gumtree is posting "Oak desk"; 2 more posts wait".
QString PostsUnderWay(TAsyncProcess *component);

// The window is closing anyway: the running program is left to finish on its own and the
// launches still waiting are dropped; each is logged by title and marketplace.
void AbandonLaunches(TAsyncProcess *component);
