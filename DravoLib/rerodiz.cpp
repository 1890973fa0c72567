// The estimation request: an HTTPS POST of the prompt and the photos as multipart form data.
//
// The exchange is HTTP/1.1 spoken over QSslSocket rather than through QNetworkAccessManager:
// a reply without a length ends with the connection, and a TLS terminator may end TLS
// (close_notify) while keeping TCP open, which Qt's HTTP stack never takes as the end. Speaking
// it here also lets a silent service be cut off while a slow one that is still sending is not.
#include "dravolib.h"
#include "multipartstream.h"
#include "photoreduce.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char *const ENDPOINT_PATH = "/Zozadiviv.php";
const qint64 SEND_AHEAD = 256 * 1024; // body bytes handed to the socket before it has sent them
const qint64 SEND_PIECE = 64 * 1024;
const qint64 MAX_HEAD = 64 * 1024;
const qint64 MAX_REPLY = 16 * 1024 * 1024; // a reply is shown in a memo: more is not an answer

std::atomic<int> giSilenceLimitMs{0};

std::mutex gEndpointSourceLock;
std::condition_variable gEndpointSourceIdle;
TEstimatorEndpointSource gEndpointSource;
const void *gEndpointSourceOwner = nullptr;
int giEndpointCalls = 0; // calls of the source under way

// It goes into a header line as it is: a line break would start a header of its own.
void CheckToken(const QByteArray &token)
{
    for (const char c : token)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            Fail(QStringLiteral("The access token holds a space, a control character or a "
                                "character outside ASCII: no token does"));
}

// What the outside sets wins; else the window's choice, which may wait for its service.
TEstimatorEndpoint ChosenEndpoint(const std::atomic<bool> *cancelled)
{
    TEstimatorEndpoint endpoint = OutsideEstimatorEndpoint();
    if (!endpoint.sHost.isEmpty())
        return endpoint;
    TEstimatorEndpointSource source;
    {
        const std::lock_guard<std::mutex> hold(gEndpointSourceLock);
        source = gEndpointSource;
        if (!source)
            return endpoint;
        ++giEndpointCalls;
    }
    // Its owner waits for this call before it goes (DravoLib_ClearEstimatorEndpointSource).
    struct TCallEnds
    {
        ~TCallEnds()
        {
            const std::lock_guard<std::mutex> hold(gEndpointSourceLock);
            --giEndpointCalls;
            gEndpointSourceIdle.notify_all();
        }
    } callEnds;
    return source(cancelled);
}

// Spaces and control characters off both ends, as a name typed into a list may carry them.
QString TrimControls(const QString &sText)
{
    qsizetype iStart = 0;
    qsizetype iEnd = sText.size();
    while (iStart < iEnd && sText.at(iStart).unicode() <= 0x20)
        ++iStart;
    while (iEnd > iStart && sText.at(iEnd - 1).unicode() <= 0x20)
        --iEnd;
    return sText.mid(iStart, iEnd - iStart);
}

// A user name or password in the setting must never reach a log.
QString WithoutCredentials(QString sMsg, const QUrl &url)
{
    if (url.userInfo().isEmpty())
        return sMsg;
    const QString sSafe = url.toString(QUrl::RemoveUserInfo);
    sMsg.replace(url.toString(), sSafe);
    sMsg.replace(url.toString(QUrl::FullyEncoded), sSafe);
    sMsg.replace(url.userInfo(QUrl::FullyEncoded), QStringLiteral("***"));
    for (const QString &sSecret :
         {url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)})
        if (!sSecret.isEmpty())
            sMsg.replace(sSecret, QStringLiteral("***"));
    return sMsg;
}

QSslConfiguration Tls12Only()
{
    if (QSslSocket::activeBackend() != QLatin1String("openssl"))
        Fail(QStringLiteral("The OpenSSL TLS backend is not available (active: \"%1\"): the "
                            "program's OpenSSL libraries did not load")
                 .arg(QSslSocket::activeBackend()));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}

// Private deployments (and the tests) add their own authority to the system's; the service this
// program runs is trusted through its own authority alone.
void TrustAuthorities(QSslConfiguration &ssl, const TEstimatorEndpoint &endpoint)
{
    if (endpoint.sCaFile.isEmpty())
        return;
    QList<QSslCertificate> authorities = QSslCertificate::fromPath(endpoint.sCaFile);
    // Windows tools save a certificate as DER as often as PEM.
    if (authorities.isEmpty())
        authorities = QSslCertificate::fromPath(endpoint.sCaFile, QSsl::Der);
    if (authorities.isEmpty())
        Fail(QStringLiteral("No certificate authority could be read from \"%1\"")
                 .arg(endpoint.sCaFile));
    if (endpoint.bOnlyThisCa)
        ssl.setCaCertificates(authorities);
    else
        ssl.addCaCertificates(authorities);
}

