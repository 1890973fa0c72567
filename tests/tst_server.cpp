// quandle-estimate-server as a real child process, between the program's own request code and a
// scripted model API on this machine; and its answer repair as a table.
#include "DravoLib/multipartstream.h"
#include "answer.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fakes/fakemodel.h"
#include "fixtures.h"
#include "multipart.h"
#include "settings.h"
#include "testmain.h"

#include <boost/asio.hpp>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <QStringDecoder>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#endif

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

using nlohmann::json;

const char *const MODEL_KEY = "sk-test-9f8e7d6c5b4a";
// Clients that hold connections come from addresses of their own, so that the service's
// per-address cap does not count the seller among them.
const char *const HOLDER_ADDRESS = "127.0.0.2";
const int ADDRESS_SHARE = 16; // connections an address may hold, by default
const QString TLS_DIR = QStringLiteral(QUANDLE_TEST_DATA "/tls");

std::string Std(const QString &sText)
{
    return sText.toStdString();
}

// The program's estimate request to the service at iPort, on a worker as the window runs it,
// while this thread serves events.
TRerodizResult ExchangeOnWorker(int iPort, const QString &sPhotos,
                                const TRerodizOptions &options = {})
{
    qputenv("QUANDLE_ESTIMATOR_HOST", "127.0.0.1:" + QByteArray::number(iPort));
    qputenv("QUANDLE_ESTIMATOR_CA_FILE", (TLS_DIR + "/test-ca.pem").toUtf8());
    TRerodizResult result;
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = RerodizExchange("Describe it", sPhotos, options); }));
    worker->start();
    while (!worker->wait(10))
        QCoreApplication::processEvents();
    qunsetenv("QUANDLE_ESTIMATOR_HOST");
    qunsetenv("QUANDLE_ESTIMATOR_CA_FILE");
    return result;
}

// The port named by the service's first line, "… listening on https://127.0.0.1:PORT/…"; 0 when
// there is none.
int ListeningPort(const QByteArray &output)
{
    const auto match =
        QRegularExpression("listening on https?://127\\.0\\.0\\.1:(\\d+)/Zozadiviv\\.php ")
            .match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The service started with the test model's settings plus the given NAME=value overrides;
// prepare, when given, sets the process up further just before it starts.
class TServerProcess
{
public:
    TServerProcess(const TFakeModel &model, const QStringList &overrides,
                   const QString &sProgram = QStringLiteral(QUANDLE_ESTIMATE_SERVER),
                   const QStringList &arguments = {},
                   const std::function<void(QProcess &)> &prepare = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_SERVER_LISTEN", "127.0.0.1:0");
        env.insert("QUANDLE_SERVER_CERT", TLS_DIR + "/localhost.pem");
        env.insert("QUANDLE_SERVER_KEY", TLS_DIR + "/localhost.key");
        env.insert("QUANDLE_MODEL_URL", QString::fromStdString(model.BaseUrl()));
        env.insert("QUANDLE_MODEL", "vision-test");
        env.insert("QUANDLE_MODEL_KEY", MODEL_KEY);
        env.insert("QUANDLE_MODEL_CA_FILE", TLS_DIR + "/test-ca.pem");
        for (const QString &sSetting : overrides) {
            const QString sName = sSetting.section('=', 0, 0);
            const QString sValue = sSetting.section('=', 1);
            if (sValue.isEmpty())
                env.remove(sName);
            else
                env.insert(sName, sValue);
        }
        process.setProcessEnvironment(env);
#ifdef Q_OS_LINUX
        // Ended with the test, whatever ends it.
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        if (prepare)
            prepare(process);
        process.start(sProgram, arguments);
    }

    ~TServerProcess()
    {
        process.kill();
        process.waitForFinished();
    }

    // Waits for the first line, which names the port; 0 when the service did not start.
    int Port()
    {
        if (iPort)
            return iPort;
        const bool bLine = QTest::qWaitFor(
            [&] {
                output += process.readAllStandardOutput();
                return output.contains('\n') || process.state() == QProcess::NotRunning;
            },
            60000);
        if (!bLine)
            return 0;
        iPort = ListeningPort(output);
        return iPort;
    }

    QByteArray Output()
    {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        return output;
    }

    QProcess process;

private:
    QByteArray output;
    int iPort = 0;
};

// A body as the program builds it.
QByteArray FormBody(const QString &sPrompt, const QStringList &photos, QByteArray &contentType)
{
    TMultipartFormDataStream body("--------121526214500123");
    body.AddFormField("content", QuotedPrintable(sPrompt.toUtf8()), "text/plain",
                      "quoted-printable");
    for (const QString &sPNE : photos)
        body.AddFile("csv[]", sPNE, ContentTypeForFile(sPNE));
    contentType = body.ContentType();
    return body.open(QIODevice::ReadOnly) ? body.readAll() : QByteArray();
}

struct TReply
{
    int iStatus = -1; // -1: no answer
    QString sBody;
    // No answer, as no request went: the connection or its TLS handshake was refused.
    bool bNotTaken = false;
};

TReply Post(int iPort, const QByteArray &body, const QByteArray &contentType)
{
    httplib::SSLClient client("127.0.0.1", iPort);
    client.set_ca_cert_path(Std(TLS_DIR + "/test-ca.pem"));
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(std::chrono::seconds(30));
    const auto result = client.Post("/Zozadiviv.php", body.constData(), size_t(body.size()),
                                    contentType.toStdString());
    if (!result) {
        TReply none;
        none.bNotTaken = result.error() == httplib::Error::Connection ||
                         result.error() == httplib::Error::SSLConnection;
        return none;
    }
    return {result->status, QString::fromStdString(result->body)};
}

#ifdef Q_OS_LINUX
// The photo spool files a process ("self" or its id) holds open, as their /proc/…/fd links.
QStringList OpenSpoolFiles(const QString &sProcess)
{
    const QString sFds = "/proc/" + sProcess + "/fd/";
    QStringList spools;
    for (const QString &sFd : QDir(sFds).entryList(QDir::AllEntries | QDir::System))
        if (QFile::symLinkTarget(sFds + sFd).contains("quandle-photo-"))
            spools << sFds + sFd;
    return spools;
}
#endif

// The settings that put a process's temporary files, its photo spool files among them, in
// sFolder: TMPDIR for Linux, TMP and TEMP for Windows.
QStringList TempFolderSettings(const QString &sFolder)
{
    const QString sNative = QDir::toNativeSeparators(sFolder);
    return {"TMPDIR=" + sNative, "TMP=" + sNative, "TEMP=" + sNative};
}

// The photo spool files named in a folder. On Linux a spool file is unlinked as it is made; on
// Windows it keeps its name until it is closed, and nobody else can open it meanwhile.
QStringList NamedSpoolFiles(const QString &sFolder)
{
    return QDir(sFolder).entryList({"quandle-photo-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// Whether the process, whose temporary folder is sFolder, has a photo spool file open.
bool HoldsSpoolFile(const QProcess &process, const QString &sFolder)
{
#ifdef Q_OS_LINUX
    Q_UNUSED(sFolder);
    return !OpenSpoolFiles(QString::number(process.processId())).isEmpty();
#else
    Q_UNUSED(process);
    return !NamedSpoolFiles(sFolder).isEmpty();
#endif
}

// A process's resident memory in KB; -1 where the system does not say.
qint64 ResidentKb(qint64 iPid)
{
#ifdef Q_OS_LINUX
    QFile status("/proc/" + QString::number(iPid) + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
#else
    Q_UNUSED(iPid);
    return -1;
#endif
}

// This process's temporary folder is another until the object goes.
class TTempFolderOverride
{
public:
    explicit TTempFolderOverride(const QString &sFolder)
    {
        for (const QString &sSetting : TempFolderSettings(sFolder)) {
            const QByteArray name = sSetting.section('=', 0, 0).toUtf8();
            saved.push_back(
                {name, qgetenv(name.constData()), qEnvironmentVariableIsSet(name.constData())});
            qputenv(name.constData(), sSetting.section('=', 1).toUtf8());
        }
    }

    ~TTempFolderOverride()
    {
        for (const TSaved &variable : saved) {
            if (variable.bSet)
                qputenv(variable.name.constData(), variable.value);
            else
                qunsetenv(variable.name.constData());
        }
    }

    TTempFolderOverride(const TTempFolderOverride &) = delete;
    TTempFolderOverride &operator=(const TTempFolderOverride &) = delete;

private:
    struct TSaved
    {
        QByteArray name;
        QByteArray value;
        bool bSet;
    };
    std::vector<TSaved> saved;
};

#ifdef Q_OS_WIN
// A certificate with the X509v3 extensions given as openssl's configuration values, signed with
// the issuer's key, or its own when it has no issuer.
std::unique_ptr<X509, decltype(&X509_free)>
Certificate(EVP_PKEY *key, const char *sCommonName, int iDays, X509 *issuer, EVP_PKEY *issuerKey,
            const std::vector<std::pair<int, const char *>> &extensions)
{
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509 *cert = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return {nullptr, X509_free};
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool bSerial = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    X509_NAME *name = X509_get_subject_name(cert);
    if (!bSerial || X509_set_version(cert, 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert), iDays, 0, nullptr) ||
        X509_set_pubkey(cert, key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(sCommonName), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) != 1)
        return {nullptr, X509_free};
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto &[iNid, sValue] : extensions) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, iNid, sValue);
        const bool bAdded = extension && X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        if (!bAdded)
            return {nullptr, X509_free};
    }
    if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return {nullptr, X509_free};
    return certificate;
}

template<class TWrite>
QByteArray Pem(TWrite write)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1)
        return {};
    char *data = nullptr;
    const long iLength = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(iLength));
}

// What scripts/estimate-server.sh makes in its folder on a first run, for a system that runs no
// shell script: ca.pem, a certificate authority of the user's own, and server.pem with
// server.key, a certificate it signed for this machine.
bool MakeLocalCertificates(const QString &sDir)
{
    using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    const TKey caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const TKey serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!caKey || !serverKey)
        return false;
    const auto ca =
        Certificate(caKey.get(), "Quandle estimate server local CA", 3650, nullptr, nullptr,
                    {{NID_basic_constraints, "critical,CA:TRUE"},
                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                     {NID_subject_key_identifier, "hash"}});
    if (!ca)
        return false;
    const auto server = Certificate(serverKey.get(), "localhost", 825, ca.get(), caKey.get(),
                                    {{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                     {NID_basic_constraints, "CA:FALSE"},
                                     {NID_key_usage, "critical,digitalSignature"},
                                     {NID_ext_key_usage, "serverAuth"}});
    if (!server)
        return false;
    const QByteArray caPem = Pem([&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); });
    const QByteArray serverPem =
        Pem([&](BIO *bio) { return PEM_write_bio_X509(bio, server.get()); });
    const QByteArray keyPem = Pem([&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
    });
    return !caPem.isEmpty() && !serverPem.isEmpty() && !keyPem.isEmpty() && QDir().mkpath(sDir) &&
           WriteBytes(sDir + "/ca.pem", caPem) && WriteBytes(sDir + "/server.pem", serverPem) &&
           WriteBytes(sDir + "/server.key", keyPem);
}
#endif

// TLS that trusts the test authority.
QSslConfiguration TestTls()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!ssl.addCaCertificates(TLS_DIR + "/test-ca.pem"))
        qFatal("The test authority cannot be read");
    return ssl;
}

