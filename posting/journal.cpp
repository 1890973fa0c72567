#include "posting/journal.h"

#include "DravoLib/dravolib.h"
#include "app/unit1.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QString QUANDLE_ENDED_BEFORE_ITS_TURN = QStringLiteral("Quandle ended before its turn came");
const char *const TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";
const int FIELDS = 7;

QString OneLine(QString sValue)
{
    for (QChar &c : sValue)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return sValue;
}

// On the disk before the event's effects: a crash right after must not lose the line.
void SyncToDisk(QFile &file)
{
    file.flush();
#ifdef Q_OS_WIN
    _commit(file.handle());
#else
    ::fsync(file.handle());
#endif
}

std::function<void(const QByteArray &)> &SyncObserver()
{
    static std::function<void(const QByteArray &)> observer;
    return observer;
}

std::deque<TJournalEntry> &Recent()
{
    static std::deque<TJournalEntry> recent;
    return recent;
}

// The value as the file holds it, shared rather than copied when it is already so.
QString Folded(const QString &sValue)
{
    const bool bClean = std::none_of(sValue.begin(), sValue.end(), [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    });
    return bClean ? sValue : OneLine(sValue);
}

// Event words and marketplace names are few: each is kept once and referred to by its number.
class TWords
{
public:
    quint32 Number(const QString &sWord)
    {
        if (const auto found = numbers.constFind(sWord); found != numbers.constEnd())
            return *found;
        const auto iNumber = quint32(words.size());
        numbers.insert(sWord, iNumber);
        words.push_back(sWord);
        return iNumber;
    }
    std::optional<quint32> Find(const QString &sWord) const
    {
        const auto found = numbers.constFind(sWord);
        return found == numbers.constEnd() ? std::nullopt : std::optional(*found);
    }
    const QString &Word(quint32 iNumber) const { return words[iNumber]; }

private:
    std::vector<QString> words;
    QHash<QString, quint32> numbers;
};

// Years of selling can hold a hundred thousand sales: what is kept of each line is small.
struct TLastPost
{
    quint64 iLaunch = 0; // the id as the number NewLaunchId wrote in base 36
    qint64 iTime = 0;    // seconds since 1970, UTC
    quint32 iEvent = 0;
    bool bLaunchApart = false; // an id of another form, kept beside
    bool bUnended = false;     // its launch had not ended when the journal was read at start-up
};
const qint64 NO_TIME = std::numeric_limits<qint64>::min();

struct TPostIndex
{
    QHash<QString, TLastPost> posts;       // by PostKey
    QHash<QString, QString> launchesApart; // by PostKey
    TWords events;
    TWords marketplaces;
};

TPostIndex &PostIndex()
{
    static TPostIndex index;
    return index;
}

// The UID, then the marketplace's number after a tab, which no journaled value holds.
QString PostKey(const QString &sUID, quint32 iMarketplace)
{
    // Built to its size: a hundred thousand of them are kept.
    const QString sFolded = Folded(sUID);
    QString sKey(sFolded.size() + 3, Qt::Uninitialized);
    std::copy(sFolded.begin(), sFolded.end(), sKey.begin());
    sKey[sFolded.size()] = QLatin1Char('\t');
    sKey[sFolded.size() + 1] = QChar(char16_t(iMarketplace & 0xFFFF));
    sKey[sFolded.size() + 2] = QChar(char16_t(iMarketplace >> 16));
    return sKey;
}

// A launch id as NewLaunchId writes it: base 36 in lower case, no leading zero, 64 bits.
std::optional<quint64> LaunchNumber(const QString &sLaunch)
{
    if (sLaunch.isEmpty() || sLaunch.size() > 13 || (sLaunch.size() > 1 && sLaunch[0] == u'0'))
        return std::nullopt;
    quint64 iValue = 0;
    for (const QChar c : sLaunch) {
        const int iDigit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                           : c >= u'a' && c <= u'z' ? c.unicode() - u'a' + 10
                                                    : -1;
        if (iDigit < 0 || iValue > (std::numeric_limits<quint64>::max() - quint64(iDigit)) / 36)
            return std::nullopt;
        iValue = iValue * 36 + quint64(iDigit);
    }
    return iValue;
}

