// A process component: the program to run and its arguments are set, then Execute starts it
// without waiting. Output arrives through ReadData on the thread that owns the component.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>

class TAsyncProcess : public QObject
{
    Q_OBJECT

public:
    enum TOption
    {
        poUsePipes = 0x1,  // standard input, output and error are pipes
        poNoConsole = 0x2, // no console window on Windows
        poDetached = 0x4,  // runs on its own; nothing is read from it
    };
    Q_DECLARE_FLAGS(TOptions, TOption)

    // A line that never ends is handed over as a line once it is this long.
    static const qsizetype MAX_LINE_BYTES = 1024 * 1024;

    TAsyncProcess(TOptions options, QObject *parent);
    // A program still running is left running.
    ~TAsyncProcess() override;

    QString Executable;
    QStringList Parameters;
    TOptions Options;
    // Where the program's error output is appended, so that it never fills its pipe and stalls
    // the program, and stays where someone looking into a failure can read it. Empty: dropped.
    QString ErrorOutputPNE;
    // "NAME=value" entries added to the program's environment.
    QStringList Environment;

    // Starts the program; throws when it cannot be started, or the last run is not over.
    void Execute();
    // Ends the running program and every program it started (asked first, then forced after
    // STOP_GRACE_MS); nothing when none runs. A program started to leave the tree (on Windows,
    // with CREATE_BREAKAWAY_FROM_JOB) is left running. Terminate follows as for any end.
    void Stop();
    static const int STOP_GRACE_MS = 3000;
    // Until Terminate has been raised.
    bool Running() const;
    // Whatever the program has written to its output so far and not yet read.
    QByteArray ReadOutput();
    // The whole lines the program has written so far and not yet read, at most
    // MAX_LINES_PER_READ of them (ReadData is raised again for the rest); CR LF, LF and CR end a
    // line. An unfinished last line is kept for the next call, until it is ended or the program
    // has ended (ReadData is raised once more then); a line longer than MAX_LINE_BYTES comes in
    // pieces of that size. Terminate follows the last line's read.
    QStringList ReadLines();
    static const qsizetype MAX_LINES_PER_READ = 256;
    QProcess &Process() { return *process; }

signals:
    void ReadData(QObject *Sender);
    void Terminate(QObject *Sender);

private:
    void DrainErrorOutput();
#ifdef Q_OS_WIN
    void StartInJob();
#endif

    QProcess *process;         // left behind when this goes while its program runs
    qint64 iDetachedPid = 0;   // a program started on its own, watched until it ends
    void *hDetached = nullptr; // its process handle, on Windows
    std::shared_ptr<void> job; // the job holding the running program's tree, on Windows
    QByteArray pending;        // the start of a line whose end has not arrived
    qsizetype iScanned = 0;    // how much of pending has been looked at for a line end
    bool bEnded = false;
    QStringList readyLines; // read from the program, not yet handed over
    bool bMoreDue = false;  // ReadData is raised again for them
    bool bEndDue = false;   // the program has ended; Terminate waits for its lines to be read
    void EndIfRead();
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TAsyncProcess::TOptions)

// A console program started from the window gets no console window of its own (Windows).
void HideConsoleWindow(QProcess &process);
