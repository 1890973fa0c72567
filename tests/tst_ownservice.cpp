// The window's own estimation service: the real quandle-estimate-server started and minded by
// its keeper, a scripted model behind it, asked through the program's own estimate request.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "estimate/ownservice.h"
#include "fakes/fakemodel.h"
#include "fixtures.h"
#include "testmain.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Given to the keeper as the model's key. The model must receive it as its bearer token, and no
// file, argument or environment variable may hold it.
const char *const MODEL_KEY = "sk-own-5e4d3c2b1a09f8e7";
// Left in the program's own environment, as an operator's shell may have them: none may reach
// the child, where the second would keep it from starting.
const char *const OUTSIDE_KEY = "sk-outside-0a1b2c3d4e5f";
const char *const OUTSIDE_TOKENS_FILE = "/nonexistent/quandle-tokens";
const QString TLS_DIR = QStringLiteral(QUANDLE_TEST_DATA "/tls");
const QString SERVICE = QStringLiteral(QUANDLE_ESTIMATE_SERVER);
const QString PROMPT = QStringLiteral("Describe the item\r\nTitle:[]\r\n");
// The helper mode of this program: a window that starts its service, then dies at once.
const char *const DIE_MODE = "--own-service-then-die";

// The draft the scripted model replies with, and below it the same draft as the program's marked
// reply: the price 20 becomes Price:[20] and the tag list becomes "chair, oak". Change one and the
// other must follow, since tests compare the reply with the marked text as a whole.
const nlohmann::json CHAIR = {{"title", "Oak chair"},
                              {"description", "Sturdy, one scuff."},
                              {"price", 20},
                              {"condition", "Used - Good"},
                              {"brand", "Ercol"},
                              {"tags", {"chair", "oak"}},
                              {"category", "Furniture"}};
const QString CHAIR_MARKED =
    QStringLiteral("Title:[Oak chair] Desc:[Sturdy, one scuff.] Price:[20] Condition:[Used - Good] "
                   "Brand:[Ercol] Product Tags:[chair, oak] Category:[Furniture]");

bool ProcessAlive(qint64 iPid)
{
#ifdef Q_OS_WIN
    // Opening fails when no process has this id any more, which counts as ended. The right to wait
    // on the process is all that the check below needs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(iPid));
    if (!process)
        return false;
    // A process handle becomes signalled when its process ends, so a wait of zero milliseconds
    // times out only while it still runs.
    const bool bAlive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return bAlive;
#else
    // An orphan nobody reaps yet stays a zombie: it has ended all the same.
    const QByteArray stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(iPid));
    // The state letter stands two places after the parenthesis that closes the program name. The
    // last one is sought because the name may hold parentheses itself: in "42 (a) b) S 1" it is at
    // 8, so the state is at 10. An empty read gives -1 + 2 = 1, which the next line takes as not
    // alive.
    const qsizetype iState = stat.lastIndexOf(')') + 2;
    return iState > 1 && iState < stat.size() && stat.at(iState) != 'Z';
#endif
}

// Ended by the system, as a crash or a user's kill would end it.
void KillProcess(qint64 iPid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(iPid));
    if (process) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(pid_t(iPid), SIGKILL);
#endif
}

// The helper mode: the keeper starts the service, and once it listens this process writes the
// child's id and is ended by the system, as a window killed by its user.
int KeeperThenDie(int argc, char *argv[])
{
    // Runs in a second process started by childEndsWhenTheWindowDies. The arguments at 2 and 3 are
    // read unchecked, so main comes here only when there are exactly four.
    QCoreApplication app(argc, argv);
    const QString sWorkspace = QString::fromLocal8Bit(argv[2]);
    const QString sPidFile = QString::fromLocal8Bit(argv[3]);
    // Both folders are set before the keeper exists, so its certificates and log land in the
    // folder the parent test handed over. The parent later reads Logs/EstimateService.txt there.
    gsSettingsPath = QDir::toNativeSeparators(sWorkspace + "/Settings/");
    gsLogDataPath = QDir::toNativeSeparators(sWorkspace + "/Logs/");
    SetOwnServiceProgramForTests(SERVICE);
    auto *keeper = new TOwnEstimateService(&app);
    // The signal also comes for states in which the child does not listen yet. Asking for the
    // endpoint with a wait of zero tells them apart: its host stays empty until then.
    QObject::connect(keeper, &TOwnEstimateService::StateChanged, [keeper, sPidFile] {
        if (keeper->Endpoint(nullptr, 0).sHost.isEmpty())
            return;
        // The id must be on disk before the kill on the next lines, as nothing runs after it. No
        // destructor does either, so the keeper gets no chance to stop its child and only the
        // closing of the pipe is left to do it.
        WriteBytes(sPidFile, QByteArray::number(keeper->ProcessId()));
#ifdef Q_OS_WIN
        TerminateProcess(GetCurrentProcess(), 9);
#else
        ::kill(::getpid(), SIGKILL);
#endif
    });
    // No estimate is asked in this process, so nothing has to answer at the model's address.
    keeper->Start({QStringLiteral("https://127.0.0.1:9/v1"), QStringLiteral("vision-test"),
                   QStringLiteral("sk-helper-1234567")});
    // Gives up with exit code 3 when the service does not listen within 60 s. The parent waits 90
    // s, so it sees the helper end and then finds no id file.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

} // namespace

