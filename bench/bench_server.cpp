// quandle-estimate-server under load, against a model on this machine: the memory a 40 MB
// upload of 8 photos costs the service, small requests per second from 4 clients at a time, the
// latency of small requests while 64 slow clients hold connections, the memory that 3,000,000
// header lines and a 500 MB model answer cost it, and its peak memory while a model answers with
// 1 GiB of chunk extension or eight answers of 3.9 MB of {} at once.
#include "DravoLib/dravolib.h"
#include "benchutil.h"
#include "estimateserver.h"
#include "fakes/fakemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/types.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using TClock = std::chrono::steady_clock;
using TTlsStream = asio::ssl::stream<tcp::socket>;

const std::string TLS_DIR = QUANDLE_TEST_DATA "/tls";
const std::string BOUNDARY = "--------121526214500123";
const int CLIENT_TIMEOUT_S = 10;
// Clients that hold connections come from addresses of their own, 16 to an address (the
// service's share for one), as a crowd of clients elsewhere would: the seller is not counted
// among them, and every one of them is held.
asio::ip::address_v4 HolderAddress(int iClient)
{
    return asio::ip::make_address_v4("127.0.0." + std::to_string(2 + iClient / 16));
}

double SecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double>(TClock::now() - start).count();
}

std::string AdAnswer()
{
    return TFakeModel::Completion(
        "{\"title\":\"Lamp\",\"description\":\"Brass\",\"price\":20,\"condition\":\"New\","
        "\"brand\":\"\",\"tags\":[\"lamp\"],\"category\":\"Household\"}");
}

// A file that starts like a JPEG, with bytes that do not compress.
bool WritePhoto(const QString &sPNE, qint64 iBytes, std::mt19937 &random)
{
    QByteArray bytes(iBytes, '\0');
    for (char &c : bytes)
        c = char(random());
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    QFile file(sPNE);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == iBytes;
}

// At full size: the figure is the service's, for the 40 MB as they are (the photos are noise
// behind a JPEG's first bytes, which no reduction would take).
QString RerodizOnWorker(const QString &sPhotos)
{
    QString sReply;
    TRerodizOptions options;
    options.bFullSizePhotos = true;
    QThread *worker = QThread::create(
        [&] { sReply = RerodizExchange(QStringLiteral("prompt"), sPhotos, options).sReply; });
    worker->start();
    while (!worker->wait(10))
        QCoreApplication::processEvents();
    delete worker;
    return sReply;
}

// The service as a process of its own, ended on every way out of this program.
class TService
{
public:
    TService(const std::string &sModelUrl, const QString &sLogBase, const QStringList &extra = {})
        : sLog(sLogBase + ".log")
        , sErrors(sLogBase + ".err")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_SERVER_LISTEN", "127.0.0.1:0");
        env.insert("QUANDLE_SERVER_CERT", QString::fromStdString(TLS_DIR + "/localhost.pem"));
        env.insert("QUANDLE_SERVER_KEY", QString::fromStdString(TLS_DIR + "/localhost.key"));
        env.insert("QUANDLE_MODEL_URL", QString::fromStdString(sModelUrl));
        env.insert("QUANDLE_MODEL", "bench");
        env.insert("QUANDLE_MODEL_CA_FILE", QString::fromStdString(TLS_DIR + "/test-ca.pem"));
        for (const QString &sSetting : extra)
            env.insert(sSetting.section('=', 0, 0), sSetting.section('=', 1));
        process.setProcessEnvironment(env);
        // Files, not pipes: nobody reads a pipe while the clients run, and a full one would stall.
        process.setStandardOutputFile(sLog);
        process.setStandardErrorFile(sErrors);
#ifdef Q_OS_LINUX
        // Also when this program is killed, the service must not outlive it.
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process.start(QStringLiteral(QUANDLE_ESTIMATE_SERVER), {});
        for (int i = 0; i < 500 && !iPort && !process.waitForFinished(10); ++i) {
            QFile log(sLog);
            if (log.open(QIODevice::ReadOnly))
                iPort = QRegularExpression("127\\.0\\.0\\.1:(\\d+)/")
                            .match(QString::fromUtf8(log.readAll()))
                            .captured(1)
                            .toInt();
        }
        if (!iPort) {
            QFile errors(sErrors);
            errors.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "the service did not start: %s\n", errors.readAll().constData());
        }
    }

    ~TService()
    {
        process.kill();
        process.waitForFinished();
    }

    QByteArray Pid() const
    {
        return QByteArray::number(process.processId());
    }

#ifdef Q_OS_UNIX
    // Stopped as a terminal stops it; its exit code, -1 for a crash or no end within 60 s.
    int Stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
#endif

    int iPort = 0;

private:
    QString sLog;
    QString sErrors;
    QProcess process;
};

