// The .NET runtime: the check before a sale, and the installer's download, digest and run,
// against substitute dotnet, curl and installer programs first on the search path.
#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "runtime/dotnet.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>

#include <algorithm>
#include <memory>

class TestRuntime : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    QTemporaryDir fakes;
    QString sPath; // the search path with the substitutes first
    std::unique_ptr<TformMain> window;
    QStringList asked;                          // titles of the questions asked
    QList<QMessageBox::StandardButton> answers; // the next answers, in order

    QString FakeFile(const QString &sName) const { return fakes.filePath(sName); }

    void Script(const QString &sName, const QByteArray &script)
    {
        QVERIFY(WriteBytes(FakeFile(sName + ".script"), script));
    }

    QStringList Arguments(const QString &sName) const
    {
        return FakeRunArguments(fakes.path(), sName);
    }

    QString InstallerPNE() const { return gsTempDataPath + "dotnet-runtime-8.0.8-win-x64.exe"; }

    static QByteArray Sha512(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex();
    }

    // A script for the substitute that prints output, its last line after a pause, so that a
    // long list arrives in more than one read.
    static QByteArray PrintingScript(const QByteArray &output)
    {
        const auto Escaped = [](QByteArray text) {
            return text.replace('\\', "\\\\").replace('\r', "\\r").replace('\n', "\\n");
        };
        const qsizetype iLast = output.lastIndexOf('\n', output.size() - 2) + 1;
        return "out " + Escaped(output.left(iLast)) + "\nsleep 50\nout " +
               Escaped(output.mid(iLast)) + "\n";
    }

    QByteArray FakeProgram() const
    {
        return ReadBytes(QCoreApplication::applicationDirPath() + "/DozidozAzad/DozidozAzad" +
                         ExeSuffix());
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        qputenv("QUANDLE_FAKE_DIR", fakes.path().toUtf8());
        const QString sBin = FakeFile("bin");
        QVERIFY(QDir().mkpath(sBin));
        // Windows' curl is the system folder's own, never one on the search path.
#ifdef Q_OS_WIN
        const QString sCurlFolder = FakeFile("system32");
        QVERIFY(QDir().mkpath(sCurlFolder));
        SetSystemFolder(sCurlFolder);
#else
        const QString sCurlFolder = sBin;
#endif
        for (const auto &[name, sFolder] :
             {std::pair{"dotnet", sBin}, std::pair{"curl", sCurlFolder}})
            QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() +
                                    "/DozidozAzad/DozidozAzad" + ExeSuffix(),
                                sFolder + "/" + name + ExeSuffix()));
        sPath = sBin + QDir::listSeparator() + qEnvironmentVariable("PATH");
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &sTitle,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            asked << sTitle + ": " + sMsg;
            return answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
        });
    }

    void init()
    {
        qputenv("PATH", sPath.toUtf8());
        QDir(sWorkspace).removeRecursively();
        for (const QString &sName : QDir(fakes.path()).entryList(QDir::Files))
            QFile::remove(FakeFile(sName));
        asked.clear();
        answers.clear();
        gbNetInstalled = false;
        window = std::make_unique<TformMain>();
    }

    void cleanup()
    {
        window.reset();
    }

    // What "dotnet --list-runtimes" prints; only a Microsoft.NETCore.App line of version 8.0
    // counts.
    void checkReadsTheRuntimeList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("found");
        const QByteArray older =
            "Microsoft.AspNetCore.App 6.0.33 "
            "[/usr/share/dotnet/shared/Microsoft.AspNetCore.App]\r\n"
            "Microsoft.NETCore.App 7.0.20 [/usr/share/dotnet/shared/Microsoft.NETCore.App]\r\n";
        QTest::newRow("8.0.8, LF")
            << QByteArray(
                   "Microsoft.NETCore.App 8.0.8 [/usr/share/dotnet/shared/Microsoft.NETCore.App]\n")
            << true;
        QTest::newRow("8.0.8 among others, CR LF")
            << older + "Microsoft.AspNetCore.App 8.0.8 [C:\\Program Files\\dotnet\\shared]\r\n"
                       "Microsoft.NETCore.App 8.0.8 [C:\\Program Files\\dotnet\\shared]\r\n"
                       "Microsoft.WindowsDesktop.App 8.0.8 [C:\\Program Files\\dotnet\\shared]\r\n"
            << true;
        QTest::newRow("an 8.0 preview")
            << QByteArray("Microsoft.NETCore.App 8.0.0-rc.1.23419.4 [/usr/lib/dotnet]\n") << true;
        QTest::newRow("only 6.0 and 7.0") << older << false;
        QTest::newRow("only 18.0.1")
            << QByteArray("Microsoft.NETCore.App 18.0.1 [/usr/lib/dotnet/shared]\r\n") << false;
        QTest::newRow("ASP.NET Core and desktop 8.0 without the base runtime")
            << older + "Microsoft.AspNetCore.App 8.0.8 [/usr/lib/dotnet/shared]\r\n"
                       "Microsoft.WindowsDesktop.App 8.0.8 [/usr/lib/dotnet/shared]\r\n"
            << false;
        QTest::newRow("9.0 in a folder holding 8.0.")
            << QByteArray("Microsoft.NETCore.App 9.0.0 [/opt/dotnet-8.0.1/shared]\n") << false;
        QTest::newRow("8.0 after a long list")
            << older.repeated(60) + "Microsoft.NETCore.App 8.0.1 [/x]\n"
            << true;
        QTest::newRow("no dotnet at all") << QByteArray() << false;
    }

    void checkReadsTheRuntimeList()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, found);
        const QStringList lines = TextLines(QString::fromUtf8(list));
        QCOMPARE(std::any_of(lines.begin(), lines.end(), IsNet8RuntimeLine), found);
        if (list.isEmpty())
            qputenv("PATH", "/nonexistent");
        else
            Script("dotnet", PrintingScript(list));
        QCOMPARE(Check_NetFramework(), found);
        if (!list.isEmpty())
            QCOMPARE(Arguments("dotnet"), QStringList{"--list-runtimes"});
        const QByteArray log = ReadBytes(sWorkspace + "Log.txt");
        QCOMPARE(log.count(found ? "DotnetInstalled\r\n" : "NO 8.0. Dotnet Libraries!\r\n"), 1);
        QCOMPARE(log.count("\r\n\r\n"), 1); // nothing else
    }

    // The window's own check component, should anything start it: a 7.0 runtime switches the
    // offer off for the rest of the run.
    void aListed70RuntimeSwitchesTheOfferOff()
    {
        SetDotnetInstaller("https://download.example/x.exe", Sha512(FakeProgram()));
        Script("dotnet",
               "out Microsoft.NETCore.App 6.0.1 [/x]\\r\\nMicrosoft.NETCore.App 7.0.20 [/x]\n");
        window->aProcDotNetCheck->Executable = FakeFile("bin/dotnet") + ExeSuffix();
        window->aProcDotNetCheck->Execute();
        QTRY_VERIFY(gbNetInstalled);
        DownloadNetFrameWork();
        QVERIFY(asked.isEmpty());
        QCOMPARE(Arguments("curl"), QStringList{"(not run)"});
    }

    // Where no installer is configured (any system but Windows), nothing is offered.
    void noInstallerConfigured()
    {
        SetDotnetInstaller("", "");
        DownloadNetFrameWork();
        QVERIFY(asked.isEmpty());
        QCOMPARE(Arguments("curl"), QStringList{"(not run)"});
        QVERIFY(
            ReadBytes(sWorkspace + "Log.txt").contains("No .NET runtime installer is configured"));
    }

    // The offer: the answers, the download and its digest decide how far it goes; the installer
    // is never started unchecked, and the sale goes on in every case.
    void installerOffer_data()
    {
        QTest::addColumn<QList<QMessageBox::StandardButton>>("given");
        QTest::addColumn<QByteArray>("curl");
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<bool>("capitals"); // the digest configured in capital letters
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("downloaded");
        using B = QMessageBox::StandardButton;
        QTest::newRow("no to the download")
            << QList<B>{QMessageBox::No} << QByteArray() << true << false << 1 << false;
        QTest::newRow("curl leaves no file")
            << QList<B>{QMessageBox::Yes} << QByteArray("exit 6\n") << true << false << 1 << false;
        QTest::newRow("a file that is not the installer")
            << QList<B>{QMessageBox::Yes, QMessageBox::Yes} << QByteArray("writearg 4 tampered\n")
            << false << false << 1 << true;
        QTest::newRow("no to the installation")
            << QList<B>{QMessageBox::Yes, QMessageBox::No} << QByteArray("copyself 4\n") << true
            << false << 2 << true;
        QTest::newRow("a digest in capitals is the same digest")
            << QList<B>{QMessageBox::Yes, QMessageBox::No} << QByteArray("copyself 4\n") << true
            << true << 2 << true;
    }

    void installerOffer()
    {
        QFETCH(QList<QMessageBox::StandardButton>, given);
        QFETCH(QByteArray, curl);
        QFETCH(bool, rightDigest);
        QFETCH(bool, capitals);
        QFETCH(int, questions);
        QFETCH(bool, downloaded);
        const QString sUrl = "https://download.example/dotnet-runtime-8.0.8-win-x64.exe";
        const QByteArray digest = rightDigest ? Sha512(FakeProgram()) : Sha512("other");
        SetDotnetInstaller(sUrl, capitals ? digest.toUpper() : digest);
        Script("curl", curl);
        answers = given;
        DownloadNetFrameWork();
        QCOMPARE(asked.size(), questions);
        QCOMPARE(asked[0], QString(".NET Required: .NET Runtime Libraries must be installed to "
                                   "continue\r\n\r\nDownload Now?"));
        if (questions > 1)
            QCOMPARE(asked[1], QString("Download Complete: Install .NET Runtime Libraries Now?"));
        const QStringList curlArguments{"-#", sUrl, "-o", InstallerPNE()};
        QCOMPARE(Arguments("curl"),
                 given[0] == QMessageBox::Yes ? curlArguments : QStringList{"(not run)"});
        QCOMPARE(QFile::exists(InstallerPNE()), downloaded);
        QCOMPARE(Arguments("dotnet-runtime-8"), QStringList{"(not run)"}); // never started
        QCOMPARE(ReadBytes(gsLogDataPath_Error).count(":DownloadNetFrameWork:"),
                 downloaded && !rightDigest ? 1 : 0);
    }

    // curl's own progress bar feeds the progress dialog, whose Cancel ends the download.
    void downloadShowsProgressAndCancels()
    {
        SetDotnetInstaller("https://download.example/x.exe", Sha512(FakeProgram()));
        Script("curl",
               "writearg 4 partial\nerrout ####                 20.0%\\r########    50.5%\\r\n"
               "waitfor never\ncopyself 4\n");
        answers = {QMessageBox::Yes, QMessageBox::Yes};
        int iSeen = -1;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QProgressDialog *>(top);
                    dialog && dialog->isVisible() && dialog->value() >= 500) {
                    iSeen = dialog->value();
                    poll.stop();
                    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                        if (button->text() == "Cancel")
                            button->click();
                }
        });
        poll.start(20);
        DownloadNetFrameWork();
        QCOMPARE(iSeen, 505);
        QCOMPARE(asked.size(), 1);
        QVERIFY(!QFile::exists(InstallerPNE())); // nothing half done is left
    }

    // Yes twice: the installer runs, the window stays responsive meanwhile, then the program
    // says to start it again and ends with exit code 0. Runs in a child process of its own.
    void installerRunsThenTheProgramEnds()
    {
        if (qEnvironmentVariableIsSet("QUANDLE_TEST_INSTALL_CHILD")) {
            // exit() skips the destructors that would remove these; the parent checks where they
            // are.
            for (const QString &sFolder : {fakes.path(), qEnvironmentVariable("XDG_DATA_HOME")})
                std::printf("FOLDER %s\n", qPrintable(sFolder));
            SetDotnetInstaller("https://download.example/x.exe", Sha512(FakeProgram()));
            Script("curl", "copyself 4\n");
            Script("dotnet-runtime-8", "sleep 500\n");
            answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok};
            int iTicks = 0;
            QTimer ticks;
            connect(&ticks, &QTimer::timeout, [&] { ++iTicks; });
            ticks.start(50);
            // "Sell" pressed while the installer runs starts no second check or installer.
            QTimer sell;
            connect(&sell, &QTimer::timeout, [&] {
                if (!window->aProcInstall->Running())
                    return;
                sell.stop();
                window->btnSellClick();
                std::printf("SELL %s\n", qPrintable(window->lblStatus->toolTip()));
            });
            sell.start(20);
            DravoLib_SetMessageBoxAnswerer([&](QMessageBox::Icon, const QString &,
                                               const QString &sMsg, QMessageBox::StandardButtons) {
                std::printf("ASKED %s TICKS %d\n", qPrintable(sMsg.simplified()), iTicks);
                std::fflush(stdout);
                return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            });
            DownloadNetFrameWork();
            std::printf("RETURNED\n"); // must not be reached
            return;
        }
        // The child ends without removing its temporary folders: they go in one of ours, which
        // is removed, and not in the system's.
        QTemporaryDir childTemp;
        QVERIFY(childTemp.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_TEST_INSTALL_CHILD", "1");
        for (const char *name : {"TMPDIR", "TEMP", "TMP"})
            env.insert(name, QDir::toNativeSeparators(childTemp.path()));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"installerRunsThenTheProgramEnds"});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(!out.contains("RETURNED"), out);
        const QList<QByteArray> lines = out.split('\n');
        QByteArray restart;
        for (const QByteArray &line : lines)
            if (line.startsWith("ASKED Tremmick needs to restart, please open again TICKS "))
                restart = line;
        QVERIFY2(!restart.isEmpty(), out);
        QVERIFY2(restart.mid(restart.lastIndexOf(' ') + 1).toInt() >= 5,
                 out); // events ran meanwhile
        QVERIFY2(out.contains("Sell: the .NET runtime installer is running; sell once it has "
                              "finished."),
                 out);
        int iFolders = 0;
        for (const QByteArray &line : lines)
            if (line.startsWith("FOLDER ")) {
                const QString sFolder =
                    QDir::fromNativeSeparators(QString::fromLocal8Bit(line.mid(7).trimmed()));
                QVERIFY2(sFolder.startsWith(childTemp.path() + '/'), out);
                ++iFolders;
            }
        QCOMPARE(iFolders, 2);
    }
};

QUANDLE_TEST_MAIN(TestRuntime)
#include "tst_runtime.moc"