void IndexPost(const TJournalEntry &entry, bool bUnended)
{
    if (entry.sUID.isEmpty())
        return;
    TPostIndex &index = PostIndex();
    const QString sKey = PostKey(entry.sUID, index.marketplaces.Number(Folded(entry.sMarketplace)));
    TLastPost &post = index.posts[sKey];
    post.iEvent = index.events.Number(Folded(entry.sEvent));
    post.iTime = entry.time.isValid() ? entry.time.toSecsSinceEpoch() : NO_TIME;
    post.bUnended = bUnended;
    if (const std::optional<quint64> iLaunch = LaunchNumber(entry.sLaunch)) {
        post.iLaunch = *iLaunch;
        if (post.bLaunchApart)
            index.launchesApart.remove(sKey);
        post.bLaunchApart = false;
    } else {
        index.launchesApart.insert(sKey, Folded(entry.sLaunch));
        post.bLaunchApart = true;
    }
}

// Its key, and nullptr for a sale and marketplace the journal has no line of.
const TLastPost *FindPost(const QString &sUID, const QString &sMarketplace, QString &sKey)
{
    const TPostIndex &index = PostIndex();
    const std::optional<quint32> iMarketplace = index.marketplaces.Find(Folded(sMarketplace));
    if (sUID.isEmpty() || !iMarketplace)
        return nullptr;
    sKey = PostKey(sUID, *iMarketplace);
    const auto found = index.posts.constFind(sKey);
    return found == index.posts.constEnd() ? nullptr : &*found;
}

void Remember(const TJournalEntry &entry)
{
    Recent().push_back(entry);
    while (Recent().size() > RECENT_JOURNAL_ENTRIES)
        Recent().pop_front();
    IndexPost(entry, false);
}

// "yyyy-MM-dd HH:mm:ss" in UTC, read by hand: the general date parser, and local time's rules,
// are far too slow for a journal read at every start.
QDateTime ParseTime(QStringView sTime)
{
    if (sTime.size() != 19)
        return {};
    const auto number = [&](qsizetype iAt, qsizetype iLength) {
        int iValue = 0;
        for (qsizetype i = iAt; i < iAt + iLength; ++i) {
            if (!sTime[i].isDigit())
                return -1;
            iValue = iValue * 10 + sTime[i].digitValue();
        }
        return iValue;
    };
    if (sTime[4] != u'-' || sTime[7] != u'-' || sTime[10] != u' ' || sTime[13] != u':' ||
        sTime[16] != u':')
        return {};
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

} // namespace

bool IsFinalEvent(const QString &sEvent)
{
    // A post left running at close is not over: its outcome is unknown.
    static const QStringList finals{"ended", "not started", "stopped", "dropped", "uncertain"};
    return finals.contains(sEvent);
}

QString NewLaunchId()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

QString JournalPNE()
{
    return gsLogDataPath.isEmpty() ? QString() : gsLogDataPath + QStringLiteral("Postings.txt");
}