// One POST over its own TLS connection, run to its end on the calling thread's event loop.
class THttpsPost : public QObject
{
public:
    THttpsPost(const QUrl &url, const QByteArray &token, const QSslConfiguration &ssl,
               TMultipartFormDataStream &body, const std::atomic<bool> *cancelled)
        : url(url)
        , token(token)
        , body(body)
        , cancelled(cancelled)
    {
        socket.setSslConfiguration(ssl);
        silence.setSingleShot(true);
        const int iLimit = giSilenceLimitMs.load();
        silence.setInterval(iLimit > 0 ? iLimit : QUANDLE_ESTIMATE_SILENCE_SECONDS * 1000);
        connect(&silence, &QTimer::timeout, this, [this] {
            End(TEstimateFailure::NoAnswerInTime,
                QStringLiteral("Nothing moved on the connection for %1 s")
                    .arg(silence.interval() / 1000.0));
        });
        connect(&socket, &QSslSocket::encrypted, this, &THttpsPost::SendHead);
        connect(&socket, &QSslSocket::encryptedBytesWritten, this, [this] {
            silence.start();
            SendMore();
        });
        connect(&socket, &QSslSocket::readyRead, this, &THttpsPost::Receive);
        connect(&socket, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError> &errors) { sslErrors = errors; });
        connect(&socket, &QAbstractSocket::errorOccurred, this, &THttpsPost::OnSocketError);
        connect(&socket, &QAbstractSocket::disconnected, this, &THttpsPost::EndOfStream);
    }

    // Until the reply is whole, the exchange fails, or the thread is told to quit.
    void Run()
    {
        silence.start();
        socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
        QEventLoop loop;
        quitLoop = [&loop] { loop.quit(); };
        if (state != TState::Ended && !(cancelled && cancelled->load()))
            loop.exec(); // ends early when the thread is told to quit (the window closing)
        quitLoop = nullptr;
        if (state != TState::Ended)
            End(TEstimateFailure::Cancelled, QStringLiteral("The estimate request was cancelled"));
    }

    int Status() const { return iStatus; }
    bool BrokeWhileSending() const
    {
        return failure == TEstimateFailure::ConnectionBroken && bSending;
    }

    TEstimateFailure failure = TEstimateFailure::None;
    QString sAnswer; // an error answer's status line and first line
    QString sDetail; // for the error log
    QByteArray reply;

