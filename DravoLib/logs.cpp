#include "dravolib.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <exception>
#include <stdexcept>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Every log file is written under this one lock, so no two entries can interleave whichever
// threads write them. Recursive because a failing write reports itself into another log.
QRecursiveMutex &LogMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

const char *const OVERRUN_SUFFIX = "_ErrorLogOverrun.txt";

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Every line break (CR LF, CR or LF) becomes CR LF, as when the text is read as a list of lines
// and written back.
QByteArray CrLfBreaks(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (!IsLineBreak(c)) {
            out += c;
            continue;
        }
        out += "\r\n";
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
    }
    return out;
}

// The bytes of one list item: its own line breaks as CR LF, then the line end.
QByteArray ItemBytes(const QString &sItem)
{
    return CrLfBreaks(sItem.toUtf8()) + "\r\n";
}

// A whole file read as lines and written back: every line, the last one too, ends in CR LF.
QByteArray ListBytes(const QByteArray &fileBytes)
{
    QByteArray out = CrLfBreaks(fileBytes);
    if (!fileBytes.isEmpty() && !IsLineBreak(fileBytes.back()))
        out += "\r\n";
    return out;
}

// Appends instead of rewriting, for a cost that does not grow with the file. The bytes are those
// a rewrite would leave: a last line without its end gets one first.
QString AppendToFile(const QString &sPNE, const QByteArray &bytes)
{
    if (sPNE.isEmpty())
        return QStringLiteral("No file name given");
    QFile file(sPNE);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString() + QStringLiteral(": ") + sPNE;
    QByteArray out;
    const qint64 iSize = file.size();
    if (iSize > 0) {
        char cLast = 0;
        if (!file.seek(iSize - 1) || !file.getChar(&cLast))
            return file.errorString() + QStringLiteral(": ") + sPNE;
        if (cLast == '\r')
            out = "\n";
        else if (cLast != '\n')
            out = "\r\n";
    }
    out += bytes;
    if (!file.seek(iSize) || file.write(out) != out.size() || !file.flush())
        return file.errorString() + QStringLiteral(": ") + sPNE;
    return {};
}

// The overrun file is rewritten whole: what the error log held, then the new entry.
QString WriteOverrun(const QString &sErrorLogPNE, const QByteArray &entryBytes)
{
    QByteArray existing;
    if (QFileInfo::exists(sErrorLogPNE)) {
        QFile in(sErrorLogPNE);
        if (!in.open(QIODevice::ReadOnly))
            return in.errorString() + QStringLiteral(": ") + sErrorLogPNE;
        existing = in.readAll();
    }
    const QString sOverrunPNE = sErrorLogPNE + QLatin1String(OVERRUN_SUFFIX);
    const QByteArray bytes = ListBytes(existing) + entryBytes;
    QString sFailure;
    const bool bSaved = DravoLib_CommitWithRetry([&] {
        sFailure.clear();
        QSaveFile out(sOverrunPNE);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            sFailure = out.errorString();
            return true; // written no further: another try would fail alike
        }
        if (out.commit())
            return true;
        sFailure = out.errorString();
        return false;
    });
    if (bSaved && sFailure.isEmpty())
        return {};
    return sFailure + QStringLiteral(": ") + sOverrunPNE;
}

// Empty on success, else the failure's message.
QString WriteErrorEntry(const QString &sErrorLogPNE, const QString &sError, const QString &sender)
{
    QMutexLocker lock(&LogMutex());
    const QByteArray entry =
        ItemBytes(DravoLib_TimeStamp() + QLatin1Char(':') + sender + QLatin1Char(':') + sError);
    if (sErrorLogPNE.isEmpty())
        return QStringLiteral("No error log file name given");
    if (IsFileOpen(sErrorLogPNE))
        return WriteOverrun(sErrorLogPNE, entry);
    return AppendToFile(sErrorLogPNE, entry);
}

QString LocaleTimeSeparator()
{
    const QString sFormat = QLocale::system().timeFormat(QLocale::ShortFormat);
    qsizetype i = sFormat.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (i < 0)
        return QStringLiteral(":");
    while (i < sFormat.size() && sFormat.at(i).toLower() == QLatin1Char('h'))
        ++i;
    if (i < sFormat.size() && !sFormat.at(i).isLetterOrNumber() &&
        sFormat.at(i) != QLatin1Char('\'') && !sFormat.at(i).isSpace())
        return sFormat.at(i);
    return QStringLiteral(":");
}

void ShowPlainMessage(const QString &sMsg)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        qWarning("%s", qUtf8Printable(sMsg));
        return;
    }
    auto show = [sMsg] {
        DravoLib_MessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), sMsg,
                            QMessageBox::Ok, QMessageBox::Ok);
    };
    if (QThread::currentThread() == app->thread())
        show();
    else
        QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
}

} // namespace

bool DravoLib_CommitWithRetry(const std::function<bool()> &writeAndCommit)
{
    const int iTries = 20;
    for (int iTry = 1;; ++iTry) {
        if (writeAndCommit())
            return true;
        if (iTry == iTries)
            return false;
        QThread::msleep(50);
    }
}

