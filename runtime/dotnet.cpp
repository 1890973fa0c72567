#include "runtime/dotnet.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdlib>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

const char *const INSTALLER_NAME = "dotnet-runtime-8.0.8-win-x64.exe";
// The list comes back at once; a host that hangs must not hold the window for ever.
const int LIST_TIMEOUT_MS = 60'000;

struct TInstaller
{
    QString sUrl = QStringLiteral(QUANDLE_DOTNET_INSTALLER_URL);
    QByteArray sha512Hex = QByteArrayLiteral(QUANDLE_DOTNET_INSTALLER_SHA512).toLower();
};

bool gbInstallerRunning = false;
QString gsSystemFolder; // empty: the system's own

TInstaller &Installer()
{
    static TInstaller installer;
    return installer;
}

QString InstallerUrl()
{
    return Installer().sUrl;
}

QByteArray InstallerDigest()
{
    return Installer().sha512Hex;
}

QByteArray FileDigest(const QString &sPNE)
{
    QFile file(sPNE);
    QCryptographicHash hash(QCryptographicHash::Sha512);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        Fail(file.errorString() + QStringLiteral(": ") + sPNE);
    return hash.result().toHex();
}

} // namespace

bool Check_NetFramework()
{
    QProcess process;
    HideConsoleWindow(process);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("dotnet"), {QStringLiteral("--list-runtimes")});
    // Read to the end: a machine with many runtimes lists more than one read holds.
    bool bListed = process.waitForStarted() && process.waitForFinished(LIST_TIMEOUT_MS);
    if (!bListed && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    if (bListed) {
        bListed = false;
        for (const QString &sLine : TextLines(QString::fromUtf8(process.readAllStandardOutput())))
            if (IsNet8RuntimeLine(sLine)) {
                bListed = true;
                break;
            }
    }
    Log(bListed ? QStringLiteral("DotnetInstalled") : QStringLiteral("NO 8.0. Dotnet Libraries!"));
    return bListed;
}

bool IsNet8RuntimeLine(const QString &sLine)
{
    // The version field alone: "18.0.1", or a folder path holding "8.0.", is no 8.0, and the
    // ASP.NET Core and desktop frameworks need the base runtime beside them.
    const QStringList fields = sLine.simplified().split(QLatin1Char(' '));
    return fields.size() >= 2 && fields[0] == QLatin1String("Microsoft.NETCore.App") &&
           fields[1].startsWith(QLatin1String("8.0."));
}

bool IsDotnetProgram(const QString &sExecutable)
{
    const QFileInfo program(sExecutable);
    return QFileInfo::exists(
        program.dir().filePath(program.completeBaseName() + QStringLiteral(".runtimeconfig.json")));
}

void DownloadNetFrameWork()
{
    try {
        if (gbNetInstalled)
            return;
        // The installer is a Windows program: elsewhere none is configured and none is offered.
        if (!DotnetInstallerOffered()) {
            Log(QStringLiteral("No .NET runtime installer is configured for this system: install "
                               "the .NET 8 runtime with the system's own packages"),
                formMain->memoLog);
            return;
        }
        if (!Alert_User(QStringLiteral(".NET Required"),
                        QStringLiteral(".NET Runtime Libraries must be installed to "
                                       "continue\r\n\r\nDownload Now?")))
            return;
        const QString sInstallerPNE = gsTempDataPath + QLatin1String(INSTALLER_NAME);
        DownloadFile(InstallerUrl(), sInstallerPNE);
        if (!QFileInfo::exists(sInstallerPNE))
            return;
        // Never start what is not the vendor's file.
        if (FileDigest(sInstallerPNE) != InstallerDigest()) {
            ErrorLog(gsLogDataPath_Error,
                     QStringLiteral("The downloaded installer's SHA-512 digest is not the one "
                                    "published for it; it is not started: ") +
                         sInstallerPNE,
                     QStringLiteral("DownloadNetFrameWork"));
            return;
        }
        if (!Alert_User(QStringLiteral("Download Complete"),
                        QStringLiteral("Install .NET Runtime Libraries Now?")))
            return;
        // A download is not executable where permissions say so; this one has been checked.
        QFile::setPermissions(sInstallerPNE, QFile::permissions(sInstallerPNE) |
                                                 QFileDevice::ExeOwner | QFileDevice::ExeUser);
        TAsyncProcess *install = formMain->aProcInstall;
        install->Parameters.clear();
        install->Executable = sInstallerPNE;
        install->Execute();
        // The window answers meanwhile, but no second check or installer may start.
        gbInstallerRunning = true;
        const auto done = qScopeGuard([] { gbInstallerRunning = false; });
        while (install->Running()) {
            MyDelay(200);
            QCoreApplication::processEvents();
        }
        DravoLib_MessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                            QStringLiteral("Tremmick needs to restart, please open again"),
                            QMessageBox::Ok, QMessageBox::Ok);
        std::exit(0);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("DownloadNetFrameWork"));
    }
}