std::string SmallBody(const std::string &sSmallJpeg)
{
    return "--" + BOUNDARY +
           "\r\nContent-Disposition: form-data; name=\"content\"\r\n"
           "Content-Type: text/plain\r\nContent-Transfer-Encoding: "
           "quoted-printable\r\n\r\nDescribe it\r\n--" +
           BOUNDARY +
           "\r\nContent-Disposition: form-data; name=\"csv[]\"; "
           "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n"
           "Content-Transfer-Encoding: binary\r\n\r\n" +
           sSmallJpeg + "\r\n--" + BOUNDARY + "--\r\n";
}

// Each client posts one small photo and the prompt, as the program does, again and again.
double SmallRequestsPerSecond(int iPort, const std::string &sBody, double fSeconds)
{
    std::atomic<int> iDone{0};
    std::atomic<int> iFailed{0};
    std::atomic<bool> bRunning{true};
    std::vector<std::thread> clients;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (bRunning) {
                httplib::SSLClient client("127.0.0.1", iPort);
                client.set_ca_cert_path(TLS_DIR + "/test-ca.pem");
                client.set_tcp_nodelay(true);
                const auto result = client.Post("/Zozadiviv.php", sBody,
                                                "multipart/form-data; boundary=" + BOUNDARY);
                (result && result->status == 200 ? iDone : iFailed)++;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(int(fSeconds * 1000)));
    bRunning = false;
    for (std::thread &client : clients)
        client.join();
    const double fElapsed = double(clock.nsecsElapsed()) / 1e9;
    return iFailed ? -1 : iDone / fElapsed;
}

struct TLatencies
{
    std::vector<double> seconds;
    int iFailed = 0;
};

// 4 clients post small estimates, each on a fresh connection. A failed request counts as a
// latency of the whole client time-out (or longer, if it took longer), so that a failure can
// never look fast.
TLatencies SmallRequestLatencies(int iPort, const std::string &sBody, double fSeconds)
{
    TLatencies all;
    std::mutex mutex;
    std::atomic<bool> bRunning{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (bRunning) {
                const TClock::time_point start = TClock::now();
                httplib::SSLClient client("127.0.0.1", iPort);
                client.set_ca_cert_path(TLS_DIR + "/test-ca.pem");
                client.set_tcp_nodelay(true);
                client.set_connection_timeout(CLIENT_TIMEOUT_S);
                client.set_read_timeout(CLIENT_TIMEOUT_S);
                client.set_write_timeout(CLIENT_TIMEOUT_S);
                const auto result = client.Post("/Zozadiviv.php", sBody,
                                                "multipart/form-data; boundary=" + BOUNDARY);
                const double fWaited = SecondsSince(start);
                const bool bOk = result && result->status == 200;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    all.seconds.push_back(bOk ? fWaited
                                              : std::max(fWaited, 1.0 * CLIENT_TIMEOUT_S));
                    if (!bOk && all.iFailed++ < 5)
                        std::fprintf(stderr, "a small request failed after %.2f s: %s\n", fWaited,
                                     result ? ("status " + std::to_string(result->status)).c_str()
                                            : httplib::to_string(result.error()).c_str());
                }
                // A service that refuses at once must not turn this into a busy loop.
                if (!bOk)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(int(fSeconds * 1000)));
    bRunning = false;
    for (std::thread &client : clients)
        client.join();
    return all;
}

double Percentile95(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[size_t(std::ceil(0.95 * double(values.size()))) - 1];
}

// The bytes a client opens a TLS handshake with.
std::string ClientHello(SSL_CTX *context)
{
    SSL *ssl = SSL_new(context);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_connect(ssl);
    char *data = nullptr;
    const long iLength = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
    std::string sHello(data, size_t(std::max(iLength, 0L)));
    SSL_free(ssl);
    return sHello;
}

tcp::endpoint Loopback(int iPort)
{
    return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(iPort)};
}