QString DravoLib_WorkspacePath()
{
    // QUANDLE_DATA_HOME stands in for the per-user data folder: tests and trials keep their
    // workspace out of the real one on every platform (Windows ignores XDG_DATA_HOME).
    const QString sOverride = qEnvironmentVariable("QUANDLE_DATA_HOME");
    const QString sBase =
        sOverride.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            : sOverride;
    const QString sName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (sBase.isEmpty() || sName.isEmpty())
        return {};
    return QDir::toNativeSeparators(sBase + QLatin1Char('/') + sName) + QDir::separator();
}

QString DravoLib_TimeStamp()
{
    static const QString sSep = LocaleTimeSeparator();
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh") + sSep +
                                                 QStringLiteral("mm") + sSep +
                                                 QStringLiteral("ss"));
}

QString Log(const QString &sMsg, QPlainTextEdit *senMemo)
{
    QString sFailure;
    QString sEntry;
    try {
        QMutexLocker lock(&LogMutex());
        sEntry = DravoLib_TimeStamp() + sMsg + QStringLiteral("\r\n");
        if (senMemo)
            MemoAddLine(senMemo, sEntry);
        const QString sPNE = DravoLib_WorkspacePath() + QStringLiteral("Log.txt");
        sFailure = AppendToFile(sPNE, ItemBytes(sEntry));
    } catch (const std::exception &e) {
        sFailure = QString::fromLocal8Bit(e.what());
    }
    if (sFailure.isEmpty())
        return sEntry;
    DravoLib_ErrorLog(sFailure, QStringLiteral("Log"));
    return {};
}

void Fail(const QString &sMsg)
{
    throw std::runtime_error(sMsg.toStdString());
}

QString FailureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString DravoLib_ErrorLog(const QString &sError, const QString &sender)
{
    // A failing library error log must not report itself into itself without end.
    static thread_local int iDepth = 0;
    if (iDepth > 0)
        return QStringLiteral("FAIL");
    ++iDepth;
    QString sFailure;
    try {
        sFailure = WriteErrorEntry(DravoLib_WorkspacePath() + QStringLiteral("ErorrLog.txt"),
                                   sError, sender);
    } catch (const std::exception &e) {
        sFailure = QString::fromLocal8Bit(e.what());
    }
    --iDepth;
    if (sFailure.isEmpty())
        return QStringLiteral("OK");
    ShowPlainMessage(sFailure);
    return QStringLiteral("FAIL");
}

QString ErrorLog(const QString &sErorrSavePNE, const QString &sError, const QString &sender)
{
    QString sFailure;
    try {
        sFailure = WriteErrorEntry(sErorrSavePNE, sError, sender);
    } catch (const std::exception &e) {
        sFailure = QString::fromLocal8Bit(e.what());
    }
    if (sFailure.isEmpty())
        return QStringLiteral("OK");
    DravoLib_ErrorLog(sFailure, QStringLiteral("ErrorLog"));
    return QStringLiteral("FAIL");
}

bool IsFileOpen(const QString &FileName)
{
    try {
        if (FileName.isEmpty() || !QFileInfo::exists(FileName))
            return false;
#if defined(Q_OS_WIN)
        // An exclusive open fails with a sharing violation while anyone else has the file open.
        const QString sNative = QDir::toNativeSeparators(FileName);
        HANDLE hFile =
            CreateFileW(reinterpret_cast<const wchar_t *>(sNative.utf16()),
                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(hFile);
            return false;
        }
        const DWORD iError = GetLastError();
        if (iError == ERROR_SHARING_VIOLATION || iError == ERROR_LOCK_VIOLATION)
            return true;
        DravoLib_ErrorLog(qt_error_string(int(iError)), QStringLiteral("IsFileOpen"));
        return false;
#elif defined(Q_OS_LINUX)
        // Linux has no exclusive open. A write lease is granted only while no other descriptor,
        // for reading or writing, is open on the file in any process, so a refused lease means
        // "held open". It sees every open(), including this process's own other descriptors.
        // It cannot see anything where leases are not possible: file systems without lease
        // support (NFS, many FUSE ones), leases switched off (/proc/sys/fs/leases-enable), or a
        // file owned by another user when we lack CAP_LEASE. Those cases report "not open".
        const QByteArray sPath = QFile::encodeName(FileName);
        const int fd = ::open(sPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EWOULDBLOCK) // someone else holds a lease on it: it is in use
                return true;
            DravoLib_ErrorLog(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") +
                                  FileName,
                              QStringLiteral("IsFileOpen"));
            return false;
        }
        // While the lease is held, another program opening the file makes the kernel signal us:
        // SIGIO unless told otherwise, and SIGIO's default action ends the process. SIGURG is
        // ignored by default and used by nothing here, so a break costs nothing, not even an
        // interrupted system call elsewhere in the program.
        if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
            const int iError = errno;
            ::close(fd);
            DravoLib_ErrorLog(QString::fromLocal8Bit(std::strerror(iError)) + QStringLiteral(": ") +
                                  FileName,
                              QStringLiteral("IsFileOpen"));
            return false;
        }
        const int iResult = ::fcntl(fd, F_SETLEASE, F_WRLCK);
        const int iError = errno;
        if (iResult == 0)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        return iResult != 0 && (iError == EAGAIN || iError == EBUSY);
#else
        return false;
#endif
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(QString::fromLocal8Bit(e.what()), QStringLiteral("IsFileOpen"));
        return false;
    }
}
