#include "posting/journal.h"

#include "DravoLib/dravolib.h"
#include "app/unit1.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <iterator>
#include <map>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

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
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            Fail(file.errorString() + QStringLiteral(": ") + sPNE);
        const QByteArray line = JournalLine(entry);
        if (file.write(line) != line.size())
            Fail(file.errorString() + QStringLiteral(": ") + sPNE);
        SyncToDisk(file);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("JournalEvent"));
    }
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
    // The last start of each launch, dropped once an end follows it.
    std::map<QString, TJournalEntry> started;
    for (const TJournalEntry &entry : journal.entries) {
        if (entry.sEvent == QLatin1String("started"))
            started[entry.sLaunch] = entry;
        else if (IsFinalEvent(entry.sEvent))
            started.erase(entry.sLaunch);
    }
    std::vector<TJournalEntry> unended;
    for (const auto &[sLaunch, entry] : started)
        unended.push_back(entry);
    std::sort(unended.begin(), unended.end(),
              [](const TJournalEntry &a, const TJournalEntry &b) { return a.time < b.time; });
    return unended;
}

void ReportUncertainPosts()
{
    const TJournal journal = LoadJournal();
    if (journal.iSkipped > 0)
        Log(QStringLiteral("The posting journal has %1 lines that are not journal lines; they were "
                           "passed over")
                .arg(journal.iSkipped));
    QStringList told;
    for (TJournalEntry entry : UnendedLaunches(journal)) {
        const QString sTold = QStringLiteral("uncertain: check %1 before re-listing \"%2\"")
                                  .arg(entry.sMarketplace, entry.sTitle);
        entry.time = QDateTime::currentDateTime();
        entry.sEvent = QStringLiteral("uncertain");
        entry.sDetail = QStringLiteral("Quandle ended while it was being posted");
        JournalEvent(entry);
        Log(QStringLiteral("Posting ") + sTold, formMain ? formMain->memoLog : nullptr);
        told << sTold;
    }
    if (!told.isEmpty())
        ShowStatus(QStringLiteral("Quandle ended while posts ran: ") +
                   told.join(QStringLiteral("; ")) + QLatin1Char('.'));
}
