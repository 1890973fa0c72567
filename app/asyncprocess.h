// A process component: the program to run and its arguments are set, then Execute starts it
// without waiting. Output arrives through ReadData on the thread that owns the component.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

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

    TAsyncProcess(TOptions options, QObject *parent);

    QString Executable;
    QStringList Parameters;
    TOptions Options;

    // Starts the program; throws when it cannot be started.
    void Execute();
    bool Running() const;
    // Whatever the program has written to its output so far and not yet read.
    QByteArray ReadOutput();
    QProcess &Process() { return process; }

signals:
    void ReadData(QObject *Sender);
    void Terminate(QObject *Sender);

private:
    QProcess process;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TAsyncProcess::TOptions)