// Clients that open a connection and then take their time: half say nothing, half send one
// byte every 5 s, either of a TLS ClientHello or, after the handshake, of a request's head. One
// that the service closes connects again at once, so that all of them stay open.
class TSlowClients
{
public:
    TSlowClients(int iPort, asio::ssl::context &tls, int iCount)
        : iPort(iPort)
        , tls(tls)
        , sHello(ClientHello(tls.native_handle()))
        , sHead("POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        , round(io)
    {
        for (int i = 0; i < 1000; ++i)
            sHead += "X-Slow-" + std::to_string(i) + ": 1\r\n";
        const TClock::time_point now = TClock::now();
        for (int i = 0; i < iCount; ++i) {
            clients.emplace_back(io, i,
                                 i < iCount / 2 ? TKind::Silent
                                 : i % 2        ? TKind::Hello
                                                : TKind::Head);
            TSlow &client = clients.back();
            Connect(client);
            if (client.kind == TKind::Silent)
                continue;
            // Spread over the interval, so that the service does not see them in step.
            client.timer.expires_at(now + SEND_EVERY * i / iCount);
            Trickle(client);
        }
        Count();
        thread = std::thread([this] { io.run(); });
    }

    ~TSlowClients()
    {
        io.stop();
        thread.join();
    }

    int Open() const { return iOpen; }
    int Reconnects() const { return iReconnects; }
    // The fewest open at once since the last call.
    int TakeFewestOpen() { return iFewestOpen.exchange(int(clients.size())); }

private:
    enum class TKind
    {
        Silent,
        Hello,
        Head
    };
    // Its handlers hold it: after a reconnect, the old one lives until they have seen it is old.
    struct TConnection
    {
        TConnection(asio::io_context &io, asio::ssl::context &tls)
            : stream(io, tls)
        {}
        TTlsStream stream;
        bool bConnected = false;
        bool bSecured = false;
        size_t iSent = 0;
        std::array<char, 4096> discard;
    };
    struct TSlow
    {
        TSlow(asio::io_context &io, int iIndex, TKind kind)
            : iIndex(iIndex)
            , kind(kind)
            , timer(io)
        {}
        const int iIndex;
        const TKind kind;
        std::shared_ptr<TConnection> connection;
        asio::steady_timer timer;
    };
    static constexpr std::chrono::milliseconds SEND_EVERY{5000};

    // At once on this machine: a reconnect then leaves no gap in the count. One that fails tries
    // again in the next round.
    void Connect(TSlow &client)
    {
        const auto connection = std::make_shared<TConnection>(io, tls);
        client.connection = connection;
        boost::system::error_code error;
        connection->stream.next_layer().open(tcp::v4(), error);
        connection->stream.next_layer().bind({HolderAddress(client.iIndex), 0}, error);
        connection->stream.next_layer().connect(Loopback(iPort), error);
        if (error)
            return;
        connection->bConnected = true;
        if (client.kind != TKind::Head) {
            Watch(client, connection);
            return;
        }
        connection->stream.async_handshake(
            asio::ssl::stream_base::client,
            [this, &client, connection](const boost::system::error_code &error) {
                if (connection != client.connection)
                    return;
                if (error) {
                    Reconnect(client);
                    return;
                }
                connection->bSecured = true;
                Watch(client, connection);
            });
    }

    // Closing cancels what the old connection has under way.
    void Reconnect(TSlow &client)
    {
        boost::system::error_code ignored;
        client.connection->stream.next_layer().close(ignored);
        ++iReconnects;
        Connect(client);
    }

    // What the service sends (a session ticket, a refusal) does not matter; its close does.
    void Watch(TSlow &client, const std::shared_ptr<TConnection> &connection)
    {
        connection->stream.next_layer().async_read_some(
            asio::buffer(connection->discard),
            [this, &client, connection](const boost::system::error_code &error, size_t) {
                if (connection != client.connection)
                    return;
                if (error)
                    Reconnect(client);
                else
                    Watch(client, connection);
            });
    }

    // The next byte waits until this one is written: never two writes at once.
    void Trickle(TSlow &client)
    {
        client.timer.async_wait([this, &client](const boost::system::error_code &error) {
            if (error)
                return;
            const auto again = [this, &client] {
                client.timer.expires_at(
                    std::max(client.timer.expiry() + SEND_EVERY, TClock::now()));
                Trickle(client);
            };
            const std::shared_ptr<TConnection> connection = client.connection;
            const auto written = [this, &client, connection,
                                  again](const boost::system::error_code &error, size_t) {
                if (connection == client.connection) {
                    if (error)
                        Reconnect(client);
                    else
                        ++connection->iSent;
                }
                again();
            };
            if (client.kind == TKind::Hello && connection->bConnected &&
                connection->iSent < sHello.size())
                asio::async_write(connection->stream.next_layer(),
                                  asio::buffer(&sHello[connection->iSent], 1), written);
            else if (client.kind == TKind::Head && connection->bSecured &&
                     connection->iSent < sHead.size())
                asio::async_write(connection->stream, asio::buffer(&sHead[connection->iSent], 1),
                                  written);
            else
                again();
        });
    }

    // Every 50 ms: how many are open, and another try for any whose connect failed.
    void Count()
    {
        round.expires_after(std::chrono::milliseconds(50));
        round.async_wait([this](const boost::system::error_code &error) {
            if (error)
                return;
            int iOpenNow = 0;
            for (TSlow &client : clients) {
                if (!client.connection->bConnected)
                    Reconnect(client);
                iOpenNow += client.connection->bConnected;
            }
            iOpen = iOpenNow;
            if (iOpenNow < iFewestOpen)
                iFewestOpen = iOpenNow;
            Count();
        });
    }

    const int iPort;
    asio::ssl::context &tls;
    const std::string sHello;
    std::string sHead;
    // Before what uses it, so that it goes last.
    asio::io_context io;
    asio::steady_timer round;
    std::deque<TSlow> clients;
    std::atomic<int> iOpen{0};
    std::atomic<int> iFewestOpen{0};
    std::atomic<int> iReconnects{0};
    std::thread thread;
};

// One client sends a valid request line and then iLines header lines, and stops as soon as the
// service answers or closes. Returns the status seen, -1 for a close without one.
int SendManyHeaders(int iPort, asio::ssl::context &tls, int iLines, uint64_t &iSentBytes)
{
    asio::io_context io;
    TTlsStream stream(io, tls);
    asio::steady_timer deadline(io);
    std::array<char, 4096> buffer;
    std::string sAnswer;
    std::string sChunk = "POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: multipart/form-data; boundary=" +
                         BOUNDARY + "\r\n";
    int iLine = 0;
    bool bEnded = false;
    const auto finish = [&] {
        boost::system::error_code ignored;
        stream.next_layer().close(ignored);
        deadline.cancel();
    };
    const auto giveUpAfter = [&](int iSeconds) {
        deadline.expires_after(std::chrono::seconds(iSeconds));
        deadline.async_wait([&](const boost::system::error_code &error) {
            if (!error)
                finish();
        });
    };
    // Reads while there is still more to send: an answer must be seen as soon as it comes.
    std::function<void()> read = [&] {
        stream.async_read_some(asio::buffer(buffer),
                               [&](const boost::system::error_code &error, size_t iRead) {
                                   sAnswer.append(buffer.data(), iRead);
                                   if (error || sAnswer.find("\r\n") != std::string::npos)
                                       finish();
                                   else
                                       read();
                               });
    };
    std::function<void()> write = [&] {
        if (!sAnswer.empty() || !stream.next_layer().is_open())
            return;
        for (; iLine < iLines && sChunk.size() < 65536; ++iLine)
            sChunk += "X" + std::to_string(iLine) + ": v\r\n";
        if (iLine == iLines && !bEnded) {
            sChunk += "Content-Length: 0\r\n\r\n";
            bEnded = true;
        }
        if (sChunk.empty())
            return;
        asio::async_write(stream, asio::buffer(sChunk),
                          [&](const boost::system::error_code &error, size_t iWritten) {
                              iSentBytes += uint64_t(iWritten);
                              sChunk.clear();
                              if (!error)
                                  write();
                          });
    };
    giveUpAfter(CLIENT_TIMEOUT_S);
    stream.next_layer().async_connect(Loopback(iPort), [&](const boost::system::error_code &error) {
        if (error) {
            finish();
            return;
        }
        stream.async_handshake(asio::ssl::stream_base::client,
                               [&](const boost::system::error_code &error) {
                                   if (error) {
                                       finish();
                                       return;
                                   }
                                   giveUpAfter(3 * CLIENT_TIMEOUT_S);
                                   read();
                                   write();
                               });
    });
    io.run();
    return sAnswer.rfind("HTTP/", 0) == 0 && sAnswer.size() > 12 ? std::atoi(sAnswer.c_str() + 9)
                                                                 : -1;
}

// A model whose first answer is an ordinary ad and every later one iPadBytes of white space
// before it: valid JSON that only a reader holding it all can take, streamed without holding it.
class THugeModel
{
public:
    explicit THugeModel(uint64_t iPadBytes)
        : server((TLS_DIR + "/localhost.pem").c_str(), (TLS_DIR + "/localhost.key").c_str())
        , iPadBytes(iPadBytes)
    {
        server.Post(
            "/v1/chat/completions",
            [this](const httplib::Request &, httplib::Response &response) { Answer(response); });
        iPort = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }

