// A register of 100,000 rows (years of selling, re-lists and both marketplaces among them) taken
// in as items, as the first start with items does; then again over its own result, as every later
// start does. Then the memory its items take when loaded beside the register, and how long a save
// holds the window.
#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "posting/journal.h"
#include "register/gridfile.h"
#include "register/itemstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const int ROWS = 100'000;

// Every fourth item re-listed on Facebook three times, every fifth on both marketplaces in one
// row; a launch per re-list in the journal.
TGridRows Rows(std::vector<TJournalEntry> &journal)
{
    TGridRows rows(1, QStringList(11));
    const QDateTime time(QDate(2026, 1, 1), QTime(9, 0));
    for (int iItem = 0; int(rows.size()) <= ROWS; ++iItem) {
        const int iListings = iItem % 4 == 0 ? 4 : 1;
        QString sPrevious;
        for (int i = 0; i < iListings && int(rows.size()) <= ROWS; ++i) {
            QStringList row(11);
            row[SG_ITEM] = QStringLiteral("Oak desk with drawers, number %1").arg(iItem);
            row[SG_DESC] = QStringLiteral("Solid oak, café finish.\r\nCollection from town %1.")
                               .arg(iItem % 97);
            row[SG_PRICE] = QString::number(40 + iItem % 300 - i * 5);
            row[SG_LISTED] = FormattedDate(QDate(2026, 1, 1).addDays(iItem % 365 + 14 * i));
            const bool bBoth = iItem % 5 == 0;
            const QString sUID = bBoth ? QStringLiteral("G%1").arg(iItem, 15, 10, QLatin1Char('0'))
                                       : QString::number(1'400'000'000'000LL + rows.size());
            row[SG_FACEBOOK] = QStringLiteral("1");
            row[SG_GUMTREE] = bBoth ? QStringLiteral("1") : QStringLiteral("0");
            row[10] = sUID;
            if (!sPrevious.isEmpty()) {
                const QString sLaunch = QString::number(rows.size(), 36);
                journal.push_back({time.addSecs(qint64(rows.size())),
                                   sLaunch,
                                   QStringLiteral("Facebook Marketplace"),
                                   QStringLiteral("started"),
                                   sPrevious,
                                   row[SG_ITEM],
                                   {}});
                journal.push_back({time.addSecs(qint64(rows.size()) + 60), sLaunch,
                                   QStringLiteral("Facebook Marketplace"), QStringLiteral("posted"),
                                   sUID, row[SG_ITEM], sUID});
            }
            sPrevious = sUID;
            rows.push_back(row);
        }
    }
    return rows;
}

// What the process holds, with what it freed given back first.
double HeldMB()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    malloc_trim(0);
#endif
    return RssMB();
}

double MsSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QCoreApplication app(argc, argv);
    gsLogDataPath_Error = data.dataHome.filePath("GUIErrorLog.txt");
    std::vector<TJournalEntry> journal;
    const TGridRows rows = Rows(journal);
    const QDate today(2027, 1, 4);
    std::vector<double> first, again;
    QByteArray document;
    for (int iRun = 0; iRun < 3; ++iRun) {
        QElapsedTimer clock;
        clock.start();
        const TMigration migration = MigrateRows(rows, {}, today, journal);
        first.push_back(double(clock.nsecsElapsed()) / 1e9);
        // Every later start: no row changed since.
        clock.restart();
        const TMigration second = MigrateRows(rows, migration.store, today, journal);
        again.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (migration.store.items.size() < size_t(ROWS / 4))
            return 1;
        if (iRun == 0) {
            document = ItemsDocument(migration.store);
            if (ItemsDocument(second.store) != document)
                return 1;
        }
    }
    PrintBench("itemstore_migrate_100k", Median(first), "s", "2");
    PrintBench("itemstore_adopt_again_100k", Median(again), "s", "0.3");

    // Loaded from its file at start, beside the register's rows.
    const QString sItemsPNE = data.dataHome.filePath("Items.json");
    SaveBytes(sItemsPNE, document);
    document.clear();
    std::vector<double> growth;
    for (int iRun = 0; iRun < 3; ++iRun) {
        const double fBefore = HeldMB();
        TItemsFile file;
        if (!file.Load(sItemsPNE).isEmpty() || file.Store().items.size() < size_t(ROWS / 4))
            return 1;
        growth.push_back(HeldMB() - fBefore);
    }
    PrintBench("itemstore_100k_resident_growth", Median(growth), "MB", "60");

    // A save as the window makes it, with no write under way, then a change while one is.
    TItemsFile file;
    if (!file.Load(sItemsPNE).isEmpty())
        return 1;
    std::vector<double> saveMs, copyMs;
    for (int iRun = 0; iRun < 5; ++iRun) {
        file.WaitForWrites();
        QElapsedTimer clock;
        clock.start();
        file.Save();
        saveMs.push_back(MsSince(clock));
        clock.restart();
        file.Edit();
        copyMs.push_back(MsSince(clock));
    }
    file.WaitForWrites();
    PrintBench("itemstore_100k_save_gui_ms", Median(saveMs), "ms", "5");
    std::printf("itemstore_100k_edit_while_saving_ms %.3f ms (the store copied)\n", Median(copyMs));
    return 0;
}
