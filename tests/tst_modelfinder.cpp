// Listing a model service's models, and finding the model servers on this computer, against
// stand-in servers on 127.0.0.1.
#include "testmain.h"

#include "estimate/modelfinder.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

// QUANDLE_TEST_DATA has to expand to a string literal, since it is joined to "/tls" at compile
// time.
const QString TLS_DIR = QStringLiteral(QUANDLE_TEST_DATA "/tls");
// Error texts are searched for this key, so it must be something no message holds by chance. It is
// all lower case, so lowering a recorded request loses nothing of it.
const QString KEY = QStringLiteral("sk-test-7f3a9c2e51");
// Upper bound for waits that end as soon as their condition holds. It lies well above the limits
// tests expect to run out (300 to 1000 ms) and below the 60000 ms ones, which therefore cannot be
// what ended a wait.
const int WAIT_MS = 15000;

// Builds a whole response, with Content-Length taken from the body. extraHead must consist of
// complete lines, each ending in \r\n, because the blank line that ends the head follows it
// directly.
QByteArray Reply(const QByteArray &statusLine, const QByteArray &body,
                 const QByteArray &extraHead = {})
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHead + "\r\n" +
           body;
}

// A server on 127.0.0.1 speaking HTTP/1.1 (over TLS with the test certificate when asked): each
// request answered by its script, one per connection, and recorded.
class TStandIn : public QObject
{
public:
    explicit TStandIn(bool bTls = false)
    {
        if (bTls) {
            auto *ssl = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            QFile cert(TLS_DIR + QStringLiteral("/localhost.pem"));
            QFile key(TLS_DIR + QStringLiteral("/localhost.key"));
            if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
                config.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
                config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
            }
            // Concerns certificates from the client, which is not asked for one. The check under
            // test is the client's own, of this server's certificate.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(config);
            server = ssl;
        } else {
            server = new QTcpServer(this);
        }
        // This signal comes once a connection is in the pending queue, which for QSslServer means
        // after the handshake. A client that refuses the certificate is therefore not counted in
        // iConnections.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection())
                Serve(socket);
        });
        // Listens on every address, not just loopback, so that a request to this computer's
        // network address would really arrive. Otherwise the zero connections expected in
        // listModelsRefusedUnasked would prove nothing there. The system picks a free port, read
        // back by Port().
        server->listen(QHostAddress::Any);
    }

    quint16 Port() const { return server->serverPort(); }
    // bTls picks just the scheme. It has to match the flag given to the constructor, which is not
    // remembered.
    QString Base(bool bTls = false) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/v1")
            .arg(bTls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(Port());
    }

    // The whole raw reply to a request ("GET /v1/models"), given its body; empty: no answer.
    std::function<QByteArray(const QByteArray &requestLine, const QByteArray &body)> answer;
    QByteArray greeting;        // sent as a connection opens, before any request: not HTTP
    int iTrickleMs = 0;         // above 0: the reply goes a few bytes at a time, this far apart
    int iConnections = 0;       // accepted
    int iClosed = 0;            // of those, ended by the other side
    QList<QByteArray> requests; // heads and bodies

