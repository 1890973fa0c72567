// A register of 100,000 rows (years of selling, re-lists and both marketplaces among them) taken
// in as items, as the first start with items does; then again over its own result, as every later
// start does.
#include "benchutil.h"
#include "posting/journal.h"
#include "register/gridfile.h"
#include "register/itemstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<TJournalEntry> journal;
    const TGridRows rows = Rows(journal);
    const QDate today(2027, 1, 4);
    std::vector<double> first, again;
    for (int iRun = 0; iRun < 3; ++iRun) {
        QElapsedTimer clock;
        clock.start();
        const TMigration migration = MigrateRows(rows, {}, today, journal);
        first.push_back(double(clock.nsecsElapsed()) / 1e9);
        clock.restart();
        const TMigration second = MigrateRows(rows, migration.store, today, journal);
        again.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (migration.store.items.size() != second.store.items.size() ||
            migration.store.items.size() < size_t(ROWS / 4))
            return 1;
    }
    PrintBench("itemstore_migrate_100k", Median(first), "s", "2");
    PrintBench("itemstore_migrate_100k_again", Median(again), "s", "2");
    return 0;
}