private:
    enum class TState
    {
        Sending,
        ReadingHead,
        ReadingBody,
        Ended
    };
    enum class TBodyEnd
    {
        Length,
        Chunked,
        Close
    };

    void SendHead()
    {
        bEncrypted = true;
        QByteArray head = "POST " + QByteArray(ENDPOINT_PATH) +
                          " HTTP/1.1\r\nHost: " + HostHeader() +
                          "\r\nContent-Type: " + body.ContentType() +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\nUser-Agent: Quandle\r\n";
        if (!url.userInfo().isEmpty())
            head += "Authorization: Basic " +
                    (url.userName(QUrl::FullyDecoded) + QLatin1Char(':') +
                     url.password(QUrl::FullyDecoded))
                        .toUtf8()
                        .toBase64() +
                    "\r\n";
        else if (!token.isEmpty())
            head += "Authorization: Bearer " + token + "\r\n";
        socket.write(head + "\r\n");
        SendMore();
    }

    QByteArray HostHeader() const
    {
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        if (host.contains(':'))
            host = '[' + host + ']';
        return url.port() < 0 ? host : host + ':' + QByteArray::number(url.port());
    }

    void SendMore()
    {
        if (!bEncrypted)
            return; // the head goes first, once the handshake is done
        // Once the service has refused, the rest of the body is not wanted.
        const bool bRefused = state == TState::ReadingBody && iStatus >= 300;
        while (state != TState::Ended && !bRefused && !body.atEnd() &&
               socket.bytesToWrite() + socket.encryptedBytesToWrite() < SEND_AHEAD) {
            const QByteArray piece = body.read(SEND_PIECE);
            if (piece.isEmpty())
                return End(TEstimateFailure::Other, body.errorString());
            socket.write(piece);
        }
    }

    void Receive()
    {
        if (state == TState::Ended)
            return;
        silence.start();
        buffer += socket.readAll();
        if (buffer.size() + reply.size() > MAX_REPLY)
            return End(TEstimateFailure::Other,
                       QStringLiteral("The reply is larger than %1 bytes").arg(MAX_REPLY));
        if (state == TState::Sending || state == TState::ReadingHead)
            ReadHead();
        if (state == TState::ReadingBody)
            ReadBody();
    }

    void ReadHead()
    {
        // An answer may come before the whole body has gone (a refusal): it is the answer.
        if (buffer.isEmpty())
            return;
        state = TState::ReadingHead;
        const qsizetype iEnd = buffer.indexOf("\r\n\r\n");
        if (iEnd < 0) {
            if (buffer.size() > MAX_HEAD)
                End(TEstimateFailure::Other, QStringLiteral("The reply's header is too long"));
            return;
        }
        const QList<QByteArray> lines = buffer.left(iEnd).split('\n');
        buffer.remove(0, iEnd + 4);
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        bool bNumber = false;
        iStatus = status.value(1).toInt(&bNumber);
        if (!status.first().startsWith("HTTP/1.") || !bNumber)
            return End(TEstimateFailure::Other,
                       QStringLiteral("The service did not answer in HTTP"));
        sStatusLine = QString::fromLatin1(lines.first().trimmed());
        if (iStatus >= 100 && iStatus < 200)
            return ReadHead(); // an interim answer; the real one follows
        bodyEnd = TBodyEnd::Close;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype iColon = line.indexOf(':');
            const QByteArray name = line.left(iColon).trimmed().toLower();
            const QByteArray value = line.mid(iColon + 1).trimmed();
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                bodyEnd = TBodyEnd::Chunked;
            } else if (name == "content-length" && bodyEnd != TBodyEnd::Chunked) {
                bodyEnd = TBodyEnd::Length;
                iRemaining = value.toLongLong();
            }
        }
        state = TState::ReadingBody;
    }

    void ReadBody()
    {
        if (bodyEnd == TBodyEnd::Close) {
            reply += buffer;
            buffer.clear();
        } else if (bodyEnd == TBodyEnd::Length) {
            const qint64 iTake = qMin<qint64>(iRemaining, buffer.size());
            reply += buffer.left(iTake);
            buffer.remove(0, iTake);
            iRemaining -= iTake;
            if (iRemaining == 0)
                Complete();
        } else {
            ReadChunks();
        }
    }

    void ReadChunks()
    {
        while (state == TState::ReadingBody) {
            if (iRemaining > 0) {
                // A chunk's data, then its CR LF.
                if (buffer.size() < iRemaining + 2)
                    return;
                reply += buffer.left(iRemaining);
                buffer.remove(0, iRemaining + 2);
                iRemaining = 0;
                continue;
            }
            const qsizetype iLineEnd = buffer.indexOf("\r\n");
            if (iLineEnd < 0)
                return;
            bool bHex = false;
            const qint64 iSize =
                buffer.left(iLineEnd).split(';').first().trimmed().toLongLong(&bHex, 16);
            buffer.remove(0, iLineEnd + 2);
            if (!bHex || iSize < 0)
                return End(TEstimateFailure::Other,
                           QStringLiteral("The reply's chunks are broken"));
            if (iSize == 0)
                return Complete(); // trailers, if any, are not needed
            iRemaining = iSize;
        }
    }

    void OnSocketError(QAbstractSocket::SocketError error)
    {
        if (state == TState::Ended)
            return;
        // A TLS close_notify arrives as this error, with TCP still open: the end of the stream.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return EndOfStream();
        if (error == QAbstractSocket::SslHandshakeFailedError && !sslErrors.isEmpty())
            return End(TEstimateFailure::CertificateRefused, sslErrors.first().errorString());
        if (error == QAbstractSocket::SslHandshakeFailedError ||
            error == QAbstractSocket::SslInternalError)
            return End(TEstimateFailure::NoSecureConnection, socket.errorString());
        if (!bEncrypted)
            return End(TEstimateFailure::CannotConnect, socket.errorString());
        // A service that refuses a body may close while it is still being sent: the refusal
        // it answered with is what the user is told, not the broken connection.
        if (TakeRefusal())
            return;
        End(TEstimateFailure::ConnectionBroken, socket.errorString());
    }

    void EndOfStream()
    {
        if (state == TState::Ended)
            return;
        if (TakeRefusal())
            return;
        if (state == TState::ReadingBody && bodyEnd == TBodyEnd::Close)
            return Complete();
        if (state != TState::Ended)
            End(TEstimateFailure::ConnectionBroken,
                QStringLiteral("The connection ended before the whole reply had arrived"));
    }

    // Reads what has arrived; true when that ended the exchange, or holds an error answer's
    // head, which is then taken as the answer however much of its body came.
    bool TakeRefusal()
    {
        Receive();
        if (state == TState::ReadingBody && iStatus >= 300)
            Complete();
        return state == TState::Ended;
    }

    void Complete()
    {
        if (iStatus >= 200 && iStatus < 300)
            return End(TEstimateFailure::None, QString());
        const QString sBody =
            QString::fromUtf8(reply.left(300)).section(QLatin1Char('\n'), 0, 0).trimmed();
        const QString sStatus = sStatusLine.section(QLatin1Char(' '), 1); // without "HTTP/1.1"
        sAnswer = sBody.isEmpty() ? sStatus : sStatus + QStringLiteral(": ") + sBody;
        End(TEstimateFailure::ErrorStatus, sAnswer);
    }

    void End(TEstimateFailure why, const QString &sWhy)
    {
        if (state == TState::Ended)
            return;
        bSending = state == TState::Sending && bEncrypted &&
                   (!body.atEnd() || socket.bytesToWrite() + socket.encryptedBytesToWrite() > 0);
        state = TState::Ended;
        failure = why;
        sDetail = sWhy;
        silence.stop();
        socket.abort();
        if (quitLoop)
            quitLoop();
    }

    const QUrl url;
    const QByteArray token; // never logged
    TMultipartFormDataStream &body;
    const std::atomic<bool> *cancelled;
    QSslSocket socket;
    QTimer silence;
    QList<QSslError> sslErrors;
    std::function<void()> quitLoop;
    TState state = TState::Sending;
    bool bEncrypted = false;
    bool bSending = false; // when it ended
    TBodyEnd bodyEnd = TBodyEnd::Close;
    QByteArray buffer;
    qint64 iRemaining = 0;
    int iStatus = 0;
    QString sStatusLine;
};

