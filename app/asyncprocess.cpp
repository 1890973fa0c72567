#include "asyncprocess.h"

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

TAsyncProcess::TAsyncProcess(TOptions options, QObject *parent)
    : QObject(parent)
    , Options(options)
{
    connect(&process, &QProcess::readyReadStandardOutput, this, [this] { emit ReadData(this); });
    connect(&process, &QProcess::finished, this, [this] { emit Terminate(this); });
}

void TAsyncProcess::Execute()
{
    if (process.state() != QProcess::NotRunning)
        throw std::runtime_error("The process is already running");
#ifdef Q_OS_WIN
    if (Options & poNoConsole)
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    if (Options & poDetached) {
        QProcess detached;
        detached.setProgram(Executable);
        detached.setArguments(Parameters);
        detached.setStandardInputFile(QProcess::nullDevice());
        detached.setStandardOutputFile(QProcess::nullDevice());
        detached.setStandardErrorFile(QProcess::nullDevice());
        if (!detached.startDetached())
            throw std::runtime_error(("Failed to execute " + Executable).toStdString());
        return;
    }
    if (!(Options & poUsePipes))
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(Executable, Parameters);
    // A program that cannot be started is a failure of the caller, as the caller expects.
    if (!process.waitForStarted())
        throw std::runtime_error(
            ("Failed to execute " + Executable + ": " + process.errorString()).toStdString());
}

bool TAsyncProcess::Running() const
{
    return process.state() != QProcess::NotRunning;
}

QByteArray TAsyncProcess::ReadOutput()
{
    return process.readAllStandardOutput();
}
