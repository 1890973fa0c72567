// The Zozadiviv runs against a substitute program: the command line and what arrives, the
// collected answer, failures and the time limit; the eBay category question and the eBay output
// that asks it.
#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"
#include "estimate/zozadiviv.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <memory>

class TestZozadiviv : public QObject
{
    Q_OBJECT

    QTemporaryDir fakes;
    std::unique_ptr<TformMain> window;
    // Message box texts in the order shown, filled by the answerer from initTestCase() and emptied
    // by init().
    QStringList boxes;

    QString FakeFile(const QString &sName) const { return fakes.filePath(sName); }

    // What the substitute received on its n-th run; "(not run)" when it did not run.
    QStringList Arguments(int n = 1, const QString &sName = "Zozadiviv") const
    {
        return FakeRunArguments(fakes.path(), sName, n);
    }

    // Commands end at a real newline, while the text inside them carries escapes. Hence the
    // doubled backslashes in callers: "\\r\\n\n" writes the four characters \r\n for the
    // substitute to turn into a line end, then the newline that closes the command.
    void Script(const QByteArray &script, const QString &sName = "Zozadiviv")
    {
        QVERIFY(WriteBytes(FakeFile(sName + ".script"), script));
    }

    // Counts log entries by sender name between two colons, so a sender whose name merely begins
    // the same way is not counted.
    int Errors(const char *sender) const
    {
        return int(ReadBytes(gsLogDataPath_Error).count(QByteArray(":") + sender + ":"));
    }

    QByteArray LogFile() const { return ReadBytes(DravoLib_WorkspacePath() + "Log.txt"); }

