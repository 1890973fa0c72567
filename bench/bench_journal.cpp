// The posting journal as it is read at every start: 100,000 lines (years of selling), the
// uncertain launches found among them.
#include "app/unit1.h"
#include "benchutil.h"
#include "posting/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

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
    return 0;
}
