#include "asyncprocess.h"

#include <QFile>
#include <QTimer>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <QScopeGuard>

#include <vector>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

TAsyncProcess::TAsyncProcess(TOptions options, QObject *parent)
    : QObject(parent)
    , Options(options)
    , process(new QProcess)
{
#ifdef Q_OS_UNIX
    process->setChildProcessModifier([] {
        // Once this program has gone, a program left running would be killed by its first line
        // of output into the closed pipe; ignored, the write just fails.
        ::signal(SIGPIPE, SIG_IGN);
        // A group of its own, so that Stop reaches whatever it starts (a browser driver).
        ::setpgid(0, 0);
    });
#endif
    connect(process, &QProcess::readyReadStandardOutput, this, [this] { emit ReadData(this); });
    connect(process, &QProcess::readyReadStandardError, this, &TAsyncProcess::DrainErrorOutput);
    connect(process, &QProcess::finished, this, [this] {
        DrainErrorOutput();
        // The last line may have no line end: it is read now that nothing more can follow.
        bEnded = true;
        if (!pending.isEmpty() || process->bytesAvailable() > 0)
            emit ReadData(this);
        bEndDue = true;
        EndIfRead();
    });
}

TAsyncProcess::~TAsyncProcess()
{
    process->disconnect(this);
    // A program still running is left to finish on its own: ending it mid-post could leave a
    // half-made listing. Destroying its process object would end it, so the object stays until
    // it has ended.
    if (process->state() == QProcess::NotRunning)
        delete process;
    else
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
#ifdef Q_OS_WIN
    if (hDetached)
        CloseHandle(HANDLE(hDetached));
#endif
}

void TAsyncProcess::Execute()
{
    if (process->state() != QProcess::NotRunning || bEndDue)
        throw std::runtime_error("The process is already running");
    if (Options & poDetached) {
        QProcess detached;
        if (Options & poNoConsole)
            HideConsoleWindow(detached);
        detached.setProgram(Executable);
        detached.setArguments(Parameters);
        detached.setStandardInputFile(QProcess::nullDevice());
        detached.setStandardOutputFile(QProcess::nullDevice());
        detached.setStandardErrorFile(QProcess::nullDevice());
        if (!detached.startDetached(&iDetachedPid))
            throw std::runtime_error(("Failed to execute " + Executable).toStdString());
#ifdef Q_OS_WIN
        // Held from the start, so that the id cannot be taken by another program meanwhile.
        if (hDetached)
            CloseHandle(HANDLE(hDetached));
        hDetached = OpenProcess(SYNCHRONIZE, FALSE, DWORD(iDetachedPid));
#endif
        return;
    }
    if (!(Options & poUsePipes))
        process->setProcessChannelMode(QProcess::ForwardedChannels);
    pending.clear();
    readyLines.clear();
    iScanned = 0;
    bEnded = false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &sEntry : Environment)
        environment.insert(sEntry.section(QLatin1Char('='), 0, 0),
                           sEntry.section(QLatin1Char('='), 1));
    process->setProcessEnvironment(environment);
#ifdef Q_OS_WIN
    StartInJob();
#else
    process->start(Executable, Parameters);
#endif
    // A program that cannot be started is a failure of the caller, as the caller expects.
    if (!process->waitForStarted())
        throw std::runtime_error(
            ("Failed to execute " + Executable + ": " + process->errorString()).toStdString());
}

#ifdef Q_OS_WIN
// A job holds the program and whatever it starts, so that Stop ends them all. The program is
// made in it: one put in afterwards could start a child in the gap, and that child would escape.
// Without the job the program does not start at all.
void TAsyncProcess::StartInJob()
{
    const auto fail = [this](const char *sWhat) {
        const QString sError = qt_error_string(); // before anything else sets the last error
        throw std::runtime_error(QStringLiteral("Failed to execute %1: %2: %3")
                                     .arg(Executable, QLatin1String(sWhat), sError)
                                     .toStdString());
    };
    HANDLE hJob = CreateJobObjectW(nullptr, nullptr);
    if (!hJob)
        fail("no job to run it in");
    job.reset(hJob, [](void *h) { CloseHandle(h); });
    // A program may leave the job when it asks to: the browser the posting assistant opens is the
    // seller's, and outlives a stop. Closing the job ends nothing: a companion goes on posting when
    // the window closes.
    // An extended limit: Windows refuses it in the basic structure.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail("its job's limits not set");

    SIZE_T iSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &iSize); // fails, telling the size
    std::vector<char> buffer(iSize);
    const auto list = LPPROC_THREAD_ATTRIBUTE_LIST(buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &iSize))
        fail("no start attributes");
    const auto deleteList = qScopeGuard([list] { DeleteProcThreadAttributeList(list); });
    // The list refers to hJob, which lives until the program is made.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &hJob, sizeof hJob,
                                   nullptr, nullptr))
        fail("its job not set for the start");

    STARTUPINFOEXW startup = {};
    const DWORD iFlags =
        EXTENDED_STARTUPINFO_PRESENT | ((Options & poNoConsole) ? CREATE_NO_WINDOW : 0);
    process->setCreateProcessArgumentsModifier(
        [&startup, list, iFlags](QProcess::CreateProcessArguments *args) {
            startup.StartupInfo = *args->startupInfo; // the pipes
            startup.StartupInfo.cb = sizeof startup;
            startup.lpAttributeList = list;
            args->startupInfo = &startup.StartupInfo;
            args->flags |= iFlags;
        });
    process->start(Executable, Parameters);
    // The modifier refers to this frame.
    process->setCreateProcessArgumentsModifier({});
}
#endif