// A connection that speaks raw bytes over TLS: the head, then `repeated` again and again (up to
// iTimes) for as long as the service takes them without answering. Returns what came back by the
// time the service closed.
QByteArray RawExchange(int iPort, const QByteArray &head, const QByteArray &repeated = {},
                       int iTimes = 0)
{
    QSslSocket socket;
    socket.setSslConfiguration(TestTls());
    socket.connectToHostEncrypted("127.0.0.1", quint16(iPort));
    if (!socket.waitForEncrypted(10000))
        return {};
    socket.write(head);
    QByteArray answer;
    for (int i = 0;
         i < iTimes && answer.isEmpty() && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(repeated);
        // Sent as it is taken, so that a refusal is heard before all of it has gone.
        while (socket.encryptedBytesToWrite() + socket.bytesToWrite() > (1 << 20) &&
               socket.waitForBytesWritten(10000)) {
        }
        answer += socket.readAll();
    }
    socket.flush();
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// Clients that hold connections, each in the same way, each reopened a moment after the
// service closes it, until the object goes: iCount from each of the addresses.
class THolders
{
public:
    enum TKind
    {
        Head,        // a whole head announcing a large body, then nothing
        SlowBody,    // that body, 16 KB a second
        UnreadAnswer // a whole request, and its answer never read
    };

    THolders(int iPort, const std::vector<std::pair<QString, int>> &addresses, TKind kind,
             const QByteArray &contentType, const QByteArray &body)
        : iPort(iPort)
        , kind(kind)
    {
        const QByteArray head =
            "POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
            "\r\nContent-Length: ";
        if (kind == UnreadAnswer) {
            request = head + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else {
            request = head + "1000000\r\n\r\n";
            // The form up to a photo's first bytes, the rest of the photo to come.
            if (kind == SlowBody)
                request += body.left(body.indexOf("\r\n\r\n", body.indexOf("csv[]")) + 4) +
                           "\xFF\xD8\xFF\xE0";
        }
        for (const auto &[sAddress, iCount] : addresses)
            for (int i = 0; i < iCount; ++i)
                sources.push_back(sAddress);
        sockets.resize(sources.size());
        pending.resize(sources.size(), false);
        for (size_t i = 0; i < sockets.size(); ++i)
            Open(i);
        if (kind == SlowBody) {
            trickle.callOnTimeout([this] {
                for (const auto &socket : sockets)
                    if (socket && socket->isEncrypted())
                        socket->write(QByteArray(16 * 1024, 'x'));
            });
            trickle.start(1000);
        }
    }

    ~THolders()
    {
        for (const auto &socket : sockets) {
            socket->disconnect();
            socket->abort();
        }
    }

    THolders(const THolders &) = delete;
    THolders &operator=(const THolders &) = delete;

    int iOpened = 0;    // connections made, reopened ones too
    QByteArray answers; // what the service answered them

private:
    void Open(size_t i)
    {
        if (sockets[i]) {
            sockets[i]->disconnect();
            sockets[i].release()->deleteLater();
        }
        sockets[i] = std::make_unique<QSslSocket>();
        QSslSocket *socket = sockets[i].get();
        socket->bind(QHostAddress(sources[i]));
        socket->setSslConfiguration(TestTls());
        if (kind == UnreadAnswer) {
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            socket->setReadBufferSize(1024);
        } else {
            QObject::connect(socket, &QSslSocket::readyRead,
                             [this, socket] { answers += socket->readAll(); });
        }
        QObject::connect(socket, &QSslSocket::encrypted, [this, socket] {
            ++iOpened;
            socket->write(request);
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, [this, i] { Reopen(i); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, [this, i] { Reopen(i); });
        socket->connectToHostEncrypted("127.0.0.1", quint16(iPort));
    }

    void Reopen(size_t i)
    {
        if (pending[i])
            return;
        pending[i] = true;
        QTimer::singleShot(300, &context, [this, i] {
            pending[i] = false;
            Open(i);
        });
    }

    const int iPort;
    const TKind kind;
    QByteArray request;
    std::vector<QString> sources;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    std::vector<bool> pending;
    QTimer trickle;
    QObject context; // its timers go with it
};

// A pipe given to the service as its standard output in place of QProcess's channel, read only
// when the test says: a log reader that stalls, as a paused terminal or a stuck log shipper.
class TStalledOutput
{
public:
    TStalledOutput()
    {
#ifdef Q_OS_WIN
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        if (CreatePipe(&readEnd, &writeEnd, &inherited, 0))
            SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
#else
        int ends[2];
        if (::pipe(ends) == 0) {
            // Only the service gets the write end, as its descriptor 1.
            ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
            readEnd = ends[0];
            writeEnd = ends[1];
        }
#endif
    }

    ~TStalledOutput()
    {
        CloseWriteEnd();
#ifdef Q_OS_WIN
        if (readEnd)
            CloseHandle(readEnd);
#else
        if (readEnd >= 0)
            ::close(readEnd);
#endif
    }

    TStalledOutput(const TStalledOutput &) = delete;
    TStalledOutput &operator=(const TStalledOutput &) = delete;

    // Before the process starts.
    void GiveTo(QProcess &process) const
    {
#ifdef Q_OS_WIN
        const HANDLE output = writeEnd;
        process.setCreateProcessArgumentsModifier(
            [output](QProcess::CreateProcessArguments *create) {
                create->startupInfo->hStdOutput = output;
                create->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
                create->inheritHandles = true;
            });
#else
        const int iOutput = writeEnd;
        process.setChildProcessModifier([iOutput] {
#ifdef Q_OS_LINUX
            prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
            ::dup2(iOutput, STDOUT_FILENO);
        });
#endif
    }

    // Once the process has started: the service holds the only write end.
    void CloseWriteEnd()
    {
#ifdef Q_OS_WIN
        if (writeEnd)
            CloseHandle(writeEnd);
        writeEnd = nullptr;
#else
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
#endif
    }

    // Up to and with the first line end, and not a byte more.
    QByteArray ReadLine(int iMs)
    {
        QByteArray line;
        QDeadlineTimer deadline(iMs);
        while (!line.endsWith('\n') && !deadline.hasExpired()) {
            const QByteArray byte = Read(1, int(deadline.remainingTime()));
            if (byte.isEmpty())
                break;
            line += byte;
        }
        return line;
    }

    // All that comes until bDone says it is enough, or iMs have passed.
    QByteArray ReadUntil(const std::function<bool(const QByteArray &)> &bDone, int iMs)
    {
        QByteArray text;
        QDeadlineTimer deadline(iMs);
        while (!bDone(text) && !deadline.hasExpired())
            text += Read(1 << 16, 100);
        return text;
    }

private:
    // What there is to read within iMs, up to iMax bytes; empty when nothing came.
    QByteArray Read(qint64 iMax, int iMs)
    {
        QByteArray bytes(int(iMax), '\0');
#ifdef Q_OS_WIN
        QDeadlineTimer deadline(iMs);
        DWORD iThere = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &iThere, nullptr) && iThere == 0 &&
               !deadline.hasExpired())
            QThread::msleep(10);
        DWORD iRead = 0;
        if (iThere == 0 || !ReadFile(readEnd, bytes.data(), DWORD(std::min<qint64>(iThere, iMax)),
                                     &iRead, nullptr))
            return {};
        bytes.resize(int(iRead));
#else
        pollfd input{readEnd, POLLIN, 0};
        const ssize_t iRead =
            ::poll(&input, 1, iMs) == 1 ? ::read(readEnd, bytes.data(), size_t(iMax)) : 0;
        bytes.resize(iRead > 0 ? int(iRead) : 0);
#endif
        return bytes;
    }

#ifdef Q_OS_WIN
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
#else
    int readEnd = -1;
    int writeEnd = -1;
#endif
};

// The service with a log reader that stalls as soon as it has the first line, the port's.
struct TStalledLogServer
{
    explicit TStalledLogServer(const TFakeModel &model)
        : process(model, {}, QStringLiteral(QUANDLE_ESTIMATE_SERVER), {},
                  [this](QProcess &child) { output.GiveTo(child); })
    {
        output.CloseWriteEnd();
        iPort = ListeningPort(output.ReadLine(60000));
    }

    TStalledOutput output; // made before the process, and gone after it
    TServerProcess process;
    int iPort = 0;
};

// Requests for a path of 15,000 bytes, each answered 404 with a log line as long: how many were
// answered before the first that was not.
int NotFoundAnswers(int iPort, int iRequests)
{
    const QByteArray head =
        "GET /" + QByteArray(15000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < iRequests; ++i)
        if (!RawExchange(iPort, head).startsWith("HTTP/1.1 404 "))
            return i;
    return iRequests;
}

// Lines written for requests, and lines the log says it dropped.
int LoggedRequests(const QByteArray &output)
{
    return int(output.count(" photos="));
}

int DroppedLogLines(const QByteArray &output)
{
    int iDropped = 0;
    auto matches =
        QRegularExpression("(?:^|\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (\\d+) log "
                           "lines? (?:was|were) dropped: the log's reader did not "
                           "keep up\r?\n")
            .globalMatch(QString::fromUtf8(output));
    while (matches.hasNext())
        iDropped += matches.next().captured(1).toInt();
    return iDropped;
}

// Stopped with the signal, or with 0 as a parent stops it: its standard input closed.
void StopService(QProcess &process, int iSignal)
{
#ifdef Q_OS_WIN
    Q_UNUSED(iSignal);
    process.closeWriteChannel();
#else
    if (iSignal)
        ::kill(pid_t(process.processId()), iSignal);
    else
        process.closeWriteChannel();
#endif
}

// An estimate's request line and headers but for the empty line that ends them.
QByteArray RequestHead(const QByteArray &contentType, qsizetype iBodyBytes)
{
    return "POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(iBodyBytes) + "\r\n";
}

std::string AdJson(const json &ad)
{
    return TFakeModel::Completion(ad.dump());
}

const json LAMP = {{"title", "Brass desk lamp"},
                   {"description", "Working, one small dent.\nCollection only."},
                   {"price", 35},
                   {"condition", "Used - Good"},
                   {"brand", "Anglepoise"},
                   {"tags", {"lamp", "desk", "brass"}},
                   {"category", "Household"}};
const QString LAMP_MARKED = QString::fromUtf8(
    "Title:[Brass desk lamp] Desc:[Working, one small dent.\nCollection only.] Price:[35] "
    "Condition:[Used - Good] Brand:[Anglepoise] Product Tags:[lamp, desk, brass] "
    "Category:[Household]");

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    std::unique_ptr<TFakeModel> model;
    std::unique_ptr<TServerProcess> server;

    QString Fixture(const QString &sName) const { return files.filePath(sName); }

private slots:
    void initTestCase()
    {
        FailOnMessageBoxes();
        QVERIFY(PhotoLikeImage(64, 48).save(Fixture("front.jpg")));
        QVERIFY(PhotoLikeImage(48, 64, Qt::darkBlue).save(Fixture("back.png")));
        QVERIFY(WriteBytes(Fixture("notes.txt"), "not a picture"));
        QByteArray big(300 * 1024, '\0');
        big.replace(0, 3, "\xFF\xD8\xFF");
        QVERIFY(WriteBytes(Fixture("big.jpg"), big));
        QVERIFY(WriteBytes(Fixture("cap.jpg"), big.left(200000)));
        QVERIFY(WriteBytes(Fixture("overcap.jpg"), big.left(200001)));
        QVERIFY(QDir().mkpath(Fixture("spool")));
        model = std::make_unique<TFakeModel>(Std(TLS_DIR));
        // Short waits, so that the time-out case is quick; a small photo cap to reach it.
        server = std::make_unique<TServerProcess>(
            *model, QStringList{"QUANDLE_MODEL_TIMEOUT=1", "QUANDLE_SERVER_MAX_PHOTO_BYTES=200000",
                                "QUANDLE_SERVER_MAX_BODY_BYTES=1048576"} +
                        TempFolderSettings(Fixture("spool")));
        QVERIFY2(server->Port() > 0, server->process.readAllStandardError());
    }

    void cleanupTestCase()
    {
        server.reset();
        model.reset();
    }

    void answerRepair_data()
    {
        QTest::addColumn<QString>("modelText");
        QTest::addColumn<QString>("marked");
        QTest::newRow("plain JSON") << QString::fromStdString(LAMP.dump()) << LAMP_MARKED;
        QTest::newRow("code fence")
            << "```json\n" + QString::fromStdString(LAMP.dump(2)) + "\n```" << LAMP_MARKED;
        QTest::newRow("prose around")
            << "Sure! Here is the ad:\n" + QString::fromStdString(LAMP.dump()) +
                   "\nLet me know if you need changes."
            << LAMP_MARKED;
        QTest::newRow("wrapped, other names, string tags")
            << "{\"ad\":{\"Title\":\"Kettle\",\"Description\":\"Fine\",\"Price\":\"£12.50\","
               "\"Condition\":\"like new\",\"Brand\":\"\",\"Product Tags\":\"kettle, steel\","
               "\"Category\":\"kitchen appliances\"}}"
            << "Title:[Kettle] Desc:[Fine] Price:[13] Condition:[Used - Like New] Brand:[] "
               "Product Tags:[kettle, steel] Category:[Appliances]";
        QTest::newRow("marked text, letter case off")
            << "title:[Bike] Desc:[Road bike] PRICE:[$120] Condition:[used - fair] Brand:[Trek] "
               "Product Tags:[bike] Category:[bicycle]"
            << "Title:[Bike] Desc:[Road bike] Price:[120] Condition:[Used - Fair] Brand:[Trek] "
               "Product Tags:[bike] Category:[Bicycles]";
        QTest::newRow("unknown category, wrong-case condition")
            << "{\"title\":\"Orb\",\"description\":\"\",\"price\":5,\"condition\":\"NEW\","
               "\"brand\":\"\",\"tags\":[],\"category\":\"Spaceships\"}"
            << "Title:[Orb] Desc:[] Price:[5] Condition:[New] Brand:[] Product Tags:[] "
               "Category:[Miscellaneous]";
        QTest::newRow("brackets in values")
            << "{\"title\":\"Lego [set 42] Title:[x]\",\"description\":\"Box ] torn\","
               "\"price\":10,\"condition\":\"Used - Good\",\"brand\":\"LEGO\",\"tags\":[\"a]\"],"
               "\"category\":\"Toys & Games\"}"
            << "Title:[Lego (set 42) Title:(x)] Desc:[Box ) torn] Price:[10] "
               "Condition:[Used - Good] Brand:[LEGO] Product Tags:[a)] Category:[Toys & Games]";
        QTest::newRow("line breaks in one-line fields")
            << "{\"title\":\"Two\\nlines\",\"price\":\"1,299.99\",\"category\":\"Mobile phones\"}"
            << "Title:[Two lines] Desc:[] Price:[1300] Condition:[] Brand:[] Product Tags:[] "
               "Category:[Mobile phones]";
        QTest::newRow("no ad") << "I cannot help with that." << QString();
        QTest::newRow("broken JSON, no keys") << "{\"title\": \"unterminated" << QString();
    }

    void answerRepair()
    {
        QFETCH(QString, modelText);
        QFETCH(QString, marked);
        const std::optional<TAd> ad = AdFromModelText(Std(modelText));
        QCOMPARE(ad ? QString::fromStdString(RenderMarkedText(*ad)) : QString(), marked);
    }

    // Whole words, negations first: "unused" is new, not used.
    void conditionWords_data()
    {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("condition");
        QTest::newRow("unused") << "unused"
                                << "New";
        QTest::newRow("never used") << "Never used, still boxed"
                                    << "New";
        QTest::newRow("brand new, unused") << "brand new, unused"
                                           << "New";
        QTest::newRow("as new") << "as new"
                                << "Used - Like New";
        QTest::newRow("like-new") << "like-new"
                                  << "Used - Like New";
        QTest::newRow("used") << "used"
                              << "Used - Good";
        QTest::newRow("pre-owned") << "pre-owned"
                                   << "Used - Good";
        QTest::newRow("worn") << "a little worn"
                              << "Used - Fair";
        QTest::newRow("renewed is no new") << "renewed"
                                           << "";
        QTest::newRow("exact") << "used - fair"
                               << "Used - Fair";
    }

    void conditionWords()
    {
        QFETCH(QString, said);
        QFETCH(QString, condition);
        QCOMPARE(QString::fromStdString(NormaliseCondition(Std(said))), condition);
    }

    // Loopback is an address in 127/8 or ::1, or the name localhost: never a name that starts so.
    void loopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.8.9.10") << "127.8.9.10" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("::1 written out") << "0:0:0:0:0:0:0:1" << true;
        QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
        QTest::newRow("a name starting 127.") << "127.evil.example" << false;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("localhost.evil") << "localhost.evil.example" << false;
        QTest::newRow("::2") << "::2" << false;
        QTest::newRow("empty") << "" << false;
    }

    void loopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(IsLoopbackHost(Std(host)), loopback);
    }

    // A path with a line break, a terminal escape, a character that some readers take for a line
    // end, or bytes that are no UTF-8 stays one field of one line of valid UTF-8.
    void loggedValuesAreEscaped_data()
    {
        QTest::addColumn<QByteArray>("path"); // as sent, %-escaped
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("line break, terminal escape")
            << QByteArray(
                   "/x%0A2026-12-16T00:00:00Z%201.2.3.4%20POST%20/Zozadiviv.php%20200%1B[31m")
            << QByteArray(
                   "/x\\x0a2026-12-16T00:00:00Z 1.2.3.4 POST /Zozadiviv.php 200\\x1b[31m 404 ");
        QTest::newRow("NEL") << QByteArray("/nel%C2%852026-12-16T00:00:00Z%201.2.3.4")
                             << QByteArray("/nel\\xc2\\x852026-12-16T00:00:00Z 1.2.3.4 404 ");
        QTest::newRow("line separator")
            << QByteArray("/ls%E2%80%A8x") << QByteArray("/ls\\xe2\\x80\\xa8x 404 ");
        QTest::newRow("paragraph separator")
            << QByteArray("/ps%E2%80%A9x") << QByteArray("/ps\\xe2\\x80\\xa9x 404 ");
        QTest::newRow("C1 control sequence introducer")
            << QByteArray("/csi%C2%9B31m") << QByteArray("/csi\\xc2\\x9b31m 404 ");
        QTest::newRow("raw byte 0x9B")
            << QByteArray("/raw%9B31m") << QByteArray("/raw\\x9b31m 404 ");
        QTest::newRow("overlong slash")
            << QByteArray("/overlong%C0%AFx") << QByteArray("/overlong\\xc0\\xafx 404 ");
        QTest::newRow("surrogate")
            << QByteArray("/surrogate%ED%A0%80x") << QByteArray("/surrogate\\xed\\xa0\\x80x 404 ");
        QTest::newRow("cut short at the end")
            << QByteArray("/cut%E2%82") << QByteArray("/cut\\xe2\\x82 404 ");
        QTest::newRow("past U+10FFFF")
            << QByteArray("/past%F4%90%80%80x") << QByteArray("/past\\xf4\\x90\\x80\\x80x 404 ");
        QTest::newRow("valid UTF-8 as it is")
            << QByteArray("/caf%C3%A9-%E2%82%AC-%F0%9F%9A%B2")
            << QByteArray("/caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x9a\xb2 404 ");
    }

    void loggedValuesAreEscaped()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, logged);
        httplib::SSLClient client("127.0.0.1", server->Port());
        client.set_ca_cert_path(Std(TLS_DIR + "/test-ca.pem"));
        client.enable_server_certificate_verification(true);
        client.set_url_encode(false);
        const auto result = client.Get(path.toStdString());
        QVERIFY(result);
        QVERIFY2(QTest::qWaitFor([&] { return server->Output().contains(logged); }, 5000),
                 server->Output().right(500));
        const QByteArray output = server->Output();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString sOutput = utf8(output);
        QVERIFY(!utf8.hasError());
        for (const QChar c : sOutput)
            QVERIFY2(c == '\n' || c == '\r' ||
                         (c >= ' ' && !(c >= QChar(0x7F) && c <= QChar(0x9F)) &&
                          c != QChar(0x2028) && c != QChar(0x2029)),
                     qPrintable(QString::number(c.unicode(), 16)));
        for (const QByteArray &line : output.split('\n'))
            QVERIFY2(!line.startsWith("2026-12-16T00:00:00Z 1.2.3.4"), line);
    }

    // A log reader that stops reading holds nothing up: lines it could not take are dropped and
    // counted, and the count is written once it reads again.
    void stalledLogReaderHoldsNothingUp()
    {
        TStalledLogServer stalled(*model);
        QVERIFY2(stalled.iPort > 0, stalled.process.process.readAllStandardError());
        // Far more than the pipe and the log's queue hold.
        const int iRequests = 160;
        QCOMPARE(NotFoundAnswers(stalled.iPort, iRequests), iRequests);
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const auto started = std::chrono::steady_clock::now();
        const TReply reply = Post(stalled.iPort, body, contentType);
        // A bound, not a measure: the estimate waits for nothing the log does.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
        QCOMPARE(reply.iStatus, 200);
        QCOMPARE(reply.sBody, LAMP_MARKED);

        // Every request is either logged or counted as dropped.
        const QByteArray log = stalled.output.ReadUntil(
            [&](const QByteArray &text) {
                return LoggedRequests(text) + DroppedLogLines(text) >= iRequests + 1;
            },
            20000);
        QVERIFY2(DroppedLogLines(log) > 0, log.right(1000));
        QCOMPARE(LoggedRequests(log) + DroppedLogLines(log), iRequests + 1);
    }

    // Stopped while its log reader reads nothing, the service still ends.
    void stopsWithAStalledLogReader()
    {
#ifdef Q_OS_WIN
        QSKIP("Wine delivers no console Ctrl+C or Ctrl+Break to a program started without a "
              "console window, as the tests' programs are");
#else
        TStalledLogServer stalled(*model);
        QVERIFY2(stalled.iPort > 0, stalled.process.process.readAllStandardError());
        QCOMPARE(NotFoundAnswers(stalled.iPort, 20), 20);
        QCOMPARE(::kill(pid_t(stalled.process.process.processId()), SIGTERM), 0);
        QVERIFY(stalled.process.process.waitForFinished(10000));
        QCOMPARE(stalled.process.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(stalled.process.process.exitCode(), 0);
#endif
    }

    // The photos being read are this user's alone from their first moment, whatever the umask,
    // and nothing of them is left once the spool file is closed.
    void spoolFilesArePrivate()
    {
        QTemporaryDir folder;
        std::unique_ptr<TSpoolFile> spool;
        {
            const TTempFolderOverride temp(folder.path());
#ifdef Q_OS_LINUX
            const mode_t previous = umask(0);
#endif
            spool = std::make_unique<TSpoolFile>();
#ifdef Q_OS_LINUX
            umask(previous);
#endif
        }
        QVERIFY(spool->IsOpen());
        QVERIFY(spool->Write("\xFF\xD8\xFF\xE0", 4));
#ifdef Q_OS_LINUX
        const QStringList spools = OpenSpoolFiles("self");
        QCOMPARE(spools.size(), 1);
        QVERIFY2(QFile::symLinkTarget(spools[0]).startsWith(folder.path()),
                 qPrintable(QFile::symLinkTarget(spools[0])));
        struct stat status = {};
        QCOMPARE(stat(QFile::encodeName(spools[0]).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        // Unlinked at once: there is no name to open it by.
        QCOMPARE(NamedSpoolFiles(folder.path()), QStringList());
#else
        // Named until it is closed, and shared with nobody: no other program can open it, this
        // user's own included.
        const QStringList names = NamedSpoolFiles(folder.path());
        QCOMPARE(names.size(), 1);
        QFile other(folder.filePath(names[0]));
        QVERIFY(!other.open(QIODevice::ReadOnly));
        QVERIFY(!other.open(QIODevice::ReadWrite));
#endif
        spool.reset();
        QCOMPARE(NamedSpoolFiles(folder.path()), QStringList());
    }

    void priceDigits_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("digits");
        QTest::newRow("currency sign and pence") << QString::fromUtf8("£12.49") << "12";
        QTest::newRow("rounded up") << "$999.50"
                                    << "1000";
        QTest::newRow("thousands and decimals") << "1,299.99 USD"
                                                << "1300";
        QTest::newRow("comma decimals") << QString::fromUtf8("1.299,99 €") << "1300";
        QTest::newRow("thousands only") << "1,299"
                                        << "1299";
        QTest::newRow("range takes the first") << "about 40-50"
                                               << "40";
        QTest::newRow("leading zeros") << "007"
                                       << "7";
        QTest::newRow("beyond 64 bits") << "99999999999999999999.9"
                                        << "100000000000000000000";
        QTest::newRow("no number") << "free"
                                   << "";
    }

    void priceDigits()
    {
        QFETCH(QString, written);
        QFETCH(QString, digits);
        QCOMPARE(QString::fromStdString(NormalisePrice(Std(written))), digits);
    }

    // The service's lists are the window's, item for item: a value the window lacks would
    // leave its box empty.
    void listsAreTheWindows()
    {
        FreshWorkspace(DravoLib_WorkspacePath());
        TformMain window;
        const auto items = [](QComboBox *combo) {
            std::vector<std::string> list;
            for (int i = 0; i < combo->count(); ++i)
                list.push_back(Std(combo->itemText(i)));
            return list;
        };
        QCOMPARE(items(window.cmbCond), CONDITIONS);
        QCOMPARE(items(window.cmbCategory), CATEGORIES);
    }

    // The program's own request, two photos, through the service to the model and back.
    void twoPhotoRequestGivesTheAd()
    {
        model->Script({{200, AdJson(LAMP)}});
        const QString sPrompt = QString::fromUtf8("Describe the item \xe2\x80\x94 caf\xc3\xa9 "
                                                  "= 2\r\nTitle:[]\r\n") +
                                QString(120, 'x');
        qputenv("QUANDLE_ESTIMATOR_HOST",
                QByteArray("127.0.0.1:") + QByteArray::number(server->Port()));
        qputenv("QUANDLE_ESTIMATOR_CA_FILE", QByteArray(QUANDLE_TEST_DATA "/tls/test-ca.pem"));
        QCOMPARE(RerodizOnWorker(sPrompt, Fixture("front.jpg") + "," + Fixture("back.png"), 60000),
                 LAMP_MARKED);

        const std::vector<TModelRequest> requests = model->Requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].sPath, std::string("/v1/chat/completions"));
        QCOMPARE(requests[0].sAuthorization, std::string("Bearer ") + MODEL_KEY);
        const json body = json::parse(requests[0].sBody);
        QCOMPARE(body["model"], json("vision-test"));
        QCOMPARE(body["messages"][0]["role"], json("system"));
        const json &user = body["messages"][1];
        QCOMPARE(user["role"], json("user"));
        QCOMPARE(QString::fromStdString(user["content"][0]["text"].get<std::string>()), sPrompt);
        QCOMPARE(user["content"][1]["image_url"]["url"].get<std::string>(),
                 "data:image/jpeg;base64," +
                     ReadBytes(Fixture("front.jpg")).toBase64().toStdString());
        QCOMPARE(user["content"][2]["image_url"]["url"].get<std::string>(),
                 "data:image/png;base64," +
                     ReadBytes(Fixture("back.png")).toBase64().toStdString());
        QCOMPARE(user["content"].size(), size_t(3));
        const json &schema = body["response_format"]["json_schema"]["schema"]["properties"];
        QCOMPARE(schema["condition"]["enum"], json(CONDITIONS));
        QCOMPARE(schema["category"]["enum"], json(CATEGORIES));
        QCOMPARE(schema["category"]["enum"].size(), size_t(25));

        // One line for the request: counts and statuses, never the key or the photos.
        const qint64 iPhotoBytes =
            ReadBytes(Fixture("front.jpg")).size() + ReadBytes(Fixture("back.png")).size();
        QByteArray log;
        QTRY_VERIFY((log = server->Output()).contains(" photos=2 "));
        QVERIFY2(log.contains(" 127.0.0.1 POST /Zozadiviv.php 200 photos=2 bytes=" +
                              QByteArray::number(iPhotoBytes) + " model=200 "),
                 log);
        QVERIFY(!log.contains(MODEL_KEY) && !log.contains("Bearer"));
        QVERIFY(!log.contains(ReadBytes(Fixture("front.jpg")).toBase64().left(40)));
    }

    void modelAnswers_data()
    {
        QTest::addColumn<int>("modelStatus");
        QTest::addColumn<QString>("modelBody");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // exact for 200, a part of it otherwise
        const auto completion = [](const std::string &sContent) {
            return QString::fromStdString(TFakeModel::Completion(sContent));
        };
        QTest::newRow("code fence")
            << 200 << completion("```json\n" + LAMP.dump() + "\n```") << 0 << 200 << LAMP_MARKED;
        QTest::newRow("prose around JSON")
            << 200 << completion("Here you go: " + LAMP.dump() + " Hope it helps!") << 0 << 200
            << LAMP_MARKED;
        QTest::newRow("marked text") << 200 << completion(Std(LAMP_MARKED).replace(0, 5, "TITLE"))
                                     << 0 << 200 << LAMP_MARKED;
        QTest::newRow("wrong case, unknown category, bracket")
            << 200
            << completion("{\"title\":\"Drill]\",\"condition\":\"used - like new\","
                          "\"category\":\"power tools\",\"price\":\"£40\"}")
            << 0 << 200
            << "Title:[Drill)] Desc:[] Price:[40] Condition:[Used - Like New] Brand:[] "
               "Product Tags:[] Category:[Tools]";
        // Words that share four letters with the key's start ("sk-t") or end ("5b4a") are the
        // seller's, and stay; the whole key does not.
        QTest::newRow("words like a part of the key, and the key")
            << 200
            << completion("{\"title\":\"Desk-top lamp 5b4a\",\"description\":\"" +
                          std::string(MODEL_KEY) + "\"}")
            << 0 << 200
            << "Title:[Desk-top lamp 5b4a] Desc:[***] Price:[] Condition:[] Brand:[] "
               "Product Tags:[] Category:[Miscellaneous]";
        QTest::newRow("cut short")
            << 200 << QString::fromStdString(TFakeModel::Completion("{\"title\":\"Dri", "length"))
            << 0 << 502 << "cut short";
        QTest::newRow("no ad") << 200 << completion("I can't see an item.") << 0 << 502
                               << "holds no ad: I can't see an item.";
        QTest::newRow("not a completion")
            << 200 << "<html>oops</html>" << 0 << 502 << "could not be read";
        QTest::newRow("401, the key echoed")
            << 401
            << QString("{\"error\":{\"message\":\"Incorrect API key provided: %1\"}}")
                   .arg(MODEL_KEY)
            << 0 << 502 << "answered 401: Incorrect API key provided: ***";
        QTest::newRow("429") << 429 << "{\"error\":{\"message\":\"Rate limit reached\"}}" << 0
                             << 502 << "answered 429: Rate limit reached";
        QTest::newRow("500, plain text")
            << 500 << "upstream broke" << 0 << 502 << "answered 500: upstream broke";
        QTest::newRow("no answer in time")
            << 200 << completion(LAMP.dump()) << 3000 << 504 << "did not answer within 1 s";
    }

    void modelAnswers()
    {
        QFETCH(int, modelStatus);
        QFETCH(QString, modelBody);
        QFETCH(int, delayMs);
        QFETCH(int, status);
        QFETCH(QString, answer);
        model->Script({{modelStatus, Std(modelBody), delayMs}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const TReply reply = Post(server->Port(), body, contentType);
        QCOMPARE(reply.iStatus, status);
        if (status == 200)
            QCOMPARE(reply.sBody, answer);
        else
            QVERIFY2(reply.sBody.contains(answer), qPrintable(reply.sBody));
        QVERIFY(!reply.sBody.contains(MODEL_KEY));
        QCOMPARE(model->Requests().size(), size_t(1));
    }

    // A server that cannot do structured answers is asked again with less.
    void answerFormatsFallBack()
    {
        const std::string sRefused = "{\"error\":{\"message\":\"'response_format' of type "
                                     "'json_schema' is not supported\"}}";
        model->Script({{400, sRefused}, {422, sRefused}, {200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const TReply reply = Post(server->Port(), body, contentType);
        QCOMPARE(reply.iStatus, 200);
        QCOMPARE(reply.sBody, LAMP_MARKED);
        const std::vector<TModelRequest> requests = model->Requests();
        QCOMPARE(requests.size(), size_t(3));
        QCOMPARE(json::parse(requests[0].sBody)["response_format"]["type"], json("json_schema"));
        QCOMPARE(json::parse(requests[1].sBody)["response_format"]["type"], json("json_object"));
        QVERIFY(!json::parse(requests[2].sBody).contains("response_format"));
        // Every try carries the whole photo.
        QCOMPARE(json::parse(requests[2].sBody)["messages"][1]["content"][1]["image_url"]["url"]
                     .get<std::string>(),
                 "data:image/jpeg;base64," +
                     ReadBytes(Fixture("front.jpg")).toBase64().toStdString());

        // A 400 about something else is the answer, not a reason to ask again.
        model->Script({{400, "{\"error\":{\"message\":\"Image too large\"}}"}});
        const TReply other = Post(server->Port(), body, contentType);
        QCOMPARE(other.iStatus, 502);
        QVERIFY(other.sBody.contains("Image too large"));
        QCOMPARE(model->Requests().size(), size_t(1));
    }

    // A model that answers too much, compressed, too slowly, too deep or with the key near where
    // its message or its encoding is cut: refused with a reason, nothing of the key shown, and
    // the service goes on serving.
    void misbehavingModel_data()
    {
        QTest::addColumn<int>("modelStatus");
        QTest::addColumn<QByteArray>("modelBody");
        QTest::addColumn<qulonglong>("paddedTo");
        QTest::addColumn<QByteArray>("encoding"); // the answer's Content-Encoding
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // a part of it
        // Read whole, the first three would be good ads: only a cap or the deadline refuses them.
        const QByteArray lamp = QByteArray::fromStdString(AdJson(LAMP));
        QTest::newRow("300 MB") << 200 << lamp << qulonglong(300000000) << QByteArray() << 0 << 502
                                << "larger than 4 MB";
        QTest::newRow("gzip of 500 MB")
            << 200 << lamp << qulonglong(500000000) << QByteArray("gzip") << 0 << 502
            << "answer could not be read";
        QTest::newRow("a byte every 200 ms") << 200 << lamp << qulonglong(0) << QByteArray() << 200
                                             << 504 << "did not answer within 1 s";
        const std::string sNested = std::string(50000, '[') + std::string(50000, ']');
        QTest::newRow("nested 50,000 deep in the ad")
            << 200
            << QByteArray::fromStdString(
                   TFakeModel::Completion("{\"title\":\"Lamp\",\"tags\":" + sNested + "}"))
            << qulonglong(0) << QByteArray() << 0 << 502 << "holds no ad";
        QTest::newRow("nested 50,000 deep, the whole answer")
            << 200 << QByteArray::fromStdString(sNested) << qulonglong(0) << QByteArray() << 0
            << 502 << "could not be read";
        // Cut at 300 characters, the message would end in the key's first six.
        std::string sMessage = "Incorrect API key provided, see your account page ";
        sMessage.resize(294, '.');
        QTest::newRow("key where the message is cut")
            << 401
            << QByteArray::fromStdString(
                   json{{"error", {{"message", sMessage + MODEL_KEY + " is not valid"}}}}.dump())
            << qulonglong(0) << QByteArray() << 0 << 502 << "answered 401: Incorrect API key";
        // The same key with its first letter escaped: only the decoded message holds it.
        QTest::newRow("escaped key where the message is cut")
            << 401
            << "{\"error\":{\"message\":\"" + QByteArray::fromStdString(sMessage) + "\\u0073" +
                   QByteArray(MODEL_KEY).mid(1) + " is not valid\"}}"
            << qulonglong(0) << QByteArray() << 0 << 502 << "answered 401: Incorrect API key";
        // Cut at 40 characters, the encoding named in the answer would end in the key's first four.
        QTest::newRow("key in the answer's encoding")
            << 200 << lamp << qulonglong(0) << "x-vendor, " + QByteArray(26, 'z') + MODEL_KEY << 0
            << 502 << "answer could not be read: it came compressed";
        // What a hosted API shows of a wrong key, and what a cut elsewhere leaves of one.
        const QByteArray key(MODEL_KEY);
        QTest::newRow("401 showing the key's first six and last four")
            << 401
            << "{\"error\":{\"message\":\"Incorrect API key provided: " + key.left(6) +
                   "**********" + key.right(4) +
                   ". You can find your API key at https://example.com/keys.\"}}"
            << qulonglong(0) << QByteArray() << 0 << 502
            << "answered 401: Incorrect API key provided: ***";
        QTest::newRow("the key's start ending an error")
            << 401 << "{\"error\":{\"message\":\"No such key: " + key.left(12) + "\"}}"
            << qulonglong(0) << QByteArray() << 0 << 502 << "answered 401: No such key: ***";
        QTest::newRow("the key's end inside an error")
            << 403 << "{\"error\":\"key ..." + key.right(6) + " was revoked\"}" << qulonglong(0)
            << QByteArray() << 0 << 502 << "answered 403: key ...*** was revoked";
        QTest::newRow("a part of the key starting an error")
            << 500 << key.mid(5, 10) + ": token not recognised" << qulonglong(0) << QByteArray()
            << 0 << 502 << "answered 500: ***: token not recognised";
        QTest::newRow("a part of the key ending an error")
            << 500 << "token not recognised: " + key.mid(4, 12) << qulonglong(0) << QByteArray()
            << 0 << 502 << "answered 500: token not recognised: ***";
    }

    void misbehavingModel()
    {
        QFETCH(int, modelStatus);
        QFETCH(QByteArray, modelBody);
        QFETCH(qulonglong, paddedTo);
        QFETCH(QByteArray, encoding);
        QFETCH(int, trickleMs);
        QFETCH(int, status);
        QFETCH(QString, answer);
        TModelAnswer misbehaviour{modelStatus, modelBody.toStdString()};
        misbehaviour.iPaddedTo = paddedTo;
        misbehaviour.sEncoding = encoding.toStdString();
        misbehaviour.iTrickleMs = trickleMs;
        model->Script({misbehaviour});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const int iLogFrom = server->Output().size();
        const auto started = std::chrono::steady_clock::now();
        const TReply reply = Post(server->Port(), body, contentType);
        const auto took = std::chrono::steady_clock::now() - started;
        QCOMPARE(reply.iStatus, status);
        QVERIFY2(reply.sBody.contains(answer), qPrintable(reply.sBody));
        // A bound, not a measure: the service waits 1 s for the model, whatever it does.
        QVERIFY(took < std::chrono::seconds(3));

        // Not even four characters of the key, its start and its end among them, in the answer
        // or in the request's log line.
        QByteArray log;
        QTRY_VERIFY((log = server->Output().mid(iLogFrom)).contains(" error=\""));
        const QByteArray key(MODEL_KEY);
        for (int i = 0; i + 4 <= key.size(); ++i) {
            QVERIFY2(!reply.sBody.toUtf8().contains(key.mid(i, 4)), qPrintable(reply.sBody));
            QVERIFY2(!log.contains(key.mid(i, 4)), log);
        }

        // Nothing compressed was asked for.
        const std::vector<TModelRequest> requests = model->Requests();
        QVERIFY(!requests.empty());
        for (const TModelRequest &request : requests) {
            const auto accepted = request.headers.equal_range("Accept-Encoding");
            for (auto it = accepted.first; it != accepted.second; ++it)
                QCOMPARE(it->second, std::string("identity"));
        }

        // Still serving, and the model can be asked again.
        model->Script({{200, AdJson(LAMP)}});
        const TReply next = Post(server->Port(), body, contentType);
        QCOMPARE(next.iStatus, 200);
        QCOMPARE(next.sBody, LAMP_MARKED);
    }

    // A model address whose peer opens a TLS record and then sends a byte now and then: the
    // timeout still ends the exchange, though no certificate was ever checked.
    void trickledModelHandshakeTimesOut()
    {
        namespace asio = boost::asio;
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        acceptor.non_blocking(true);
        std::atomic<bool> bDone{false};
        std::thread peer([&] {
            asio::ip::tcp::socket socket(io);
            boost::system::error_code error;
            while (!bDone && acceptor.accept(socket, error) && error == asio::error::would_block)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char sHello[4096];
            socket.read_some(asio::buffer(sHello), error);
            asio::write(socket, asio::buffer("\x16\x03\x03\x40\x00", 5), error); // 16 KB to come
            while (!bDone && !error) {
                asio::write(socket, asio::buffer("\x02", 1), error);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        TServerProcess trickled(*model,
                                {"QUANDLE_MODEL_URL=https://127.0.0.1:" +
                                     QString::number(acceptor.local_endpoint().port()) + "/v1",
                                 "QUANDLE_MODEL_TIMEOUT=1"});
        QByteArray contentType;
        const QByteArray body = FormBody("p", {Fixture("front.jpg")}, contentType);
        const auto started = std::chrono::steady_clock::now();
        const TReply reply = Post(trickled.Port(), body, contentType);
        const auto waited = std::chrono::steady_clock::now() - started;
        bDone = true;
        peer.join();
        QCOMPARE(reply.iStatus, 504);
        // A bound, not a measure: the whole exchange has its 1 s.
        QVERIFY(waited < std::chrono::seconds(5));
    }

private:
    // Status lines of /proc/PID/status, as megabytes ("VmRSS", "VmHWM"); -1 elsewhere.
    static double ServiceMB(const QProcess &process, const char *sField)
    {
#ifdef Q_OS_LINUX
        QFile status("/proc/" + QString::number(process.processId()) + "/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(QByteArray(sField) + ":"))
                return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() /
                       1024;
#else
        Q_UNUSED(process);
        Q_UNUSED(sField);
#endif
        return -1;
    }

private slots:
    // A model whose answer's head or framing is past its bound however little data it carries,
    // or whose JSON is cheap to send and dear to parse: refused with a reason as its bytes
    // arrive, at the cost of the service's buffers rather than of the answer, the memory given
    // back; and the service goes on serving.
    void hostileModelAnswers_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("repeated"); // made again for each time, never held whole
        QTest::addColumn<qulonglong>("times");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("sellers");    // asking at once
        QTest::addColumn<QString>("answer"); // a part of each seller's 502
        const QByteArray ad = QByteArray::fromStdString(AdJson(LAMP));
        const QByteArray status = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        const QByteArray chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
        const QByteArray length = "Content-Length: " + QByteArray::number(ad.size()) + "\r\n\r\n";
        const QByteArray filler(65536, 'a');
        const qulonglong iGiB = 16384; // times the filler
        // Read whole, each of the first five is a good ad.
        QTest::newRow("1 GiB of chunk extension")
            << chunked + QByteArray::number(ad.size(), 16) + ";x=" << filler << iGiB
            << "\r\n" + ad + "\r\n0\r\n\r\n"
            << 1 << "could not be read: a line of its chunked framing is longer than 64 KB";
        QTest::newRow("a 1 GiB header line")
            << status + "X-Filler: " << filler << iGiB << "\r\n" + length + ad << 1
            << "could not be read: its header is larger than 64 KB";
        QByteArray lines = status;
        for (int i = 0; i < 300; ++i)
            lines += "X-Line-" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("300 header lines")
            << lines + length + ad << QByteArray() << qulonglong(0) << QByteArray() << 1
            << "could not be read: its header has more than 200 lines";
        QByteArray wide = status;
        for (int i = 0; i < 150; ++i)
            wide += "X-Line-" + QByteArray::number(i) + ": " + QByteArray(460, 'v') + "\r\n";
        QTest::newRow("70 KB of headers in short lines")
            << wide + length + ad << QByteArray() << qulonglong(0) << QByteArray() << 1
            << "could not be read: its header is larger than 64 KB";
        // 6 MB of framing around 1 MB of spaces after the ad.
        QTest::newRow("one-byte chunks past 4 MB")
            << chunked + QByteArray::number(ad.size(), 16) + "\r\n" + ad + "\r\n"
            << QByteArray("1\r\n \r\n").repeated(10000) << qulonglong(100)
            << QByteArray("0\r\n\r\n") << 1 << "larger than 4 MB";
        QTest::newRow("5 MB announced")
            << status + "Content-Length: 5000000\r\n\r\n" + ad << QByteArray(65536, ' ')
            << qulonglong(5000000 / 65536) << QByteArray(5000000 % 65536 - ad.size(), ' ') << 1
            << "larger than 4 MB";
        // {"choices":[{},{},…,{}]}: every {} an object of its own, read whole.
        const auto objects = [&status](int iPerPiece, qulonglong iTimes) {
            const QByteArray open = "{\"choices\":[";
            const QByteArray close = "{}]}";
            const QByteArray empties = QByteArray("{},").repeated(iPerPiece);
            return std::make_tuple(status + "Content-Length: " +
                                       QByteArray::number(qulonglong(open.size() + close.size()) +
                                                          iTimes * qulonglong(empties.size())) +
                                       "\r\n\r\n" + open,
                                   empties, iTimes, close);
        };
        const auto [manyHead, many, iManyTimes, manyTail] = objects(20000, 65);
        QTest::newRow("eight 3.9 MB of {},{},… at once")
            << manyHead << many << iManyTimes << manyTail << 8 << "answer could not be read";
        // Under the cap on values: parsed, and what the parse took is given back.
        const auto [fewHead, few, iFewTimes, fewTail] = objects(49000, 1);
        QTest::newRow("eight of 49,000 {} at once")
            << fewHead << few << iFewTimes << fewTail << 8 << "answer could not be read";
    }

    void hostileModelAnswers()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, repeated);
        QFETCH(qulonglong, times);
        QFETCH(QByteArray, tail);
        QFETCH(int, sellers);
        QFETCH(QString, answer);
        TFakeModel hostile(Std(TLS_DIR));
        // Long enough that only a bound, never the deadline, ends these answers.
        TServerProcess bounded(
            hostile, {"QUANDLE_MODEL_TIMEOUT=60", "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS=32"});
        const int iPort = bounded.Port();
        QVERIFY2(iPort > 0, bounded.process.readAllStandardError());
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        hostile.Script({{200, AdJson(LAMP)}});
        QCOMPARE(Post(iPort, body, contentType).iStatus, 200);
#ifdef Q_OS_LINUX
        const double fSettledMB = ServiceMB(bounded.process, "VmRSS");
#endif

        TModelAnswer raw;
        raw.raw = TFakeModel::Repeated(head.toStdString(), repeated.toStdString(), times,
                                       tail.toStdString());
        hostile.Script({raw});
        // All answered together, once every seller's request has reached the model.
        if (sellers > 1)
            hostile.Hold();
        std::vector<TReply> replies(static_cast<size_t>(sellers));
        std::vector<std::thread> threads;
        const auto started = std::chrono::steady_clock::now();
        for (TReply &reply : replies)
            threads.emplace_back(
                [&reply, &body, &contentType, iPort] { reply = Post(iPort, body, contentType); });
        const bool bAllAsked =
            QTest::qWaitFor([&] { return hostile.Requests().size() >= size_t(sellers); }, 30000);
        hostile.Release();
        for (std::thread &thread : threads)
            thread.join();
        const auto took = std::chrono::steady_clock::now() - started;
        QVERIFY(bAllAsked);
        for (const TReply &reply : replies) {
            QCOMPARE(reply.iStatus, 502);
            QVERIFY2(reply.sBody.contains(answer), qPrintable(reply.sBody));
        }
        // A bound, not a measure: the service stops at the bound, long before the deadline.
        QVERIFY(took < std::chrono::seconds(15));
#ifdef Q_OS_LINUX
        const double fPeakMB = ServiceMB(bounded.process, "VmHWM");
        QVERIFY2(fPeakMB < 150, qPrintable(QString("peak %1 MB").arg(fPeakMB)));
        QTRY_VERIFY2(ServiceMB(bounded.process, "VmRSS") < fSettledMB + 20,
                     qPrintable(QString("%1 MB resident, %2 MB before")
                                    .arg(ServiceMB(bounded.process, "VmRSS"))
                                    .arg(fSettledMB)));
#endif

        hostile.Script({{200, AdJson(LAMP)}});
        const TReply next = Post(iPort, body, contentType);
        QCOMPARE(next.iStatus, 200);
        QCOMPARE(next.sBody, LAMP_MARKED);
        // What the model could push into the connection's buffers, not what it had to send.
        const qulonglong iAnswerBytes =
            qulonglong(head.size() + tail.size()) + times * qulonglong(repeated.size());
        const uint64_t iTaken = 64 * 1024 * 1024;
        if (iAnswerBytes > iTaken)
            QVERIFY2(hostile.iRawBytesSent < iTaken,
                     qPrintable(QString::number(hostile.iRawBytesSent) + " bytes sent"));
    }

    // The operator's authority file adds to the system's authorities (SSL_CERT_FILE stands for
    // them here), the model's name or address is checked, and an unreadable file is named.
    void modelTrust_data()
    {
        QTest::addColumn<QString>("systemAuthorities");
        QTest::addColumn<QString>("caFile");      // empty: none
        QTest::addColumn<QString>("certificate"); // the model's, from the test folder
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // a part of it
        const QString sTest = TLS_DIR + "/test-ca.pem";
        const QString sRogue = TLS_DIR + "/rogue-ca.pem";
        QTest::newRow("the system's authority, another in the file")
            << sTest << sRogue << "localhost"
            << "127.0.0.1" << 200 << LAMP_MARKED;
        QTest::newRow("the file's authority") << sRogue << sTest << "localhost"
                                              << "127.0.0.1" << 200 << LAMP_MARKED;
        QTest::newRow("no file") << sTest << QString() << "localhost"
                                 << "127.0.0.1" << 200 << LAMP_MARKED;
        QTest::newRow("by name") << sRogue << sTest << "localhost"
                                 << "localhost" << 200 << LAMP_MARKED;
        QTest::newRow("an authority nobody trusts")
            << sRogue << sRogue << "localhost"
            << "127.0.0.1" << 502 << "the model service's certificate was refused";
        QTest::newRow("a certificate for another name")
            << sRogue << sTest << "other-host"
            << "127.0.0.1" << 502 << "the model service's certificate was refused";
        QTest::newRow("an authority file that cannot be read")
            << sTest << TLS_DIR + "/missing.pem"
            << "localhost"
            << "127.0.0.1" << 502 << "the certificate authority file could not be read";
    }

    void modelTrust()
    {
        QFETCH(QString, systemAuthorities);
        QFETCH(QString, caFile);
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(int, status);
        QFETCH(QString, answer);
        TFakeModel trusted(Std(TLS_DIR), true, Std(certificate));
        trusted.Script({{200, AdJson(LAMP)}});
        TServerProcess asking(
            trusted, {"SSL_CERT_FILE=" + systemAuthorities, "QUANDLE_MODEL_CA_FILE=" + caFile,
                      "QUANDLE_MODEL_URL=" +
                          QString::fromStdString(trusted.BaseUrl()).replace("127.0.0.1", host)});
        QVERIFY2(asking.Port() > 0, asking.process.readAllStandardError());
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const TReply reply = Post(asking.Port(), body, contentType);
        QCOMPARE(reply.iStatus, status);
        QVERIFY2(reply.sBody.contains(answer), qPrintable(reply.sBody));
        QCOMPARE(trusted.Requests().size(), size_t(status == 200 ? 1 : 0));
    }

    void clientErrors_data()
    {
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QByteArray>("contentType"); // empty: the form's own
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QString sJpg = Fixture("front.jpg");
        QTest::newRow("nine photos")
            << QStringList(9, sJpg) << "p" << QByteArray() << 413 << "More than 8 photos";
        QTest::newRow("photo over its cap")
            << QStringList{Fixture("big.jpg")} << "p" << QByteArray() << 413 << "Photo 1 is larger";
        QTest::newRow("prompt over its cap") << QStringList{} << QString(17 * 1024, QChar(0xE9))
                                             << QByteArray() << 413 << "prompt is longer";
        QTest::newRow("not a picture") << QStringList{sJpg, Fixture("notes.txt")} << "p"
                                       << QByteArray() << 415 << "Photo 2 is not a JPEG";
        QTest::newRow("not multipart")
            << QStringList{} << "p" << QByteArray("application/x-www-form-urlencoded") << 415
            << "multipart/form-data";
    }

    void clientErrors()
    {
        QFETCH(QStringList, photos);
        QFETCH(QString, prompt);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QString, reason);
        model->Script({{200, AdJson(LAMP)}});
        QByteArray formType;
        const QByteArray body = FormBody(prompt, photos, formType);
        const TReply reply =
            Post(server->Port(), body, contentType.isEmpty() ? formType : contentType);
        QCOMPARE(reply.iStatus, status);
        QVERIFY2(reply.sBody.contains(reason), qPrintable(reply.sBody));
        QVERIFY(model->Requests().empty());
    }

    // The refusal comes from the announced length alone, before a byte of the body is sent.
    void oversizedBodyRefusedBeforeReading()
    {
        model->Script({{200, AdJson(LAMP)}});
        QSslSocket socket;
        socket.setSslConfiguration(TestTls());
        socket.connectToHostEncrypted("127.0.0.1", quint16(server->Port()));
        QVERIFY(socket.waitForEncrypted(10000));
        socket.write("POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: multipart/form-data; boundary=x\r\n"
                     "Content-Length: 104857600\r\n\r\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return answer.contains("\r\n\r\n");
            },
            10000));
        QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer);
        QVERIFY(model->Requests().empty());

        // Plain HTTP on the TLS port is not served.
        QTcpSocket plain;
        plain.connectToHost("127.0.0.1", quint16(server->Port()));
        QVERIFY(plain.waitForConnected(10000));
        plain.write("POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return plain.state() != QAbstractSocket::ConnectedState; },
                                10000));
        QVERIFY(!plain.readAll().startsWith("HTTP/1.1 2"));
        QVERIFY(model->Requests().empty());
    }

    // Whoever reaches the port: each of these is refused with its own status, from the head or
    // from the first bytes past a cap, with one "Connection: close", and logged as itself; a
    // head at its cap is served as any other.
    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("repeated"); // sent again and again until the answer
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason"); // a part of the answer, logged too when refused
        const QByteArray post = "POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const QByteArray form = "Content-Type: multipart/form-data; boundary=b\r\n";
        QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
        QByteArray fields;
        for (int i = 0; i < 1000; ++i)
            fields += "X-Filler: yes\r\n";
        // Host is a field, the request line none: 100 fields are served, 101 are not.
        QByteArray formType;
        const QByteArray served = FormBody("Describe it", {}, formType);
        QTest::newRow("100 header fields")
            << post + "Content-Type: " + formType +
                   "\r\nContent-Length: " + QByteArray::number(served.size()) + "\r\n" +
                   fields.left(97 * 15) + "\r\n" + served
            << QByteArray() << 0 << 200 << "Title:[Brass desk lamp]";
        QTest::newRow("101 header fields") << post + fields.left(100 * 15) + "\r\n"
                                           << QByteArray() << 0 << 431 << "100 fields";
        QTest::newRow("3,000,000 header fields") << post << fields << 3000 << 431 << "100 fields";
        QTest::newRow("a header of 20 KB") << post + "X-Big: " + QByteArray(20000, 'a') + "\r\n\r\n"
                                           << QByteArray() << 0 << 431 << "16384 bytes";
        const QByteArray ignoredPart =
            "--b\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n";
        QTest::newRow("chunked past the body cap")
            << post + form + "Transfer-Encoding: chunked\r\n\r\n" +
                   QByteArray::number(ignoredPart.size(), 16) + "\r\n" + ignoredPart + "\r\n"
            << chunk << 40 << 413 << "larger than 1048576 bytes";
        QTest::newRow("white space after a delimiter")
            << post + form + "Transfer-Encoding: chunked\r\n\r\n3\r\n--b\r\n"
            << "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n"
            << 40 << 400 << "not complete multipart";
        QTest::newRow("a body for a path that takes none")
            << QByteArray("POST /anything HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n")
            << chunk << 4800 << 404 << "Not found";
        QTest::newRow("compressed")
            << post + form + "Content-Encoding: gzip\r\nContent-Length: 100\r\n\r\n"
            << QByteArray(100, '\0') << 1 << 415 << "must not be compressed";
        QTest::newRow("a transfer coding besides chunked")
            << post + form + "Transfer-Encoding: gzip, chunked\r\n\r\n"
            << QByteArray("10\r\n" + QByteArray(16, '\0') + "\r\n") << 1 << 415
            << "the only transfer coding taken is chunked";
        QTest::newRow("no Host") << QByteArray("POST /Zozadiviv.php HTTP/1.1\r\n" + form +
                                               "Content-Length: 0\r\n\r\n")
                                 << QByteArray() << 0 << 400 << "no Host header";
        QTest::newRow("length with a plus") << post + form + "Content-Length: +99999999999\r\n\r\n"
                                            << chunk << 1300 << 400 << "could not be read";
        QTest::newRow("negative length") << post + form + "Content-Length: -5\r\n\r\n"
                                         << chunk << 1300 << 400 << "could not be read";
        const QByteArray body =
            "--b\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\np\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"csv[]\"; "
            "filename=\"a\r\nb.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
            "\xFF\xD8\xFF\xE0\r\n--b--\r\n";
        QTest::newRow("line break in a file name")
            << post + form + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                   body
            << QByteArray() << 0 << 400 << "headers could not be read";
    }

    void hostileRequests()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, repeated);
        QFETCH(int, times);
        QFETCH(int, status);
        QFETCH(QString, reason);
        model->Script({{200, AdJson(LAMP)}});
        const int iLogFrom = server->Output().size();
        const QByteArray answer = RawExchange(server->Port(), head, repeated, times);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), answer);
        const QByteArray answerHead = answer.left(answer.indexOf("\r\n\r\n")).toLower();
        QCOMPARE(answerHead.count("connection: close"), 1);
        QVERIFY2(answer.contains(reason.toUtf8()), answer);
        const bool bServed = status == 200;
        QCOMPARE(model->Requests().size(), size_t(bServed ? 1 : 0));
        // Its own line, not the last request's figures.
        const QByteArray line = " " + QByteArray::number(status) +
                                " photos=0 bytes=0 model=" + (bServed ? "200" : "-") + " read_ms=";
        QByteArray log;
        QTRY_VERIFY((log = server->Output().mid(iLogFrom)).contains(line));
        QVERIFY2(bServed || log.contains(reason.toUtf8()), log);
    }

    // Clients that connect and say nothing, trickle, or stop in the middle of their body are
    // closed at their deadline; and meanwhile a seller's estimate goes through
    // as ever.
    void slowClientsAreClosed()
    {
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 64; ++i) {
            slow.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(slow.back()->bind(QHostAddress("127.0.0." + QString::number(2 + i / 16))));
            slow.back()->connectToHost("127.0.0.1", quint16(server->Port()));
        }
        QSslSocket stalled;
        QVERIFY(stalled.bind(QHostAddress("127.0.0.6")));
        stalled.setSslConfiguration(TestTls());
        stalled.connectToHostEncrypted("127.0.0.1", quint16(server->Port()));
        QVERIFY(stalled.waitForEncrypted(10000));
        stalled.write("POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\n"
                      "Content-Length: 100000\r\n\r\n--b\r\n");
        for (const auto &socket : slow)
            QVERIFY(socket->waitForConnected(10000));

        // Half of them trickle the start of a TLS hello, a byte every 2 s.
        QTimer trickle;
        int iByte = 0;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            for (size_t i = 0; i < slow.size(); i += 2)
                slow[i]->write(
                    QByteArray(1, "\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03"[iByte % 11]));
            ++iByte;
        });
        trickle.start(2000);

        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const auto started = std::chrono::steady_clock::now();
        const TReply reply = Post(server->Port(), body, contentType);
        // A bound, not a measure: nothing held by the others may stand in its way.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
        QCOMPARE(reply.iStatus, 200);
        QCOMPARE(reply.sBody, LAMP_MARKED);

        const int iLogFrom = server->Output().size();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(slow.begin(), slow.end(),
                                             [](const auto &socket) {
                                                 return socket->state() ==
                                                        QAbstractSocket::UnconnectedState;
                                             }) &&
                                     stalled.state() == QAbstractSocket::UnconnectedState,
                                 20000);
        // The deadline's own end: the connection is closed, and the log says why.
        QVERIFY(stalled.readAll().isEmpty());
        QTRY_VERIFY(server->Output().mid(iLogFrom).contains(
            "POST /Zozadiviv.php 408 photos=0 bytes=0 model=- read_ms="));
        QVERIFY(server->Output().mid(iLogFrom).contains("The body arrived slower than 16 KB"));
        QVERIFY2(iByte >= 3, "the trickling clients were closed before they trickled");
    }

    // TLS 1.2 is spoken only with forward-secret, authenticated-encryption suites.
    void tlsSuites_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ECDHE, AES-GCM") << "ECDHE-RSA-AES128-GCM-SHA256" << true;
        QTest::newRow("ECDHE, ChaCha20-Poly1305") << "ECDHE-RSA-CHACHA20-POLY1305" << true;
        QTest::newRow("ECDHE, CBC") << "ECDHE-RSA-AES128-SHA256" << false;
        QTest::newRow("static RSA, AES-GCM") << "AES128-GCM-SHA256" << false;
        QTest::newRow("static RSA, CBC") << "AES256-SHA256" << false;
    }

    void tlsSuites()
    {
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        const QSslCipher suite(cipher, QSsl::TlsV1_2);
        if (suite.isNull())
            QSKIP("This TLS library does not offer the suite");
        QSslSocket socket;
        QSslConfiguration ssl = TestTls();
        ssl.setProtocol(QSsl::TlsV1_2);
        ssl.setCiphers({suite});
        socket.setSslConfiguration(ssl);
        socket.connectToHostEncrypted("127.0.0.1", quint16(server->Port()));
        QCOMPARE(socket.waitForEncrypted(10000), accepted);
        if (accepted)
            QCOMPARE(socket.sessionCipher().name(), cipher);
    }

    // Every spool file goes, whether the request was answered or refused in the middle of a
    // photo; a photo of exactly the cap is taken.
    void spoolFilesAreRemoved()
    {
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray atCap =
            FormBody("p", {Fixture("front.jpg"), Fixture("cap.jpg")}, contentType);
        const TReply taken = Post(server->Port(), atCap, contentType);
        QCOMPARE(taken.iStatus, 200);
        const QByteArray overCap =
            FormBody("p", {Fixture("front.jpg"), Fixture("overcap.jpg")}, contentType);
        const TReply refused = Post(server->Port(), overCap, contentType);
        QCOMPARE(refused.iStatus, 413);
        QVERIFY2(refused.sBody.contains("Photo 2 is larger than 200000 bytes"),
                 qPrintable(refused.sBody));
        QTRY_COMPARE(QDir(Fixture("spool")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList());
#ifdef Q_OS_LINUX
        // Nor held open, unlinked, by a request that is over.
        QTRY_VERIFY(OpenSpoolFiles(QString::number(server->process.processId())).isEmpty());
#endif
    }

    // Whatever ends the service, a photo it was reading leaves nothing behind: killed in the
    // middle of a body, its spool file goes with it.
    void killedServiceLeavesNoSpoolFile()
    {
        QTemporaryDir spool;
        TServerProcess doomed(*model, TempFolderSettings(spool.path()));
        QVERIFY2(doomed.Port() > 0, doomed.process.readAllStandardError());
        QSslSocket socket;
        socket.setSslConfiguration(TestTls());
        socket.connectToHostEncrypted("127.0.0.1", quint16(doomed.Port()));
        QVERIFY(socket.waitForEncrypted(10000));
        // A valid head and the first bytes of a photo, of many more announced.
        socket.write("POST /Zozadiviv.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: multipart/form-data; boundary=b\r\n"
                     "Content-Length: 100000\r\n\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\np\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"csv[]\"; filename=\"a.jpg\"\r\n"
                     "Content-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xE0" +
                     QByteArray(4096, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsSpoolFile(doomed.process, spool.path()), 10000);
        doomed.process.kill();
        QVERIFY(doomed.process.waitForFinished(10000));
        QTRY_COMPARE(NamedSpoolFiles(spool.path()), QStringList());
    }

    // Past the estimates it takes at once, the service refuses as soon as the photos are in,
    // rather than queueing more than it will ever ask about.
    void busyServiceRefusesAtOnce()
    {
        // A model of its own that answers nobody until told: every estimate taken is still in the
        // service when the last request comes, however slowly the requests come.
        TFakeModel heldModel(Std(TLS_DIR));
        heldModel.Script({{200, AdJson(LAMP)}});
        heldModel.Hold();
        TServerProcess busyServer(heldModel, {"QUANDLE_MODEL_TIMEOUT=120",
                                              "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS=64",
                                              "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS=32"});
        const int iPort = busyServer.Port();
        QVERIFY(iPort > 0);
        QByteArray contentType;
        const QByteArray body = FormBody("p", {Fixture("front.jpg")}, contentType);
        std::vector<int> statuses(48, -1);
        std::atomic<int> iRefused{0};
        std::vector<std::thread> clients;
        for (int &iStatus : statuses)
            clients.emplace_back([&, iPort] {
                iStatus = Post(iPort, body, contentType).iStatus;
                if (iStatus == 503)
                    ++iRefused;
            });
        // 32 taken, 8 of them asking the model and the rest waiting their turn: the other 16 are
        // answered while the model still holds every answer back.
        const bool bRefused = QTest::qWaitFor(
            [&] { return iRefused >= 16 && heldModel.Requests().size() >= 8; }, 60000);
        const size_t iAskedWhileHeld = heldModel.Requests().size();
        heldModel.Release();
        for (std::thread &client : clients)
            client.join();
        QString sStatuses;
        for (const int iStatus : statuses)
            sStatuses += QString::number(iStatus) + " ";
        QVERIFY2(bRefused, qPrintable(sStatuses));
        QCOMPARE(iAskedWhileHeld, size_t(8));
        QCOMPARE(std::count(statuses.begin(), statuses.end(), 503), 16);
        // The rest were asked, one request each, and answered.
        QCOMPARE(std::count(statuses.begin(), statuses.end(), 200), 32);
        QCOMPARE(heldModel.Requests().size(), size_t(32));
    }

    // Clients from one address that hold connections, each in its own way and reopened as the
    // service closes them: a seller from another address is answered at once all the same, and
    // the busy address is told so.
    void holdingClientsDoNotDelayASeller_data()
    {
        QTest::addColumn<int>("holding");
        QTest::newRow("a whole head, then nothing") << int(THolders::Head);
        QTest::newRow("the body at 16 KB a second") << int(THolders::SlowBody);
        QTest::newRow("the answer never read") << int(THolders::UnreadAnswer);
    }

    void holdingClientsDoNotDelayASeller()
    {
        QFETCH(int, holding);
        // An answer of megabytes, more than the sockets between take from a client that never
        // reads.
        TFakeModel bigModel(Std(TLS_DIR));
        const std::string sText(3 << 20, 'x');
        bigModel.Script({{200, TFakeModel::Completion(sText)}});
        TServerProcess held(bigModel, {"QUANDLE_SERVER_MODE=passthrough"});
        QVERIFY2(held.Port() > 0, held.process.readAllStandardError());
        QByteArray contentType;
        const QByteArray body = FormBody("p", {Fixture("front.jpg")}, contentType);

        // 64 held, each address within its share, and one address past it: 16 of its
        // connections are answered 503 from their head, the other 8 closed at once.
        std::optional<THolders> holders;
        holders.emplace(
            held.Port(),
            std::vector<std::pair<QString, int>>{{HOLDER_ADDRESS, 2 * ADDRESS_SHARE + 8},
                                                 {"127.0.0.3", ADDRESS_SHARE},
                                                 {"127.0.0.4", ADDRESS_SHARE},
                                                 {"127.0.0.5", ADDRESS_SHARE}},
            THolders::TKind(holding), contentType, body);
        // Until every place the holders could take is taken.
        QElapsedTimer heldFor;
        heldFor.start();
        QVERIFY(QTest::qWaitFor([&] { return holders->iOpened >= 5 * ADDRESS_SHARE; }, 20000));
        QTest::qWait(2000);

        TReply reply;
        const auto started = std::chrono::steady_clock::now();
        std::atomic<bool> bAnswered{false};
        std::thread seller([&] {
            reply = Post(held.Port(), body, contentType);
            bAnswered = true;
        });
        (void)QTest::qWaitFor([&] { return bAnswered.load(); }, 60000);
        const auto waited = std::chrono::steady_clock::now() - started;
        seller.join();
        QCOMPARE(reply.iStatus, 200);
        QCOMPARE(reply.sBody.size(), int(sText.size()));
        // A bound, not a measure: nothing the holders do may stand in its way.
        QVERIFY2(waited < std::chrono::seconds(5),
                 qPrintable(QString::number(
                     std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));
        if (holding != THolders::UnreadAnswer)
            QVERIFY2(holders->answers.contains("Too many connections from this address"),
                     holders->answers.left(2000));
        if (holding == THolders::UnreadAnswer) {
            // Wine ends a send its peer does not read only once the peer goes, not at the
            // deadline's close: well past the deadline (which a slow machine may start late) the
            // clients go, and the line says what the deadline saw.
            QTest::qWait(int(std::max<qint64>(0, 20000 - heldFor.elapsed())));
            holders.reset();
            // Logged as what it was: an answer that never reached its client.
            QTRY_VERIFY_WITH_TIMEOUT(
                held.Output().contains(
                    "error=\"the answer was not delivered: the client did not take it within "
                    "10 s\""),
                20000);
        }
    }

    // Stopped with estimates under way, the service answers every client it can, logs every
    // request and ends cleanly: those asking the model get its answer, those waiting their turn
    // are told it is stopping. Several times over, several at once, since a fault here shows
    // now and then; with AddressSanitizer where the suite has the sanitized build.
    void stopUnderLoad()
    {
#ifdef Q_OS_WIN
        // Windows has no SIGTERM: there the service would be stopped as its parent stops it.
        QSKIP("Under Wine a service stopped through its standard input with 20 estimates under "
              "way now and then fails to end within 30 s, though every client has its answer and "
              "has gone; an idle one ends at once (stopsCleanly)");
        const int iSignal = 0;
#else
        const int iSignal = SIGTERM;
#endif
#ifdef QUANDLE_SANITIZED_ESTIMATE_SERVER
        const QString sProgram = QStringLiteral(QUANDLE_SANITIZED_ESTIMATE_SERVER);
#else
        const QString sProgram = QStringLiteral(QUANDLE_ESTIMATE_SERVER);
#endif
        const int iRounds = 20;
        const int iAtOnce = 5;
        const size_t iEstimates = 20;
        const size_t iAsking = 8; // the model's threads
        QByteArray contentType;
        const QByteArray body = FormBody("p", {Fixture("front.jpg")}, contentType);
        for (int iRound = 0; iRound < iRounds; iRound += iAtOnce) {
            struct TRun
            {
                std::unique_ptr<TFakeModel> model;
                std::unique_ptr<TServerProcess> service;
                std::vector<TReply> replies;
                std::vector<std::thread> clients;

                ~TRun()
                {
                    for (std::thread &client : clients)
                        client.join();
                }
            };
            std::vector<TRun> runs(iAtOnce);
            for (TRun &run : runs) {
                run.model = std::make_unique<TFakeModel>(Std(TLS_DIR));
                TModelAnswer slow{200, AdJson(LAMP)};
                slow.iDelayMs = 6000;
                run.model->Script({slow});
                run.service = std::make_unique<TServerProcess>(
                    *run.model,
                    QStringList{"QUANDLE_MODEL_TIMEOUT=60",
                                "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS=64",
                                "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS=32"},
                    sProgram, iSignal ? QStringList() : QStringList{"--settings-on-stdin"});
                if (!iSignal)
                    run.service->process.write("\n");
                const int iPort = run.service->Port();
                QVERIFY2(iPort > 0, run.service->process.readAllStandardError());
                run.replies.resize(iEstimates);
                for (TReply &reply : run.replies)
                    run.clients.emplace_back([&reply, iPort, &body, &contentType] {
                        reply = Post(iPort, body, contentType);
                    });
            }
            // Each stopped as soon as its model threads are all asking, long before the first
            // answer: the others may take longer to get there.
            std::vector<bool> stopped(runs.size(), false);
            const bool bAsking = QTest::qWaitFor(
                [&] {
                    for (size_t i = 0; i < runs.size(); ++i)
                        if (!stopped[i] && runs[i].model->Requests().size() >= iAsking) {
                            StopService(runs[i].service->process, iSignal);
                            stopped[i] = true;
                        }
                    return std::all_of(stopped.begin(), stopped.end(), [](bool b) { return b; });
                },
                30000);
            for (size_t i = 0; i < runs.size(); ++i)
                if (!stopped[i])
                    StopService(runs[i].service->process, iSignal);
            for (TRun &run : runs) {
                for (std::thread &client : run.clients)
                    client.join();
                run.clients.clear();
            }
            QVERIFY(bAsking);
            for (TRun &run : runs) {
                QProcess &process = run.service->process;
                QVERIFY(process.waitForFinished(30000));
                const QByteArray errors = process.readAllStandardError();
                QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                         errors);
                QVERIFY2(errors.isEmpty(), errors);
                int iAnswered = 0;
                int iStopping = 0;
                int iNotTaken = 0; // on a busy machine, some may connect only after the stop
                for (const TReply &reply : run.replies) {
                    iAnswered += reply.iStatus == 200 && reply.sBody == LAMP_MARKED;
                    iStopping +=
                        reply.iStatus == 503 && reply.sBody.contains("The service is stopping");
                    iNotTaken += reply.bNotTaken;
                }
                QString sReplies;
                for (const TReply &reply : run.replies)
                    sReplies += QString::number(reply.iStatus) + (reply.bNotTaken ? "n " : " ");
                QVERIFY2(iAnswered == int(iAsking) &&
                             iStopping + iNotTaken == int(iEstimates - iAsking),
                         qPrintable(sReplies));
                QCOMPARE(run.model->Requests().size(), iAsking);
                const QByteArray log = run.service->Output();
                QCOMPARE(log.count(" POST /Zozadiviv.php 200 "), int(iAsking));
                QCOMPARE(log.count(" POST /Zozadiviv.php 503 "), iStopping);
            }
        }
    }

    // Connections that say nothing cost the service little, and it holds no more of them than
    // its setting: past it, a connection is closed at once, before any deadline; once they
    // have gone, a seller is served again.
    void silentConnectionsAreBounded()
    {
        TServerProcess flooded(*model, {"QUANDLE_SERVER_MAX_CONNECTIONS=300"});
        QVERIFY2(flooded.Port() > 0, flooded.process.readAllStandardError());
        const qint64 iStartKb = ResidentKb(flooded.process.processId());
        const auto Connect = [&](std::vector<std::unique_ptr<QTcpSocket>> &sockets,
                                 const QString &sAddress, int iCount) {
            for (int i = 0; i < iCount; ++i) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->bind(QHostAddress(sAddress));
                sockets.back()->connectToHost("127.0.0.1", quint16(flooded.Port()));
            }
        };
        const auto Open = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
            return int(std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            }));
        };
        // Each address within its share: 288 held.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int iAddress = 1; iAddress <= 18; ++iAddress)
            Connect(held, "127.0.1." + QString::number(iAddress), 16);
        QTRY_COMPARE_WITH_TIMEOUT(Open(held), 288, 5000);
        // 12 more reach the cap; the other 28 are closed at once.
        std::vector<std::unique_ptr<QTcpSocket>> more;
        Connect(more, "127.0.2.1", 40);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::count_if(more.begin(), more.end(), [](const auto &socket) {
                           return socket->state() == QAbstractSocket::UnconnectedState;
                       }) == 28;
            },
            5000));
        QCOMPARE(Open(more), 12);
        QCOMPARE(Open(held), 288);
