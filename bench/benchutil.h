// Shared set-up of the benchmark programs.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// Benchmarks never touch the real home: per-user data goes to a temporary folder.
struct TBenchData
{
    QTemporaryDir dataHome;
    TBenchData()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("QUANDLE_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", dataHome.path().toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

// Sensor noise of up to iAmount levels either way: a picture then compresses as a photo does.
inline void AddSensorNoise(QImage &image, quint32 iSeed, int iAmount)
{
    QRandomGenerator noise(iSeed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(noise.bounded(2 * iAmount)) - iAmount;
            line[x] = qRgb(qBound(0, qRed(line[x]) + n, 255), qBound(0, qGreen(line[x]) + n, 255),
                           qBound(0, qBlue(line[x]) + n, 255));
        }
    }
}

// How long the GUI thread is held at a time. Another thread posts an event every millisecond,
// as input arrives; the longest wait of one before the GUI thread handled it is the longest the
// seller's click would have waited. A timer's ticks say less: Qt runs timers at idle priority
// while events keep coming, so their longest gap is how long the window was kept busy in short
// steps (shown beside it).
class TStallMeter : public QObject
{
public:
    TStallMeter()
    {
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [this] {
            const qint64 iNow = clock.nsecsElapsed();
            iLongestGap = qMax(iLongestGap, iNow - iLastTick);
            iLastTick = iNow;
        });
        clock.start();
        ticks.start(1);
        prober = std::thread([this] {
            while (!bStop) {
                QCoreApplication::postEvent(this, new TProbe(clock.nsecsElapsed()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~TStallMeter() override { Stop(); }
    double LongestMs() const { return double(iLongestWait) / 1e6; }
    double LongestTimerGapMs() const { return double(iLongestGap) / 1e6; }
    qint64 ElapsedMs() const { return clock.elapsed(); }
    double ElapsedSeconds() const { return double(clock.nsecsElapsed()) / 1e9; }
    void Stop()
    {
        ticks.stop();
        bStop = true;
        if (prober.joinable())
            prober.join();
        QCoreApplication::removePostedEvents(this);
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != TProbe::TYPE)
            return QObject::event(e);
        iLongestWait = qMax(iLongestWait, clock.nsecsElapsed() - static_cast<TProbe *>(e)->iSent);
        return true;
    }

private:
    struct TProbe : QEvent
    {
        static const QEvent::Type TYPE = QEvent::Type(QEvent::User + 77);
        explicit TProbe(qint64 iAt)
            : QEvent(TYPE)
            , iSent(iAt)
        {}
        qint64 iSent;
    };
    QElapsedTimer clock;
    QTimer ticks;
    qint64 iLastTick = 0;
    qint64 iLongestGap = 0;
    qint64 iLongestWait = 0;
    std::atomic<bool> bStop{false};
    std::thread prober;
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One figure per line: BENCH <name> <value> <unit> target <target>. A figure this system cannot
// measure (NaN) says so instead of printing a number.
inline void PrintBench(const char *name, double value, const char *unit, const char *target)
{
    if (std::isnan(value))
        std::printf("BENCH %s n/a %s target %s (not measured here)\n", name, unit, target);
    else
        std::printf("BENCH %s %.3f %s target %s\n", name, value, unit, target);
    std::fflush(stdout);
}

// Processor time this process has used, in seconds.
inline double ProcessCpuSeconds()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME &time) {
        return double((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
#endif
}

// Memory of a process (this one by default), from Linux's /proc: what it holds now and the most
// it has held. NaN where there is no /proc.
inline double ProcStatusMB(const char *field, const char *process = "self")
{
#ifdef Q_OS_LINUX
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", process);
    std::FILE *status = std::fopen(path, "r");
    if (!status)
        return std::nan("");
    char line[256];
    double fKb = std::nan("");
    const size_t iLen = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, iLen) == 0)
            fKb = std::atof(line + iLen + 1);
    std::fclose(status);
    return fKb / 1024.0;
#else
    Q_UNUSED(field);
    Q_UNUSED(process);
    return std::nan("");
#endif
}
inline double RssMB()
{
    return ProcStatusMB("VmRSS");
}
inline double PeakRssMB()
{
    return ProcStatusMB("VmHWM");
}
// Starts the peak over from what is held now (Linux only).
inline void ResetPeakRss(const char *process = "self")
{
#ifdef Q_OS_LINUX
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/clear_refs", process);
    if (std::FILE *refs = std::fopen(path, "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
#else
    Q_UNUSED(process);
#endif
}
