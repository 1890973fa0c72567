// What every fuzzer needs before its first input: an application object, and a workspace of its
// own so that logs written on failure land in a temporary folder.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    qputenv("QUANDLE_DATA_HOME", dataHome.path().toUtf8());
    static QCoreApplication app(*argc, *argv);
    return 0;
}
