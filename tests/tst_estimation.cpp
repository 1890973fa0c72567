// The estimation settings in the real window: set up there, in effect at once, kept apart from
// their secrets, beaten by the environment, and tested through the whole path.
#include "DravoLib/dravolib.h"
#include "app/memo.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "estimate/estimation.h"
#include "estimate/estimationdialog.h"
#include "estimate/modelfinder.h"
#include "estimate/ownservice.h"
#include "estimate/secretstore.h"
#include "fakes/fakemodel.h"
#include "fakes/testestimator.h"
#include "fixtures.h"
#include "testmain.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTcpServer>

#include <map>
#include <memory>

namespace {

// The credential store as the tests see it: kept in memory, answering a moment later as a real
// one does; or one that is not there at all.
struct TStoreContents
{
    // Held through a shared_ptr by the fixture and by each store made over it, so what one window
    // wrote is still there for the window of the next Start().
    std::map<QString, QString> values;
    // Looked at when an answer falls due, not when it is asked for. While false, a read, write or
    // removal answers bNoStore and leaves values as they were.
    bool bAvailable = true;
};

class TMemoryStore : public TSecretStore
{
public:
    // Takes a share of the contents, not a copy: a test that changes store->values or
    // store->bAvailable changes what this store answers.
    explicit TMemoryStore(std::shared_ptr<TStoreContents> contents)
        : contents(std::move(contents))
    {}
    void Read(const QString &sName, std::function<void(const TSecretResult &)> done) override
    {
        // A name that is not kept is no error: Later() has already set bOk, and the value comes
        // back empty.
        Later(done, [sName](TStoreContents &kept, TSecretResult &result) {
            const auto found = kept.values.find(sName);
            result.sValue = found == kept.values.end() ? QString() : found->second;
        });
    }
    void Write(const QString &sName, const QString &sValue,
               std::function<void(const TSecretResult &)> done) override
    {
        // Replaces a value kept before under the same name. The result is left unnamed because a
        // write has nothing to report beyond the bOk that Later() sets.
        Later(done, [sName, sValue](TStoreContents &kept, TSecretResult &) {
            kept.values[sName] = sValue;
        });
    }
    void Remove(const QString &sName, std::function<void(const TSecretResult &)> done) override
    {
        // Erasing a name that is not there does nothing and still counts as done.
        Later(done, [sName](TStoreContents &kept, TSecretResult &) { kept.values.erase(sName); });
    }
    QString Where() const override { return QStringLiteral("the test's store"); }

private:
    // As a store does: the answer comes later, and never once the store is gone.
    template<typename TAct>
    void Later(std::function<void(const TSecretResult &)> done, TAct act)
    {
        // The member context is the timer's receiver, so Qt drops a pending call when the store is
        // destroyed. The lambda captures its own copies of contents, done and act, and does not
        // use this.
        QTimer::singleShot(10, &context, [contents = contents, done, act] {
            TSecretResult result;
            if (!contents->bAvailable) {
                result.bNoStore = true;
                result.sError = QStringLiteral("No credential store is available.");
            } else {
                result.bOk = true;
                // Acts before done is called, so a caller that looks at the store from its
                // callback finds the change already made.
                act(*contents, result);
            }
            // Calling an empty std::function throws, so a caller with no interest in the answer
            // may pass none.
            if (done)
                done(result);
        });
    }
    std::shared_ptr<TStoreContents> contents;
    // The last member, so it is destroyed first: pending answers are cancelled before the contents
    // are let go.
    QObject context;
};

// A model server on this computer as Ollama answers: its models, and which take pictures.
class TStandInOllama : public QObject
{
public:
    TStandInOllama() { connect(&server, &QTcpServer::newConnection, this, &TStandInOllama::Serve); }
    // No port is named, so the system picks a free one. Call this before BaseUrl(), which has no
    // port to give until the server listens.
    bool Listen() { return server.listen(QHostAddress::LocalHost); }
    QString BaseUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(server.serverPort());
    }

private:
    void Serve()
    {
        // One newConnection signal can stand for several waiting connections, so they are taken
        // until none is left.
        while (QTcpSocket *socket = server.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // A request may come in several pieces, each with its own readyRead. The bytes so
                // far are kept in the socket's property "in", and every step below works on the
                // whole of them.
                const QByteArray request = socket->property("in").toByteArray() + socket->readAll();
                socket->setProperty("in", request);
                // An empty line ends the request's head; until it has arrived iHead is -1 and the
                // next piece is awaited.
                const qsizetype iHead = request.indexOf("\r\n\r\n");
                if (iHead < 0)
                    return;
                // Header names may come in either letter case, so the search runs on a lowered
                // copy, whose positions also hold in the request itself. 15 is the length of
                // "content-length:"; from "Content-Length: 20" the cut is " 20", trimmed and read
                // as 20. A request without the header, such as a GET, counts as having no body.
                const qsizetype iLength =
                    request.toLower().contains("content-length:")
                        ? request
                              .mid(request.toLower().indexOf("content-length:") + 15,
                                   request.indexOf("\r\n",
                                                   request.toLower().indexOf("content-length:")) -
                                       request.toLower().indexOf("content-length:") - 15)
                              .trimmed()
                              .toLongLong()
                        : 0;
                // The 4 are the bytes of the empty line. With iHead at 100 and a length of 20 the
                // request is whole at 124 bytes; answering sooner could miss the model's name in
                // the body.
                if (request.size() < iHead + 4 + iLength)
                    return;
                QByteArray body;
                // Two models are listed and the one that takes pictures comes second, so taking
                // the first of the list would not pass. Another path leaves the body empty, which
                // becomes the 404 below.
                if (request.startsWith("GET /v1/models"))
                    body = R"({"data":[{"id":"llama3:8b"},{"id":"llava:7b"}]})";
                else if (request.startsWith("POST /api/show"))
                    body = request.mid(iHead + 4).contains("llava")
                               ? R"({"capabilities":["completion","vision"]})"
                               : R"({"capabilities":["completion"]})";
                socket->write((body.isEmpty() ? QByteArray("HTTP/1.1 404 Not Found\r\n")
                                              : QByteArray("HTTP/1.1 200 OK\r\n")) +
                              "Content-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body);
                // Closes once the answer is written out, as "Connection: close" promises; Qt holds
                // the closing back while bytes are still waiting to be sent.
                socket->disconnectFromHost();
            });
    }
    QTcpServer server;
};