    ~THugeModel()
    {
        server.stop();
        thread.join();
    }

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(iPort) + "/v1"; }

    std::atomic<uint64_t> iSent{0};

private:
    void Answer(httplib::Response &response)
    {
        if (iRequests++ == 0) {
            response.set_content(AdAnswer(), "application/json");
            return;
        }
        response.set_chunked_content_provider(
            "application/json", [this](size_t iOffset, httplib::DataSink &sink) {
                static const std::string sSpaces(65536, ' ');
                if (iOffset < iPadBytes) {
                    const size_t iLength =
                        size_t(std::min<uint64_t>(sSpaces.size(), iPadBytes - iOffset));
                    iSent += iLength;
                    return sink.write(sSpaces.data(), iLength);
                }
                const std::string sAd = AdAnswer();
                iSent += sAd.size();
                if (!sink.write(sAd.data(), sAd.size()))
                    return false;
                sink.done();
                return true;
            });
    }

    httplib::SSLServer server;
    const uint64_t iPadBytes;
    int iPort = 0;
    std::atomic<int> iRequests{0};
    std::thread thread;
};

int PostSmall(int iPort, const std::string &sBody, int iTimeoutSeconds)
{
    httplib::SSLClient client("127.0.0.1", iPort);
    client.set_ca_cert_path(TLS_DIR + "/test-ca.pem");
    client.set_read_timeout(iTimeoutSeconds);
    const auto result =
        client.Post("/Zozadiviv.php", sBody, "multipart/form-data; boundary=" + BOUNDARY);
    return result ? result->status : -1;
}

// Clients from the holders' addresses that hold connections in one way each, reopened as the
// service closes them: a whole head and then nothing, the body at 16 KB a second, or a whole
// request whose answer is never read.
class THoldingClients
{
public:
    enum class TKind
    {
        Head,
        SlowBody,
        UnreadAnswer
    };