private:
    // Gathers bytes until a request is whole, records it, then asks the script for a reply.
    // Incomplete data simply waits for the next readyRead.
    void Serve(QTcpSocket *socket)
    {
        ++iConnections;
        // A request can arrive in several pieces, so the buffer must outlive one call of the slot.
        // The slot's copy of the pointer keeps it for as long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++iClosed; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype iHeadEnd = buffer->indexOf("\r\n\r\n");
            if (iHeadEnd < 0)
                return;
            // Stays 0 when no Content-Length is given, so a GET is complete at its blank line.
            qsizetype iLength = 0;
            // Splitting at \n leaves a \r on each line, which trimmed() removes before the number
            // is read. 15 is the length of "content-length:".
            for (const QByteArray &line : buffer->left(iHeadEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    iLength = line.mid(15).trimmed().toLongLong();
            // The 4 is the \r\n\r\n itself. With the head ending at 120 and a length of 20, the
            // request is whole at 144 bytes.
            if (buffer->size() < iHeadEnd + 4 + iLength)
                return;
            // Recorded before the script is asked, so requests left unanswered are seen as well.
            // nothingOnceContextGone depends on that.
            requests << *buffer;
            // Cuts "GET /v1/models HTTP/1.1" down to "GET /v1/models", the form the scripts
            // compare with.
            const QByteArray requestLine = buffer->left(buffer->indexOf(" HTTP/"));
            const QByteArray reply = answer ? answer(requestLine, buffer->mid(iHeadEnd + 4)) : "";
            buffer->clear();
            // With an empty reply the connection is left open and quiet, so it is up to the client
            // to give up.
            if (!reply.isEmpty())
                Send(socket, reply);
        });
        if (!greeting.isEmpty())
            socket->write(greeting);
    }

    // Sends the reply at once or in pieces, then closes. disconnectFromHost() waits until the
    // written bytes are out, so the reply is not cut short.
    void Send(QTcpSocket *socket, const QByteArray &reply)
    {
        if (iTrickleMs <= 0) {
            socket->write(reply);
            socket->disconnectFromHost();
            return;
        }
        // Owned by the socket, so if the client hangs up halfway the timer goes with the socket
        // and does not write to a deleted one.
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, timer, reply, iSent = 0]() mutable {
            socket->write(reply.mid(iSent, 4));
            iSent += 4;
            if (iSent >= reply.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(iTrickleMs);
    }

    QTcpServer *server = nullptr;
};

// Builds an OpenAI-style list in the order given. The ids go in unescaped, so they must hold no
// quotes or backslashes. An empty list gives "data":[].
QByteArray ModelList(const QStringList &ids)
{
    QByteArray body = R"({"object":"list","data":[)";
    for (qsizetype i = 0; i < ids.size(); ++i)
        body += (i ? "," : "") + QByteArray(R"({"id":")") + ids[i].toUtf8() +
                R"(","object":"model","owned_by":"me"})";
    return body + "]}";
}

// Ollama, as of the versions that tell capabilities; bByName: one from before "model", which
// reads only "name".
void ScriptOllama(TStandIn &standIn, bool bByName)
{
    // bByName is copied, as the script runs long after ScriptOllama has returned.
    standIn.answer = [bByName](const QByteArray &requestLine, const QByteArray &body) {
        // Listed with llava first, while the tests expect llama3 first, so the finder's sorting is
        // checked here too.
        if (requestLine == "GET /v1/models")
            return Reply("200 OK", ModelList({QStringLiteral("llava:latest"),
                                              QStringLiteral("llama3:latest")}));
        if (requestLine != "POST /api/show")
            return Reply("404 Not Found", "404 page not found");
        // A body that is not a JSON object gives an empty object, hence an empty model name and
        // the 404 at the end.
        const QJsonObject asked = QJsonDocument::fromJson(body).object();
        // A request naming the model in just the other field gets an empty name here and ends in
        // that 404. Each kind thus gives its vision answers only if the finder supplies the field
        // it reads.
        const QString sModel =
            asked.value(bByName ? QStringLiteral("name") : QStringLiteral("model")).toString();
        if (sModel == QLatin1String("llava:latest"))
            return Reply("200 OK", R"({"modelfile":"x","capabilities":["completion","vision"]})");
        if (sModel == QLatin1String("llama3:latest"))
            return Reply("200 OK", R"({"modelfile":"x","capabilities":["completion","tools"]})");
        return Reply("404 Not Found", R"({"error":"model not found"})");
    };
}