const QString CA_FILE = QStringLiteral(QUANDLE_TEST_DATA "/tls/test-ca.pem");
const QString TLS_DIR = QStringLiteral(QUANDLE_TEST_DATA "/tls");

} // namespace

// init() gives each test an empty store and an empty workspace; the test then calls Start() for a
// window. A second Start() in the same test acts out a restart: the window and its dialogs are
// new, while the store's contents and the settings on disk stay.
class TestEstimation : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    // Made anew by init() but kept by Start(), which is what lets a test check that a secret lasts
    // from one window to the next.
    std::shared_ptr<TStoreContents> store;
    std::unique_ptr<TformMain> window;

    QString Fixture(const QString &sName) const { return files.filePath(sName); }

    // Uses QTRY_VERIFY, which on failure records it and returns from this function alone; the
    // calling test goes on to its next line.
    void Start()
    {
        // The order matters: the old window goes before its store is replaced, and the new store
        // is in place before the new window is made, so that its first read of the secrets goes to
        // the test's store.
        window.reset();
        SetSecretStore(std::make_unique<TMemoryStore>(store));
        window = std::make_unique<TformMain>();
        window->show();
        // The store answers about 10 ms after it is asked, so the window is not ready for checks
        // as soon as it is made.
        QTRY_VERIFY(gEstimation->Loaded());
    }
    // The dialog is a child of the window and is destroyed with it, so a pointer from here is good
    // until the next Start() or window.reset(); tests that restart ask for it again.
    TformEstimation *Settings()
    {
        OpenEstimationSettings();
        return window->findChild<TformEstimation *>();
    }
    // Typed in and left, as a person does.
    static void Type(QLineEdit *edit, const QString &sText)
    {
        edit->setFocus();
        edit->setText(sText);
        // QLineEdit sends this signal on Enter or on losing the focus, not on setText(), so it is
        // sent by hand; what listens for the end of typing would otherwise not hear of the new
        // text.
        emit edit->editingFinished();
    }
    // Leaves the fields one after another with the mode already chosen. An empty sToken stands for
    // a service that asks for none.
    void UseSharedService(TformEstimation *dialog, const QString &sHost, const QString &sToken)
    {
        dialog->radSharedService->setChecked(true);
        Type(dialog->edtServiceHost, sHost);
        Type(dialog->edtServiceCaFile, CA_FILE);
        Type(dialog->edtServiceToken, sToken);
    }
    QString Status() const { return window->lblStatus->toolTip(); }
    // Read from the disk at each call, so a check on it is about what was saved, not what the
    // window holds in memory.
    QString Options() const { return QString::fromUtf8(ReadBytes(gsSettingsPath + "Options.txt")); }
    QString TestResult(TformEstimation *dialog)
    {
        dialog->btnTest->click();
        // The QTRY macros contain a plain "return;", which does not compile in a function that
        // returns a QString; the lambda, returning void, gives them a place to return from. After
        // a timeout the failure is recorded and the text shown so far is still returned.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!dialog->Testing(), 30000); }();
        return dialog->memoTestResult->toPlainText();
    }
    void Estimate()
    {
        window->PageControl1->setCurrentWidget(window->tabMain);
        // A second estimate in the same window uses the photo already there; after a restart the
        // list is empty and the photo is loaded again.
        if (PhotoControls().isEmpty())
            UploadImage(Fixture("mug.jpg"));
        window->btnEstimate->click();
        // The progress bar going away is the sign that the estimate has ended, whether it
        // succeeded or failed; the caller checks which.
        QTRY_VERIFY_WITH_TIMEOUT(!window->prgEstimate->isVisible(), 30000);
    }

