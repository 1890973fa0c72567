/*
 * Asks HTTP servers for their OpenAI-style list of models, either one address given by the caller
 * or a few fixed ports on this computer. Both entry points return at once and answer later through
 * a callback run from the event loop. Each request goes through one fetch routine, which reduces
 * network errors, time-outs and oversized bodies to a small set of outcomes; separate functions
 * then turn an outcome into models, a failure or a vision flag. A job object per call owns the
 * network manager and is deleted when the answer is delivered. The settable candidates and time
 * limits are plain globals without a lock.
 */
#include "estimate/modelfinder.h"

#include "DravoLib/dravolib.h"
#include "app/unit1.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Milliseconds for one whole request, body included, not for a pause between bytes.
const int LIST_TIME_LIMIT_MS = 10000;
// Applies to each request, not to the whole search. Vision questions start only after a server's
// list has arrived, so a search can take about two limits, 1500 + 1500 ms.
const int PROBE_TIME_LIMIT_MS = 1500;
// A list of models is small: a longer answer is not one, and is not held in memory.
const qint64 MAX_BODY = 1024 * 1024;

// Zero or less means the built-in limit applies.
int giListLimitMs = 0;
int giProbeLimitMs = 0;
QList<TLocalModelServerCandidate> gCandidatesForTests;

// An empty test list counts as not set, so a test cannot express "no candidates" with one; it gets
// the three defaults instead.
QList<TLocalModelServerCandidate> Candidates()
{
    if (!gCandidatesForTests.isEmpty())
        return gCandidatesForTests;
    // Servers are reported in this order, however quickly each one answers. The flag at the end
    // decides whether the server is also asked about each model's vision.
    return {
        {QStringLiteral("Ollama"), QStringLiteral("http://127.0.0.1:11434/v1"), true},
        {QStringLiteral("LM Studio"), QStringLiteral("http://127.0.0.1:1234/v1"), false},
        {QStringLiteral("llama.cpp server"), QStringLiteral("http://127.0.0.1:8080/v1"), false}};
}

