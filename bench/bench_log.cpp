// One Log call against an empty Log.txt and against a 50 MB one. Appending makes the cost
// independent of the file's size.
#include "DravoLib/dravolib.h"
#include "benchutil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace {

double MedianLogMicroseconds(QFile &logFile, qint64 iSize, int iCalls)
{
    std::vector<double> times;
    for (int i = 0; i < iCalls; ++i) {
        logFile.resize(iSize);
        QElapsedTimer clock;
        clock.start();
        Log(QStringLiteral("Sale posted to Gumtree"));
        times.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    return Median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    QDir().mkpath(DravoLib_WorkspacePath());
    QFile logFile(DravoLib_WorkspacePath() + QStringLiteral("Log.txt"));
    if (!logFile.open(QIODevice::ReadWrite))
        return 1;

    MedianLogMicroseconds(logFile, 0, 50); // warm-up: first-call set-up is not what we measure
    const double fEmpty = MedianLogMicroseconds(logFile, 0, 201);

    const QByteArray line = QByteArray("2026-12-15 14:05:01Progress line of an ordinary length") +
                            QByteArray(20, 'x') + "\r\n\r\n";
    logFile.resize(0);
    const qint64 iBig = 50LL * 1024 * 1024;
    while (logFile.size() < iBig)
        logFile.write(line.repeated(1000));
    logFile.flush();
    const qint64 iBigSize = logFile.size();
    const double fBig = MedianLogMicroseconds(logFile, iBigSize, 201);

    PrintBench("log_call_empty_file", fEmpty, "us", "-");
    PrintBench("log_call_50MB_file", fBig, "us", "-");
    PrintBench("log_call_ratio_50MB_vs_empty", fBig / fEmpty, "ratio", "1.5");
    return 0;
}