    // The program's own substitute, started on a component as an eBay companion would be.
    void StartOn(TAsyncProcess *component, const QString &sName)
    {
        const QString sCopy = FakeFile(sName + ExeSuffix());
        // QFile::copy refuses to overwrite, and ebayOutput() starts "ebay" twice in one test, so
        // the earlier copy has to go first.
        QFile::remove(sCopy);
        QVERIFY(QFile::copy(
            QCoreApplication::applicationDirPath() + "/Zozadiviv/Zozadiviv" + ExeSuffix(), sCopy));
        component->Executable = sCopy;
        component->Parameters = {};
        component->Execute();
        // The QTRY macro keeps the event loop turning while it waits, which a plain blocking wait
        // would not; the component's read handlers get their chance to run here.
        QTRY_VERIFY_WITH_TIMEOUT(!component->Running(), 20000);
        QCoreApplication::processEvents(); // the last read
    }

private slots:
    void initTestCase()
    {
        // Child processes inherit the environment as it is when they start, so this must be set
        // before any test launches one.
        qputenv("QUANDLE_FAKE_DIR", fakes.path().toUtf8());
        // Answering Ok at once keeps a modal box from halting the run with nobody there to click
        // it.
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            boxes << sMsg;
            return QMessageBox::Ok;
        });
    }

    void init()
    {
        FreshWorkspace(DravoLib_WorkspacePath());
        // Leftover scripts and run records would otherwise feed the next test, whose Arguments()
        // expects its own first run as number 1.
        for (const QString &sName : QDir(fakes.path()).entryList(QDir::Files))
            QFile::remove(FakeFile(sName));
        boxes.clear();
        // Undoes the 600 set by aProgramThatNeverEndsIsEnded(), which would otherwise carry over
        // to later tests.
        SetZozadivivTimeLimit(0);
        window = std::make_unique<TformMain>();
    }

    void cleanup() { window.reset(); }

    void windowsQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "Oak desk"
                               << "\"Oak desk\"";
        // An empty argument still needs its pair of quotes, or it would vanish from the command
        // line and shift the ones after it.
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("quotes") << "say \"hi\""
                                << "\"say \\\"hi\\\"\"";
        // Backslashes just before the closing quote are doubled; a single one would escape that
        // quote and let the argument run on.
        QTest::newRow("trailing backslash") << "C:\\photos\\"
                                            << "\"C:\\photos\\\\\"";
        // Before a quote, n backslashes become 2n + 1: one gives three here, and two give five in
        // the next row.
        QTest::newRow("backslash before a quote") << "a\\\"b"
                                                  << "\"a\\\\\\\"b\"";
        QTest::newRow("two backslashes before a quote") << "a\\\\\"b"
                                                        << "\"a\\\\\\\\\\\"b\"";
        QTest::newRow("backslashes elsewhere stay single") << "a\\b\\\\c"
                                                           << "\"a\\b\\\\c\"";
        QTest::newRow("line breaks and tabs as they are") << "one\r\ntwo\tthree"
                                                          << "\"one\r\ntwo\tthree\"";
    }

    void windowsQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(QuotedArgument(text), quoted);
    }

    void commandLine()
    {
        // The program path is quoted only in the case with a space, whereas arguments are quoted
        // even when plain, like "q" below. The extra parentheses stop the preprocessor from
        // splitting the braced initializer at its commas.
        QCOMPARE((TCommandLine{"C:\\Program Files\\Q\\Zozadiviv.exe", {"a \"b\"", "x,y"}}.Text()),
                 QString("\"C:\\Program Files\\Q\\Zozadiviv.exe\" \"a \\\"b\\\"\" \"x,y\""));
        QCOMPARE((TCommandLine{"/opt/q/Zozadiviv", {"q"}}.Text()),
                 QString("/opt/q/Zozadiviv \"q\""));
    }

    // Whatever the question holds reaches the program unchanged, as one argument; the photo
    // list, when there is one, as a second. The log shows the Windows command line.
    void questionArrivesUnchanged_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("photos");
        QTest::newRow("quotes, no photos") << "Is \"this\" oak?"
                                           << "";
        QTest::newRow("trailing backslash") << "Path C:\\dir\\"
                                            << "";
        QTest::newRow("backslash before a quote, photos") << "odd \\\" one"
                                                          << "/p/a.jpg,/p/b c.jpg";
        QTest::newRow("several lines and accents")
            << QString::fromUtf8("Caf\xc3\xa9\r\nline 2") << "/p/a.jpg";
    }

    void questionArrivesUnchanged()
    {
        QFETCH(QString, question);
        QFETCH(QString, photos);
        Script("out fine\\r\\n\n");
        QCOMPARE(AskChatGPT(question, photos), QString("fine"));
        // Without photos the program must get exactly one argument, not a second empty one.
        const QStringList expected =
            photos.isEmpty() ? QStringList{question} : QStringList{question, photos};
        QCOMPARE(Arguments(), expected);
        const TCommandLine command{gsEstimatorPath, Arguments()};
        QVERIFY(QString::fromUtf8(LogFile()).contains(command.Text() + "\r\n"));
        // Made ready, never started.
        QCOMPARE(window->aProcEstimator->Executable, gsEstimatorPath);
        QCOMPARE(window->aProcEstimator->Parameters, Arguments());
        QVERIFY(!window->aProcEstimator->Running());
    }

    void answerIsEveryLine()
    {
        MemoSetText(window->memoGPT, "an earlier estimate");
        MemoSetText(window->memoDesc, "Oak desk\r\nsolid");
        // Four endings in one answer: \r\n, \n, \r and none. The first three come out as \r\n and
        // nothing is added after the last line.
        Script("out first\\r\\nsecond\\nthird\\rlast without an end\n");
        window->btnGPTClick();
        QCOMPARE(Arguments(), QStringList{"Oak desk\r\nsolid"});
        const QString sAnswer = "first\r\nsecond\r\nthird\r\nlast without an end";
        QCOMPARE(MemoText(window->memoGPT), sAnswer);
        QCOMPARE(boxes, QStringList{sAnswer});
        window->Button1Click(); // does nothing
        QCOMPARE(MemoText(window->memoGPT), sAnswer);
    }

    void missingProgram()
    {
        gsEstimatorPath = FakeFile("nowhere/Zozadiviv" + ExeSuffix());
        MemoSetText(window->memoGPT, "an earlier estimate");
        window->btnGPTClick();
        // The box still appears when the program cannot be started, with empty text, and the
        // earlier estimate is cleared rather than kept.
        QCOMPARE(boxes, QStringList{""});
        QCOMPARE(MemoText(window->memoGPT), QString());
        QCOMPARE(Errors("AskChatGPT"), 1);
    }

    void aProgramThatNeverEndsIsEnded()
    {
        SetZozadivivTimeLimit(600);
        Script("out thinking\\r\\n\nsleep 60000\n");
        QElapsedTimer clock;
        clock.start();
        // "thinking" was printed before the limit struck, yet the result is empty: a partial
        // answer is dropped.
        QCOMPARE(AskChatGPT("question", QString()), QString());
        // A loose ceiling in milliseconds, leaving room for a slow machine; it shows that the call
        // came back, not exactly when.
        QVERIFY(clock.elapsed() < 20000);
        QCOMPARE(Errors("AskChatGPT"), 1);
        QVERIFY(ReadBytes(gsLogDataPath_Error).contains("did not end within"));
    }

    void estimatorOutput()
    {
        Script("out plain line\\r\\n{\\\"total_tokens\\\": 12} FaceBook_Listing_Start:[ABC]\\n"
               "{\\\"total_tokens\\\": 3} no listing\\r\\n\n",
               "estimator");
        MemoSetText(window->memoGPT, "");
        StartOn(window->aProcEstimator, "estimator");
        // Only the second line holds a listing, and just the text inside its brackets reaches the
        // memo. The trailing \r\n means that an empty line follows ABC.
        QCOMPARE(MemoText(window->memoGPT), QString("ABC\r\n"));
        const QByteArray log = LogFile();
        QCOMPARE(int(log.count("aProcEstimatorReadDataAhhhh:")), 3);
        QVERIFY(log.contains("aProcEstimatorReadDataAhhhh:plain line\r\n"));
        QCOMPARE(int(log.count("aProcEstimatorReadData_Return:\r\n")), 2);
    }

    // The question, to the byte, for a one-line description and two candidates.
    void categoryQuestion_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("category");
        QTest::newRow("words around the answer")
            << QByteArray("out I think Answer:[Desks & Tables] fits best.\\r\\n\n")
            << "Desks & Tables";
        QTest::newRow("the first Answer:[ decides")
            << QByteArray("out Answer:[Chairs]\\r\\nor Answer:[Desks]\\r\\n\n") << "Chairs";
        // The first Answer:[ wins even when its brackets are empty, so the later Desks is ignored
        // and the category is empty.
        QTest::newRow("the question's own Answer:[] echoed first")
            << QByteArray("out ...respond with Answer:[]\\r\\nAnswer:[Desks]\\r\\n\n") << "";
        QTest::newRow("no answer") << QByteArray("out no idea\n") << "";
    }

    void categoryQuestion()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, category);
        MemoSetText(window->memoDesc, "Oak desk");
        MemoAddLine(window->memoEbay, "Desks & Tables");
        MemoAddLine(window->memoEbay, "Chairs");
        Script(answer);
        // The return value is empty in every row, including those with a match; the category is
        // delivered as a new last line of memoEbay.
        QCOMPARE(ebayCatGet(), QString());
        // The candidates are the memo's whole text, so its initial line "memoEbay" is sent along
        // with the two added ones.
        QCOMPARE(Arguments(),
                 QStringList{"This is the description of the item: [Oak desk] What would be the "
                             "best fitting category from these [memoEbay\r\nDesks & "
                             "Tables\r\nChairs]? Please respond with Answer:[]"});
        // With no category an empty line is still appended, leaving the text ending in
        // "Chairs\r\n".
        QCOMPARE(MemoText(window->memoEbay), "memoEbay\r\nDesks & Tables\r\nChairs\r\n" + category);
        const QString sLog = QString::fromUtf8(LogFile());
        // Both the full answer and the extracted category are logged under the same label, so each
        // is looked for by its own text.
        QVERIFY(sLog.contains("ebayCatGet_Result:" + MemoText(window->memoGPT) + "\r\n"));
        QVERIFY(sLog.contains("ebayCatGet_Result:" + category + "\r\n"));
    }

    // Three quality lines and the end line in one read: three candidates, then one question;
    // two end lines ask twice, the second listing the first answer.
    void ebayOutput()
    {
        MemoSetText(window->memoDesc, "Lamp");
        Script("out Answer:[Q2]\\r\\n\n");
        Script("out RETURN_Quality: Quality:[Q1]\\r\\nRETURN_Quality: Quality:[Q2]\\r\\n"
               "RETURN_Quality: none\\r\\nRETURN_QualityEnd: done\\r\\n\n",
               "ebay");
        StartOn(window->aProcEbay, "ebay");
        // "none" has no Quality:[ part and adds an empty line, which is the gap after Q2. The
        // final Q2 is the answer to the question asked at the end line.
        QCOMPARE(MemoText(window->memoEbay), QString("memoEbay\r\nQ1\r\nQ2\r\n\r\nQ2"));
        QVERIFY(Arguments().value(0).contains("[memoEbay\r\nQ1\r\nQ2\r\n]?"));
        QCOMPARE(Arguments(2), QStringList{"(not run)"});
        const QByteArray log = LogFile();
        // The colon after RETURN_Quality keeps the RETURN_QualityEnd line out of this count.
        QCOMPARE(int(log.count("aProcEbayReadData_Return:RETURN_Quality:")), 3);
        QCOMPARE(int(log.count("aProcEbayReadData_END")), 1);
        // The question's run replaced memoGPT's "ReadData:" lines with its answer.
        QCOMPARE(MemoText(window->memoGPT), QString("Answer:[Q2]"));

        // Same window and folder, so memo and run numbers carry on: these two end lines cause runs
        // 2 and 3. Run 2 appends another Q2, run 3 therefore lists two of them after the gap, and
        // its own answer makes three.
        Script("out RETURN_QualityEnd:\\r\\nRETURN_QualityEnd:\\r\\n\n", "ebay");
        StartOn(window->aProcEbay, "ebay");
        QVERIFY(Arguments(3).value(0).contains("[memoEbay\r\nQ1\r\nQ2\r\n\r\nQ2\r\nQ2]?"));
        QCOMPARE(MemoText(window->memoEbay), QString("memoEbay\r\nQ1\r\nQ2\r\n\r\nQ2\r\nQ2\r\nQ2"));
        QCOMPARE(Errors("aProcEbayReadData"), 0);
    }
};

// The .moc include below must stay after the class: Q_OBJECT is used in a .cpp file here, so the
// generated meta-object code has to be compiled as part of it.
QUANDLE_TEST_MAIN(TestZozadiviv)
#include "tst_zozadiviv.moc"