QByteArray JournalLine(const TJournalEntry &entry)
{
    const QStringList fields{entry.time.toUTC().toString(QLatin1String(TIME_FORMAT)),
                             OneLine(entry.sLaunch),
                             OneLine(entry.sMarketplace),
                             OneLine(entry.sEvent),
                             OneLine(entry.sUID),
                             OneLine(entry.sTitle),
                             OneLine(entry.sDetail)};
    return (fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n")).toUtf8();
}

void JournalEvent(const TJournalEntry &entry)
{
    Remember(entry);
    try {
        const QString sPNE = JournalPNE();
        if (sPNE.isEmpty())
            Fail(QStringLiteral("No workspace folder for the posting journal"));
        // Bounded: the older half of its history is kept beside it.
        if (QFileInfo(sPNE).size() > JOURNAL_ROTATE_BYTES) {
            const QString sOld = gsLogDataPath + QStringLiteral("Postings.1.txt");
            QFile::remove(sOld);
            QFile::rename(sPNE, sOld);
        }
        QFile file(sPNE);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
            Fail(file.errorString() + QStringLiteral(": ") + sPNE);
        QByteArray line = JournalLine(entry);
        // A line torn by a crash is ended first, or this one would be read as part of it.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.peek(1) != "\n")
            line.prepend("\r\n");
        // Windows keeps no append mode of its own: the write goes where the file stands.
        file.seek(file.size());
        if (file.write(line) != line.size())
            Fail(file.errorString() + QStringLiteral(": ") + sPNE);
        SyncToDisk(file);
        if (SyncObserver())
            SyncObserver()(JournalLine(entry));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("JournalEvent"));
    }
}

void SetJournalSyncObserver(std::function<void(const QByteArray &line)> observer)
{
    SyncObserver() = std::move(observer);
}