#ifdef Q_OS_LINUX
        // Before its first byte a connection's TLS and buffers are not made: about 91 KB each
        // when they were.
        const qint64 iHeldKb = ResidentKb(flooded.process.processId()) - iStartKb;
        QVERIFY2(iHeldKb < 300 * 24, qPrintable(QString::number(iHeldKb) + " KB"));
#else
        Q_UNUSED(iStartKb);
#endif
        for (const auto &socket : held)
            socket->abort();
        for (const auto &socket : more)
            socket->abort();
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {}, contentType);
        TReply reply;
        QTRY_COMPARE((reply = Post(flooded.Port(), body, contentType)).iStatus, 200);
        QCOMPARE(reply.sBody, LAMP_MARKED);
    }

    // With a file of access tokens, only a request that gives one of them is served; the rest
    // are refused from their head, before a photo is read, and no token reaches the log.
    void accessTokens_data()
    {
        QTest::addColumn<QByteArray>("authorization"); // empty: none sent
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("a token not listed") << QByteArray("Bearer seller-six-00000000") << 401;
        QTest::newRow("a listed token's start") << QByteArray("Bearer seller-two-7f3a") << 401;
        QTest::newRow("a listed token and more")
            << QByteArray("Bearer seller-two-7f3a9c2e0") << 401;
        QTest::newRow("another scheme")
            << "Basic " + QByteArray("seller-two-7f3a9c2e").toBase64() << 401;
        QTest::newRow("the second seller's") << QByteArray("Bearer seller-two-7f3a9c2e") << 200;
        QTest::newRow("the scheme in capitals") << QByteArray("BEARER seller-one-1b2c3d4e") << 200;
    }

    void accessTokens()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QVERIFY(WriteBytes(Fixture("tokens"),
                           "# the shop's sellers\nseller-one-1b2c3d4e\n\nseller-two-7f3a9c2e\r\n"));
        TServerProcess guarded(*model, {"QUANDLE_SERVER_TOKENS_FILE=" + Fixture("tokens")});
        QVERIFY2(guarded.Port() > 0, guarded.process.readAllStandardError());
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        const QByteArray answer =
            RawExchange(guarded.Port(),
                        RequestHead(contentType, body.size()) +
                            (authorization.isEmpty() ? QByteArray()
                                                     : "Authorization: " + authorization + "\r\n") +
                            "\r\n" + body);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), answer);
        QCOMPARE(model->Requests().size(), size_t(status == 200 ? 1 : 0));
        if (status == 401) {
            QVERIFY2(answer.contains("\r\nWWW-Authenticate: Bearer"), answer);
            QVERIFY2(answer.contains("needs an access token"), answer);
        }
        QByteArray log;
        QTRY_VERIFY((log = guarded.Output())
                        .contains(" POST /Zozadiviv.php " + QByteArray::number(status) + " "));
        QVERIFY2(!log.contains("seller-") && !log.contains("c2VsbGVy"), log);
    }

    // A parent hands the key and an access token of its own over on standard input, where no
    // other program can read them, and stops the service by closing it: the end the service
    // also sees when its parent goes, however it goes.
    void settingsOnStandardInput()
    {
        const QByteArray key = "sk-from-the-parent-5e6f7a8b";
        const QByteArray token = "token-of-this-start-3c4d5e6f";
        TServerProcess child(*model, {"QUANDLE_MODEL_KEY="},
                             QStringLiteral(QUANDLE_ESTIMATE_SERVER), {"--settings-on-stdin"});
        child.process.write("QUANDLE_MODEL_KEY=" + key + "\nQUANDLE_SERVER_TOKEN=" + token +
                            "\n\n");
        QVERIFY2(child.Port() > 0, child.process.readAllStandardError());
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {Fixture("front.jpg")}, contentType);
        QVERIFY(RawExchange(child.Port(), RequestHead(contentType, body.size()) + "\r\n" + body)
                    .startsWith("HTTP/1.1 401 "));
        const QByteArray answer =
            RawExchange(child.Port(), RequestHead(contentType, body.size()) +
                                          "Authorization: Bearer " + token + "\r\n\r\n" + body);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer);
        QCOMPARE(model->Requests().size(), size_t(1));
        QCOMPARE(model->Requests().at(0).sAuthorization, "Bearer " + key.toStdString());
