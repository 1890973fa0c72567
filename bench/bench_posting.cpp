// A Facebook companion printing 20,000 lines at full speed, half of them listing lines, the
// posted ad's among the last: how long the GUI thread is held at a time while they are handled,
// and how many lines a second are handled.
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "posting/companion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    const int iLines = 20000;
    std::vector<double> stalls;
    std::vector<double> rates;
    std::vector<double> gaps;
    for (int iRun = 0; iRun < 5; ++iRun) {
        auto window = std::make_unique<TformMain>();
        TformMain *form = window.get();
        form->sgListings->SetRowCount(1); // not the register the run before saved
        // Every line before it is compared with the launched ad's title.
        auto listing = std::make_shared<TListing>();
        listing->sTitle = QStringLiteral("Oak desk %1").arg(iLines - 2);
        TStallMeter meter;
        LaunchCompanion(form->aProcFB,
                        {QCoreApplication::applicationDirPath() + QStringLiteral("/floodcompanion"),
                         {QString::number(iLines)},
                         listing});
        while (form->aProcFB->Running() || form->sgListings->RowCount() < iLines / 2 + 1) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (meter.ElapsedMs() > 120000) {
                std::fprintf(stderr, "rows %d running %d\n", form->sgListings->RowCount(),
                             int(form->aProcFB->Running()));
                return 1;
            }
        }
        const double fSeconds = meter.ElapsedSeconds();
        // The register's last save, a moment after the last row, counts too.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        meter.Stop();
        stalls.push_back(meter.LongestMs());
        gaps.push_back(meter.LongestTimerGapMs());
        rates.push_back(iLines / fSeconds);
        if (form->sgListings->RowCount() != iLines / 2 + 1 || !listing->bRecorded) {
            std::fprintf(stderr, "rows %d\n", form->sgListings->RowCount());
            return 1;
        }
    }
    PrintBench("posting_20k_lines_longest_gui_stall", Median(stalls), "ms", "50");
    PrintBench("posting_20k_lines_handled_per_second", Median(rates), "lines/s", "-");
    PrintBench("posting_20k_lines_longest_timer_gap", Median(gaps), "ms", "-");
    return 0;
}