TJournal ReadJournal(const QByteArray &bytes)
{
    TJournal journal;
    const QByteArrayView all(bytes);
    qsizetype iStart = 0;
    while (iStart < all.size()) {
        const qsizetype iEnd = all.indexOf('\n', iStart);
        // A last line without its end was torn by a power loss.
        if (iEnd < 0) {
            ++journal.iSkipped;
            break;
        }
        QByteArrayView line = all.sliced(iStart, iEnd - iStart);
        iStart = iEnd + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        QString fields[FIELDS];
        int iField = 0;
        for (qsizetype iAt = 0; iField < FIELDS; ++iField) {
            const qsizetype iTab = line.indexOf('\t', iAt);
            const bool bLast = iTab < 0;
            fields[iField] =
                QString::fromUtf8(line.sliced(iAt, (bLast ? line.size() : iTab) - iAt));
            iAt = iTab + 1;
            if (bLast)
                break;
        }
        const QDateTime time = iField == FIELDS - 1 ? ParseTime(fields[0]) : QDateTime();
        if (!time.isValid() || fields[1].isEmpty() || fields[3].isEmpty()) {
            ++journal.iSkipped;
            continue;
        }
        journal.entries.push_back(
            {time, fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
    }
    return journal;
}

TJournal LoadJournal()
{
    TJournal journal;
    for (const QString &sPNE : {gsLogDataPath + QStringLiteral("Postings.1.txt"), JournalPNE()}) {
        QFile file(sPNE);
        if (gsLogDataPath.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        TJournal part = ReadJournal(file.readAll());
        journal.iSkipped += part.iSkipped;
        std::move(part.entries.begin(), part.entries.end(), std::back_inserter(journal.entries));
    }
    return journal;
}

std::vector<TJournalEntry> UnendedLaunches(const TJournal &journal)
{
    // The last start, or the queueing, of each launch, dropped once an end follows it.
    std::map<QString, TJournalEntry> open;
    for (const TJournalEntry &entry : journal.entries) {
        if (entry.sEvent == QLatin1String("started") || entry.sEvent == QLatin1String("queued"))
            open[entry.sLaunch] = entry;
        else if (IsFinalEvent(entry.sEvent))
            open.erase(entry.sLaunch);
    }
    std::vector<TJournalEntry> unended;
    for (const auto &[sLaunch, entry] : open)
        unended.push_back(entry);
    std::sort(unended.begin(), unended.end(),
              [](const TJournalEntry &a, const TJournalEntry &b) { return a.time < b.time; });
    return unended;
}

const std::deque<TJournalEntry> &RecentJournal()
{
    return Recent();
}

void IndexLastPosts(const TJournal &journal, const std::vector<TJournalEntry> &unended)
{
    PostIndex().posts.clear();
    PostIndex().launchesApart.clear();
    // Unended launches are journaled uncertain under the UID they started with; a Facebook
    // re-list's post, under the listing's number, is as uncertain.
    QSet<QString> open;
    for (const TJournalEntry &entry : unended)
        open.insert(entry.sLaunch);
    for (const TJournalEntry &entry : journal.entries)
        IndexPost(entry, !open.isEmpty() && open.contains(entry.sLaunch));
}

std::optional<TJournalEntry> LastPost(const QString &sUID, const QString &sMarketplace)
{
    QString sKey;
    const TLastPost *post = FindPost(sUID, sMarketplace, sKey);
    if (!post)
        return std::nullopt;
    const TPostIndex &index = PostIndex();
    TJournalEntry entry;
    if (post->iTime != NO_TIME)
        entry.time = QDateTime::fromSecsSinceEpoch(post->iTime, Qt::UTC);
    entry.sLaunch =
        post->bLaunchApart ? index.launchesApart.value(sKey) : QString::number(post->iLaunch, 36);
    entry.sMarketplace = Folded(sMarketplace);
    entry.sEvent = index.events.Word(post->iEvent);
    entry.sUID = Folded(sUID);
    return entry;
}

bool IsUncertainPost(const QString &sUID, const QString &sMarketplace)
{
    QString sKey;
    const TLastPost *post = FindPost(sUID, sMarketplace, sKey);
    return post &&
           (post->bUnended || PostIndex().events.Word(post->iEvent) == QLatin1String("uncertain"));
}

void ReportUncertainPosts()
{
    ReportUncertainPosts(LoadJournal());
}

void ReportUncertainPosts(const TJournal &journal)
{
    Recent().clear();
    const size_t iFrom = journal.entries.size() > RECENT_JOURNAL_ENTRIES
                             ? journal.entries.size() - RECENT_JOURNAL_ENTRIES
                             : 0;
    for (size_t i = iFrom; i < journal.entries.size(); ++i)
        Recent().push_back(journal.entries[i]);
    if (journal.iSkipped > 0)
        Log(QStringLiteral("The posting journal has %1 lines that are not journal lines; they were "
                           "passed over")
                .arg(journal.iSkipped));
    const std::vector<TJournalEntry> unended = UnendedLaunches(journal);
    IndexLastPosts(journal, unended);
    QStringList told;
    for (TJournalEntry entry : unended) {
        // One that only waited never reached the marketplace.
        const bool bWaited = entry.sEvent == QLatin1String("queued");
        const QString sTold = bWaited
                                  ? QStringLiteral("\"%1\" was not started on %2")
                                        .arg(entry.sTitle, entry.sMarketplace)
                                  : QStringLiteral("uncertain: check %1 before re-listing \"%2\"")
                                        .arg(entry.sMarketplace, entry.sTitle);
        entry.time = QDateTime::currentDateTime();
        entry.sEvent = bWaited ? QStringLiteral("not started") : QStringLiteral("uncertain");
        entry.sDetail = bWaited ? QUANDLE_ENDED_BEFORE_ITS_TURN
                                : QStringLiteral("Quandle ended while it was being posted");
        JournalEvent(entry);
        Log(QStringLiteral("Posting ") + sTold, formMain ? formMain->memoLog : nullptr);
        told << sTold;
    }
    if (!told.isEmpty())
        ShowStatus(QStringLiteral("Quandle ended while posts ran or waited: ") +
                   told.join(QStringLiteral("; ")) + QLatin1Char('.'));
}

namespace {

QString Elapsed(qint64 iSeconds)
{
    return QStringLiteral("%1:%2").arg(iSeconds / 60).arg(iSeconds % 60, 2, 10, QLatin1Char('0'));
}

struct TLaunchSeen
{
    TPostRow row;
    QDateTime started;
    bool bPosted = false;
    QString sPosted; // the posted line's detail
    QString sLast;   // the last event
    QString sDetail; // and its detail
    qsizetype iOrder = 0;
};

QString Outcome(const TLaunchSeen &seen)
{
    const QString &sEvent = seen.sLast;
    if (sEvent == QLatin1String("ended") && seen.bPosted)
        return seen.sPosted.isEmpty() ? QStringLiteral("posted")
                                      : QStringLiteral("posted (listing %1)").arg(seen.sPosted);
    if (sEvent == QLatin1String("ended") && seen.sDetail.endsWith(NOT_POSTED_IN_ASSISTANT))
        return NOT_POSTED_IN_ASSISTANT;
    if (sEvent == QLatin1String("ended"))
        return QStringLiteral("ended without a sale (%1)").arg(seen.sDetail.section(',', 0, 0));
    if (sEvent == QLatin1String("not started"))
        return QStringLiteral("not started: ") + seen.sDetail;
    if (sEvent == QLatin1String("stopped"))
        return QStringLiteral("stopped");
    if (sEvent == QLatin1String("dropped"))
        return QStringLiteral("not started: the window was closed");
    if (sEvent == QLatin1String("left running"))
        return QStringLiteral("left running when the window was closed");
    return QStringLiteral("uncertain: check %1 before re-listing").arg(seen.row.sMarketplace);
}

} // namespace

std::vector<TPostRow> PostRows(const std::deque<TJournalEntry> &entries, const QDateTime &now,
                               int iFinished)
{
    std::map<QString, TLaunchSeen> launches;
    qsizetype iOrder = 0;
    for (const TJournalEntry &entry : entries) {
        TLaunchSeen &seen = launches[entry.sLaunch];
        if (seen.row.sLaunch.isEmpty()) {
            seen.row.sLaunch = entry.sLaunch;
            seen.iOrder = iOrder++;
        }
        seen.row.sMarketplace = entry.sMarketplace;
        seen.row.sTitle = entry.sTitle;
        seen.row.time = entry.time;
        if (entry.sEvent == QLatin1String("started"))
            seen.started = entry.time;
        if (entry.sEvent == QLatin1String("posted")) {
            seen.bPosted = true;
            seen.sPosted = entry.sDetail;
        }
        seen.sLast = entry.sEvent;
        seen.sDetail = entry.sDetail;
    }
    std::vector<TLaunchSeen> running, waiting, finished;
    for (auto &[sLaunch, seen] : launches) {
        if (IsFinalEvent(seen.sLast) || seen.sLast == QLatin1String("left running")) {
            seen.row.sState = Outcome(seen);
            finished.push_back(seen);
        } else if (seen.started.isValid()) {
            const QString sFor = Elapsed(qMax<qint64>(0, seen.started.secsTo(now)));
            seen.row.sState = seen.bPosted ? QStringLiteral("posted, finishing (%1)").arg(sFor)
                              : seen.row.sTitle == READING_TITLE
                                  ? QStringLiteral("reading for ") + sFor
                                  : QStringLiteral("posting for ") + sFor;
            seen.row.bRunning = true;
            running.push_back(seen);
        } else {
            seen.row.sState = QStringLiteral("waiting");
            waiting.push_back(seen);
        }
    }
    const auto byOrder = [](const TLaunchSeen &a, const TLaunchSeen &b) {
        return a.iOrder < b.iOrder;
    };
    std::sort(running.begin(), running.end(), byOrder);
    std::sort(waiting.begin(), waiting.end(), byOrder);
    std::sort(finished.begin(), finished.end(), [](const TLaunchSeen &a, const TLaunchSeen &b) {
        return a.row.time != b.row.time ? a.row.time > b.row.time : a.iOrder > b.iOrder;
    });
    std::vector<TPostRow> rows;
    for (const auto *group : {&running, &waiting})
        for (const TLaunchSeen &seen : *group)
            rows.push_back(seen.row);
    for (size_t i = 0; i < finished.size() && int(i) < iFinished; ++i)
        rows.push_back(finished[i].row);
    return rows;
}