// Reduces the photos that need it, two at a time where there are two cores: the request's
// length must be known before its first byte goes. Photos made ahead are taken as they are.
std::vector<TReduction> ReducePhotos(const QStringList &photos, const std::atomic<bool> *cancelled)
{
    std::vector<TReduction> reduced(size_t(photos.size()));
    const std::atomic<bool> never{false};
    const std::atomic<bool> &stop = cancelled ? *cancelled : never;
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < photos.size() && !stop.load(); i = next++)
            reduced[size_t(i)] = ReducedPhoto(photos[i], stop);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < qMin(QThread::idealThreadCount(), 2) && i < photos.size(); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    return reduced;
}

// A reduced photo's name is its own, as a JPEG.
QString ReducedName(const QString &sPNE)
{
    const QFileInfo info(sPNE);
    const QString sSuffix = info.suffix().toLower();
    if (sSuffix == QLatin1String("jpg") || sSuffix == QLatin1String("jpeg"))
        return info.fileName();
    return info.completeBaseName() + QStringLiteral(".jpg");
}

} // namespace

void DravoLib_UseOpenSsl()
{
    QSslSocket::setActiveBackend(QStringLiteral("openssl"));
}

void DravoLib_SetEstimatorEndpointSource(TEstimatorEndpointSource source, const void *owner)
{
    const std::lock_guard<std::mutex> hold(gEndpointSourceLock);
    gEndpointSource = std::move(source);
    gEndpointSourceOwner = owner;
}

void DravoLib_ClearEstimatorEndpointSource(const void *owner)
{
    std::unique_lock<std::mutex> hold(gEndpointSourceLock);
    if (gEndpointSourceOwner != owner)
        return; // another one's by now
    gEndpointSource = nullptr;
    gEndpointSourceOwner = nullptr;
    gEndpointSourceIdle.wait(hold, [] { return giEndpointCalls == 0; });
}

TEstimatorEndpoint OutsideEstimatorEndpoint()
{
    TEstimatorEndpoint endpoint;
    endpoint.sHost = qEnvironmentVariable("QUANDLE_ESTIMATOR_HOST").trimmed();
    if (endpoint.sHost.isEmpty())
        endpoint.sHost = QStringLiteral(QUANDLE_ESTIMATOR_HOST);
    if (endpoint.sHost.isEmpty())
        return {};
    endpoint.sCaFile = qEnvironmentVariable("QUANDLE_ESTIMATOR_CA_FILE");
    endpoint.token = qgetenv("QUANDLE_ESTIMATOR_TOKEN").trimmed();
    return endpoint;
}

