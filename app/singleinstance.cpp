#include "app/singleinstance.h"

#include "DravoLib/dravolib.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace {

// All that a later start asks for, then the estimation service its start named, if any (a start
// of an older version sends the request alone); anything else on the socket is dropped.
const QByteArray RAISE_REQUEST = QByteArrayLiteral("raise\n");
const QByteArray ESTIMATOR_LINE = QByteArrayLiteral("estimator ");
const qsizetype MAX_REQUEST = 4096;
// Two starts at the same moment: the loser learns of the winner within this.
const int CLAIM_WAIT_MS = 100;
const int RETRY_PAUSE_MS = 100;

QString LockFailureText(QLockFile::LockError error)
{
    return error == QLockFile::PermissionError ? QStringLiteral("no permission")
                                               : QStringLiteral("unknown error");
}

} // namespace

const QString TSingleInstance::LOCK_FILE_NAME = QStringLiteral("Quandle.lock");

TSingleInstance::TSingleInstance(const QString &sWorkspace, QObject *parent)
    : QObject(parent)
    , sWorkspace(sWorkspace)
    , lock(QDir(sWorkspace).filePath(LOCK_FILE_NAME))
{
    // Only a holder that has ended makes the lock stale. With an age limit, the next start would
    // take the workspace of a program that has merely run longer than that, wherever the
    // system's own file lock does not stop it (a network folder).
    lock.setStaleLockTime(0);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::TClaim TSingleInstance::Claim()
{
    if (lock.isLocked())
        return TClaim::Claimed;
    if (sWorkspace.isEmpty()) {
        DravoLib_ErrorLog(
            QStringLiteral("The workspace folder is not known: nothing keeps a second "
                           "program off it"),
            QStringLiteral("TSingleInstance.Claim"));
        return TClaim::NotLocked;
    }
    // A fresh account has no workspace yet, and the lock lives in it.
    QDir().mkpath(sWorkspace);
    if (lock.tryLock(CLAIM_WAIT_MS)) {
        Listen();
        return TClaim::Claimed;
    }
    if (lock.error() == QLockFile::LockFailedError)
        return TClaim::HeldByAnother;
    DravoLib_ErrorLog(
        QStringLiteral("Unable to lock the workspace with \"%1\" (%2): nothing keeps "
                       "a second program off it")
            .arg(QDir::toNativeSeparators(LockFilePath()), LockFailureText(lock.error())),
        QStringLiteral("TSingleInstance.Claim"));
    return TClaim::NotLocked;
}

bool TSingleInstance::HandOver(int iWaitMs)
{
    const QDeadlineTimer deadline(iWaitMs);
    const QString sName = ServerName();
    const QByteArray request = RAISE_REQUEST + ESTIMATOR_LINE +
                               OutsideEstimatorEndpoint().sHost.toUtf8().left(MAX_REQUEST / 2) +
                               '\n';
    do {
        QLocalSocket socket;
        socket.connectToServer(sName);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(request);
            while (socket.bytesToWrite() > 0 &&
                   socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            }
            if (socket.bytesToWrite() == 0) {
                socket.disconnectFromServer();
                return true;
            }
        }
        QThread::msleep(RETRY_PAUSE_MS);
    } while (!deadline.hasExpired());
    return false;
}

QString TSingleInstance::ServerName() const
{
    // The same folder by any spelling (a link, a trailing separator) gives the same name.
    QString sPath = QDir(sWorkspace).canonicalPath();
    if (sPath.isEmpty())
        sPath = QDir::cleanPath(QDir(sWorkspace).absolutePath());
    const QByteArray digest = QCryptographicHash::hash(sPath.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("Quandle-") + QString::fromLatin1(digest.toHex().left(16));
}

QString TSingleInstance::LockFilePath() const
{
    return lock.fileName();
}

void TSingleInstance::Listen()
{
    const QString sName = ServerName();
    // A program that ended without closing leaves its socket file behind on Unix; holding the
    // lock, this program knows that nobody listens there any more.
    QLocalServer::removeServer(sName);
    if (!server.listen(sName))
        DravoLib_ErrorLog(QStringLiteral("Unable to listen as \"%1\" (%2): a second start will "
                                         "not find this window")
                              .arg(sName, server.errorString()),
                          QStringLiteral("TSingleInstance.Listen"));
}

void TSingleInstance::Accept()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { ReadRequest(socket); });
        ReadRequest(socket);
    }
}

void TSingleInstance::ReadRequest(QLocalSocket *socket)
{
    if (socket->property("done").toBool())
        return;
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    // The request, then its second line or the end of the connection.
    const qsizetype iLineEnd = request.indexOf('\n', RAISE_REQUEST.size());
    if (iLineEnd < 0 && socket->state() == QLocalSocket::ConnectedState &&
        request.size() < MAX_REQUEST)
        return; // the rest is on its way
    socket->setProperty("done", true);
    socket->abort();
    if (!request.startsWith(RAISE_REQUEST))
        return;
    const QByteArray line = request.mid(RAISE_REQUEST.size(), iLineEnd - RAISE_REQUEST.size());
    const QString sEstimatorHost = line.startsWith(ESTIMATOR_LINE)
                                       ? QString::fromUtf8(line.mid(ESTIMATOR_LINE.size()))
                                       : QString();
    Log(QStringLiteral("Another start of Quandle was handed over to this window"));
    emit Raise(sEstimatorHost);
}

std::optional<int> ExitBeforeWindow(TSingleInstance &instance)
{
    if (instance.Claim() != TSingleInstance::TClaim::HeldByAnother)
        return std::nullopt;
    if (instance.HandOver())
        return 0;
    // The running program may have ended in the meantime; its lock is then this one's to take.
    if (instance.Claim() != TSingleInstance::TClaim::HeldByAnother)
        return std::nullopt;
    const QString sLock = QDir::toNativeSeparators(instance.LockFilePath());
    DravoLib_ErrorLog(QStringLiteral("The program holding \"%1\" does not answer").arg(sLock),
                      QStringLiteral("ExitBeforeWindow"));
    DravoLib_MessageBox(
        QMessageBox::Warning, QCoreApplication::applicationName(),
        QStringLiteral("Quandle is already running for this workspace and does not answer.\n\n"
                       "Close the other Quandle window, or end that program if it has stopped "
                       "responding, then start Quandle again. If no Quandle runs on this or any "
                       "other computer that shares the folder, delete \"%1\".")
            .arg(sLock),
        QMessageBox::Ok, QMessageBox::Ok);
    return 1;
}
