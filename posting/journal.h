// The posting journal, "Temp/Logs/Postings.txt": one line for each thing that happens to a
// launch (queued, started, not started, posted, ended, stopped, dropped or left running at
// close, uncertain), appended before the event has any effect, so that after a crash it still
// tells which posts may have gone out. Lines are time (UTC, "yyyy-MM-dd HH:mm:ss"), launch,
// marketplace, event, UID, title and detail, separated by tabs and ended by CR LF.
#pragma once

#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

struct TJournalEntry
{
    QDateTime time;
    QString sLaunch; // the same on every line of one launch
    QString sMarketplace;
    QString sEvent;
    QString sUID;
    QString sTitle;
    QString sDetail;
};

struct TJournal
{
    std::vector<TJournalEntry> entries;
    int iSkipped = 0; // lines that were torn or not journal lines
};

// The title journaled for a reading of current listings, which has no ad.
const QString READING_TITLE = QStringLiteral("(reading current listings)");

// How a launch ended that the seller closed in the posting assistant without posting.
const QString NOT_POSTED_IN_ASSISTANT = QStringLiteral("not posted (closed in the assistant)");

// The events that end a launch; a launch without one is still running, or uncertain.
bool IsFinalEvent(const QString &sEvent);

// A name for a new launch.
QString NewLaunchId();

// Appends one line; a failure is logged and never stops a sale. The file is set aside as
// "Postings.1.txt" once it passes JOURNAL_ROTATE_BYTES.
void JournalEvent(const TJournalEntry &entry);
const qint64 JOURNAL_ROTATE_BYTES = 4 * 1024 * 1024;
// Tests: told of each line once it has been synced to the disk, before JournalEvent returns.
void SetJournalSyncObserver(std::function<void(const QByteArray &line)> observer);
QString JournalPNE();

// The line as the file holds it, and back; a tab or line break inside a value is a space.
QByteArray JournalLine(const TJournalEntry &entry);
TJournal ReadJournal(const QByteArray &bytes);
// The set-aside file and then the current one.
TJournal LoadJournal();

// Launches that started, or were queued, and never ended: the program or the machine stopped
// meanwhile. Each is its last start or queueing.
std::vector<TJournalEntry> UnendedLaunches(const TJournal &journal);

// Start-up: launches the journal leaves unended are said in the window ("uncertain: check
// <marketplace> before re-listing", or not started for one that only waited) and journaled as
// uncertain or not started, so each is told once. Given the journal as the start-up read it.
void ReportUncertainPosts();
void ReportUncertainPosts(const TJournal &journal);

// The last line of each sale (UID) on each marketplace, as the journal spells both, kept in
// memory for the whole journal: built at start-up by ReportUncertainPosts and kept by
// JournalEvent, so a sale can be checked before it is posted again without reading the file.
// Lines without a UID are not kept. Like the rest of the journal, used on the GUI thread only.
// The entry has its time (to the second), launch, marketplace, event and UID; its title and
// detail are not kept.
std::optional<TJournalEntry> LastPost(const QString &sUID, const QString &sMarketplace);
// Its outcome is not known: the program or the machine stopped while it was being posted. That
// is an "uncertain" last line, or one of a launch that had not ended when the journal was read at
// start-up (a post under way in this run is not uncertain).
bool IsUncertainPost(const QString &sUID, const QString &sMarketplace);
// Start-up: LastPost's memory rebuilt from the journal as loaded and its UnendedLaunches.
void IndexLastPosts(const TJournal &journal, const std::vector<TJournalEntry> &unended);

// The journal's last entries, as read at start-up and appended since (also those the file could
// not take): what the Posts view is drawn from.
const std::deque<TJournalEntry> &RecentJournal();
const size_t RECENT_JOURNAL_ENTRIES = 2000;

// A launch as the Posts view shows it.
struct TPostRow
{
    QString sLaunch;
    QString sMarketplace;
    QString sTitle;
    QString sState; // "posting for 2:05", "waiting", "posted (listing 1490011223)", ...
    QDateTime time; // of its last event
    bool bRunning = false;
};
// Running launches first, then those waiting, then the last iFinished that ended, newest first.
std::vector<TPostRow> PostRows(const std::deque<TJournalEntry> &entries, const QDateTime &now,
                               int iFinished);