bool IsLoopback(const QUrl &url)
{
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host that is a name rather than a literal address gives a null QHostAddress, hence the
    // test before isLoopback.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The service's address with sPath in place of whatever followed its base.
QUrl Endpoint(const QUrl &base, const QString &sPath)
{
    QUrl url = base;
    // Trailing slashes go first so that the joined path has no double slash: "/v1/" and "/v1" both
    // give "/v1/models", and an empty path gives "/models".
    QString sBase = url.path();
    while (sBase.endsWith(QLatin1Char('/')))
        sBase.chop(1);
    url.setPath(sBase + sPath);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// How a request ended at transport level. Answered means that an HTTP status arrived, whatever it
// was, so a 404 or a 500 is Answered too.
enum class TFetchEnd
{
    Answered,
    CannotConnect,
    TimedOut,
    TooLarge,
    Garbled, // closed without an answer, or not HTTP
    CertificateRefused,
    NoSecureConnection
};

struct TFetched
{
    TFetchEnd end = TFetchEnd::Answered;
    int iStatus = 0;
    QByteArray body;

    // Any status from 200 to 299 passes, by integer division: 204 / 100 is 2, 302 / 100 is 3.
    bool Succeeded() const { return end == TFetchEnd::Answered && iStatus / 100 == 2; }
};

// One request, given up at its time limit however slowly the answer trickles in, and as soon as
// its body passes MAX_BODY. Redirects are never followed: a key must not go where it was not
// sent. postBody null: a GET.
void Fetch(QNetworkAccessManager *manager, QNetworkRequest request, const QByteArray &postBody,
           int iLimitMs, std::function<void(const TFetched &)> done)
{
    // With the manual policy a 3xx comes back as an ordinary answer, which ModelListFrom reports
    // as Redirected.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // The test is for null, not for empty: an empty but non-null array would still be posted.
    QNetworkReply *reply =
        postBody.isNull() ? manager->get(request) : manager->post(request, postBody);
    struct TState
    {
        TFetched fetched;
        bool bTimedOut = false;
        bool bTooLarge = false;
        bool bSslErrors = false;
    };
    // Shared by the handlers below, which record here why they stopped the request; the finished
    // handler reads it to choose the outcome.
    auto state = std::make_shared<TState>();
    // As a child of the reply the timer goes away with it, so it cannot fire for a reply that no
    // longer exists.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, state] {
        // The flag has to be set before abort(), because abort() emits finished() and that handler
        // looks at the flag. The same order matters in tooLarge.
        state->bTimedOut = true;
        reply->abort();
    });
    deadline->start(iLimitMs);
    const auto tooLarge = [reply, state] {
        state->bTooLarge = true;
        reply->abort();
    };
    // Stops on an announced size before the body is taken in. Without a Content-Length the value
    // converts to 0 and passes, so the count of received bytes below is still needed.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MAX_BODY)
            tooLarge();
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, state, tooLarge] {
        // Reads at most one byte beyond the limit, enough to tell "exactly full" from "too long":
        // with 1048576 bytes held, one more byte is asked for and trips the check.
        state->fetched.body += reply->read(MAX_BODY + 1 - state->fetched.body.size());
        if (state->fetched.body.size() > MAX_BODY)
            tooLarge();
    });
    // The errors are only noted, not ignored, so the handshake still fails. The note later
    // separates a refused certificate from other handshake failures.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [state](const QList<QSslError> &) { state->bSslErrors = true; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, done] {
        // Deletion is deferred to the event loop, so the reply can still be questioned in the rest
        // of this handler.
        reply->deleteLater();
        TFetched &fetched = state->fetched;
        fetched.iStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The request's own reasons for stopping come first: an aborted reply may already hold a
        // status such as 200 with half a body, which would otherwise pass for an answer. The
        // status comes before error() because Qt reports statuses such as 404 as errors as well.
        if (state->bTimedOut)
            fetched.end = TFetchEnd::TimedOut;
        else if (state->bTooLarge)
            fetched.end = TFetchEnd::TooLarge;
        else if (fetched.iStatus > 0)
            fetched.end = TFetchEnd::Answered;
        else
            switch (reply->error()) {
            case QNetworkReply::ConnectionRefusedError:
            case QNetworkReply::HostNotFoundError:
            case QNetworkReply::TimeoutError:
            case QNetworkReply::TemporaryNetworkFailureError:
            case QNetworkReply::NetworkSessionFailedError:
            case QNetworkReply::UnknownNetworkError:
            case QNetworkReply::ProxyConnectionRefusedError:
            case QNetworkReply::ProxyNotFoundError:
            case QNetworkReply::ProxyTimeoutError:
                fetched.end = TFetchEnd::CannotConnect;
                break;
            case QNetworkReply::SslHandshakeFailedError:
                fetched.end = state->bSslErrors ? TFetchEnd::CertificateRefused
                                                : TFetchEnd::NoSecureConnection;
                break;
            default:
                fetched.end = TFetchEnd::Garbled;
            }
        done(fetched);
    });
}

// The ids of an OpenAI-style list of models, sorted for display; none when it is not one.
std::optional<QStringList> ModelIds(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // An object without a "data" array gives no value at all, while {"data":[]} gives an empty
    // list: a model server that has no models.
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray())
        return std::nullopt;
    QStringList ids;
    for (const QJsonValue &entry : data.toArray()) {
        // An entry that is not an object, or whose id is missing or not a string, yields an empty
        // string here and is skipped without spoiling the rest.
        const QString sId = entry.toObject().value(QLatin1String("id")).toString();
        if (!sId.isEmpty())
            ids << sId;
    }
    // Ids that differ only in case are ordered by an exact comparison, so the order does not
    // depend on how the server sent them: "b", "a", "A" becomes "A", "a", "b".
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) {
        const int iOrder = a.compare(b, Qt::CaseInsensitive);
        return iOrder != 0 ? iOrder < 0 : a < b;
    });
    ids.removeDuplicates();
    return ids;
}

// What Ollama's /api/show says of a model's pictures.
TModelVision VisionFrom(const TFetched &fetched)
{
    if (!fetched.Succeeded())
        return TModelVision::Unknown;
    // A body that is not JSON ends up as an undefined value here, and so as Unknown, without a
    // parse check of its own.
    const QJsonValue capabilities =
        QJsonDocument::fromJson(fetched.body).object().value(QLatin1String("capabilities"));
    if (!capabilities.isArray())
        return TModelVision::Unknown; // an Ollama too old to tell
    for (const QJsonValue &capability : capabilities.toArray())
        if (capability.toString() == QLatin1String("vision"))
            return TModelVision::Yes;
    // Only a capabilities list that is present and lacks "vision" counts as a No; each kind of
    // failure above stays Unknown.
    return TModelVision::No;
}

