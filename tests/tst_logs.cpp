// Logs: the files byte for byte, the overrun file, failures and concurrent writers.
#include "DravoLib/dravolib.h"
#include "testmain.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <QThread>

class TestLogs : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    QString sLogPNE;
    QString sLibErrorPNE;
    QString sGuiErrorPNE;
    QList<QString> boxes; // texts of the message boxes the code asked to show

    // The locale's time separator, as the time stamps use it: ":" on most systems, "." in
    // Finnish, for one.
    static QString TimeSeparator() { return DravoLib_TimeStamp().mid(13, 1); }

    // A pattern for one time stamp.
    static QString Stamp()
    {
        const QString sSep = QRegularExpression::escape(TimeSeparator());
        return "\\d{4}-\\d\\d-\\d\\d \\d\\d" + sSep + "\\d\\d" + sSep + "\\d\\d";
    }

    // Every time stamp in a log becomes "%T", so whole files compare byte for byte.
    static QByteArray MaskStamps(QByteArray bytes)
    {
        const QRegularExpression stamp(Stamp());
        return QString::fromLatin1(bytes).replace(stamp, "%T").toLatin1();
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        QVERIFY(sWorkspace.startsWith(
            QDir::toNativeSeparators(qEnvironmentVariable("QUANDLE_DATA_HOME"))));
        QVERIFY(sWorkspace.endsWith(QStringLiteral("tst_logs") + QDir::separator()));
        sLogPNE = sWorkspace + "Log.txt";
        sLibErrorPNE = sWorkspace + "ErorrLog.txt";
        sGuiErrorPNE = sWorkspace + "GUIErrorLog.txt";
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            boxes << sMsg;
            return QMessageBox::Ok;
        });
    }

    void init()
    {
        FreshWorkspace(sWorkspace);
        boxes.clear();
    }

    void timeStamp()
    {
        const QString sSep = TimeSeparator();
        QVERIFY2(sSep.size() == 1 && !sSep[0].isDigit() && !sSep[0].isSpace(), qPrintable(sSep));
        // The locale's own, or ":" where its format has none to take.
        QVERIFY(sSep == ":" || QLocale::system().timeFormat(QLocale::ShortFormat).contains(sSep));
        const QRegularExpression stamp("^" + Stamp() + "$");
        QVERIFY(stamp.match(DravoLib_TimeStamp()).hasMatch());
        const QDateTime now = QDateTime::currentDateTime();
        const QString sFormat = QString("yyyy-MM-dd hh'%1'mm'%1'ss").arg(sSep);
        const QDateTime logged = QDateTime::fromString(DravoLib_TimeStamp(), sFormat);
        QVERIFY(qAbs(logged.secsTo(now)) <= 2);
    }

    void logFile_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("first entry on a clean workspace")
            << QByteArray() << QStringList{"Started"} << QByteArray("%TStarted\r\n\r\n");
        QTest::newRow("second entry") << QByteArray() << QStringList{"one", "two"}
                                      << QByteArray("%Tone\r\n\r\n%Ttwo\r\n\r\n");
        QTest::newRow("multi-line message, any line break")
            << QByteArray() << QStringList{"a\nb\r\nc\rd"}
            << QByteArray("%Ta\r\nb\r\nc\r\nd\r\n\r\n");
        QTest::newRow("message ending in a line break")
            << QByteArray() << QStringList{"x\n"} << QByteArray("%Tx\r\n\r\n\r\n");
        QTest::newRow("existing file without a last line end")
            << QByteArray("old line") << QStringList{"new"}
            << QByteArray("old line\r\n%Tnew\r\n\r\n");
        QTest::newRow("existing file ending in a bare CR")
            << QByteArray("old\r") << QStringList{"new"} << QByteArray("old\r\n%Tnew\r\n\r\n");
    }

    void logFile()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, expected);
        if (!existing.isEmpty())
            QVERIFY(WriteBytes(sLogPNE, existing));
        for (const QString &sMsg : messages) {
            const QString sEntry = Log(sMsg);
            QCOMPARE(sEntry.mid(19), sMsg + "\r\n");
            QCOMPARE(MaskStamps(sEntry.toUtf8()).left(2), QByteArray("%T"));
        }
        QCOMPARE(MaskStamps(ReadBytes(sLogPNE)), expected);
        QVERIFY(!QFile::exists(sLibErrorPNE));
    }

    void logIsUtf8WithoutByteOrderMark()
    {
        const QString sEntry = Log(QStringLiteral("Caf\u00e9 \u20ac5"));
        QCOMPARE(ReadBytes(sLogPNE), sEntry.left(19).toUtf8() + "Caf\xc3\xa9 \xe2\x82\xac"
                                                                "5\r\n\r\n");
    }

    void logEchoesToMemo()
    {
        QPlainTextEdit memo;
        const QString sEntry = Log("to the memo", &memo);
        QCOMPARE(memo.toPlainText(), sEntry.left(19) + "to the memo\n");
        QCOMPARE(QString::fromUtf8(ReadBytes(sLogPNE)), sEntry + "\r\n");

        // From a worker, the line reaches the memo later, on the memo's own thread: the
        // document changes there, whichever thread the line came from.
        QList<QThread *> changedOn;
        connect(
            memo.document(), &QTextDocument::contentsChange, this,
            [&changedOn](int, int, int) { changedOn << QThread::currentThread(); },
            Qt::DirectConnection);
        QThread *worker = QThread::create([&memo] { Log("from a worker", &memo); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_VERIFY(memo.toPlainText().contains("from a worker\n"));
        QCOMPARE(memo.document()->blockCount(), 4);
        QVERIFY(!changedOn.isEmpty());
        QCOMPARE(changedOn.count(memo.thread()), changedOn.size());
    }

    void errorLogFile_data()
    {
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("first error creates the file")
            << QStringList{"Disk full"} << QByteArray("%T:Settings_Save:Disk full\r\n");
        QTest::newRow("later errors append")
            << QStringList{"one", "two"}
            << QByteArray("%T:Settings_Save:one\r\n%T:Settings_Save:two\r\n");
        QTest::newRow("two-line message spreads over two lines")
            << QStringList{"line one\r\nline two"}
            << QByteArray("%T:Settings_Save:line one\r\nline two\r\n");
    }

    void errorLogFile()
    {
        QFETCH(QStringList, errors);
        QFETCH(QByteArray, expected);
        for (const QString &sError : errors) {
            QCOMPARE(ErrorLog(sGuiErrorPNE, sError, "Settings_Save"), QString("OK"));
            QCOMPARE(DravoLib_ErrorLog(sError, "Settings_Save"), QString("OK"));
        }
        QCOMPARE(MaskStamps(ReadBytes(sGuiErrorPNE)), expected);
        QCOMPARE(MaskStamps(ReadBytes(sLibErrorPNE)), expected);
        QVERIFY(boxes.isEmpty());
    }

    void errorLogWithoutFileName()
    {
        QCOMPARE(ErrorLog(QString(), "lost entry", "FormCreate"), QString("FAIL"));
        const QStringList lines = QString::fromUtf8(ReadBytes(sLibErrorPNE)).split("\r\n");
        QCOMPARE(lines.size(), 2); // one line and the empty text after its line end
        QVERIFY(lines[0].mid(19).startsWith(":ErrorLog:"));
        QVERIFY(!lines[0].contains("lost entry"));
        QVERIFY(boxes.isEmpty());
    }

    void heldErrorLogGoesToOverrunFile()
    {
        QVERIFY(!IsFileOpen(sGuiErrorPNE)); // missing
        QVERIFY(WriteBytes(sGuiErrorPNE, "earlier entry"));
        QVERIFY(!IsFileOpen(sGuiErrorPNE)); // nobody holds it

        QProcess holder;
        holder.start(QCoreApplication::applicationDirPath() + "/fakeprog", {"hold", sGuiErrorPNE});
        QVERIFY(holder.waitForReadyRead(5000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("HOLDING"));
        QVERIFY(IsFileOpen(sGuiErrorPNE));

        const QString sOverrun = sGuiErrorPNE + "_ErrorLogOverrun.txt";
        for (const QString &sError : {QString("first"), QString("second")}) {
            QCOMPARE(ErrorLog(sGuiErrorPNE, sError, "SaveGrid"), QString("OK"));
            const QByteArray overrun = ReadBytes(sOverrun);
            QVERIFY2(overrun.startsWith("earlier entry\r\n"), overrun);
            QVERIFY2(overrun.endsWith(":SaveGrid:" + sError.toUtf8() + "\r\n"), overrun);
            QCOMPARE(overrun.count("\r\n"), 2); // rewritten, not appended to
        }
        QCOMPARE(ReadBytes(sGuiErrorPNE), QByteArray("earlier entry"));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(!IsFileOpen(sGuiErrorPNE));
        QCOMPARE(ErrorLog(sGuiErrorPNE, "third", "SaveGrid"), QString("OK"));
        QVERIFY(ReadBytes(sGuiErrorPNE).startsWith("earlier entry\r\n"));
        QVERIFY(ReadBytes(sGuiErrorPNE).endsWith(":SaveGrid:third\r\n"));
    }

    // An editor, an indexer or "tail" opening the error log while it is being checked must never
    // end the program.
    void checkingSurvivesAnotherProgramOpeningTheFile()
    {
        QVERIFY(WriteBytes(sGuiErrorPNE, "earlier entry\r\n"));
        QProcess toucher;
        toucher.start(QCoreApplication::applicationDirPath() + "/fakeprog",
                      {"touch", sGuiErrorPNE});
        QVERIFY(toucher.waitForReadyRead(5000));
        QCOMPARE(toucher.readLine().trimmed(), QByteArray("TOUCHING"));
        int iHeld = 0;
        for (int i = 0; i < 50000; ++i)
            iHeld += IsFileOpen(sGuiErrorPNE);
        toucher.closeWriteChannel();
        QVERIFY(toucher.waitForFinished(10000));
        QCOMPARE(toucher.exitCode(), 0);
        // The two really overlapped: some checks found the file open, and some openings met a
        // check, each of which told this program so.
        QVERIFY(iHeld > 0);
        const QList<QByteArray> counts = toucher.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(counts.size(), 2);
        QVERIFY2(counts[1].toLong() > 0, counts.join(' '));
    }

    // A folder where a log file should be makes every write fail, even for root.
    // A commit that fails is tried again, briefly: on Windows another program may hold the file
    // for a moment. A write that keeps failing gives up after about a second.
    void commitsAreTriedAgain()
    {
        int iCalls = 0;
        QVERIFY(DravoLib_CommitWithRetry([&] { return ++iCalls == 3; }));
        QCOMPARE(iCalls, 3);
        iCalls = 0;
        QVERIFY(!DravoLib_CommitWithRetry([&] {
            ++iCalls;
            return false;
        }));
        QCOMPARE(iCalls, 20);
    }

    void unwritableLogs()
    {
        QVERIFY(QDir().mkdir(sLogPNE));
        QPlainTextEdit memo;
        QCOMPARE(Log("kept in the memo", &memo), QString());
        QVERIFY(memo.toPlainText().contains("kept in the memo"));
        const QByteArray errors = ReadBytes(sLibErrorPNE);
        QVERIFY2(errors.contains(":Log:") && errors.endsWith("\r\n"), errors);
        QCOMPARE(errors.count("\r\n"), 1);

        QVERIFY(QFile::remove(sLibErrorPNE));
        QVERIFY(QDir().mkdir(sLibErrorPNE));
        QCOMPARE(DravoLib_ErrorLog("nowhere to go", "MyDelay"), QString("FAIL"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].contains(sLibErrorPNE));
        // A failing error log reports into the library log, which fails too: one box, no loop.
        QCOMPARE(ErrorLog(sGuiErrorPNE + "/x/y.txt", "lost", "SaveGrid"), QString("FAIL"));
        QCOMPARE(boxes.size(), 2);
    }

    void concurrentWritersNeverTearEntries()
    {
        const int iEach = 300;
        auto writer = [&](const QString &sName) {
            return QThread::create([=] {
                for (int i = 0; i < iEach; ++i) {
                    Log(QStringLiteral("%1 entry %2\nsecond line").arg(sName).arg(i));
                    ErrorLog(sGuiErrorPNE, QStringLiteral("%1 error %2").arg(sName).arg(i), sName);
                }
            });
        };
        QThread *a = writer("A");
        QThread *b = writer("B");
        a->start();
        b->start();
        for (int i = 0; i < iEach; ++i)
            Log(QStringLiteral("G entry %1\nsecond line").arg(i));
        QVERIFY(a->wait(60000) && b->wait(60000));
        delete a;
        delete b;

        const QRegularExpression entry("\\G" + Stamp() +
                                       "([ABG]) entry (\\d+)\r\nsecond line\r\n\r\n");
        const QString sLog = QString::fromUtf8(ReadBytes(sLogPNE));
        QMap<QString, int> next{{"A", 0}, {"B", 0}, {"G", 0}};
        qsizetype iAt = 0;
        for (auto m = entry.match(sLog, iAt); m.hasMatch(); m = entry.match(sLog, iAt)) {
            QCOMPARE(m.captured(2).toInt(), next[m.captured(1)]++); // none lost, in order
            iAt = m.capturedEnd();
        }
        QCOMPARE(iAt, sLog.size());
        QCOMPARE(next, (QMap<QString, int>{{"A", iEach}, {"B", iEach}, {"G", iEach}}));

        const QStringList errors = QString::fromUtf8(ReadBytes(sGuiErrorPNE)).split("\r\n");
        QCOMPARE(errors.size(), 2 * iEach + 1);
        const QRegularExpression error("^" + Stamp() + ":([AB]):\\1 error \\d+$");
        for (int i = 0; i < 2 * iEach; ++i)
            QVERIFY2(error.match(errors[i]).hasMatch(), qPrintable(errors[i]));
    }
};

QUANDLE_TEST_MAIN(TestLogs)
#include "tst_logs.moc"