    THoldingClients(int iPort, asio::ssl::context &tls, int iCount, TKind kind,
                    const std::string &sBody)
        : iPort(iPort)
        , tls(tls)
        , kind(kind)
    {
        const std::string sHead = "POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: multipart/form-data; boundary=" +
                                  BOUNDARY + "\r\nContent-Length: ";
        if (kind == TKind::UnreadAnswer)
            sRequest = sHead + std::to_string(sBody.size()) + "\r\n\r\n" + sBody;
        else if (kind == TKind::Head)
            sRequest = sHead + "1000000\r\n\r\n";
        else // the form up to a photo's first bytes; the rest of the photo to come
            sRequest = sHead + "1000000\r\n\r\n" +
                       sBody.substr(0, sBody.find("\r\n\r\n", sBody.find("csv[]")) + 4) +
                       "\xFF\xD8\xFF\xE0";
        for (int i = 0; i < iCount; ++i) {
            clients.emplace_back(io, i);
            Open(clients.back());
        }
        thread = std::thread([this] { io.run(); });
    }

    ~THoldingClients()
    {
        io.stop();
        thread.join();
    }

    int Opened() const { return iOpened; }

private:
    struct TConnection
    {
        TConnection(asio::io_context &io, asio::ssl::context &tls)
            : stream(io, tls)
        {}
        TTlsStream stream;
        std::array<char, 4096> discard;
        std::string sFiller = std::string(16 * 1024, 'x');
    };
    struct THolder
    {
        THolder(asio::io_context &io, int iIndex)
            : iIndex(iIndex)
            , timer(io)
        {}
        const int iIndex;
        std::shared_ptr<TConnection> connection;
        asio::steady_timer timer;
    };

    void Open(THolder &holder)
    {
        const auto connection = std::make_shared<TConnection>(io, tls);
        holder.connection = connection;
        boost::system::error_code error;
        tcp::socket &socket = connection->stream.next_layer();
        socket.open(tcp::v4(), error);
        socket.bind({HolderAddress(holder.iIndex), 0}, error);
        socket.async_connect(Loopback(iPort), [this, &holder,
                                               connection](const boost::system::error_code &error) {
            if (error)
                return Reopen(holder, connection);
            connection->stream.async_handshake(
                asio::ssl::stream_base::client,
                [this, &holder, connection](const boost::system::error_code &error) {
                    if (error)
                        return Reopen(holder, connection);
                    ++iOpened;
                    asio::async_write(connection->stream, asio::buffer(sRequest),
                                      [this, &holder,
                                       connection](const boost::system::error_code &error, size_t) {
                                          if (error)
                                              return Reopen(holder, connection);
                                          Hold(holder, connection);
                                      });
                });
        });
    }

    void Hold(THolder &holder, const std::shared_ptr<TConnection> &connection)
    {
        if (kind == TKind::UnreadAnswer) {
            // Its answer is never taken: a new connection once the service has given up on it.
            holder.timer.expires_after(std::chrono::seconds(11));
            holder.timer.async_wait([this, &holder, connection](const boost::system::error_code &) {
                Reopen(holder, connection);
            });
            return;
        }
        if (kind == TKind::SlowBody)
            Trickle(holder, connection);
        Watch(holder, connection);
    }

    void Watch(THolder &holder, const std::shared_ptr<TConnection> &connection)
    {
        connection->stream.async_read_some(
            asio::buffer(connection->discard),
            [this, &holder, connection](const boost::system::error_code &error, size_t) {
                if (error)
                    return Reopen(holder, connection);
                Watch(holder, connection);
            });
    }

    void Trickle(THolder &holder, const std::shared_ptr<TConnection> &connection)
    {
        holder.timer.expires_after(std::chrono::seconds(1));
        holder.timer.async_wait(
            [this, &holder, connection](const boost::system::error_code &error) {
                if (error || connection != holder.connection)
                    return;
                asio::async_write(
                    connection->stream, asio::buffer(connection->sFiller),
                    [this, &holder, connection](const boost::system::error_code &error, size_t) {
                        if (!error)
                            Trickle(holder, connection);
                    });
            });
    }

    // Once per connection, a moment after it ended, as a client that tries again would.
    void Reopen(THolder &holder, const std::shared_ptr<TConnection> &connection)
    {
        if (connection != holder.connection)
            return;
        holder.connection.reset();
        boost::system::error_code ignored;
        connection->stream.next_layer().close(ignored);
        holder.timer.expires_after(std::chrono::milliseconds(300));
        holder.timer.async_wait([this, &holder](const boost::system::error_code &error) {
            if (!error)
                Open(holder);
        });
    }

    const int iPort;
    asio::ssl::context &tls;
    const TKind kind;
    std::string sRequest;
    asio::io_context io;
    std::deque<THolder> clients;
    std::atomic<int> iOpened{0};
    std::thread thread;
};

