// Processor time MyDelay(500) uses: it waits in the event loop instead of polling the clock.
#include "DravoLib/dravolib.h"
#include "benchutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QCoreApplication::processEvents();

    std::vector<double> shares;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer wall;
        wall.start();
        const double fCpuBefore = ProcessCpuSeconds();
        MyDelay(500);
        const double fCpu = ProcessCpuSeconds() - fCpuBefore;
        shares.push_back(100.0 * fCpu / (double(wall.nsecsElapsed()) / 1e9));
    }
    PrintBench("mydelay_500ms_cpu_share", Median(shares), "%core", "5");
    return 0;
}
