// The estimation request: an HTTPS POST of the prompt and the photos as multipart form data.
#include "dravolib.h"
#include "multipartstream.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

namespace {

const char *const ENDPOINT_PATH = "/Zozadiviv.php";

// Host or host:port: the installation's setting, which the environment may override.
QString EstimatorHost()
{
    const QString sHost = qEnvironmentVariable("QUANDLE_ESTIMATOR_HOST");
    return sHost.isEmpty() ? QStringLiteral(QUANDLE_ESTIMATOR_HOST) : sHost;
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
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Private deployments (and the tests) add their own authority to the system's.
    const QString sCaFile = qEnvironmentVariable("QUANDLE_ESTIMATOR_CA_FILE");
    if (!sCaFile.isEmpty() && !ssl.addCaCertificates(sCaFile))
        Fail(QStringLiteral("No certificate authority could be read from \"%1\"").arg(sCaFile));
    return ssl;
}

} // namespace

QString Rerodiz(const QString &sRequest, const QString &sImgCSVPNE)
{
    QString sResult = QStringLiteral("FAIL");
    QUrl url;
    try {
        const QString sHost = EstimatorHost();
        if (sHost.isEmpty())
            Fail(QStringLiteral("No estimation service is configured: set QUANDLE_ESTIMATOR_HOST "
                                "to its host or host:port"));
        url.setScheme(QStringLiteral("https"));
        url.setAuthority(sHost);
        url.setPath(QLatin1String(ENDPOINT_PATH));
        if (!url.isValid() || url.host().isEmpty())
            Fail(QStringLiteral("The estimation service host is not valid"));

        const QByteArray boundary =
            "--------" +
            QDateTime::currentDateTime().toString(QStringLiteral("MMddyyhhmmsszzz")).toLatin1();
        TMultipartFormDataStream body(boundary);
        body.AddFormField("content", QuotedPrintable(sRequest.toUtf8()), "text/plain",
                          "quoted-printable");
        if (!sImgCSVPNE.isEmpty())
            for (const QString &sPiece : sImgCSVPNE.split(QLatin1Char(','))) {
                const QString sPNE = TrimControls(sPiece);
                if (QFileInfo(sPNE).isFile())
                    body.AddFile("csv[]", sPNE, ContentTypeForFile(sPNE));
            }
        if (!body.open(QIODevice::ReadOnly))
            Fail(body.errorString());

        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, body.ContentType());
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setSslConfiguration(Tls12Only());
        QNetworkReply *reply = manager.post(request, &body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec(); // ends early when the thread is told to quit (the window closing)
        if (!reply->isFinished()) {
            reply->abort();
            Fail(QStringLiteral("The estimate request was cancelled"));
        }
        if (reply->error() != QNetworkReply::NoError)
            Fail(reply->errorString());
        sResult = QString::fromUtf8(reply->readAll());
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(WithoutCredentials(FailureText(e), url), QStringLiteral("Rerodiz"));
    }
    return sResult;
}