// A stand-in scripted by kind (see the tables), with redirects pointing at elsewhere.
std::unique_ptr<TStandIn> MakeStandIn(const QString &sKind, const TStandIn &elsewhere)
{
    // "tls lmstudio" becomes the "lmstudio" script on a TLS server. The prefix is 4 characters
    // long, space included.
    const bool bTls = sKind.startsWith(QLatin1String("tls "));
    auto standIn = std::make_unique<TStandIn>(bTls);
    const QString sWhat = bTls ? sKind.mid(4) : sKind;
    // Used only within this function, as it refers to the local standIn. The script it stores
    // holds its own copy of the reply and can outlive the call.
    const auto always = [&standIn](const QByteArray &reply) {
        standIn->answer = [reply](const QByteArray &, const QByteArray &) { return reply; };
    };
    // Out of order, in mixed case and with one id twice. The expected llama-3, Mistral-7B,
    // qwen2-vl-7b shows duplicates dropped and case ignored in sorting; by character code
    // Mistral-7B would come first.
    const QByteArray lmStudioList =
        ModelList({QStringLiteral("qwen2-vl-7b"), QStringLiteral("Mistral-7B"),
                   QStringLiteral("llama-3"), QStringLiteral("qwen2-vl-7b")});
    if (sWhat == QLatin1String("ollama")) {
        ScriptOllama(*standIn, false);
    } else if (sWhat == QLatin1String("ollama by name")) {
        ScriptOllama(*standIn, true);
    } else if (sWhat == QLatin1String("ollama without show")) {
        // The list works but every other request fails with a 500, so a server must still be
        // reported when its models cannot be looked into.
        standIn->answer = [](const QByteArray &requestLine, const QByteArray &) {
            return requestLine == "GET /v1/models"
                       ? Reply("200 OK", ModelList({QStringLiteral("llava:latest")}))
                       : Reply("500 Internal Server Error", R"({"error":"busy"})");
        };
    } else if (sWhat == QLatin1String("lmstudio")) {
        standIn->answer = [lmStudioList](const QByteArray &requestLine, const QByteArray &) {
            return requestLine == "GET /v1/models" ? Reply("200 OK", lmStudioList)
                                                   : Reply("404 Not Found", "{}");
        };
    } else if (sWhat == QLatin1String("llamacpp")) {
        always(Reply("200 OK", ModelList({QStringLiteral("gemma-3-4b.gguf")})));
    } else if (sWhat == QLatin1String("silent")) {
        standIn->answer = nullptr;
    } else if (sWhat == QLatin1String("trickle")) {
        always(Reply("200 OK", lmStudioList));
        // The reply is over 300 bytes, so at 4 bytes per 100 ms it takes more than 7 seconds, far
        // past the 500 and 1000 ms limits. Data keeps coming all the while, so a limit on silence
        // alone would not end it.
        standIn->iTrickleMs = 100;
    } else if (sWhat == QLatin1String("not json")) {
        // The status is 200 and the content type says JSON, so only reading the body shows that it
        // is no model list.
        always(Reply("200 OK", "<html><body>My router</body></html>"));
    } else if (sWhat == QLatin1String("no data")) {
        // Valid JSON, but the array is under "models" instead of "data".
        always(Reply("200 OK", R"({"object":"list","models":[{"id":"a"}]})"));
    } else if (sWhat == QLatin1String("not http")) {
        standIn->greeting = "SSH-2.0-OpenSSH_9.2p1\r\n";
        always("Invalid SSH identification string.\r\n");
    } else if (sWhat == QLatin1String("huge")) {
        // A valid list, its length untold, far past what a list of models takes.
        QStringList ids;
        // Each entry takes about 54 bytes, so the whole list is just over 2 MB.
        for (int i = 0; i < 40000; ++i)
            ids << QStringLiteral("model-%1").arg(i);
        // Written by hand because Reply() would state the length. Without it the body ends where
        // the connection closes, so the client has to count what arrives to notice that it is too
        // much.
        always("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
               ModelList(ids));
    } else if (sWhat.startsWith(QLatin1String("status "))) {
        // "status 404 Not Found" loses its first 7 characters, and the rest serves whole as the
        // status line.
        always(Reply(sWhat.mid(7).toLatin1(), R"({"error":{"message":"no"}})"));
    } else if (sWhat == QLatin1String("redirect")) {
        // elsewhere has no script but records what it is asked, so a redirect that was followed
        // shows up in its requests.
        always(Reply("302 Found", "", "Location: " + elsewhere.Base().toLatin1() + "/models\r\n"));
    } else {
        Q_ASSERT(sWhat == QLatin1String("closed"));
    }
    return standIn;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 ClosedPort()
{
    // Listening makes the system hand out a free port, and leaving the function closes it again.
    // The port is merely unused at that moment, so use it promptly.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// An address of this computer that is not loopback; TEST-NET, which nothing answers, when it has
// none.
QString OwnAddress()
{
    // IPv4 only, as the result is put straight into a URL, where an IPv6 address would need
    // brackets.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    return QStringLiteral("192.0.2.1");
}

QString Vision(TModelVision vision)
{
    switch (vision) {
    case TModelVision::Yes:
        return QStringLiteral("yes");
    case TModelVision::No:
        return QStringLiteral("no");
    case TModelVision::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

// Each _data slot fills the table for the test of the same name, which Qt Test runs once per row.
// Candidates and time limits are set through free functions, so they outlast a test unless
// cleanup() clears them.
class TestModelFinder : public QObject
{
    Q_OBJECT

    // Runs ListModels to its answer; a failure "(no answer)" when none came in time.
    TModelList List(const QString &sBaseUrl, const QString &sKey, const QString &sCaFile = {})
    {
        // The request hangs on this object and ends with it, as nothingOnceContextGone checks.
        // That matters because the callback writes to locals of this function by reference.
        QObject context;
        int iAnswers = 0;
        // No failure together with an error text is a pair that no row of listModels expects, so a
        // missing answer cannot pass as a result.
        TModelList list{TModelListFailure::None, 0, {}, QStringLiteral("(no answer)")};
        ListModels(
            sBaseUrl, sKey, &context,
            [&](const TModelList &answer) {
                ++iAnswers;
                list = answer;
            },
            sCaFile);
        // The condition is tested before any waiting, so an answer given while ListModels was
        // still running counts as well.
        if (!QTest::qWaitFor([&] { return iAnswers > 0; }, WAIT_MS))
            return list;
        QCoreApplication::processEvents(); // a second answer would be on its way by now
        // Replaces the error even if the answers were right, which makes listModels fail, as no
        // row expects this text.
        if (iAnswers != 1)
            list.sError = QStringLiteral("(%1 answers)").arg(iAnswers);
        return list;
    }

private slots:
    // Qt Test calls this after each test and each data row, failed ones included, so the settings
    // of one do not carry over into the next.
    void cleanup()
    {
        SetLocalModelServerCandidatesForTests({});
        SetModelFinderTimeLimitsForTests(0, 0);
    }

    void findLocalModelServers_data()
    {
        // The kind also becomes the candidate's name, so expected lines start with it.
        QTest::addColumn<QStringList>("kinds"); // a candidate each, named by its kind
        QTest::addColumn<int>("iProbeMs");
        QTest::addColumn<QStringList>("expected"); // "kind: id=vision, …" of those found

        QTest::newRow("ollama: one vision model, one text-only")
            << QStringList{"ollama"} << 5000
            << QStringList{"ollama: llama3:latest=no, llava:latest=yes"};
        QTest::newRow("ollama from before \"model\" is asked by name")
            << QStringList{"ollama by name"} << 5000
            << QStringList{"ollama by name: llama3:latest=no, llava:latest=yes"};
        QTest::newRow("ollama that cannot show a model: still found, vision unknown")
            << QStringList{"ollama without show"} << 5000
            << QStringList{"ollama without show: llava:latest=unknown"};
        QTest::newRow("lm studio: vision unknown")
            << QStringList{"lmstudio"} << 5000
            << QStringList{"lmstudio: llama-3=unknown, Mistral-7B=unknown, qwen2-vl-7b=unknown"};
        // The candidates are not in alphabetical order, so this shows that servers come back in
        // the order they were given while the models within each are sorted.
        QTest::newRow("all three, in their order")
            << QStringList{"lmstudio", "ollama", "llamacpp"} << 5000
            << QStringList{"lmstudio: llama-3=unknown, Mistral-7B=unknown, qwen2-vl-7b=unknown",
                           "ollama: llama3:latest=no, llava:latest=yes",
                           "llamacpp: gemma-3-4b.gguf=unknown"};
        // Far inside its time limit: a refused connection is not waited out.
        QTest::newRow("nothing listening")
            << QStringList{"closed", "closed", "closed"} << 60000 << QStringList{};
        // Silent servers stand both before and after the working one, so neither position may keep
        // it from being found.
        QTest::newRow("a silent server is given up, the others found")
            << QStringList{"silent", "llamacpp", "silent"} << 500
            << QStringList{"llamacpp: gemma-3-4b.gguf=unknown"};
        QTest::newRow("a server trickling past the limit is given up")
            << QStringList{"trickle", "llamacpp"} << 500
            << QStringList{"llamacpp: gemma-3-4b.gguf=unknown"};
        // Each misbehaving server comes ahead of a working one. It must be left out of the result
        // without ending the search.
        for (const char *sKind : {"not json", "no data", "not http", "huge", "redirect",
                                  "status 404 Not Found", "status 401 Unauthorized"})
            QTest::newRow(sKind) << QStringList{sKind, "llamacpp"} << 3000
                                 << QStringList{"llamacpp: gemma-3-4b.gguf=unknown"};
    }

    void findLocalModelServers()
    {
        QFETCH(QStringList, kinds);
        QFETCH(int, iProbeMs);
        QFETCH(QStringList, expected);
        const TStandIn elsewhere; // where the redirect points
        std::vector<std::unique_ptr<TStandIn>> standIns;
        QList<TLocalModelServerCandidate> candidates;
        QMap<QString, QString> bases;
        for (const QString &sKind : kinds) {
            standIns.push_back(MakeStandIn(sKind, elsewhere));
            const QString sBase = sKind == QLatin1String("closed")
                                      ? QStringLiteral("http://127.0.0.1:%1/v1").arg(ClosedPort())
                                      : standIns.back()->Base();
            // The last field is true for the three "ollama" kinds, and those that can show a model
            // are the ones expected to give a definite yes or no on vision.
            candidates << TLocalModelServerCandidate{sKind, sBase,
                                                     sKind.startsWith(QLatin1String("ollama"))};
            // A kind that occurs twice overwrites its earlier address. That does no harm, as just
            // "silent" and "closed" are repeated and neither is expected among the servers found.
            bases[sKind] = sBase;
        }
        SetLocalModelServerCandidatesForTests(candidates);
        // The first limit is the one for ListModels, the second the one for FindLocalModelServers.
        // Each test passes 0 for the one it does not use.
        SetModelFinderTimeLimitsForTests(0, iProbeMs);

        QObject context;
        int iAnswers = 0;
        QList<TLocalModelServer> found;
        FindLocalModelServers(&context, [&](const QList<TLocalModelServer> &servers) {
            ++iAnswers;
            found = servers;
        });
        QVERIFY(QTest::qWaitFor([&] { return iAnswers > 0; }, WAIT_MS));
        QCoreApplication::processEvents();
        QCOMPARE(iAnswers, 1);
        QStringList described;
        for (const TLocalModelServer &server : found) {
            // An unknown name looks up an empty address, so a server that was not a candidate
            // fails here.
            QCOMPARE(server.sBaseUrl, bases.value(server.sName));
            QStringList models;
            for (const TServedModel &model : server.models)
                models << model.sId + QLatin1Char('=') + Vision(model.vision);
            described << server.sName + QStringLiteral(": ") + models.join(QStringLiteral(", "));
        }
        // Compared as lists, so the order of servers and of models counts as much as their
        // content.
        QCOMPARE(described, expected);
        QVERIFY(elsewhere.requests.isEmpty());
        // Only the model list is asked of a server that is not Ollama.
        for (const auto &standIn : standIns)
            for (const QByteArray &request : standIn->requests)
                QVERIFY2(request.startsWith("GET /v1/models ") ||
                             request.startsWith("POST /api/show "),
                         request.constData());
    }

    void vision()
    {
        TLocalModelServer server{"Ollama",
                                 "http://127.0.0.1:11434/v1",
                                 {{"llama3", TModelVision::No}, {"llava", TModelVision::Yes}}};
        QCOMPARE(server.Ids(), QStringList({"llama3", "llava"}));
        QCOMPARE(server.VisionModels(), QStringList{"llava"});
        QVERIFY(server.MayTakePictures());
        // With llama3 and llava both at No, the server can no longer take pictures.
        server.models[1].vision = TModelVision::No;
        QVERIFY(server.VisionModels().isEmpty());
        QVERIFY(!server.MayTakePictures());
        // Now the models are Unknown and No. One Unknown is enough for MayTakePictures(), since it
        // does not rule vision out.
        server.models[0].vision = TModelVision::Unknown;
        QVERIFY(server.MayTakePictures());
    }

    void listModels_data()
    {
        QTest::addColumn<QString>("sKind");
        QTest::addColumn<QString>("sKey");
        QTest::addColumn<bool>("bCaFile");
        QTest::addColumn<int>("iFailure"); // TModelListFailure
        QTest::addColumn<QString>("sWords");
        QTest::addColumn<QStringList>("models");

        const QStringList lmStudio{"llama-3", "Mistral-7B", "qwen2-vl-7b"};
        // The model list defaults to empty, so every failure row also demands that no models come
        // back.
        const auto row = [](const char *sName, const char *sKind, const QString &sKey,
                            TModelListFailure failure, const char *sWords,
                            const QStringList &models = {}, bool bCaFile = false) {
            QTest::newRow(sName) << QString::fromLatin1(sKind) << sKey << bCaFile << int(failure)
                                 << QString::fromUtf8(sWords) << models;
        };
        row("listed, sorted, the key sent", "lmstudio", KEY, TModelListFailure::None, "", lmStudio);
        row("listed without a key", "lmstudio", "", TModelListFailure::None, "", lmStudio);
        row("key refused (401)", "status 401 Unauthorized", KEY, TModelListFailure::KeyRefused,
            "The model service refused the API key.");
        row("key refused (403)", "status 403 Forbidden", KEY, TModelListFailure::KeyRefused,
            "The model service refused the API key.");
        // The same 401 as above. Only the missing key turns the expected failure from KeyRefused
        // into KeyNeeded.
        row("key needed", "status 401 Unauthorized", "", TModelListFailure::KeyNeeded,
            "needs an API key");
        row("no model list there (404)", "status 404 Not Found", KEY,
            TModelListFailure::NotAModelServer, "not a model service");
        row("not json", "not json", KEY, TModelListFailure::NotAModelServer, "not a model service");
        row("json without a list", "no data", KEY, TModelListFailure::NotAModelServer,
            "not a model service");
        row("not http", "not http", KEY, TModelListFailure::NotAModelServer, "not a model service");
        row("an answer too large", "huge", KEY, TModelListFailure::NotAModelServer,
            "not a model service");
        row("a redirect not followed", "redirect", KEY, TModelListFailure::Redirected,
            "sends elsewhere");
        // Unlike the 404, a 500 does not say that the address is wrong, so it is reported with its
        // status number.
        row("a server error", "status 500 Internal Server Error", KEY,
            TModelListFailure::ErrorStatus, "(HTTP 500)");
        row("silent", "silent", KEY, TModelListFailure::NoAnswerInTime, "did not answer in time");
        row("trickling past the limit", "trickle", KEY, TModelListFailure::NoAnswerInTime,
            "did not answer in time");
        row("nothing listening", "closed", KEY, TModelListFailure::CannotConnect,
            "cannot be reached");
        row("https, the test authority trusted", "tls lmstudio", KEY, TModelListFailure::None, "",
            lmStudio, true);
        // Same server as the row before, but without the authority's file, so that file alone
        // makes the difference.
        row("https, the test authority not trusted", "tls lmstudio", KEY,
            TModelListFailure::CertificateRefused, "certificate was refused");
    }

    void listModels()
    {
        QFETCH(QString, sKind);
        QFETCH(QString, sKey);
        QFETCH(bool, bCaFile);
        QFETCH(int, iFailure);
        QFETCH(QString, sWords);
        QFETCH(QStringList, models);
        // Ends the silent and trickling rows after a second; the others are answered or refused
        // without needing it.
        SetModelFinderTimeLimitsForTests(1000, 0);
        const TStandIn elsewhere;
        const std::unique_ptr<TStandIn> standIn = MakeStandIn(sKind, elsewhere);
        const bool bTls = sKind.startsWith(QLatin1String("tls "));
        const QString sBase = sKind == QLatin1String("closed")
                                  ? QStringLiteral("http://127.0.0.1:%1/v1").arg(ClosedPort())
                                  : standIn->Base(bTls);

        const TModelList list =
            List(sBase, sKey, bCaFile ? TLS_DIR + QStringLiteral("/test-ca.pem") : QString());
        // Every string contains the empty one, so for success rows the next check passes whatever
        // the text. This comparison is what demands an empty error there, and a text for each
        // failure.
        QCOMPARE(list.sError.isEmpty(), sWords.isEmpty());
        QVERIFY2(list.sError.contains(sWords), qPrintable(list.sError));
        QCOMPARE(int(list.failure), iFailure);
        QCOMPARE(list.models, models);
        QVERIFY(!list.sError.contains(KEY));
        QVERIFY(elsewhere.requests.isEmpty());
        if (list.failure == TModelListFailure::CannotConnect ||
            list.failure == TModelListFailure::CertificateRefused)
            return; // no request came whole
        QVERIFY(!standIn->requests.isEmpty());
        // Header names may come in any case, so the whole request is lowered, and the key is
        // lowered with it below.
        const QByteArray request = standIn->requests.first().toLower();
        QVERIFY2(request.startsWith("get /v1/models http/1.1\r\n"), request.constData());
        // Without a key there must be no Authorization header at all, not even an empty one. With
        // a key, the line breaks on both sides make sure that the header holds exactly this value.
        if (sKey.isEmpty())
            QVERIFY(!request.contains("authorization:"));
        else
            QVERIFY2(
                request.contains("\r\nauthorization: bearer " + sKey.toLower().toLatin1() + "\r\n"),
                request.constData());
    }

    void listModelsRefusedUnasked_data()
    {
        QTest::addColumn<QString>("sBaseUrl"); // %1: the stand-in's port, %2: this computer
        QTest::addColumn<QString>("sKey");
        QTest::addColumn<QString>("sCaFile");
        QTest::addColumn<int>("iFailure");

        const auto row = [](const char *sName, const char *sUrl, const QString &sKey,
                            TModelListFailure failure, const QString &sCaFile = {}) {
            QTest::newRow(sName) << QString::fromLatin1(sUrl) << sKey << sCaFile << int(failure);
        };
        row("plain http to this computer's network address", "http://%2:%1/v1", KEY,
            TModelListFailure::NotSecure);
        row("plain http to another host", "http://models.example.com:%1/v1", KEY,
            TModelListFailure::NotSecure);
        // Catches a check that compares just the beginning of the host name.
        row("a name that only starts like localhost", "http://localhost.example.com:%1/v1", KEY,
            TModelListFailure::NotSecure);
        // What stands before the @ is a user name; the host is the address after it. A check on
        // the start of the URL text would take this for loopback.
        row("loopback as a user name", "http://127.0.0.1@%2:%1/v1", KEY,
            TModelListFailure::NotSecure);
        row("plain http without a key to another host", "http://%2:%1/v1", "",
            TModelListFailure::NotSecure);
        row("not a web address", "ftp://127.0.0.1:%1/v1", KEY, TModelListFailure::BadAddress);
        row("no address", "", KEY, TModelListFailure::BadAddress);
        row("no host", "https:///v1", KEY, TModelListFailure::BadAddress);
        // Put into the header as it is, this key would add an X-Other line of its own to the
        // request.
        row("a key with a line break", "http://127.0.0.1:%1/v1",
            KEY + QStringLiteral("\r\nX-Other: 1"), TModelListFailure::BadKey);
        // The file exists and can be read but holds a private key, so the refusal is about its
        // content and not about a missing file.
        row("a certificate file that holds none", "https://127.0.0.1:%1/v1", KEY,
            TModelListFailure::BadCaFile, TLS_DIR + QStringLiteral("/localhost.key"));
    }

    void listModelsRefusedUnasked()
    {
        QFETCH(QString, sBaseUrl);
        QFETCH(QString, sKey);
        QFETCH(QString, sCaFile);
        QFETCH(int, iFailure);
        const TStandIn elsewhere;
        const std::unique_ptr<TStandIn> standIn = MakeStandIn("lmstudio", elsewhere);
        // Far beyond the wait: an attempt to connect cannot look like a refusal.
        SetModelFinderTimeLimitsForTests(60000, 0);
        // Uses replace() instead of arg() because some rows lack one placeholder or both. The port
        // takes the place of %1 and OwnAddress() that of %2.
        const TModelList list =
            List(QString(sBaseUrl)
                     .replace(QLatin1String("%1"), QString::number(standIn->Port()))
                     .replace(QLatin1String("%2"), OwnAddress()),
                 sKey, sCaFile);
        QCOMPARE(int(list.failure), iFailure);
        QVERIFY(!list.sError.isEmpty());
        QVERIFY(!list.sError.contains(KEY));
        QVERIFY(list.models.isEmpty());
        // Lets a connection already under way be accepted, so that the count below would include
        // it.
        QCoreApplication::processEvents();
        // Stricter than looking at requests: merely opening a connection counts, even if nothing
        // is sent over it.
        QCOMPARE(standIn->iConnections, 0);
    }

    // A window closed while asking hears nothing after, and its requests end with it.
    void nothingOnceContextGone()
    {
        TStandIn silent;
        SetLocalModelServerCandidatesForTests({{"silent", silent.Base(), true}});
        SetModelFinderTimeLimitsForTests(300, 300);
        int iAnswers = 0;
        auto context = std::make_unique<QObject>();
        ListModels(silent.Base(), KEY, context.get(), [&](const TModelList &) { ++iAnswers; });
        FindLocalModelServers(context.get(), [&](const QList<TLocalModelServer> &) { ++iAnswers; });
        // Both requests must have arrived before the context goes; otherwise the test might only
        // cover requests that were never sent.
        QVERIFY(QTest::qWaitFor([&] { return silent.requests.size() == 2; }, WAIT_MS));
        context.reset();
        QVERIFY(QTest::qWaitFor([&] { return silent.iClosed == 2; }, WAIT_MS));
        QTest::qWait(600); // past both time limits
        QCOMPARE(iAnswers, 0);
    }
};

// The class is defined in a .cpp with Q_OBJECT, so its generated moc code has to be included by
// hand below, after the class.
QUANDLE_TEST_MAIN(TestModelFinder)
#include "tst_modelfinder.moc"