private slots:
    void initTestCase()
    {
        FailOnMessageBoxes();
        // The service the window runs is the one built beside these tests.
        SetOwnServiceProgramForTests(QStringLiteral(QUANDLE_ESTIMATE_SERVER));
        // The file's suffix makes QImage write a JPEG, which is the type
        // sharedServiceTakesEffectAtOnce() looks for in the request.
        QVERIFY(PhotoLikeImage(400, 300).save(Fixture("mug.jpg")));
    }

    void init()
    {
        // No model server of this machine's own is offered in the tests.
        SetLocalModelServerCandidatesForTests({{"Ollama", "http://127.0.0.1:9/v1", true}});
        // The environment belongs to the whole process: values left by environmentWins(), or set
        // in the shell that started the tests, would otherwise override the settings of the other
        // tests.
        qunsetenv("QUANDLE_ESTIMATOR_HOST");
        qunsetenv("QUANDLE_ESTIMATOR_CA_FILE");
        qunsetenv("QUANDLE_ESTIMATOR_TOKEN");
        store = std::make_shared<TStoreContents>();
        // The window is closed before the workspace it works in is removed from under it.
        window.reset();
        QDir(DravoLib_WorkspacePath()).removeRecursively();
    }

    // Runs after a failed test too, so no window is carried over into the next one.
    void cleanup() { window.reset(); }

    // A first start says what to do, where, with a link that goes there; so does "Estimate".
    void notSetUpSaysWhatToDo()
    {
        Start();
        // The tooltip has a lead-in, two spaces and then the message; the section from index 1 on
        // is the message alone.
        QCOMPARE(Status().section("  ", 1),
                 QString("Set up the estimate: Debug page, Estimation."));
        QVERIFY(!window->lblSetUpEstimate->isHidden());
        QVERIFY(window->lblFirstSteps->isVisible());
        QCOMPARE(window->lblEstimation->text(), QString("Not set up yet."));
        Estimate();
        QVERIFY2(Status().endsWith("No estimation service is set up. Set up the estimate: Debug "
                                   "page, Estimation. The ad was left as it was."),
                 qPrintable(Status()));
        QVERIFY(!window->lblSetUpEstimate->isHidden());
        QVERIFY(!Status().contains("QUANDLE"));
        // The link's signal is sent directly, with the target it carries, so the test does not
        // depend on where the link is drawn.
        emit window->lblSetUpEstimate->linkActivated("setup");
        QCOMPARE(window->PageControl1->currentWidget(), window->tabDebug);
        auto *dialog = window->findChild<TformEstimation *>();
        QVERIFY(dialog && dialog->isVisible());
    }

    // Set up in the window and used by the next estimate, without a restart; the token goes to
    // the credential store, the rest to the options.
    void sharedServiceTakesEffectAtOnce()
    {
        // Two services, so that the counts of requests tell which of them was asked: the first
        // answers the dialog's Test, the second the estimate made after the address is changed.
        TTestEstimator first;
        first.replies = {"Title:[Blue mug]Price:[12]Desc:[A mug]"};
        TTestEstimator second;
        second.replies = {"Title:[Red mug]Price:[8]"};
        Start();
        TformEstimation *dialog = Settings();
        UseSharedService(dialog, first.Host(), "seller-7f3a");
        const QString sResult = TestResult(dialog);
        QVERIFY2(sResult.contains("The estimate works") && sResult.contains("Title: Blue mug") &&
                     sResult.contains("Price: 12"),
                 qPrintable(sResult));
        QCOMPARE(first.requests.size(), 1);
        // The line end is part of the text looked for, so a token with something added after it
        // would not match.
        QVERIFY2(first.requests[0].contains("Authorization: Bearer seller-7f3a\r\n"),
                 first.requests[0].left(400).constData());
        QVERIFY(first.requests[0].contains("Content-Type: image/jpeg"));

        Type(dialog->edtServiceHost, second.Host());
        // The dialog is still open and the window has not been restarted: the new address has to
        // count from the moment its field is left.
        Estimate();
        QCOMPARE(window->edtTitle->text(), QString("Red mug"));
        QCOMPARE(second.requests.size(), 1);
        // Still 1: the estimate did not go to the address used before.
        QCOMPARE(first.requests.size(), 1);
        QCOMPARE(window->lblEstimation->text(),
                 QString("The estimation service at %1.").arg(second.Host()));

        // The write reaches the store a moment after the field is left, so the value is waited
        // for.
        QTRY_COMPARE(store->values[SERVICE_TOKEN_SECRET], QString("seller-7f3a"));
        QVERIFY(Options().contains("EstimatorHost=" + second.Host() + "\r\n"));
        QVERIFY(Options().contains("EstimatorMode=shared\r\n"));
        QVERIFY(!Options().contains("seller-7f3a"));

        // Kept for the next start, the token from the store.
        Start();
        dialog = Settings();
        QVERIFY(dialog->radSharedService->isChecked());
        QCOMPARE(dialog->edtServiceHost->text(), second.Host());
        QTRY_COMPARE(dialog->edtServiceToken->text(), QString("seller-7f3a"));
        Estimate();
        QCOMPARE(second.requests.size(), 2);
        QVERIFY(second.requests[1].contains("Authorization: Bearer seller-7f3a\r\n"));
    }

    // With only a model account: the address, the model and the key in the window, and Quandle
    // runs the service itself; the key reaches the model and nothing else, and the service goes
    // with the window.
    void ownServiceFromTheWindow()
    {
        // Set before Start(), so that it is in place by the time the service is launched.
        qputenv("SSL_CERT_FILE", TLS_DIR.toUtf8() + "/test-ca.pem"); // the stand-in model's
        TFakeModel model(TLS_DIR.toStdString());
        const nlohmann::json mug = {{"title", "Blue mug"},
                                    {"description", "A blue mug."},
                                    {"price", 9},
                                    {"condition", "Used - Good"},
                                    {"brand", ""},
                                    {"tags", "mug, blue"},
                                    {"category", "Household"}};
        model.Script({{200, TFakeModel::Completion(mug.dump())}});
        const QByteArray key = "sk-window-5e6f7a8b";
        Start();
        TformEstimation *dialog = Settings();
        // Nothing has been chosen in this empty workspace, so this is the mode a new seller meets.
        QVERIFY(dialog->radOwnService->isChecked());
        Type(dialog->edtModelUrl, QString::fromStdString(model.BaseUrl()));
        dialog->cmbModel->setCurrentText("vision-1");
        // The list is editable and the typing ends in its inner line edit, so the signal is sent
        // from there, as Type() does for plain fields.
        emit dialog->cmbModel->lineEdit()->editingFinished();
        Type(dialog->edtModelKey, QString::fromLatin1(key));
        const QString sResult = TestResult(dialog);
        QVERIFY2(sResult.contains("The estimate works") && sResult.contains("Title: Blue mug"),
                 qPrintable(sResult));
        QVERIFY(model.Requests().back().sAuthorization == "Bearer " + key.toStdString());
        Estimate();
        QCOMPARE(window->edtTitle->text(), QString("Blue mug"));
        QCOMPARE(window->edtPrice->text(), QString("9"));
        // The check stops before the address, which the test does not know beforehand.
        QVERIFY(window->lblEstimation->text().startsWith(
            "Quandle runs the estimation service with the model vision-1 at"));

        QTRY_COMPARE(store->values[MODEL_KEY_SECRET], QString::fromLatin1(key));
        const qint64 iPid = gEstimation->OwnService()->ProcessId();
        QVERIFY(iPid > 0);
        // Searches the files of the whole workspace, not just the options, for the key: the list
        // of files holding it must be empty.
        QCOMPARE(FilesHolding(DravoLib_WorkspacePath(), {key}), QStringList());
#ifdef Q_OS_LINUX
        // Linux shows a process's arguments and environment under /proc, so these two reads check
        // that the key was passed to the service in neither way.
        const QString sProc = QStringLiteral("/proc/%1/").arg(iPid);
        QVERIFY(!ReadBytes(sProc + "cmdline").contains(key));
        QVERIFY(!ReadBytes(sProc + "environ").contains(key));
        window.reset();
        // The folder under /proc disappears once the process has ended, which may be a moment
        // after the window closes.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sProc), 10000);
#endif
        qunsetenv("SSL_CERT_FILE");
    }

    // A model server on this computer is offered at the first start and set up in one click;
    // "Find" in the settings offers it too.
    void localModelServerOffered()
    {
        TStandInOllama ollama;
        QVERIFY(ollama.Listen());
        // Takes the place of the dead address set by init(), and must come before Start(), since
        // the search is made as the window starts.
        SetLocalModelServerCandidatesForTests({{"Ollama", ollama.BaseUrl(), true}});
        Start();
        QTRY_VERIFY2(LastStatus().startsWith("Found Ollama on this computer, with the model "
                                             "llava:7b"),
                     qPrintable(LastStatus()));
        emit window->lblListedSetUpEstimate->linkActivated("use");
        QCOMPARE(gEstimation->Settings().sModelUrl, ollama.BaseUrl());
        QCOMPARE(gEstimation->Settings().sModel, QString("llava:7b"));
        QVERIFY(gEstimation->IsSetUp());
        // Read from the file, so the one click has saved the choice as well as put it to use.
        QVERIFY(Options().contains("Model=llava:7b"));
        QVERIFY(window->lblFirstSteps->isVisible()); // until there is a sale
        QVERIFY(window->lblFirstSteps->text().startsWith("To begin: add photos"));

        // Once set up, a start looks no more.
        Start();
        // A marker: had the start looked for a server and found this one, its message would have
        // replaced "quiet" within the wait.
        ShowStatus("quiet");
        QTest::qWait(300);
        QCOMPARE(LastStatus(), QString("quiet"));
        TformEstimation *dialog = Settings();
        dialog->btnFindModelServer->click();
        QTRY_VERIFY(dialog->btnUseFound->isVisible());
        QVERIFY(dialog->lblFound->text().contains("Found Ollama on this computer, with the "
                                                  "model llava:7b, which takes pictures."));
    }

    // The build setting and the environment win, and the window shows that they do.
    void environmentWins()
    {
        TTestEstimator chosen;
        TTestEstimator outside;
        outside.replies = {"Title:[From outside]"};
        Start();
        // Chosen and saved before the variables exist, so there is a seller's own setting for the
        // environment to win over.
        UseSharedService(Settings(), chosen.Host(), QString());
        qputenv("QUANDLE_ESTIMATOR_HOST", outside.Host().toUtf8());
        qputenv("QUANDLE_ESTIMATOR_CA_FILE", CA_FILE.toUtf8());
        // The variables were set after the first window was made, so a new start is what has to
        // take them up.
        Start();
        Estimate();
        QCOMPARE(window->edtTitle->text(), QString("From outside"));
        QCOMPARE(chosen.requests.size(), 0);
        TformEstimation *dialog = Settings();
        QCOMPARE(dialog->edtServiceHost->text(), outside.Host());
        // The controls are of different classes, so the list names their common base; the compiler
        // could not work out one element type from them.
        for (QWidget *control : std::initializer_list<QWidget *>{
                 dialog->radOwnService, dialog->radSharedService, dialog->edtServiceHost,
                 dialog->edtModelUrl, dialog->edtModelKey, dialog->cmbModel})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(dialog->lblOutside->text().contains("comes from outside Quandle"));
        QVERIFY(window->lblEstimation->text().contains("set from outside Quandle"));
        // What the seller chose is still theirs once the outside setting is gone.
        QVERIFY(Options().contains("EstimatorHost=" + chosen.Host()));
    }

    // Test tells why it failed in words a seller understands.
    void testTellsWhy_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("token refused")
            << QByteArray("401 Unauthorized")
            << QByteArray("This service needs an access token: ask whoever runs it for one.")
            << "The estimation service refused the access token";
        // This row and the next have the same status line and differ in the body, so the reason
        // expected here can be reached only by reading what the service wrote.
        QTest::newRow("key refused")
            << QByteArray("502 Bad Gateway")
            << QByteArray("The model service answered 401: Incorrect API key provided.")
            << "The model service refused the API key";
        QTest::newRow("no pictures")
            << QByteArray("502 Bad Gateway")
            << QByteArray("The model service answered 400: image input is not supported.")
            << "The model cannot see pictures";
        QTest::newRow("model too slow") << QByteArray("504 Gateway Timeout")
                                        << QByteArray("No answer from the model: timed out.")
                                        << "The model did not answer in time";
        // An empty status line marks the row in which no service is to answer; testTellsWhy()
        // picks the address by it.
        QTest::newRow("nobody there")
            << QByteArray() << QByteArray() << "The estimation service is not reachable";
    }

    void testTellsWhy()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        TTestEstimator service;
        service.statusLine = statusLine;
        service.replies = {body};
        QTcpServer closed;
        // Listening for a moment gets a port that is free on this machine. It has to be read
        // before close(), after which the server has no port to tell.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString sHost = statusLine.isEmpty()
                                  ? QStringLiteral("127.0.0.1:%1").arg(closed.serverPort())
                                  : service.Host();
        closed.close();
        Start();
        TformEstimation *dialog = Settings();
        UseSharedService(dialog, sHost, "seller-7f3a");
        const QString sResult = TestResult(dialog);
        // The reason must follow the opening words directly, so a general message placed before it
        // would fail the row.
        QVERIFY2(sResult.startsWith("The test failed. " + reason), qPrintable(sResult));
        QVERIFY(!sResult.contains("seller-7f3a"));
    }

    // An authority saved as DER, as Windows tools often save one, is taken; a file that holds
    // none is told as such, not as a failed estimate.
    void authorityFiles()
    {
        TTestEstimator service;
        service.replies = {"Title:[Kettle]"};
        const QList<QSslCertificate> authority = QSslCertificate::fromPath(CA_FILE);
        QCOMPARE(authority.size(), 1);
        // The test authority is kept as PEM; writing its one certificate as DER gives the same
        // authority in the other form, so a refusal could come only from the format.
        QVERIFY(WriteBytes(Fixture("authority.cer"), authority[0].toDer()));
        QVERIFY(WriteBytes(Fixture("notes.txt"), "not a certificate"));
        Start();
        TformEstimation *dialog = Settings();
        UseSharedService(dialog, service.Host(), QString());
        // Replaces the PEM file that UseSharedService() has just entered.
        Type(dialog->edtServiceCaFile, Fixture("authority.cer"));
        QVERIFY2(TestResult(dialog).contains("Title: Kettle"),
                 qPrintable(dialog->memoTestResult->toPlainText()));
        Type(dialog->edtServiceCaFile, Fixture("notes.txt"));
        const QString sResult = TestResult(dialog);
        QVERIFY2(sResult.startsWith("The test failed. The estimation service's certificate "
                                    "authority file could not be read as a certificate"),
                 qPrintable(sResult));
    }

    // Where no credential store is there, the window says so and offers a key file only the
    // seller can read.
    void keyFileWhereNoStore()
    {
        // Set before Start(), so that the window's first read of the secrets already meets a
        // missing store.
        store->bAvailable = false;
        Start();
        TformEstimation *dialog = Settings();
        QTRY_VERIFY2(dialog->lblKeyWhere->text().contains("No credential store is available."),
                     qPrintable(dialog->lblKeyWhere->text()));
        Type(dialog->edtModelKey, "sk-test-9d8c7b6a");
        QTRY_VERIFY(dialog->btnUseKeyFile->isVisible());
        dialog->btnUseKeyFile->click();
        QVERIFY(gEstimation->UsesKeyFile());
        QVERIFY(dialog->lblKeyWhere->text().contains("only you can read"));
        // The key file is waited for, as it need not be there the moment the button is clicked.
        QTRY_VERIFY(!QDir(gsSettingsPath + "Secrets").isEmpty(QDir::Files));
        QVERIFY(Options().contains("SecretsInKeyFile=1"));
        QVERIFY(!Options().contains("sk-test-9d8c7b6a"));
        // The next start reads it back from there.
        Start();
        // The store is still unavailable and its contents are empty, so the key can only have come
        // from the file.
        QTRY_COMPARE(gEstimation->ModelKey(), QString("sk-test-9d8c7b6a"));
    }

    // A second start handed over to this window names another service: the window says it goes
    // on with its own, rather than leave the seller to wonder why nothing changed.
    void anotherStartNamingAService()
    {
        Start();
        ShowStatus("before");
        // A start that names no service gives nothing to tell: the status must stay as it was.
        AnotherStartNamedEstimator(QString());
        QCOMPARE(LastStatus(), QString("before"));
        AnotherStartNamedEstimator("estimates.example:8443");
        QVERIFY2(LastStatus().startsWith("Quandle was started again, naming the estimation "
                                         "service at estimates.example:8443; this window goes "
                                         "on with its own settings (none set up yet)"),
                 qPrintable(LastStatus()));
        QVERIFY(!window->lblSetUpEstimate->isHidden());
    }

    // The line that says how to begin goes once there is a sale.
    void firstStepsUntilASale()
    {
        Start();
        QVERIFY(window->lblFirstSteps->isVisible());
        // The first row holds the column titles, so two rows mean one sale and one row means none.
        window->sgListings->SetRowCount(2);
        QVERIFY(!window->lblFirstSteps->isVisible());
        window->sgListings->SetRowCount(1);
        QVERIFY(window->lblFirstSteps->isVisible());
    }
};

QUANDLE_TEST_MAIN(TestEstimation)
#include "tst_estimation.moc"