void DownloadFile(const QString &sUrl, const QString &sPNE)
{
    try {
        // The progress dialog stands in for curl's console window.
        QProcess curl;
        HideConsoleWindow(curl);
        curl.setStandardInputFile(QProcess::nullDevice());
        curl.setStandardOutputFile(QProcess::nullDevice());
        QProgressDialog progress(QStringLiteral("Downloading %1").arg(QFileInfo(sPNE).fileName()),
                                 QStringLiteral("Cancel"), 0, 1000, formMain);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        QEventLoop waiting;
        // curl's "-#" bar, redrawn with a carriage return: the last percentage is the progress.
        static const QRegularExpression percent(QStringLiteral("(\\d+(?:\\.\\d+)?)%"));
        QObject::connect(&curl, &QProcess::readyReadStandardError, &progress, [&] {
            const QString sOutput = QString::fromLatin1(curl.readAllStandardError());
            QRegularExpressionMatchIterator it = percent.globalMatch(sOutput);
            QString sLast;
            while (it.hasNext())
                sLast = it.next().captured(1);
            if (!sLast.isEmpty())
                progress.setValue(qMin(999, int(sLast.toDouble() * 10)));
        });
        QObject::connect(&curl, &QProcess::finished, &waiting, &QEventLoop::quit);
        QObject::connect(&curl, &QProcess::errorOccurred, &waiting, [&](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                waiting.quit();
        });
        QObject::connect(&progress, &QProgressDialog::canceled, &curl, &QProcess::kill);
        curl.start(CurlProgram(), {QStringLiteral("-#"), sUrl, QStringLiteral("-o"), sPNE});
        if (curl.state() != QProcess::NotRunning || curl.error() != QProcess::FailedToStart)
            waiting.exec();
        if (curl.error() == QProcess::FailedToStart)
            Fail(QStringLiteral("curl: ") + curl.errorString());
        // A cancelled download leaves nothing half done to be mistaken for the installer.
        if (progress.wasCanceled())
            QFile::remove(sPNE);
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(FailureText(e), QStringLiteral("DownloadFile"));
    }
}

void TformMain::aProcDotNetCheckReadData(QObject *)
{
    try {
        for (const QString &sLine : aProcDotNetCheck->ReadLines())
            if (sLine.contains(QStringLiteral("7.0.")))
                gbNetInstalled = true;
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcDotNetCheckReadData"));
    }
}

QString CurlProgram()
{
#ifdef Q_OS_WIN
    QString sFolder = gsSystemFolder;
    if (sFolder.isEmpty()) {
        wchar_t folder[MAX_PATH];
        const UINT iLength = GetSystemDirectoryW(folder, MAX_PATH);
        if (iLength > 0 && iLength < MAX_PATH)
            sFolder = QString::fromWCharArray(folder, int(iLength));
    }
    return QDir::toNativeSeparators(QDir(sFolder).filePath(QStringLiteral("curl.exe")));
#else
    return QStringLiteral("curl");
#endif
}

void SetSystemFolder(const QString &sFolder)
{
    gsSystemFolder = sFolder;
}

bool DotnetInstallerOffered()
{
    return !InstallerUrl().isEmpty() && !InstallerDigest().isEmpty();
}

bool DotnetInstallerRunning()
{
    return gbInstallerRunning;
}

void SetDotnetInstaller(const QString &sUrl, const QByteArray &sha512Hex)
{
    Installer() = {sUrl, sha512Hex.toLower()};
}