void DravoLib_SetEstimateSilenceLimit(int iMilliseconds)
{
    giSilenceLimitMs = iMilliseconds;
}

QString EstimateFailureText(TEstimateFailure failure, int iStatus)
{
    switch (failure) {
    case TEstimateFailure::None:
        return {};
    case TEstimateFailure::NotConfigured:
        return QStringLiteral("No estimation service is set up. Set up the estimate: Debug page, "
                              "Estimation.");
    case TEstimateFailure::CannotConnect:
        return QStringLiteral("Cannot connect to the estimation service.");
    case TEstimateFailure::CertificateRefused:
        return QStringLiteral("The estimation service's certificate was refused.");
    case TEstimateFailure::NoSecureConnection:
        return QStringLiteral("No secure connection could be made to the estimation service.");
    case TEstimateFailure::ErrorStatus:
        return QStringLiteral("The estimation service answered with an error (HTTP %1).")
            .arg(iStatus);
    case TEstimateFailure::NoAnswerInTime:
        return QStringLiteral("No answer from the estimation service in time.");
    case TEstimateFailure::ConnectionBroken:
        return QStringLiteral("The connection to the estimation service broke off.");
    case TEstimateFailure::Cancelled:
        return QStringLiteral("The estimate was cancelled.");
    case TEstimateFailure::Other:
        break;
    }
    return QStringLiteral("The estimate failed.");
}

