// Shared set-up of the benchmark programs.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

// Benchmarks never touch the real home: per-user data goes to a temporary folder.
struct TBenchData
{
    QTemporaryDir dataHome;
    TBenchData()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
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