// Gives the sentence shown for a failure. iStatus is used by ErrorStatus alone, and None gives an
// empty text, so a successful list carries an empty sError.
QString ModelListFailureText(TModelListFailure failure, int iStatus)
{
    switch (failure) {
    case TModelListFailure::None:
        return {};
    case TModelListFailure::BadAddress:
        return QStringLiteral("The address of the model service is not a web address (it starts "
                              "with https://).");
    case TModelListFailure::NotSecure:
        return QStringLiteral("The address starts with http:// and is not on this computer: the "
                              "API key would travel unprotected. Use its https:// address.");
    case TModelListFailure::BadKey:
        return QStringLiteral("The API key holds a space or a character that no key has: check "
                              "that it was copied whole and alone.");
    case TModelListFailure::BadCaFile:
        return QStringLiteral("No certificate authority could be read from the certificate file "
                              "you named.");
    case TModelListFailure::CannotConnect:
        return QStringLiteral("The model service cannot be reached at that address.");
    case TModelListFailure::CertificateRefused:
        return QStringLiteral("The model service's certificate was refused.");
    case TModelListFailure::NoSecureConnection:
        return QStringLiteral("No secure connection could be made to the model service.");
    case TModelListFailure::NoAnswerInTime:
        return QStringLiteral("The model service did not answer in time.");
    case TModelListFailure::KeyNeeded:
        return QStringLiteral("The model service needs an API key.");
    case TModelListFailure::KeyRefused:
        return QStringLiteral("The model service refused the API key.");
    case TModelListFailure::NotAModelServer:
        return QStringLiteral("Something answers at that address, but not a model service: check "
                              "the address (it often ends in /v1).");
    case TModelListFailure::Redirected:
        return QStringLiteral("The address sends elsewhere: enter the model service's own "
                              "address.");
    case TModelListFailure::ErrorStatus:
        return QStringLiteral("The model service answered with an error (HTTP %1).").arg(iStatus);
    }
    return {};
}

// Sorts out transport failures first and looks at the status only once there was an answer. On a
// failure the models stay empty, and iStatus is passed on for the message.
TModelList ModelListFrom(const TFetched &fetched, bool bKeySent)
{
    TModelList list;
    list.iStatus = fetched.iStatus;
    switch (fetched.end) {
    case TFetchEnd::CannotConnect:
        list.failure = TModelListFailure::CannotConnect;
        return list;
    case TFetchEnd::TimedOut:
        list.failure = TModelListFailure::NoAnswerInTime;
        return list;
    case TFetchEnd::TooLarge:
    case TFetchEnd::Garbled:
        list.failure = TModelListFailure::NotAModelServer;
        return list;
    case TFetchEnd::CertificateRefused:
        list.failure = TModelListFailure::CertificateRefused;
        return list;
    case TFetchEnd::NoSecureConnection:
        list.failure = TModelListFailure::NoSecureConnection;
        return list;
    case TFetchEnd::Answered:
        break;
    }
    // The same refusal means two things: with a key sent, the key is wrong; without one, a key is
    // missing. The order of the tests counts: 404 has to precede the general non-2xx case, or a
    // mistyped path would read as "HTTP 404" instead of the hint about the address.
    if (fetched.iStatus == 401 || fetched.iStatus == 403)
        list.failure = bKeySent ? TModelListFailure::KeyRefused : TModelListFailure::KeyNeeded;
    else if (fetched.iStatus / 100 == 3)
        list.failure = TModelListFailure::Redirected;
    else if (fetched.iStatus == 404)
        list.failure = TModelListFailure::NotAModelServer;
    else if (fetched.iStatus / 100 != 2)
        list.failure = TModelListFailure::ErrorStatus;
    else if (const std::optional<QStringList> ids = ModelIds(fetched.body))
        list.models = *ids;
    else
        list.failure = TModelListFailure::NotAModelServer;
    return list;
}

// The caller's code runs under the same guard as the window's routines.
template<typename T>
void Deliver(const std::function<void(const T &)> &done, const T &result, const char *sSender)
{
    // The callback is run from Qt's signal and timer handlers, through which an exception must not
    // pass; it is logged under the sender's name. An empty callback is allowed and simply skipped.
    try {
        if (done)
            done(result);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QLatin1String(sSender));
    }
}

} // namespace

// Keeps the order of the models, so an index into this list also fits models.
QStringList TLocalModelServer::Ids() const
{
    QStringList ids;
    for (const TServedModel &model : models)
        ids << model.sId;
    return ids;
}

// Holds only models known to take pictures. Those whose vision is Unknown are left out, unlike in
// MayTakePictures.
QStringList TLocalModelServer::VisionModels() const
{
    QStringList ids;
    for (const TServedModel &model : models)
        if (model.vision == TModelVision::Yes)
            ids << model.sId;
    return ids;
}