// The scripted model and the photo serve the whole run, while init gives each test and data row a
// new workspace and resets the program's global paths. Tests make their own keeper, start it with
// ModelSettings, and then either ask through Estimate or only wait for the child through
// Listening.
class TestOwnService : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    // Made in initTestCase and released in cleanupTestCase; ModelSettings and init use it
    // unchecked in between.
    std::unique_ptr<TFakeModel> model;
    QString sWorkspace;

    QString Photo() const { return files.filePath(QStringLiteral("chair.jpg")); }
    QString ServiceFolder() const { return gsSettingsPath + QStringLiteral("Service"); }
    QString LogFile() const { return gsLogDataPath + QStringLiteral("EstimateService.txt"); }

    TOwnServiceSettings ModelSettings() const
    {
        return {QString::fromStdString(model->BaseUrl()), QStringLiteral("vision-test"),
                QString::fromLatin1(MODEL_KEY)};
    }

    // The program's own request on a worker, as "Estimate" makes it, its service taken from the
    // keeper; change, when given, alters the endpoint the keeper gave.
    TRerodizResult Estimate(TOwnEstimateService &keeper,
                            const std::function<void(TEstimatorEndpoint &)> &change = {})
    {
        // The source holds the keeper by reference and is registered under the keeper's address,
        // the same one that clears it below. Its wait of up to 60 s lets a test ask straight after
        // Start, before the child listens.
        DravoLib_SetEstimatorEndpointSource(
            [&keeper, change](const std::atomic<bool> *cancelled) {
                TEstimatorEndpoint endpoint = keeper.Endpoint(cancelled, 60000);
                if (change)
                    change(endpoint);
                return endpoint;
            },
            &keeper);
        std::atomic<bool> bCancelled{false};
        TRerodizResult result;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            TRerodizOptions options;
            options.cancelled = &bCancelled;
            result = RerodizExchange(PROMPT, Photo(), options);
        }));
        worker->start();
        // Waiting this way keeps this thread's event loop running. The keeper lives on this thread
        // and learns of its child through events, so a plain wait for the worker would stall the
        // service it is waiting for. The 120 s leave room for the 60 s an endpoint may take.
        const bool bInTime = QTest::qWaitFor([&] { return worker->isFinished(); }, 120000);
        // The order matters: the flag asks a late request to give up, the wait joins the worker,
        // which writes to locals of this method by reference, and only then is the source cleared,
        // since the worker may use it until it ends.
        bCancelled = true;
        worker->wait();
        DravoLib_ClearEstimatorEndpointSource(&keeper);
        // A request that came too late must not pass for a good one, whatever it returned after
        // being cancelled. The worker has ended by now, so the result can be written here.
        if (!bInTime)
            result.sReply = QStringLiteral("still running");
        return result;
    }

    // The endpoint once the child listens; its host is empty when it did not.
    static TEstimatorEndpoint Listening(TOwnEstimateService &keeper)
    {
        // Polls with a wait of zero, so that events are handled between the polls and the keeper
        // can notice its child coming up.
        if (!QTest::qWaitFor([&] { return !keeper.Endpoint(nullptr, 0).sHost.isEmpty(); }, 60000))
            return {};
        return keeper.Endpoint(nullptr, 0);
    }

    // Counts starts in the current log only. The workspace is new for each test, so the count
    // covers that test alone, restarts included.
    int StartsLogged() const { return int(ReadBytes(LogFile()).count(" quandle: started ")); }

