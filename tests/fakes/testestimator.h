// A stand-in for the estimation service: an HTTPS server on this machine with test-only
// certificates. It records each raw request and answers with scripted marked text.
#pragma once

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class TTestEstimator : public QObject
{
public:
    // sCertName: a certificate and key pair in tests/data/tls ("localhost", "other-host",
    // "rogue-localhost"). protocol: what the server accepts.
    explicit TTestEstimator(const QString &sCertName = QStringLiteral("localhost"),
                            QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
    {
        const QString sDir = QStringLiteral(QUANDLE_TEST_DATA) + QStringLiteral("/tls/");
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        QFile cert(sDir + sCertName + QStringLiteral(".pem"));
        QFile key(sDir + sCertName + QStringLiteral(".key"));
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            ssl.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
            ssl.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        }
        ssl.setProtocol(protocol);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(ssl);
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (server.hasPendingConnections())
                Serve(static_cast<QSslSocket *>(server.nextPendingConnection()));
        });
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [this] { ++iHandshakes; });
        server.listen(QHostAddress::Any);
    }

    quint16 Port() const { return server.serverPort(); }
    // By address: a bare machine may have no name for itself.
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

    QByteArray statusLine = "200 OK";
    // How the reply's end is told: by its length, in chunks, or by closing the connection.
    enum class TFraming
    {
        Length,
        Chunked,
        Close
    } framing = TFraming::Length;
    // Above 0: the reply goes out a few bytes at a time, this many milliseconds apart.
    int iTrickleMs = 0;
    // Bodies to answer with, in order of the requests; when they run out, the last one again.
    QList<QByteArray> replies{QByteArray("Title:[Test]")};
    // Raw requests received whole (headers and body), unless bKeepRequests is off.
    QList<QByteArray> requests;
    bool bKeepRequests = true;
    qint64 iBodyBytes = 0; // body bytes received over all requests
    int iHandshakes = 0;
    // What is done once a request's head has come: nothing more (the whole request is read
    // first), an answer at once while the body goes on being read and dropped (a service that
    // refuses a body by its length), or the connection closed on it unread.
    enum class TEarly
    {
        None,
        Answer,
        Close
    } early = TEarly::None;
    // Called when a request has arrived whole; return false to hold the answer back.
    std::function<bool(int iRequest)> answerNow = [](int) { return true; };

    // Answers a request that answerNow held back.
    void Answer(int iRequest)
    {
        if (iRequest < held.size() && held[iRequest])
            Respond(held[iRequest], iRequest);
    }

private:
    struct TConnection
    {
        QByteArray buffer;
        qint64 iHeaderEnd = -1;
        qint64 iContentLength = 0;
        qint64 iBodySeen = 0;
        bool bAnswered = false;
    };

    void Serve(QSslSocket *socket)
    {
        auto *connection = new TConnection;
        // Read no further ahead than this: a server that buffers without bound would count in
        // the memory figures of whoever sends to it.
        socket->setReadBufferSize(256 * 1024);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [connection] { delete connection; });
        connect(socket, &QSslSocket::readyRead, this,
                [this, socket, connection] { Read(socket, *connection); });
    }

    void Read(QSslSocket *socket, TConnection &c)
    {
        const QByteArray chunk = socket->readAll();
        if (c.bAnswered)
            return;
        if (c.iHeaderEnd < 0) {
            c.buffer += chunk;
            c.iHeaderEnd = c.buffer.indexOf("\r\n\r\n");
            if (c.iHeaderEnd < 0)
                return;
            c.iHeaderEnd += 4;
            for (const QByteArray &line : c.buffer.left(c.iHeaderEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    c.iContentLength = line.mid(15).trimmed().toLongLong();
            c.iBodySeen = c.buffer.size() - c.iHeaderEnd;
            if (!bKeepRequests || early != TEarly::None)
                c.buffer.truncate(c.iHeaderEnd);
            if (early != TEarly::None) {
                c.bAnswered = true;
                requests << c.buffer;
                held << nullptr;
                if (early == TEarly::Close)
                    socket->abort();
                else
                    Respond(socket, int(requests.size()) - 1, false);
                return;
            }
        } else {
            c.iBodySeen += chunk.size();
            if (bKeepRequests)
                c.buffer += chunk;
        }
        if (c.iBodySeen < c.iContentLength)
            return;
        iBodyBytes += c.iBodySeen;
        const int iRequest = int(requests.size());
        requests << c.buffer;
        held << socket;
        if (answerNow(iRequest))
            Respond(socket, iRequest);
    }

    void Respond(QSslSocket *socket, int iRequest, bool bClose = true)
    {
        held[iRequest] = nullptr;
        const QByteArray body = replies.value(iRequest, replies.last());
        QByteArray head = "HTTP/1.1 " + statusLine +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
        QByteArray framed = body;
        if (framing == TFraming::Length) {
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        } else if (framing == TFraming::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
            const qsizetype iHalf = body.size() / 2;
            framed = QByteArray::number(iHalf, 16) + ";ext=1\r\n" + body.left(iHalf) + "\r\n" +
                     QByteArray::number(body.size() - iHalf, 16) + "\r\n" + body.mid(iHalf) +
                     "\r\n0\r\nTrailer: x\r\n\r\n";
        }
        const QByteArray whole = head + "\r\n" + framed;
        if (iTrickleMs <= 0) {
            socket->write(whole);
            // On its way now, whether or not this thread goes back to its event loop.
            socket->flush();
            if (bClose)
                socket->disconnectFromHost();
            return;
        }
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [socket, timer, whole, iSent = qsizetype(0)]() mutable {
                    socket->write(whole.mid(iSent, 4));
                    iSent += 4;
                    if (iSent >= whole.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
        timer->start(iTrickleMs);
    }

    QSslServer server;
    QList<QPointer<QSslSocket>> held;
};

// A TCP relay in front of a server that, when the server closes, passes on everything it sent
// (its TLS close_notify included) but keeps the connection to the client open: what a TLS
// terminator in front of a PHP service was seen to do.
class TKeepOpenRelay : public QObject
{
public:
    explicit TKeepOpenRelay(quint16 iTargetPort)
    {
        connect(&server, &QTcpServer::newConnection, this, [this, iTargetPort] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::connected, client,
                        [client, upstream] { upstream->write(client->readAll()); });
                upstream->connectToHost(QHostAddress::LocalHost, iTargetPort);
                clients << client;
            }
        });
        server.listen(QHostAddress::LocalHost);
    }

    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

private:
    QTcpServer server;
    QList<QPointer<QTcpSocket>> clients; // kept open until the relay goes
};