// Unknown counts as possible here. A server that is not asked about vision therefore says true as
// soon as it lists one model, although VisionModels is empty; a server without models says false.
bool TLocalModelServer::MayTakePictures() const
{
    return std::any_of(models.begin(), models.end(),
                       [](const TServedModel &model) { return model.vision != TModelVision::No; });
}

// Checks the address, the key and the certificate file before anything is sent, then makes one GET
// for the list. Refusals and answers leave by the same finish, so the caller handles both alike.
// The context becomes the parent of the job and so has to live in the calling thread.
void ListModels(const QString &sBaseUrl, const QString &sApiKey, QObject *context,
                std::function<void(const TModelList &)> done, const QString &sCaFile)
{
    try {
        // The call's requests go with it, and with its context.
        auto *job = new QObject(context);
        // The one way out: it adds the message for the failure, schedules the job's deletion and
        // calls back. deleteLater matters because finish can run inside a handler of a reply that
        // the job indirectly owns.
        const auto finish = [job, done](TModelList list) {
            list.sError = ModelListFailureText(list.failure, list.iStatus);
            job->deleteLater();
            Deliver(done, list, "ListModels");
        };
        // Goes through a zero timer so that done is not called while ListModels is still running.
        // With the job as the timer's context, the refusal is dropped if the job is destroyed
        // first.
        const auto refuse = [job, finish](TModelListFailure failure) {
            QTimer::singleShot(0, job, [finish, failure] {
                TModelList list;
                list.failure = failure;
                finish(list);
            });
        };
        const QUrl base(sBaseUrl.trimmed(), QUrl::StrictMode);
        const QString sScheme = base.scheme().toLower();
        // An address typed without its scheme ends here: in "localhost:1234/v1" the part before
        // the colon is read as the scheme, and there is no host.
        if (!base.isValid() || base.host().isEmpty() ||
            (sScheme != QLatin1String("https") && sScheme != QLatin1String("http")))
            return refuse(TModelListFailure::BadAddress);
        const bool bLoopback = IsLoopback(base);
        if (sScheme == QLatin1String("http") && !bLoopback)
            return refuse(TModelListFailure::NotSecure);
        // It goes into a header line as it is: a line break would start a header of its own.
        const QByteArray key = sApiKey.trimmed().toUtf8();
        // Leaves the printable ASCII characters 0x21 to 0x7E. Spaces at the ends were trimmed
        // before, so only inner ones are refused; a letter such as é becomes two UTF-8 bytes above
        // 0x7F and is refused as well.
        for (const char c : key)
            if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
                return refuse(TModelListFailure::BadKey);

        QNetworkRequest request(Endpoint(base, QStringLiteral("/models")));
        request.setRawHeader("Accept", "application/json");
        // Without a key the header is left out altogether, and bKeySent below tells ModelListFrom
        // so.
        if (!key.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + key);
        if (sScheme == QLatin1String("https")) {
            // A copy of the default settings: the named file adds its authorities to the usual
            // ones for this request alone, and other connections keep theirs.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setProtocol(QSsl::TlsV1_2OrLater);
            ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
            if (!sCaFile.isEmpty() && !ssl.addCaCertificates(sCaFile))
                return refuse(TModelListFailure::BadCaFile);
            request.setSslConfiguration(ssl);
        }
        auto *manager = new QNetworkAccessManager(job);
        // A proxy would look for the loopback address on its own machine, not on this one.
        if (bLoopback)
            manager->setProxy(QNetworkProxy::NoProxy);
        Fetch(manager, request, QByteArray(),
              giListLimitMs > 0 ? giListLimitMs : LIST_TIME_LIMIT_MS,
              [finish, bKeySent = !key.isEmpty()](const TFetched &fetched) {
                  finish(ModelListFrom(fetched, bKeySent));
              });
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ListModels"));
    }
}