private slots:
    void initTestCase()
    {
        FailOnMessageBoxes();
        for (const char *sName :
             {"QUANDLE_ESTIMATOR_HOST", "QUANDLE_ESTIMATOR_CA_FILE", "QUANDLE_ESTIMATOR_TOKEN"})
            qunsetenv(sName);
        // Set before a keeper starts a child, because a child's environment is fixed at its start.
        // From here on, each start in this run also tests that these two are held back.
        qputenv("QUANDLE_MODEL_KEY", OUTSIDE_KEY);
        qputenv("QUANDLE_SERVER_TOKENS_FILE", OUTSIDE_TOKENS_FILE);
        // The stand-in model's authority, as an operator's own one is trusted by the service.
        qputenv("SSL_CERT_FILE", (TLS_DIR + "/test-ca.pem").toUtf8());
        SetOwnServiceProgramForTests(SERVICE);
        QVERIFY(PhotoLikeImage(64, 48).save(Photo()));
        model = std::make_unique<TFakeModel>(TLS_DIR.toStdString());
    }

    // Runs before each test and each data row. It also undoes what single tests change: the
    // settings path, the install path and the program to start. The script holds one reply, so a
    // test that needs a second estimate scripts the model again.
    void init()
    {
        sWorkspace = FreshWorkspace(DravoLib_WorkspacePath());
        gsSettingsPath = QDir::toNativeSeparators(sWorkspace + "Settings/");
        gsLogDataPath = QDir::toNativeSeparators(sWorkspace + "Temp/Logs/");
        gsProgramInstallPath.clear();
        SetOwnServiceProgramForTests(SERVICE);
        model->Script({{200, TFakeModel::Completion(CHAIR.dump())}});
    }

    void cleanupTestCase() { model.reset(); }

    // The seller's draft comes back from the model through the service the keeper runs, which
    // is trusted through its own authority alone and asked with this start's token.
    void estimateGivesTheModelsDraft()
    {
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        const TRerodizResult result = Estimate(keeper);
        QCOMPARE(result.sReply, CHAIR_MARKED);
        QCOMPARE(keeper.Failure(), QString());

        const std::vector<TModelRequest> requests = model->Requests();
        // Exactly one request: the estimate reached the model once, with no repeat on the way.
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].sAuthorization, std::string("Bearer ") + MODEL_KEY);
        QVERIFY(QByteArray::fromStdString(requests[0].sBody).contains("vision-test"));

        const TEstimatorEndpoint endpoint = keeper.Endpoint(nullptr, 0);
        // The service may be reached on the loopback address only. The port is left open, as any
        // number will do.
        QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:\\d+$"))
                     .match(endpoint.sHost)
                     .hasMatch(),
                 qPrintable(endpoint.sHost));
        QCOMPARE(QDir::cleanPath(endpoint.sCaFile), QDir::cleanPath(ServiceFolder() + "/ca.pem"));
        // The program's request must accept this authority alone, not the system's ones beside it.
        QVERIFY(endpoint.bOnlyThisCa);
        // Sixty-four lower-case hex digits, which is 32 bytes.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                     .match(QString::fromLatin1(endpoint.token))
                     .hasMatch(),
                 endpoint.token);
        // The endpoint's host carries the port too, so this ties what the keeper hands out to what
        // the child itself reported.
        QVERIFY(ReadBytes(LogFile()).contains(" listening on https://" + endpoint.sHost.toLatin1() +
                                              "/Zozadiviv.php"));
    }

    // A workspace under a user name beyond Windows' ANSI code page still gives the service its
    // certificates.
    void workspaceBeyondTheCodePage()
    {
        // Replaces the path init set, before the keeper starts and makes its certificates there.
        // The name is given as UTF-8 bytes, so it does not depend on the encoding the compiler
        // assumes for this source.
        gsSettingsPath = QDir::toNativeSeparators(sWorkspace + QString::fromUtf8("\xc5\x81ukasz "
                                                                                 "\xe6\x97\xa5/"
                                                                                 "Settings/"));
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        QCOMPARE(keeper.Failure(), QString());
    }

    // Neither the key nor the token is in a file of the workspace (certificates, logs, error
    // logs), in the child's arguments or in its environment, where nothing of Quandle's own
    // QUANDLE_ settings is either.
    void keyAndTokenReachNoFileArgumentOrEnvironment()
    {
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        // Taken while the child runs, since the token is made at each start and has to be the one
        // this child was given.
        const QByteArray token = keeper.Endpoint(nullptr, 0).token;
        QVERIFY(!token.isEmpty());
        const QList<QByteArray> secrets{MODEL_KEY, token, OUTSIDE_KEY};
        int iFiles = 0;
        QCOMPARE(FilesHolding(sWorkspace, secrets, &iFiles), QStringList());
        // Guards against an empty success: a search of a wrong or empty folder finds no secret
        // either. Four are the two certificates, the server's key and the log.
        QVERIFY2(iFiles >= 4, "the certificates and the log were not there to be read");
        QVERIFY(QFile::exists(LogFile()));
#ifdef Q_OS_LINUX
        const QString sProc = QStringLiteral("/proc/%1/").arg(keeper.ProcessId());
        const QByteArray arguments = ReadBytes(sProc + "cmdline");
        // Linux ends each argument with a zero byte. Comparing the whole line leaves room for no
        // further argument, so the settings can only have come through standard input.
        QCOMPARE(arguments, QFile::encodeName(SERVICE) + '\0' + "--settings-on-stdin" + '\0');
        const QByteArray environment = ReadBytes(sProc + "environ");
        // Shows that the environment was really read; without it the checks below would also pass
        // on empty bytes.
        QVERIFY(environment.contains("SSL_CERT_FILE="));
        for (const QByteArray &secret : secrets)
            QVERIFY(!environment.contains(secret));
        // Entries are separated by zero bytes. Upper-casing them first catches a name written in
        // small letters as well.
        for (const QByteArray &entry : environment.split('\0'))
            QVERIFY2(!entry.toUpper().startsWith("QUANDLE_"), entry);
#endif
    }

    void tokenGuardsTheService_data()
    {
        QTest::addColumn<QByteArray>("token"); // "=": the one the keeper gave
        QTest::addColumn<int>("status");
        QTest::newRow("this start's token") << QByteArray("=") << 200;
        QTest::newRow("another token") << QByteArray(64, 'a') << 401;
        QTest::newRow("none") << QByteArray() << 401;
    }

    // The token is swapped only after the keeper has given its endpoint, so address and authority
    // stay right and the token alone decides. A refused request must end at the service: the reply
    // is FAIL with status 401 and the model is not asked at all.
    void tokenGuardsTheService()
    {
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        const TRerodizResult result = Estimate(keeper, [&](TEstimatorEndpoint &endpoint) {
            if (token != "=")
                endpoint.token = token;
        });
        QCOMPARE(result.iStatus, status);
        QCOMPARE(result.sReply, status == 200 ? CHAIR_MARKED : QStringLiteral("FAIL"));
        QCOMPARE(model->Requests().size(), size_t(status == 200 ? 1 : 0));
    }

    // Killed by the system, the child is started again after a wait that doubles; the next
    // endpoint has a new token, and an estimate goes through it.
    void killedChildIsStartedAgain()
    {
        TOwnEstimateService keeper;
        QStringList failures;
        // Each state's message is collected because the keeper clears it once the child runs
        // again; read afterwards, Failure() is already empty.
        connect(&keeper, &TOwnEstimateService::StateChanged, this,
                [&] { failures << keeper.Failure(); });
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        TEstimatorEndpoint before = keeper.Endpoint(nullptr, 0);
        // The first kill announces 1 s and the second 2 s, though an estimate succeeded in
        // between: a child that worked for a moment does not set the wait back.
        for (const int iWaitS : {1, 2}) {
            const qint64 iPid = keeper.ProcessId();
            QVERIFY(iPid > 0);
            KillProcess(iPid);
            // The id is 0 while no child runs, so both conditions are needed to know that a new
            // one is there.
            QTRY_VERIFY_WITH_TIMEOUT(keeper.ProcessId() != 0 && keeper.ProcessId() != iPid, 30000);
            QVERIFY2(failures.contains(QStringLiteral("The estimation service stopped "
                                                      "unexpectedly; it is started again in "
                                                      "%1 s.")
                                           .arg(iWaitS)),
                     qPrintable(failures.join('|')));
            model->Script({{200, TFakeModel::Completion(CHAIR.dump())}});
            QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
            const TEstimatorEndpoint after = keeper.Endpoint(nullptr, 0);
            QVERIFY(!after.token.isEmpty() && after.token != before.token);
            QCOMPARE(keeper.Failure(), QString());
            before = after;
        }
        // The first start and one restart for each of the two kills.
        QCOMPARE(StartsLogged(), 3);
    }

    void otherSettingsStartAnotherChild_data()
    {
        QTest::addColumn<QString>("sModel");
        QTest::addColumn<bool>("bAnother");
        QTest::newRow("the same") << "vision-test" << false;
        QTest::newRow("another model") << "vision-other" << true;
    }

    // The child running with the old settings ends; the model is asked with the new ones.
    void otherSettingsStartAnotherChild()
    {
        QFETCH(QString, sModel);
        QFETCH(bool, bAnother);
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        const TEstimatorEndpoint before = Listening(keeper);
        QVERIFY(!before.sHost.isEmpty());
        const qint64 iPid = keeper.ProcessId();
        TOwnServiceSettings settings = ModelSettings();
        settings.sModel = sModel;
        // Start on a running keeper compares the settings: the same ones leave the child and its
        // token as they are, others replace both.
        keeper.Start(settings);
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        QCOMPARE(keeper.ProcessId() != iPid, bAnother);
        QCOMPARE(keeper.Endpoint(nullptr, 0).token != before.token, bAnother);
        // The body is searched as text, so this relies on the request being written without a
        // space after the colon.
        QVERIFY(QByteArray::fromStdString(model->Requests().at(0).sBody)
                    .contains("\"model\":\"" + sModel.toUtf8() + "\""));
        // The old child may still be on its way out when the new one already answers, hence the
        // wait.
        if (bAnother)
            QTRY_VERIFY_WITH_TIMEOUT(!ProcessAlive(iPid), 10000);
        QCOMPARE(StartsLogged(), bAnother ? 2 : 1);
    }

    void childEndsWithItsKeeper_data()
    {
        QTest::addColumn<bool>("bDelete"); // else Stop()
        QTest::newRow("the keeper goes") << true;
        QTest::newRow("stopped") << false;
    }

    // Asked through its standard input, the child ends on its own: exit code 0, not killed.
    void childEndsWithItsKeeper()
    {
        QFETCH(bool, bDelete);
        auto keeper = std::make_unique<TOwnEstimateService>();
        keeper->Start(ModelSettings());
        QVERIFY(!Listening(*keeper).sHost.isEmpty());
        const qint64 iPid = keeper->ProcessId();
        QVERIFY(ProcessAlive(iPid));
        if (bDelete) {
            keeper.reset();
            // Checked without waiting: the keeper's destructor must return only after the child
            // has ended.
            QVERIFY(!ProcessAlive(iPid));
        } else {
            keeper->Stop();
            // Unlike the destructor, Stop() does not have to wait for the child. The keeper drops
            // the process id at once, while the end of the process and its log line may come later
            // and are polled for below.
            QCOMPARE(keeper->ProcessId(), 0);
            // Even with a long wait allowed, a stopped keeper answers with an empty host and the
            // reason.
            const TEstimatorEndpoint endpoint = keeper->Endpoint(nullptr, 60000);
            QCOMPARE(endpoint.sHost, QString());
            QCOMPARE(endpoint.sWhyNot, QStringLiteral("The estimation service is not running."));
            QTRY_VERIFY_WITH_TIMEOUT(!ProcessAlive(iPid), 10000);
            QTRY_VERIFY(ReadBytes(LogFile()).contains(" quandle: the service ended, exit code 0"));
        }
        // Matters most for the deleted keeper: nothing is left to write this line later, so it
        // must be in the log already.
        QVERIFY(ReadBytes(LogFile()).contains(" quandle: the service ended, exit code 0"));
    }

    // A window killed by the system takes its service along: the end of the service's standard
    // input, which only the window held, stops it.
    void childEndsWhenTheWindowDies()
    {
        QTemporaryDir helperFolder;
        const QString sPidFile = helperFolder.filePath(QStringLiteral("service.pid"));
        QProcess window;
        // With the null device as input and files as outputs, no pipe joins the helper to this
        // test, and its error output can still be read when it leaves no id file.
        window.setStandardInputFile(QProcess::nullDevice());
        window.setStandardOutputFile(helperFolder.filePath(QStringLiteral("out.txt")));
        window.setStandardErrorFile(helperFolder.filePath(QStringLiteral("err.txt")));
        // With the program's own path these make the four arguments main looks for.
        window.start(QCoreApplication::applicationFilePath(),
                     {DIE_MODE, helperFolder.path(), sPidFile});
        QVERIFY(window.waitForFinished(90000));
        QVERIFY2(QFile::exists(sPidFile),
                 ReadBytes(helperFolder.filePath(QStringLiteral("err.txt"))));
        const qint64 iPid = ReadBytes(sPidFile).toLongLong();
        QVERIFY(iPid > 0);
        // Makes sure the id is the service's, so that its end below is not the end of some other
        // process.
        QVERIFY(ReadBytes(helperFolder.filePath(QStringLiteral("Logs/EstimateService.txt")))
                    .contains(QStringLiteral(" (process %1)").arg(iPid).toLatin1()));
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessAlive(iPid), 15000);
    }

    void refusedSettingsFailWithoutRestarts_data()
    {
        // An empty key alone is accepted: the rows that leave it out expect words about another
        // setting. The words are matched as a part of the message.
        QTest::addColumn<QString>("sUrl"); // "": the stand-in model's
        QTest::addColumn<QString>("sModel");
        QTest::addColumn<QString>("sKey");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("bStarted"); // else refused before the service ran
        QTest::newRow("not a web address") << "ftp://models.example/v1"
                                           << "vision-test"
                                           << ""
                                           << "The model's address is not valid" << true;
        QTest::newRow("http elsewhere") << "http://models.example/v1"
                                        << "vision-test"
                                        << ""
                                        << "may start with http:// only" << true;
        QTest::newRow("no model name") << ""
                                       << ""
                                       << ""
                                       << "No model is named" << true;
        QTest::newRow("a space in the key") << ""
                                            << "vision-test"
                                            << "sk-one two-3456"
                                            << "The model's key is not valid" << true;
        // It would be a setting line of its own on the service's standard input.
        QTest::newRow("a line break in the name")
            << ""
            << "vision-test\nQUANDLE_SERVER_LISTEN=0.0.0.0:8443"
            << ""
            << "line break" << false;
    }

    // Refused settings are said in a seller's words, once: no restart follows, and an estimate
    // is told why at once.
    void refusedSettingsFailWithoutRestarts()
    {
        QFETCH(QString, sUrl);
        QFETCH(QString, sModel);
        QFETCH(QString, sKey);
        QFETCH(QString, words);
        QFETCH(bool, bStarted);
        TOwnEstimateService keeper;
        QSignalSpy changes(&keeper, &TOwnEstimateService::StateChanged);
        keeper.Start(
            {sUrl.isEmpty() ? QString::fromStdString(model->BaseUrl()) : sUrl, sModel, sKey});
        QTRY_VERIFY_WITH_TIMEOUT(!keeper.Failure().isEmpty(), 30000);
        const QString sFailure = keeper.Failure();
        QVERIFY2(sFailure.contains(words), qPrintable(sFailure));
        // The service's own message names its settings and its help option, which mean nothing to
        // a seller. That raw text belongs in the log, where it is looked for further down.
        QVERIFY2(!sFailure.contains(QLatin1String("QUANDLE_")) &&
                     !sFailure.contains(QLatin1String("--help")),
                 qPrintable(sFailure));
        QVERIFY(changes.count() > 0);
        const TEstimatorEndpoint endpoint = keeper.Endpoint(nullptr, 0);
        QCOMPARE(endpoint.sHost, QString());
        QCOMPARE(endpoint.sWhyNot, sFailure);
        // Long enough for two restarts, had there been any.
        QTest::qWait(TOwnEstimateService::RESTART_LEAST_MS * 4);
        // The waits would be one and then two times the least one, so two restarts would fit in
        // the four waited. A count of 1 means the service ran and refused the settings itself; 0
        // means the keeper refused them first.
        QCOMPARE(StartsLogged(), bStarted ? 1 : 0);
        QCOMPARE(keeper.ProcessId(), 0);
        QCOMPARE(keeper.Failure(), sFailure);
        if (bStarted)
            QVERIFY(ReadBytes(LogFile()).contains("quandle-estimate-server: QUANDLE_"));

        // Put right, the same keeper starts it.
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        QCOMPARE(keeper.Failure(), QString());
    }

    void programIsTakenFromTheInstallFolder_data()
    {
        QTest::addColumn<QString>("sInstallFolder"); // "": an empty one
        QTest::newRow("the build's, beside the window") << QStringLiteral(QUANDLE_PROGRAM_DIR);
        QTest::newRow("missing") << QString();
    }

    void programIsTakenFromTheInstallFolder()
    {
        QFETCH(QString, sInstallFolder);
        QTemporaryDir empty;
        // The closing slash is needed because the program's name is simply appended to this path.
        // The row with no folder uses a temporary one that exists but holds no program.
        gsProgramInstallPath = QDir::toNativeSeparators(
            (sInstallFolder.isEmpty() ? empty.path() : sInstallFolder) + '/');
        // An empty name takes back the override from init, so the keeper has to look in the
        // install folder.
        SetOwnServiceProgramForTests(QString());
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        const QString sProgram = gsProgramInstallPath + "quandle-estimate-server" + ExeSuffix();
        if (sInstallFolder.isEmpty()) {
            QTRY_VERIFY(!keeper.Failure().isEmpty());
            QCOMPARE(keeper.Failure(), "The estimation service program is missing: it was looked "
                                       "for at " +
                                           sProgram + ".");
            QCOMPARE(keeper.Endpoint(nullptr, 0).sWhyNot, keeper.Failure());
        } else {
            QVERIFY(!Listening(keeper).sHost.isEmpty());
            QVERIFY(ReadBytes(LogFile()).contains(" quandle: started " + sProgram.toUtf8()));
        }
    }

    void certificatesAreKeptOrMadeAgain_data()
    {
        // An action and, after a space, the file it is done to: "delete server.key" splits into
        // the two, while "expiring" leaves the file name empty and touches the whole set.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("bRemade");
        QTest::newRow("kept") << "" << false;
        QTest::newRow("server key deleted") << "delete server.key" << true;
        QTest::newRow("authority deleted") << "delete ca.pem" << true;
        QTest::newRow("authority unreadable") << "garble ca.pem" << true;
        QTest::newRow("another authority") << "foreign ca.pem" << true;
        QTest::newRow("near expiry") << "expiring" << true;
    }

    // Made once and kept across starts; made again when one is missing, unreadable, does not
    // belong with the others, or is about to expire. The authority's key is never kept.
    void certificatesAreKeptOrMadeAgain()
    {
        QFETCH(QString, damage);
        QFETCH(bool, bRemade);
        TOwnEstimateService keeper;
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        // Stopped first, because Start with the same settings would otherwise keep the running
        // child and not look at the files again.
        keeper.Stop();

        const QString sFolder = ServiceFolder() + '/';
        const QString sFile = damage.section(' ', 1);
        if (damage.startsWith("delete"))
            QVERIFY(QFile::remove(sFolder + sFile));
        else if (damage.startsWith("garble"))
            QVERIFY(WriteBytes(sFolder + sFile, "-----BEGIN CERTIFICATE-----\nnot one\n"));
        else if (damage.startsWith("foreign"))
            QVERIFY(WriteBytes(sFolder + sFile, ReadBytes(TLS_DIR + "/test-ca.pem")));
        else if (damage == "expiring")
            QCOMPARE(PrepareOwnServiceCertificates(ServiceFolder() + "-expiring", 10), QString());
        // All three files come from one making, so they belong together and only their expiry
        // speaks against them. The old file is removed first, as QFile::copy does not overwrite.
        if (damage == "expiring")
            for (const char *sName : {"ca.pem", "server.pem", "server.key"}) {
                QFile::remove(sFolder + sName);
                QVERIFY(QFile::copy(ServiceFolder() + "-expiring/" + sName, sFolder + sName));
            }
        // Read after the damage, so a deleted file counts as empty here. In the remade rows all
        // three must differ afterwards: losing server.key alone also brings a new ca.pem and
        // server.pem.
        QMap<QString, QByteArray> before;
        for (const char *sName : {"ca.pem", "server.pem", "server.key"})
            before[sName] = ReadBytes(sFolder + sName);

        model->Script({{200, TFakeModel::Completion(CHAIR.dump())}});
        keeper.Start(ModelSettings());
        QCOMPARE(Estimate(keeper).sReply, CHAIR_MARKED);
        for (const char *sName : {"ca.pem", "server.pem", "server.key"}) {
            const QByteArray after = ReadBytes(sFolder + sName);
            QVERIFY(!after.isEmpty());
            QCOMPARE(after != before[sName], bRemade);
        }

        // The list is sorted by name and includes hidden files, so a leftover temporary file or a
        // stored key of the authority would show up.
        QCOMPARE(QDir(sFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"ca.pem", "server.key", "server.pem"}));
        QVERIFY(!ReadBytes(sFolder + "ca.pem").contains("PRIVATE KEY"));
        QVERIFY(!ReadBytes(sFolder + "server.pem").contains("PRIVATE KEY"));
        QVERIFY(ReadBytes(sFolder + "server.key").contains("PRIVATE KEY"));