// A seller's estimates one after another while others hold connections: the slowest, in
// seconds, and how many failed.
std::pair<double, int> SellerBesideHolders(int iPort, asio::ssl::context &tls,
                                           THoldingClients::TKind kind, const std::string &sBody)
{
    THoldingClients holders(iPort, tls, 64, kind, sBody);
    const TClock::time_point start = TClock::now();
    while (holders.Opened() < 64 && SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double fSlowest = 0;
    int iFailed = 0;
    for (int i = 0; i < 10; ++i) {
        const TClock::time_point posted = TClock::now();
        const int iStatus = PostSmall(iPort, sBody, CLIENT_TIMEOUT_S);
        fSlowest = std::max(fSlowest, SecondsSince(posted));
        if (iStatus != 200 && iFailed++ < 3)
            std::fprintf(stderr, "a seller's estimate beside holding clients got %d\n", iStatus);
    }
    return {fSlowest, iFailed};
}

// The service's resident memory after 5,000 connections that say nothing have come and gone,
// from many addresses at once, so that as many as the service holds are held.
double RssAfterSilentFlood(const std::string &sModelUrl, const QString &sLogBase)
{
    TService flooded(sModelUrl, sLogBase);
    if (!flooded.iPort)
        return std::nan("");
    const QByteArray pid = flooded.Pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double fStart = ProcStatusMB("VmRSS", pid.constData());
    for (int iWave = 0; iWave < 3; ++iWave) {
        asio::io_context io;
        std::vector<std::unique_ptr<tcp::socket>> sockets;
        for (int i = 0; i < 5000; ++i) {
            auto socket = std::make_unique<tcp::socket>(io);
            boost::system::error_code error;
            socket->open(tcp::v4(), error);
            socket->bind(
                {asio::ip::address_v4((127u << 24) | (3u << 16) | unsigned(i / 16 + 1)), 0}, error);
            socket->connect(Loopback(flooded.iPort), error);
            if (!error)
                sockets.push_back(std::move(socket));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Closed by their clients; the service notices and lets them go.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return ProcStatusMB("VmRSS", pid.constData()) - fStart;
}

// 20 estimates under way, the model answering each after 6 s, the service stopped at 1 s: how
// long it took to end, how many clients got an answer, and its exit code.
struct TStopFigures
{
    double fSeconds = std::nan("");
    int iAnswered = 0;
    int iExitCode = -1;
};

TStopFigures StopUnderLoad(const std::string &sBody, const QString &sLogBase)
{
    TStopFigures figures;
#ifdef Q_OS_UNIX
    TFakeModel slowModel(TLS_DIR);
    TModelAnswer slow{200, AdAnswer()};
    slow.iDelayMs = 6000;
    slowModel.Script({slow});
    TService stopped(slowModel.BaseUrl(), sLogBase,
                     {"QUANDLE_MODEL_TIMEOUT=60", "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS=64",
                      "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS=32"});
    if (!stopped.iPort)
        return figures;
    std::atomic<int> iAnswered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([&] {
            if (PostSmall(stopped.iPort, sBody, 30) > 0)
                ++iAnswered;
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const TClock::time_point stopAt = TClock::now();
    figures.iExitCode = stopped.Stop();
    figures.fSeconds = SecondsSince(stopAt);
    for (std::thread &client : clients)
        client.join();
    figures.iAnswered = iAnswered;
#else
    Q_UNUSED(sBody);
    Q_UNUSED(sLogBase);
#endif
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef SIGPIPE
    // A peer gone in the middle of a write is a result here, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    RaiseOpenFileLimit(); // the flood's 5,000 connections at once
    const TClock::time_point benchStart = TClock::now();
    TBenchData data;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::mt19937 random(42);
    QStringList photos;
    for (int i = 0; i < 8; ++i) {
        photos << dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!WritePhoto(photos.last(), 5000000, random))
            return 1;
    }
    if (!WritePhoto(dir.filePath("small.jpg"), 2000, random))
        return 1;
    QFile small(dir.filePath("small.jpg"));
    if (!small.open(QIODevice::ReadOnly))
        return 1;
    const std::string sSmallBody = SmallBody(small.readAll().toStdString());

    TFakeModel model(TLS_DIR, false);
    model.Script({{200, AdAnswer()}});
    TService server(model.BaseUrl(), dir.filePath("server"));
    const int iPort = server.iPort;
    if (!iPort)
        return 1;
    qputenv("QUANDLE_ESTIMATOR_HOST", "127.0.0.1:" + QByteArray::number(iPort));
    qputenv("QUANDLE_ESTIMATOR_CA_FILE", QUANDLE_TEST_DATA "/tls/test-ca.pem");
    const QByteArray pid = server.Pid();

    // Warmed up by one small request, so that the figure is the upload's alone.
    const QString sWarmUp = RerodizOnWorker(dir.filePath("small.jpg"));
    if (!sWarmUp.startsWith("Title:[Lamp]")) {
        std::fprintf(stderr, "the first estimate failed: %s\n", qPrintable(sWarmUp));
        return 1;
    }
    double fRssBefore = ProcStatusMB("VmRSS", pid.constData());
    ResetPeakRss(pid.constData());
    QElapsedTimer clock;
    clock.start();
    const QString sReply = RerodizOnWorker(photos.join(','));
    const double fSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double fGrowth = ProcStatusMB("VmHWM", pid.constData()) - fRssBefore;
    // The model received all eight photos, as base64.
    if (!sReply.startsWith("Title:[Lamp]") || model.iBodyBytes < 8 * 5000000 / 3 * 4) {
        std::fprintf(stderr, "the upload failed: %s\n", qPrintable(sReply));
        return 1;
    }
    PrintBench("server_upload_40MB_time", fSeconds, "s", "-");
    PrintBench("server_upload_40MB_peak_growth", fGrowth, "MB", "20");

    const double fRate = SmallRequestsPerSecond(iPort, sSmallBody, 3.0);
    if (fRate < 0)
        return 1;
    PrintBench("server_small_requests_4_clients", fRate, "req/s", "200");

    // Small requests alone, then while 64 slow clients hold connections open.
    // Clients that check the service's certificate, as the program does.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(TLS_DIR + "/test-ca.pem");
    tls.set_verify_mode(asio::ssl::verify_peer);
    const TLatencies normal = SmallRequestLatencies(iPort, sSmallBody, 5.0);
    TLatencies withSlow;
    int iReconnects = 0;
    int iFewestOpen = 0;
    {
        const int iSlow = 64;
        TSlowClients slow(iPort, tls, iSlow);
        const TClock::time_point start = TClock::now();
        while (slow.Open() < iSlow && SecondsSince(start) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slow.TakeFewestOpen();
        withSlow = SmallRequestLatencies(iPort, sSmallBody, 12.0);
        iFewestOpen = slow.TakeFewestOpen();
        iReconnects = slow.Reconnects();
    }
    const double fP95 = Percentile95(normal.seconds);
    const double fP95Slow = Percentile95(withSlow.seconds);
    std::fprintf(stderr,
                 "small requests: %zu alone (%d failed), %zu with slow clients (%d failed); "
                 "fewest slow clients open at once: %d\n",
                 normal.seconds.size(), normal.iFailed, withSlow.seconds.size(), withSlow.iFailed,
                 iFewestOpen);
    PrintBench("server_p95_normal", fP95, "s", "-");
    PrintBench("server_p95_with_64_slow_clients", fP95Slow, "s", "2");
    PrintBench("server_p95_slow_ratio", fP95Slow / fP95, "x", "-");
    PrintBench("server_normal_failures_with_64_slow_clients", withSlow.iFailed, "requests", "0");
    PrintBench("server_slow_client_reconnects", iReconnects, "connections", "-");

    // 3,000,000 header lines after a valid request line.
    fRssBefore = ProcStatusMB("VmRSS", pid.constData());
    ResetPeakRss(pid.constData());
    uint64_t iHeaderBytes = 0;
    const TClock::time_point headersStart = TClock::now();
    const int iHeadersStatus = SendManyHeaders(iPort, tls, 3000000, iHeaderBytes);
    const double fHeadersGrowth = ProcStatusMB("VmHWM", pid.constData()) - fRssBefore;
    std::fprintf(stderr, "3,000,000 header lines: sent %.1f MB in %.1f s, status %d%s\n",
                 double(iHeaderBytes) / 1e6, SecondsSince(headersStart), iHeadersStatus,
                 iHeadersStatus < 0 ? " (closed without an answer)" : "");
    PrintBench("server_3M_headers_peak_growth", fHeadersGrowth, "MB", "32");

    // A second service, whose model answers 500 MB.
    THugeModel hugeModel(500ull * 1024 * 1024);
    TService hugeServer(hugeModel.BaseUrl(), dir.filePath("huge-server"),
                        {"QUANDLE_MODEL_TIMEOUT=30"});
    if (!hugeServer.iPort)
        return 1;
    const QByteArray hugePid = hugeServer.Pid();
    if (PostSmall(hugeServer.iPort, sSmallBody, CLIENT_TIMEOUT_S) != 200) {
        std::fprintf(stderr, "the second service's first estimate failed\n");
        return 1;
    }
    fRssBefore = ProcStatusMB("VmRSS", hugePid.constData());
    ResetPeakRss(hugePid.constData());
    const TClock::time_point hugeStart = TClock::now();
    const int iHugeStatus = PostSmall(hugeServer.iPort, sSmallBody, 40);
    const double fHugeGrowth = ProcStatusMB("VmHWM", hugePid.constData()) - fRssBefore;
    std::fprintf(stderr, "500 MB model answer: status %d after %.1f s; the model sent %.1f MB\n",
                 iHugeStatus, SecondsSince(hugeStart), double(hugeModel.iSent) / 1e6);
    PrintBench("server_500MB_model_answer_peak_growth", fHugeGrowth, "MB", "32");
    // A seller beside 64 clients of another address holding connections, each kind in turn.
    const std::pair<const char *, THoldingClients::TKind> holdings[] = {
        {"server_estimate_beside_64_heads_without_body_slowest", THoldingClients::TKind::Head},
        {"server_estimate_beside_64_bodies_at_16KBps_slowest", THoldingClients::TKind::SlowBody},
        {"server_estimate_beside_64_unread_answers_slowest", THoldingClients::TKind::UnreadAnswer}};
    int iHeldFailures = 0;
    for (const auto &[sName, kind] : holdings) {
        const auto [fSlowest, iFailed] = SellerBesideHolders(iPort, tls, kind, sSmallBody);
        PrintBench(sName, fSlowest, "s", "5");
        iHeldFailures += iFailed;
    }
    PrintBench("server_estimate_failures_beside_holding_clients", iHeldFailures, "requests", "0");

    PrintBench("server_rss_growth_after_3x5000_silent_connections",
               RssAfterSilentFlood(model.BaseUrl(), dir.filePath("flooded-server")), "MB", "32");

    const TStopFigures stop = StopUnderLoad(sSmallBody, dir.filePath("stopped-server"));
    PrintBench("server_stop_with_20_estimates_time", stop.fSeconds, "s", "7");
    PrintBench("server_stop_with_20_estimates_answered", stop.iAnswered, "requests", "20");
    PrintBench("server_stop_with_20_estimates_exit_code", stop.iExitCode, "code", "0");

    // A third service, idle but for one estimate, whose model answers as a hostile one would.
    TFakeModel hostileModel(TLS_DIR, false);
    hostileModel.Script({{200, AdAnswer()}});
    TService hostileServer(
        hostileModel.BaseUrl(), dir.filePath("hostile-server"),
        {"QUANDLE_MODEL_TIMEOUT=120", "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS=32"});
    if (!hostileServer.iPort ||
        PostSmall(hostileServer.iPort, sSmallBody, CLIENT_TIMEOUT_S) != 200) {
        std::fprintf(stderr, "the third service's first estimate failed\n");
        return 1;
    }
    const QByteArray hostilePid = hostileServer.Pid();
    std::fprintf(stderr, "the third service holds %.1f MB idle\n",
                 ProcStatusMB("VmRSS", hostilePid.constData()));

    // 1 GiB of chunk extension on the first chunk's line, then a good ad.
    const std::string sAd = AdAnswer();
    char sAdSize[32];
    std::snprintf(sAdSize, sizeof sAdSize, "%zx", sAd.size());
    TModelAnswer extension;
    extension.raw = TFakeModel::Repeated(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
            std::string(sAdSize) + ";x=",
        std::string(65536, 'a'), 16384, "\r\n" + sAd + "\r\n0\r\n\r\n");
    hostileModel.Script({extension});
    ResetPeakRss(hostilePid.constData());
    const TClock::time_point extensionStart = TClock::now();
    const int iExtensionStatus = PostSmall(hostileServer.iPort, sSmallBody, 120);
    std::fprintf(
        stderr, "1 GiB of chunk extension: status %d after %.1f s; the model sent %.1f MB\n",
        iExtensionStatus, SecondsSince(extensionStart), double(hostileModel.iRawBytesSent) / 1e6);
    PrintBench("server_model_chunk_extension_peak_rss",
               ProcStatusMB("VmHWM", hostilePid.constData()), "MB", "32");

    // Eight answers of 3.9 MB of {},{},… at once: cheap to send, dear to parse.
    const std::string sOpen = "{\"choices\":[";
    const std::string sEmpties = [] {
        std::string sText;
        for (int i = 0; i < 20000; ++i)
            sText += "{},";
        return sText;
    }();
    const uint64_t iEmptiesTimes = 65;
    TModelAnswer empties;
    empties.raw = TFakeModel::Repeated(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(sOpen.size() + iEmptiesTimes * sEmpties.size() + 4) + "\r\n\r\n" + sOpen,
        sEmpties, iEmptiesTimes, "{}]}");
    hostileModel.Script({empties});
    hostileModel.Hold();
    ResetPeakRss(hostilePid.constData());
    std::vector<int> emptiesStatuses(8, -1);
    std::vector<std::thread> sellers;
    for (int &iStatus : emptiesStatuses)
        sellers.emplace_back([&iStatus, &hostileServer, &sSmallBody] {
            iStatus = PostSmall(hostileServer.iPort, sSmallBody, 120);
        });
    // Answered together once all eight have asked.
    const TClock::time_point emptiesStart = TClock::now();
    while (hostileModel.Requests().size() < emptiesStatuses.size() &&
           SecondsSince(emptiesStart) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hostileModel.Release();
    for (std::thread &seller : sellers)
        seller.join();
    const double fEmptiesPeak = ProcStatusMB("VmHWM", hostilePid.constData());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::fprintf(stderr, "eight answers of 3.9 MB of {}: %d of 502 after %.1f s\n",
                 int(std::count(emptiesStatuses.begin(), emptiesStatuses.end(), 502)),
                 SecondsSince(emptiesStart));
    PrintBench("server_model_8_empty_objects_peak_rss", fEmptiesPeak, "MB", "100");
    PrintBench("server_model_8_empty_objects_rss_after",
               ProcStatusMB("VmRSS", hostilePid.constData()), "MB", "32");
    std::fprintf(stderr, "the benchmark took %.1f s\n", SecondsSince(benchStart));
    return 0;
}