#ifdef Q_OS_LINUX
        const QString sProc = "/proc/" + QString::number(child.process.processId());
        for (const QString &sFile : {sProc + "/cmdline", sProc + "/environ"}) {
            const QByteArray seen = ReadBytes(sFile);
            QVERIFY(!seen.isEmpty());
            QVERIFY2(!seen.contains(key) && !seen.contains(token), qPrintable(sFile));
        }
#endif
        child.process.closeWriteChannel();
        QVERIFY(child.process.waitForFinished(10000));
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        const QByteArray output = child.Output() + child.process.readAllStandardError();
        QVERIFY2(!output.contains(key) && !output.contains(token), output);

        // Settings cut short, or a name it does not know: no start, and no value told.
        const std::pair<QByteArray, QString> refused[] = {
            {"QUANDLE_MODEL_KEY=" + key + "\n", "ended before the empty line"},
            {"QUANDLE_MODLE_KEY=" + key + "\n\n", "(\"QUANDLE_MODLE_KEY\")"}};
        for (const auto &[input, sMessage] : refused) {
            TServerProcess failed(*model, {}, QStringLiteral(QUANDLE_ESTIMATE_SERVER),
                                  {"--settings-on-stdin"});
            failed.process.write(input);
            failed.process.closeWriteChannel();
            QVERIFY(failed.process.waitForFinished(10000));
            QCOMPARE(failed.process.exitCode(), 2);
            const QByteArray error = failed.process.readAllStandardError();
            QVERIFY2(error.contains(sMessage.toUtf8()) && !error.contains(key), error);
        }
    }

    // The program gives the seller's token to a service that asks for one, and tells the
    // service's own words when it has none.
    void estimateGivesItsToken()
    {
        QVERIFY(WriteBytes(Fixture("tokens"), "seller-one-1b2c3d4e\n"));
        TServerProcess guarded(*model, {"QUANDLE_SERVER_TOKENS_FILE=" + Fixture("tokens")});
        QVERIFY2(guarded.Port() > 0, guarded.process.readAllStandardError());
        model->Script({{200, AdJson(LAMP)}});
        // Where a failed estimate is logged.
        FreshWorkspace(DravoLib_WorkspacePath());
        qputenv("QUANDLE_ESTIMATOR_TOKEN", "seller-one-1b2c3d4e");
        const TRerodizResult given = ExchangeOnWorker(guarded.Port(), Fixture("front.jpg"));
        qunsetenv("QUANDLE_ESTIMATOR_TOKEN");
        const TRerodizResult without = ExchangeOnWorker(guarded.Port(), Fixture("front.jpg"));
        QCOMPARE(given.sReply, LAMP_MARKED);
        QCOMPARE(without.iStatus, 401);
        QVERIFY2(EstimateFailureText(without).contains("This service needs an access token"),
                 qPrintable(EstimateFailureText(without)));
        QCOMPARE(model->Requests().size(), size_t(1));
        const QByteArray errors =
            ReadBytes(QDir(DravoLib_WorkspacePath()).filePath("ErorrLog.txt"));
        QVERIFY(errors.contains("401"));
        QVERIFY2(!errors.contains("seller-one"), errors);
    }

    // The program tells the service's refusal by count as a count and one by size as a size,
    // from what the service says.
    void refusalToldByCountOrSize_data()
    {
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QString>("told");
        QTest::newRow("nine photos")
            << QStringList(9, Fixture("front.jpg"))
            << "The estimate failed: the estimation service takes at most 8 photos (9 sent). The "
               "service said: More than 8 photos were sent.";
        QTest::newRow("a photo over its cap")
            << QStringList{Fixture("front.jpg"), Fixture("overcap.jpg")}
            << "The estimate failed: the photos are too large for the estimation service (0.2 MB "
               "sent). The service said: Photo 2 is larger than 200000 bytes.";
    }

    void refusalToldByCountOrSize()
    {
        QFETCH(QStringList, photos);
        QFETCH(QString, told);
        FreshWorkspace(DravoLib_WorkspacePath());
        const TRerodizResult result =
            ExchangeOnWorker(server->Port(), photos.join(','), {true, nullptr});
        QCOMPARE(result.iStatus, 413);
        QCOMPARE(EstimateFailureText(result), told);
    }

    void passThrough()
    {
        TServerProcess raw(*model, {"QUANDLE_SERVER_MODE=passthrough"});
        QVERIFY(raw.Port() > 0);
        const std::string sText = "Title:[Lamp]] whatever the model says\r\nPrice:[£5]";
        model->Script({{200, TFakeModel::Completion(sText)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Use my format", {Fixture("front.jpg")}, contentType);
        const TReply reply = Post(raw.Port(), body, contentType);
        QCOMPARE(reply.iStatus, 200);
        QCOMPARE(Std(reply.sBody), sText);
        const json sent = json::parse(model->Requests().at(0).sBody);
        QVERIFY(!sent.contains("response_format"));
        QCOMPARE(sent["messages"].size(), size_t(1));
        QCOMPARE(sent["messages"][0]["content"][0]["text"], json("Use my format"));
    }

    // Settings from a file, the environment winning; a key file's line end is not the key's;
    // plain HTTP on loopback when asked for.
    void settingsFile()
    {
        QVERIFY(WriteBytes(Fixture("model.key"), "sk-from-file\n"));
        QVERIFY(WriteBytes(Fixture("server.conf"),
                           "# the test's service\nQUANDLE_MODEL = from-file\n"
                           "QUANDLE_SERVER_PLAIN_HTTP=1\nQUANDLE_SERVER_MODE=ad\n"
                           "QUANDLE_MODEL_KEY_FILE=" +
                               Fixture("model.key").toUtf8() + "\n"));
        TServerProcess plain(
            *model, {"QUANDLE_MODEL=", "QUANDLE_MODEL_KEY=", "QUANDLE_SERVER_MODE=passthrough"},
            QStringLiteral(QUANDLE_ESTIMATE_SERVER), {"--config", Fixture("server.conf")});
        QVERIFY2(plain.Port() > 0, plain.process.readAllStandardError());
        model->Script({{200, AdJson(LAMP)}});
        QByteArray contentType;
        const QByteArray body = FormBody("Describe it", {}, contentType);
        httplib::Client client("127.0.0.1", plain.Port());
        const auto result = client.Post("/Zozadiviv.php", body.constData(), size_t(body.size()),
                                        contentType.toStdString());
        QVERIFY(result && result->status == 200);
        // The environment's pass-through, not the file's "ad": the model's text unchanged.
        QCOMPARE(result->body, LAMP.dump());
        const std::vector<TModelRequest> requests = model->Requests();
        QCOMPARE(requests.at(0).sAuthorization, std::string("Bearer sk-from-file"));
        QCOMPARE(json::parse(requests.at(0).sBody)["model"], json("from-file"));

        QVERIFY(WriteBytes(Fixture("typo.conf"), "QUANDLE_MODLE=x\n"));
        TServerProcess typo(*model, {}, QStringLiteral(QUANDLE_ESTIMATE_SERVER),
                            {"--config", Fixture("typo.conf")});
        QVERIFY(typo.process.waitForFinished(10000));
        QCOMPARE(typo.process.exitCode(), 2);
        QVERIFY(typo.process.readAllStandardError().contains("typo.conf:1: not a known"));
    }

    void startUp_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<int>("exitCode"); // -1: keeps running
        QTest::addColumn<QString>("message");
        QTest::newRow("address in use")
            << QStringList{"QUANDLE_SERVER_LISTEN=127.0.0.1:" + QString::number(server->Port())}
            << 1 << "cannot listen on 127.0.0.1:";
        QTest::newRow("unusable certificate")
            << QStringList{"QUANDLE_SERVER_CERT=" + TLS_DIR + "/test-ca.pem"} << 1
            << "cannot be used";
        QTest::newRow("no certificate") << QStringList{"QUANDLE_SERVER_KEY="} << 2
                                        << "QUANDLE_SERVER_CERT and QUANDLE_SERVER_KEY";
        QTest::newRow("plain HTTP off loopback")
            << QStringList{"QUANDLE_SERVER_PLAIN_HTTP=1", "QUANDLE_SERVER_LISTEN=0.0.0.0:0"} << 2
            << "loopback address only";
        QTest::newRow("model in the clear")
            << QStringList{"QUANDLE_MODEL_URL=http://models.example.com/v1"} << 2
            << "http:// only for this machine";
        QTest::newRow("no model") << QStringList{"QUANDLE_MODEL="} << 2 << "QUANDLE_MODEL must";
        QTest::newRow("a name that does not resolve")
            << QStringList{"QUANDLE_SERVER_LISTEN=nosuchhost.invalid:9629"} << 1
            << "cannot listen on nosuchhost.invalid:9629: Host not found";
        QTest::newRow("reachable from other machines")
            << QStringList{"QUANDLE_SERVER_LISTEN=0.0.0.0:0"} << -1
            << "anyone who reaches it spends the model account";

        // A key goes into a header line as it is: one line of visible ASCII, or no start.
        const auto keyFile = [&](const QString &sName, const QByteArray &contents) {
            const QString sFile = Fixture(sName);
            if (!WriteBytes(sFile, contents) ||
                !QFile::setPermissions(sFile, QFile::ReadOwner | QFile::WriteOwner))
                qFatal("The key file cannot be written");
            return QStringList{"QUANDLE_MODEL_KEY=", "QUANDLE_MODEL_KEY_FILE=" + sFile};
        };
        const auto tokensFile = [&](const QString &sName, const QByteArray &contents) {
            const QString sFile = Fixture(sName);
            if (!WriteBytes(sFile, contents) ||
                !QFile::setPermissions(sFile, QFile::ReadOwner | QFile::WriteOwner))
                qFatal("The tokens file cannot be written");
            return QStringList{"QUANDLE_SERVER_TOKENS_FILE=" + sFile};
        };
        QTest::newRow("tokens file of comments alone")
            << tokensFile("none.tokens", "# nobody yet\n\n") << 2
            << "The access tokens file \"" + Fixture("none.tokens") + "\" holds no token";
        QTest::newRow("a token with a space")
            << tokensFile("spaced.tokens", "seller-one\nseller two\n") << 2
            << "The access tokens file \"" + Fixture("spaced.tokens") +
                   "\", line 2, holds a control character, a space";
        QTest::newRow("tokens file missing")
            << QStringList{"QUANDLE_SERVER_TOKENS_FILE=" + Fixture("no.tokens")} << 2
            << "The access tokens file \"" + Fixture("no.tokens") + "\" cannot be read";
        QTest::newRow("key file a folder")
            << QStringList{"QUANDLE_MODEL_KEY=", "QUANDLE_MODEL_KEY_FILE=" + Fixture("spool")} << 2
            << "The key file \"" + Fixture("spool") + "\" cannot be read";
        QTest::newRow("key file empty") << keyFile("empty.key", "") << 2
                                        << "The key file \"" + Fixture("empty.key") + "\" is empty";
        QTest::newRow("key file of a line end alone")
            << keyFile("blank.key", "\n") << 2 << "\" is empty";
        QTest::newRow("key file of two lines")
            << keyFile("two.key", "sk-line1\nX-Injected: yes\n") << 2
            << "The key file \"" + Fixture("two.key") + "\" holds more than one line";
        QTest::newRow("key file with a terminal escape")
            << keyFile("escape.key", "sk-a\x1b[31mb\n") << 2
            << "The key file \"" + Fixture("escape.key") + "\" holds a control character";
        QTest::newRow("key file past 64 KiB")
            << keyFile("huge.key", QByteArray(100000, 'k')) << 2 << "is larger than 64 KiB";
        QTest::newRow("key of two lines")
            << QStringList{"QUANDLE_MODEL_KEY=sk-line1\nX-Injected: yes"} << 2
            << "QUANDLE_MODEL_KEY holds more than one line";
        QTest::newRow("key with a control character")
            << QStringList{"QUANDLE_MODEL_KEY=sk-a\x7f"} << 2
            << "QUANDLE_MODEL_KEY holds a control character";

        // Numbers: digits alone, within their ranges.
        QTest::newRow("timeout that wraps around")
            << QStringList{"QUANDLE_MODEL_TIMEOUT=18446744073709551615"} << 2
            << "QUANDLE_MODEL_TIMEOUT must be a whole number from 1 to 3600, not "
               "\"18446744073709551615\"";
        QTest::newRow("timeout with a sign")
            << QStringList{"QUANDLE_MODEL_TIMEOUT=+5"} << 2 << "QUANDLE_MODEL_TIMEOUT must be";
        QTest::newRow("port after a space")
            << QStringList{"QUANDLE_SERVER_LISTEN=127.0.0.1: 80"} << 2
            << "QUANDLE_SERVER_LISTEN must be host:port with a port from 0 to 65535";
        QTest::newRow("port with a sign") << QStringList{"QUANDLE_SERVER_LISTEN=127.0.0.1:+0"} << 2
                                          << "QUANDLE_SERVER_LISTEN must be host:port";
        QTest::newRow("body past 1 GiB")
            << QStringList{"QUANDLE_SERVER_MAX_BODY_BYTES=1073741825"} << 2
            << "QUANDLE_SERVER_MAX_BODY_BYTES must be a whole number from 1024 to 1073741824";
        QTest::newRow("65 photos")
            << QStringList{"QUANDLE_SERVER_MAX_PHOTOS=65"} << 2
            << "QUANDLE_SERVER_MAX_PHOTOS must be a whole number from 0 to 64";
        QTest::newRow("photo past the body")
            << QStringList{"QUANDLE_SERVER_MAX_BODY_BYTES=1048576",
                           "QUANDLE_SERVER_MAX_PHOTO_BYTES=1048577"}
            << 2 << "QUANDLE_SERVER_MAX_PHOTO_BYTES must be a whole number from 1 to 1048576";
        QTest::newRow("prompt past 1 MiB")
            << QStringList{"QUANDLE_SERVER_MAX_PROMPT_BYTES=1048577"} << 2
            << "QUANDLE_SERVER_MAX_PROMPT_BYTES must be a whole number from 1 to 1048576";
        QTest::newRow("no connections")
            << QStringList{"QUANDLE_SERVER_MAX_CONNECTIONS=0"} << 2
            << "QUANDLE_SERVER_MAX_CONNECTIONS must be a whole number from 1 to 100000";
        QTest::newRow("connections per address past the range")
            << QStringList{"QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS=100001"} << 2
            << "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS must be a whole number from 1 to 100000";

#ifndef Q_OS_WIN
        // Files holding the key that other users may read are told about, and served with.
        const auto shared = [&](const QString &sName, const QByteArray &contents) {
            const QString sFile = Fixture(sName);
            if (!WriteBytes(sFile, contents) ||
                !QFile::setPermissions(sFile, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther))
                qFatal("The shared file cannot be written");
            return sFile;
        };
        QTest::newRow("key file others can read")
            << QStringList{"QUANDLE_MODEL_KEY=",
                           "QUANDLE_MODEL_KEY_FILE=" + shared("shared.key", "sk-shared\n")}
            << -1
            << "warning: the key file \"" + Fixture("shared.key") +
                   "\" is open to other users (mode 0644)";
        QTest::newRow("settings file others can read")
            << QStringList{"--config=" + shared("shared.conf", "QUANDLE_SERVER_MODE=ad\n")} << -1
            << "warning: the settings file \"" + Fixture("shared.conf") +
                   "\" is open to other users (mode 0644)";
        QTest::newRow("tokens file others can read")
            << QStringList{"QUANDLE_SERVER_TOKENS_FILE=" +
                           shared("shared.tokens", "seller-one-1b2c3d4e\n")}
            << -1
            << "warning: the access tokens file \"" + Fixture("shared.tokens") +
                   "\" is open to other users (mode 0644)";
#endif
    }

    void startUp()
    {
        QFETCH(QStringList, settings);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // "--config=FILE" is the command line's, the rest the environment's.
        QStringList environment;
        QStringList arguments;
        for (const QString &sSetting : settings) {
            if (sSetting.startsWith("--config="))
                arguments << "--config" << sSetting.section('=', 1);
            else
                environment << sSetting;
        }
        TServerProcess process(*model, environment, QStringLiteral(QUANDLE_ESTIMATE_SERVER),
                               arguments);
        if (exitCode < 0) {
            QVERIFY(QTest::qWaitFor(
                [&] { return process.process.readAllStandardError().contains(message.toUtf8()); },
                10000));
            QCOMPARE(process.process.state(), QProcess::Running);
            return;
        }
        QVERIFY(process.process.waitForFinished(10000));
        QCOMPARE(process.process.exitCode(), exitCode);
        const QByteArray error = process.process.readAllStandardError();
        QVERIFY2(error.contains(message.toUtf8()), error);
        QVERIFY(!error.contains(MODEL_KEY));
    }

    // A new user's path: the one command makes the certificates and starts the service; the
    // real window's "Estimate" fills the ad from the model. Windows runs no shell script: there
    // the service is started as the command starts it, with certificates of the same making.
    void estimateFromTheWindowThroughTheScript()
    {
        QTemporaryDir userData;
        const QString sDir = userData.filePath("quandle-estimate-server");
        const QString sCa = sDir + "/ca.pem";
#ifdef Q_OS_WIN
        QVERIFY(MakeLocalCertificates(sDir));
        TServerProcess scripted(*model, {"QUANDLE_SERVER_CERT=" + sDir + "/server.pem",
                                         "QUANDLE_SERVER_KEY=" + sDir + "/server.key"});
        QVERIFY2(scripted.Port() > 0, scripted.process.readAllStandardError());
#else
        TServerProcess scripted(
            *model,
            {"QUANDLE_SERVER_CERT=", "QUANDLE_SERVER_KEY=",
             "QUANDLE_SERVER_EXE=" QUANDLE_ESTIMATE_SERVER, "XDG_DATA_HOME=" + userData.path()},
            "bash", {QStringLiteral(QUANDLE_SOURCE_DIR "/scripts/estimate-server.sh")});
        QVERIFY2(scripted.Port() > 0, scripted.process.readAllStandardError());
        QVERIFY(QFile::exists(sCa));
        QCOMPARE(QFile::permissions(sDir + "/server.key") & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
#endif

        qputenv("QUANDLE_ESTIMATOR_HOST", "127.0.0.1:" + QByteArray::number(scripted.Port()));
        qputenv("QUANDLE_ESTIMATOR_CA_FILE", sCa.toUtf8());
        model->Script({{200, AdJson(LAMP)}});
        FreshWorkspace(DravoLib_WorkspacePath());
        TformMain window;
        UploadImage(Fixture("front.jpg"));
        window.btnEstimate->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.edtTitle->text(), QString("Brass desk lamp"), 30000);
        QCOMPARE(MemoText(window.memoDesc),
                 QString("Working, one small dent.\r\nCollection only."));
        QCOMPARE(window.edtPrice->text(), QString("35"));
        QCOMPARE(window.cmbCond->currentText(), QString("Used - Good"));
        QCOMPARE(window.edtBrand->text(), QString("Anglepoise"));
        QCOMPARE(MemoText(window.memoTags), QString("lamp, desk, brass"));
        QCOMPARE(window.cmbCategory->currentText(), QString("Household"));
        QCOMPARE(model->Requests().size(), size_t(1));

#ifndef Q_OS_WIN
        // Stopped as a terminal stops it, through the script: a clean end.
        scripted.process.terminate();
        QVERIFY(scripted.process.waitForFinished(10000));
        QCOMPARE(scripted.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(scripted.process.exitCode(), 0);
#endif
    }

    // Stopped as a terminal or a service manager stops it, the service ends cleanly.
    void stopsCleanly_data()
    {
        QTest::addColumn<int>("signalNumber"); // 0: its standard input closed, as a parent does
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("terminated") << int(SIGTERM);
        QTest::newRow("its parent done with it") << 0;
    }

    void stopsCleanly()
    {
        QFETCH(int, signalNumber);
#ifdef Q_OS_WIN
        if (signalNumber)
            QSKIP("Wine delivers no console Ctrl+C or Ctrl+Break to a program started without a "
                  "console window, as the tests' programs are");
#endif
        TServerProcess stopped(*model, {}, QStringLiteral(QUANDLE_ESTIMATE_SERVER),
                               signalNumber ? QStringList() : QStringList{"--settings-on-stdin"});
        if (!signalNumber)
            stopped.process.write("\n");
        QVERIFY2(stopped.Port() > 0, stopped.process.readAllStandardError());
        StopService(stopped.process, signalNumber);
        QVERIFY(stopped.process.waitForFinished(10000));
        QCOMPARE(stopped.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(stopped.process.exitCode(), 0);
    }
};

QUANDLE_TEST_MAIN(TestServer)
#include "tst_server.moc"