// Asks all candidates at once and calls back a single time, when the last request has ended.
// Servers that do not answer with a model list are left out without an error, so an empty result
// means that none was found.
void FindLocalModelServers(QObject *context,
                           std::function<void(const QList<TLocalModelServer> &)> done)
{
    try {
        auto *job = new QObject(context);
        auto *manager = new QNetworkAccessManager(job);
        manager->setProxy(QNetworkProxy::NoProxy);
        const int iLimitMs = giProbeLimitMs > 0 ? giProbeLimitMs : PROBE_TIME_LIMIT_MS;
        struct TFind
        {
            // One slot per candidate, filled in whatever order the answers come. The slots keep
            // the result in candidate order and give the vision answers a fixed place to write to.
            QList<std::optional<TLocalModelServer>> servers; // by candidate
            int iPending = 1;                                // the setting out below included
        };
        auto find = std::make_shared<TFind>();
        // Run once for each count taken in iPending; the last run delivers. With three candidates
        // the count starts at 1 + 3 = 4, and an Ollama that lists two models raises it by 2 more.
        const auto ended = [find, job, done] {
            if (--find->iPending > 0)
                return;
            QList<TLocalModelServer> found;
            for (const std::optional<TLocalModelServer> &server : find->servers)
                if (server)
                    found << *server;
            job->deleteLater();
            Deliver(done, found, "FindLocalModelServers");
        };
        const QList<TLocalModelServerCandidate> candidates = Candidates();
        // Done before any request goes out, since the handlers index into it by candidate number.
        find->servers.resize(candidates.size());
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const TLocalModelServerCandidate candidate = candidates[i];
            const QUrl base(candidate.sBaseUrl);
            if (base.scheme() != QLatin1String("http") || !IsLoopback(base))
                continue; // only this computer is looked at, and in the clear
            // Counted before the request starts. A candidate skipped above takes no count, so it
            // has nothing to give back.
            ++find->iPending;
            QNetworkRequest request(Endpoint(base, QStringLiteral("/models")));
            request.setRawHeader("Accept", "application/json");
            // Captures by value, because the handler runs long after this turn of the loop and its
            // locals are gone. The shared find keeps the slots and the count alive.
            Fetch(manager, request, QByteArray(), iLimitMs, [=](const TFetched &fetched) {
                const std::optional<QStringList> ids =
                    fetched.Succeeded() ? ModelIds(fetched.body) : std::nullopt;
                // Stored at once with each vision Unknown, so a server still counts as found when
                // the later questions about its models fail or time out.
                if (ids) {
                    TLocalModelServer server{candidate.sName, candidate.sBaseUrl, {}};
                    for (const QString &sId : *ids)
                        server.models << TServedModel{sId, TModelVision::Unknown};
                    find->servers[i] = server;
                }
                if (ids && candidate.bOllama) {
                    // Ollama's own API sits beside its OpenAI one.
                    QString sRoot = base.path();
                    while (sRoot.endsWith(QLatin1Char('/')))
                        sRoot.chop(1);
                    if (sRoot.endsWith(QLatin1String("/v1")))
                        sRoot.chop(3);
                    QUrl show = base;
                    show.setPath(sRoot);
                    QNetworkRequest asked(Endpoint(show, QStringLiteral("/api/show")));
                    asked.setHeader(QNetworkRequest::ContentTypeHeader,
                                    QStringLiteral("application/json"));
                    for (qsizetype iModel = 0; iModel < ids->size(); ++iModel) {
                        // These counts are taken before the ended() that closes the list request
                        // below; otherwise the count could reach zero and deliver before the
                        // vision answers are in.
                        ++find->iPending;
                        // "name" for the Ollamas from before "model".
                        const QJsonObject body{{QStringLiteral("model"), ids->at(iModel)},
                                               {QStringLiteral("name"), ids->at(iModel)}};
                        Fetch(manager, asked, QJsonDocument(body).toJson(QJsonDocument::Compact),
                              iLimitMs, [find, i, iModel, ended](const TFetched &shown) {
                                  // The slot was filled before this request was made, and its
                                  // models were built from the same ids in the same order, so i
                                  // and iModel point at the model that was asked about.
                                  find->servers[i]->models[iModel].vision = VisionFrom(shown);
                                  ended();
                              });
                    }
                }
                ended();
            });
        }
        // Nothing to look at still answers later, as a search would.
        QTimer::singleShot(0, job, ended);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("FindLocalModelServers"));
    }
}

// An empty list brings the built-in candidates back. Entries that are not http on a loopback
// address are still skipped by the search.
void SetLocalModelServerCandidatesForTests(const QList<TLocalModelServerCandidate> &candidates)
{
    gCandidatesForTests = candidates;
}

// Takes effect for calls made afterwards, as each call reads its limit when it starts; 0 restores
// the built-in value, separately for each of the two.
void SetModelFinderTimeLimitsForTests(int iListMs, int iProbeMs)
{
    giListLimitMs = iListMs;
    giProbeLimitMs = iProbeMs;
}