void TAsyncProcess::Stop()
{
    if (process->state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    // Asked first: terminate closes the program's windows. What is left of its tree after the
    // grace time ends with its job, held here: a run started meanwhile is in a job of its own.
    process->terminate();
    QTimer::singleShot(STOP_GRACE_MS, this, [this, stopped = job] {
        if (!TerminateJobObject(stopped.get(), 1) && stopped == job)
            process->kill();
    });
#else
    const pid_t iGroup = pid_t(process->processId());
    // Asked first; what does not end within the grace time is killed.
    ::kill(-iGroup, SIGTERM);
    QTimer::singleShot(STOP_GRACE_MS, process, [iGroup] { ::kill(-iGroup, SIGKILL); });
#endif
}

bool TAsyncProcess::Running() const
{
    // Until its end is told, after the last of its lines, the run is not over.
    if (process->state() != QProcess::NotRunning || bEndDue)
        return true;
    if (iDetachedPid <= 0)
        return false;
#if defined(Q_OS_WIN)
    return hDetached && WaitForSingleObject(HANDLE(hDetached), 0) == WAIT_TIMEOUT;
#else
    // A detached program is not our child: once it ends, the system reaps it and its id is gone.
    if (::kill(pid_t(iDetachedPid), 0) != 0 && errno != EPERM)
        return false;
#ifdef Q_OS_LINUX
    // Unless nothing reaps it (a container's first process may not): then it stays a zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(iDetachedPid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray fields = stat.readAll();
        const qsizetype iState = fields.lastIndexOf(')') + 2; // after "pid (name) "
        if (iState > 1 && iState < fields.size() && fields.at(iState) == 'Z')
            return false;
    }
#endif
    return true;
#endif
}

QByteArray TAsyncProcess::ReadOutput()
{
    return process->readAllStandardOutput();
}

QStringList TAsyncProcess::ReadLines()
{
    pending += process->readAllStandardOutput();
    QStringList lines;
    qsizetype iStart = 0;
    qsizetype i = iScanned; // nothing before it ends a line
    for (; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\r' && c != '\n') {
            // A line that never ends is handed over in pieces, none cutting a character in two.
            if (i - iStart >= MAX_LINE_BYTES) {
                qsizetype iCut = i;
                while (iCut > iStart + 1 && (uchar(pending.at(iCut)) & 0xC0) == 0x80)
                    --iCut;
                lines << QString::fromUtf8(pending.constData() + iStart, iCut - iStart);
                iStart = iCut;
            }
            continue;
        }
        // A CR at the very end may be the first half of a CR LF still on its way.
        if (c == '\r' && i + 1 == pending.size() && !bEnded)
            break;
        lines << QString::fromUtf8(pending.constData() + iStart, i - iStart);
        if (c == '\r' && i + 1 < pending.size() && pending.at(i + 1) == '\n')
            ++i;
        iStart = i + 1;
    }
    pending.remove(0, iStart);
    iScanned = i - iStart;
    if (bEnded && !pending.isEmpty()) {
        lines << QString::fromUtf8(pending);
        pending.clear();
        iScanned = 0;
    }
    // A program that prints fast leaves thousands of lines at once: they are handed over a slice
    // a read, the window answering between reads.
    readyLines << lines;
    const QStringList slice = readyLines.mid(0, MAX_LINES_PER_READ);
    if (!slice.isEmpty())
        readyLines.remove(0, slice.size());
    if (!readyLines.isEmpty() && !bMoreDue) {
        bMoreDue = true;
        QTimer::singleShot(0, this, [this] {
            bMoreDue = false;
            emit ReadData(this);
            EndIfRead();
        });
    }
    return slice;
}

void TAsyncProcess::EndIfRead()
{
    if (!bEndDue || !readyLines.isEmpty() || bMoreDue)
        return;
    bEndDue = false;
    emit Terminate(this);
}

void TAsyncProcess::DrainErrorOutput()
{
    const QByteArray bytes = process->readAllStandardError();
    if (bytes.isEmpty() || ErrorOutputPNE.isEmpty())
        return;
    QFile file(ErrorOutputPNE);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

void HideConsoleWindow(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(process);
#endif
}
