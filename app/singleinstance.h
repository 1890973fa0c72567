// One running program per workspace: two windows over the same files would each save their own
// stale copy of the register over the other's sales. The first start locks the workspace and
// listens; a later one asks it to come forward and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <optional>

class QLocalSocket;

class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class TClaim
    {
        Claimed,       // the workspace is this program's, for as long as the object lives
        HeldByAnother, // a running program holds it
        NotLocked,     // the lock could not be taken for another reason (logged)
    };

    // The name of the lock file in the workspace.
    static const QString LOCK_FILE_NAME;

    explicit TSingleInstance(const QString &sWorkspace, QObject *parent = nullptr);

    // Locks the workspace (a lock left by a program that has ended is taken over) and listens
    // for later starts.
    TClaim Claim();
    // Asks the program holding the workspace to come forward; true once the request is on its
    // way. Tries for up to iWaitMs: that program may still be starting.
    bool HandOver(int iWaitMs = 5000);
    // Where later starts find this one: short enough for a Unix socket path, and different
    // for each workspace (so for each user).
    QString ServerName() const;
    QString LockFilePath() const;

signals:
    // Another start asked for this program's window; sEstimatorHost is the estimation service
    // its environment named ("" when none).
    void Raise(const QString &sEstimatorHost);

private:
    void Listen();
    void Accept();
    void ReadRequest(QLocalSocket *socket);

    QString sWorkspace;
    // Declared before the server so that the server stops before the lock goes: a start that
    // takes the lock over must never find this program's socket still in place.
    QLockFile lock;
    QLocalServer server;
};

// What a start does before making its window: empty when the window is this program's to make
// (also when the workspace could not be locked: one program is still the usual case); otherwise
// the code to end with, 0 once the running program was asked to come forward. A running program
// that does not answer is reported to the user: never two windows over one workspace.
std::optional<int> ExitBeforeWindow(TSingleInstance &instance);