QString EstimateFailureText(const TRerodizResult &result)
{
    const double fMB = double(result.iBodyBytes) / 1e6;
    const QString sMB = fMB < 10 ? QString::number(fMB, 'f', 1) : QString::number(qRound64(fMB));
    // A service that refuses a body as it comes may close on it before its answer can be read.
    if (result.failure == TEstimateFailure::NotConfigured && !result.sWhyNot.isEmpty())
        return result.sWhyNot;
    if (result.bBrokeWhileSending)
        return QStringLiteral("The connection to the estimation service broke off while the photos "
                              "were being sent (%1 MB): the service may not take that much.")
            .arg(sMB);
    if (result.failure != TEstimateFailure::ErrorStatus)
        return EstimateFailureText(result.failure, result.iStatus);
    const auto sentence = [](QString sText) {
        return sText.endsWith(QLatin1Char('.')) ? sText : sText + QLatin1Char('.');
    };
    // The service's own words follow the status; they may say more (how many photos it takes).
    const QString sReason = result.sAnswer.section(QStringLiteral(": "), 1);
    const QString sSaid =
        sReason.isEmpty() ? QString() : QStringLiteral(" The service said: ") + sentence(sReason);
    if (result.iStatus == 413) {
        // The service names its count when it refuses by count ("More than 8 photos were
        // sent."); every other refusal it makes with 413 is by size.
        static const QRegularExpression byCount(QStringLiteral("\\bmore than (\\d+) photos?\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch count = byCount.match(sReason);
        if (!count.hasMatch())
            return QStringLiteral("The estimate failed: the photos are too large for the "
                                  "estimation service (%1 MB sent).")
                       .arg(sMB) +
                   sSaid;
        const int iMost = count.captured(1).toInt();
        const QString sTakes = iMost == 0   ? QStringLiteral("takes no photos")
                               : iMost == 1 ? QStringLiteral("takes at most one photo")
                                            : QStringLiteral("takes at most %1 photos").arg(iMost);
        return QStringLiteral("The estimate failed: the estimation service %1 (%2 sent).")
                   .arg(sTakes)
                   .arg(result.iPhotos) +
               sSaid;
    }
    if (result.iStatus == 415)
        return QStringLiteral("The estimate failed: the service did not take a photo's type.") +
               sSaid;
    if (result.sAnswer.isEmpty())
        return EstimateFailureText(result.failure, result.iStatus);
    return sentence(QStringLiteral("The estimation service answered ") + result.sAnswer);
}

TRerodizResult RerodizExchange(const QString &sRequest, const QString &sImgCSVPNE,
                               const TRerodizOptions &options)
{
    TRerodizResult result;
    QUrl url;
    try {
        const TEstimatorEndpoint endpoint = ChosenEndpoint(options.cancelled);
        if (options.cancelled && options.cancelled->load()) {
            result.failure = TEstimateFailure::Cancelled;
            Fail(QStringLiteral("The estimate request was cancelled"));
        }
        const QString sHost = endpoint.sHost;
        if (sHost.isEmpty()) {
            result.failure = TEstimateFailure::NotConfigured;
            result.sWhyNot = endpoint.sWhyNot;
            Fail(endpoint.sWhyNot.isEmpty()
                     ? QStringLiteral("No estimation service is set up: none is chosen in the "
                                      "window and QUANDLE_ESTIMATOR_HOST is not set")
                     : endpoint.sWhyNot);
        }
        url.setScheme(QStringLiteral("https"));
        url.setAuthority(sHost);
        url.setPath(QLatin1String(ENDPOINT_PATH));
        if (!url.isValid() || url.host().isEmpty()) {
            result.failure = TEstimateFailure::NotConfigured;
            Fail(QStringLiteral("The estimation service host is not valid"));
        }
        QSslConfiguration ssl = Tls12Only();
        // What the set-up holds that cannot work is told as a set-up fault, in words.
        result.failure = TEstimateFailure::NotConfigured;
        result.sWhyNot = QStringLiteral("The estimation service's certificate authority file "
                                        "could not be read as a certificate (PEM or DER): \"%1\".")
                             .arg(QDir::toNativeSeparators(endpoint.sCaFile));
        TrustAuthorities(ssl, endpoint);
        result.sWhyNot = QStringLiteral("The access token holds a space or a character that no "
                                        "token has: copy it again from what you were given.");
        const QByteArray token = endpoint.token;
        CheckToken(token);
        result.failure = TEstimateFailure::None;
        result.sWhyNot.clear();

        const QByteArray boundary =
            "--------" +
            QDateTime::currentDateTime().toString(QStringLiteral("MMddyyhhmmsszzz")).toLatin1();
        TMultipartFormDataStream body(boundary);
        body.AddFormField("content", QuotedPrintable(sRequest.toUtf8()), "text/plain",
                          "quoted-printable");
        QStringList photos;
        if (!sImgCSVPNE.isEmpty())
            for (const QString &sPiece : sImgCSVPNE.split(QLatin1Char(','))) {
                const QString sPNE = TrimControls(sPiece);
                if (QFileInfo(sPNE).isFile())
                    photos << sPNE;
            }
        const std::vector<TReduction> reduced = options.bFullSizePhotos
                                                    ? std::vector<TReduction>(size_t(photos.size()))
                                                    : ReducePhotos(photos, options.cancelled);
        if (options.cancelled && options.cancelled->load()) {
            result.failure = TEstimateFailure::Cancelled;
            Fail(QStringLiteral("The estimate request was cancelled"));
        }
        for (qsizetype i = 0; i < photos.size(); ++i) {
            const TReduction &photo = reduced[size_t(i)];
            if (photo.photo)
                body.AddFile("csv[]", ReducedName(photos[i]), "image/jpeg", photo.photo);
            else
                body.AddFile("csv[]", photos[i], ContentTypeForFile(photos[i]));
            if (!photo.sWhyNot.isEmpty())
                result.unreduced << QStringLiteral("%1 (%2)").arg(QFileInfo(photos[i]).fileName(),
                                                                  photo.sWhyNot);
        }
        if (!body.open(QIODevice::ReadOnly))
            Fail(body.errorString());
        result.iBodyBytes = body.size();
        result.iPhotos = int(photos.size());

        THttpsPost post(url, token, ssl, body, options.cancelled);
        post.Run();
        result.failure = post.failure;
        result.iStatus = post.Status();
        result.sAnswer = WithoutCredentials(post.sAnswer, url);
        result.bBrokeWhileSending = post.BrokeWhileSending();
        if (post.failure != TEstimateFailure::None)
            Fail(post.sDetail);
        result.sReply = QString::fromUtf8(post.reply);
    } catch (const std::exception &e) {
        if (result.failure == TEstimateFailure::None)
            result.failure = TEstimateFailure::Other;
        result.sReply = QStringLiteral("FAIL");
        DravoLib_ErrorLog(WithoutCredentials(FailureText(e), url), QStringLiteral("Rerodiz"));
    }
    return result;
}

QString Rerodiz(const QString &sRequest, const QString &sImgCSVPNE)
{
    return RerodizExchange(sRequest, sImgCSVPNE).sReply;
}
