// The posting journal as it is read at every start: 100,000 lines (years of selling), the
// uncertain launches found among them; and the last post of each of 100,000 sales, kept from it.
#include "app/unit1.h"
#include "benchutil.h"
#include "posting/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What the heap holds now: the memory a structure keeps, once what built it has gone. NaN where
// the C library does not tell.
double HeapInUseMB()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#else
    return std::nan("");
#endif
}

QString SaleUID(int i)
{
    return QStringLiteral("S%1").arg(i, 15, 10, QLatin1Char('0'));
}

QString SaleLaunch(int i)
{
    return QString::number((quint64(i) + 1) * 0x9E3779B97F4A7C15ull, 36);
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QCoreApplication app(argc, argv);
    gsLogDataPath = data.dataHome.path() + QStringLiteral("/");
    const int iLaunches = 25000; // four lines each
    {
        QFile file(JournalPNE());
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QDateTime time(QDate(2026, 12, 16), QTime(9, 0));
        for (int i = 0; i < iLaunches; ++i) {
            const QString sLaunch = QString::number(i, 36);
            const QString sTitle = QStringLiteral("Oak desk with two drawers, number %1").arg(i);
            for (const char *event : {"queued", "started", "posted", "ended"})
                file.write(JournalLine({time.addSecs(i), sLaunch, QStringLiteral("Gumtree"),
                                        QLatin1String(event), QStringLiteral("A1B2C3D4E5F6G7H8"),
                                        sTitle, QStringLiteral("exit code 0, a sale reported")}));
        }
    }
    std::vector<double> times;
    for (int iRun = 0; iRun < 5; ++iRun) {
        QElapsedTimer clock;
        clock.start();
        const TJournal journal = LoadJournal();
        const size_t iUnended = UnendedLaunches(journal).size();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (journal.entries.size() != size_t(iLaunches) * 4 || iUnended != 0)
            return 1;
    }
    PrintBench("journal_100k_lines_load", Median(times), "ms", "250");

    // 100,000 sales posted on Gumtree, the last ten of them under way when Quandle stopped.
    const int iSales = 100000;
    const int iUnended = 10;
    {
        QFile file(JournalPNE());
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QDateTime time(QDate(2026, 12, 16), QTime(9, 0));
        for (int i = 0; i < iSales; ++i) {
            const QString sTitle = QStringLiteral("Oak desk with two drawers, number %1").arg(i);
            for (const char *event : {"started", "posted", "ended"})
                if (i < iSales - iUnended || qstrcmp(event, "ended") != 0)
                    file.write(
                        JournalLine({time.addSecs(i), SaleLaunch(i), QStringLiteral("Gumtree"),
                                     QLatin1String(event), SaleUID(i), sTitle,
                                     QStringLiteral("exit code 0, a sale reported")}));
        }
    }
    std::vector<double> builds;
    const double fHeapBefore = HeapInUseMB();
    {
        const TJournal journal = LoadJournal();
        const std::vector<TJournalEntry> unended = UnendedLaunches(journal);
        if (unended.size() != size_t(iUnended))
            return 1;
        for (int iRun = 0; iRun < 5; ++iRun) {
            QElapsedTimer clock;
            clock.start();
            IndexLastPosts(journal, unended);
            builds.push_back(double(clock.nsecsElapsed()) / 1e9);
        }
    }
    const double fIndexMB = HeapInUseMB() - fHeapBefore;
    const QString sGumtree = QStringLiteral("Gumtree");
    const std::optional<TJournalEntry> first = LastPost(SaleUID(0), sGumtree);
    if (!first || first->sEvent != QLatin1String("ended") || first->sLaunch != SaleLaunch(0) ||
        IsUncertainPost(SaleUID(0), sGumtree) || !IsUncertainPost(SaleUID(iSales - 1), sGumtree))
        return 1;
    PrintBench("journal_post_index_100k_build", Median(builds), "s", "0.5");
    PrintBench("journal_post_index_100k_memory", fIndexMB, "MB", "20");
    return 0;
}
