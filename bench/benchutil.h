// Shared set-up of the benchmark programs.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One figure per line: BENCH <name> <value> <unit> target <target>
inline void PrintBench(const char *name, double value, const char *unit, const char *target)
{
    std::printf("BENCH %s %.3f %s target %s\n", name, value, unit, target);
    std::fflush(stdout);
}

// Memory of a process (this one by default), from /proc: what it holds now and the most it
// has held.
inline double ProcStatusMB(const char *field, const char *process = "self")
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", process);
    std::FILE *status = std::fopen(path, "r");
    if (!status)
        return 0;
    char line[256];
    double fKb = 0;
    const size_t iLen = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, iLen) == 0)
            fKb = std::atof(line + iLen + 1);
    std::fclose(status);
    return fKb / 1024.0;
}
inline double RssMB()
{
    return ProcStatusMB("VmRSS");
}
inline double PeakRssMB()
{
    return ProcStatusMB("VmHWM");
}
// Starts the peak over from what is held now.
inline void ResetPeakRss(const char *process = "self")
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/clear_refs", process);
    if (std::FILE *refs = std::fopen(path, "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}