#ifndef Q_OS_WIN
        // Gives the permission bits alone, or -1 when the file cannot be asked, which matches
        // neither value expected below.
        const auto mode = [](const QString &sPNE) {
            struct stat status = {};
            return ::stat(QFile::encodeName(sPNE).constData(), &status) == 0
                       ? int(status.st_mode & 0777)
                       : -1;
        };
        // Only the owner may enter the folder or read and write the files, the server's private
        // key among them.
        QCOMPARE(mode(sFolder), 0700);
        for (const char *sName : {"ca.pem", "server.pem", "server.key"})
            QCOMPARE(mode(sFolder + sName), 0600);
#endif
    }

    void logIsAppendedAndRotated_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<bool>("bRotated");
        // The last line has 11 bytes, so the log is 1048576 - 10 + 11 = 1048577 bytes long, one
        // more than 1 MiB.
        const QByteArray full = QByteArray(1024 * 1024 - 10, 'x') + "last line\r\n";
        QTest::newRow("none yet") << QByteArray() << QByteArray() << false;
        QTest::newRow("small, appended") << QByteArray("earlier line\r\n") << QByteArray() << false;
        QTest::newRow("full, rotated") << full << QByteArray() << true;
        QTest::newRow("full, the old one replaced") << full << QByteArray("older\r\n") << true;
    }

    void logIsAppendedAndRotated()
    {
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, old);
        QFETCH(bool, bRotated);
        const QString sOld = gsLogDataPath + "EstimateService.1.txt";
        // The log is laid down before a keeper has run, so its folder has to be made here.
        QVERIFY(QDir().mkpath(gsLogDataPath));
        if (!log.isEmpty())
            QVERIFY(WriteBytes(LogFile(), log));
        if (!old.isEmpty())
            QVERIFY(WriteBytes(sOld, old));
        {
            // The keeper lives in this block only: its destructor ends the child, and the closing
            // line is in the log before the file is read.
            TOwnEstimateService keeper;
            keeper.Start(ModelSettings());
            QVERIFY(!Listening(keeper).sHost.isEmpty());
        }
        const QByteArray now = ReadBytes(LogFile());
        QVERIFY2(now.contains(" listening on https://127.0.0.1:"), now.right(2000));
        QVERIFY(now.contains(" quandle: the service ended, exit code 0\r\n"));
        // With no earlier log this holds too, since any text starts with an empty one.
        QCOMPARE(now.startsWith(log), !bRotated);
        QVERIFY(now.size() < 1024 * 1024);
        // After a rotation the old file is the whole former log, with nothing left of an older
        // one. Without a rotation it stays missing and reads as empty, like the row's value.
        QCOMPARE(ReadBytes(sOld), bRotated ? log : old);
    }
};

// This program is also the window that dies (DIE_MODE): the tests' own entry point is kept
// under another name.
#define main TestMain
// The macro defines main, which the renaming around it turns into TestMain, leaving the name free
// for the real entry point below.
QUANDLE_TEST_MAIN(TestOwnService)
#undef main

int main(int argc, char *argv[])
{
    // The count is checked first, as it guards the read of the mode and the two paths
    // KeeperThenDie takes. All other command lines go to the tests unchanged.
    if (argc == 4 && qstrcmp(argv[1], DIE_MODE) == 0)
        return KeeperThenDie(argc, argv);
    return TestMain(argc, argv);
}

#include "tst_ownservice.moc"
