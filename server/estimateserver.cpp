#include "estimateserver.h"

#include "log.h"
#include "model.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char *const ENDPOINT = "/Zozadiviv.php";

using TClock = std::chrono::steady_clock;

// Whoever can reach the port can hold a connection open: every stage of a request has a deadline,
// and nothing a client sends is kept beyond what its caps allow.
const std::chrono::seconds HEAD_DEADLINE{10}; // from the connection to the last header line
const std::chrono::seconds BODY_GRACE{10};
const uint64_t BODY_FLOOR_RATE = 16 * 1024; // bytes a second, on average over the body
const std::chrono::seconds ANSWER_DEADLINE{10};
const std::chrono::seconds LINGER{2}; // reading and dropping what a refused client still sends
const uint32_t MAX_HEAD_BYTES = 16 * 1024;
const int MAX_HEADERS = 100;
const size_t READ_BUFFER = 64 * 1024;
const int IO_THREADS = 2;
const int MODEL_THREADS = 8;
// Estimates taken at once, asking the model or waiting their turn. A place is taken only once a
// request's photos are all in: a client that sends a head and then nothing, or its body at the
// floor rate, holds no place a seller's estimate needs.
const int MAX_ESTIMATES = 4 * MODEL_THREADS;
// After a flood, what the allocator kept is given back once the connections have gone.
const int FLOOD_CONNECTIONS = 64;
const int CALM_CONNECTIONS = 4;

long long MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

std::string OpenSslError()
{
    const unsigned long iError = ERR_get_error();
    char sText[256] = {};
    ERR_error_string_n(iError, sText, sizeof sText);
    return iError ? sText : "unknown error";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The path part of a request target, %-escapes decoded.
std::string TargetPath(beast::string_view target)
{
    const std::string sRaw(target.substr(0, target.find('?')));
    std::string sPath;
    for (size_t i = 0; i < sRaw.size(); ++i) {
        if (sRaw[i] == '%' && i + 2 < sRaw.size() && HexDigit(sRaw[i + 1]) >= 0 &&
            HexDigit(sRaw[i + 2]) >= 0) {
            sPath += static_cast<char>(HexDigit(sRaw[i + 1]) * 16 + HexDigit(sRaw[i + 2]));
            i += 2;
        } else {
            sPath += sRaw[i];
        }
    }
    return sPath;
}

// The service's answer to one request.
struct TAnswer
{
    int iStatus = 0;
    std::string sText;
    bool bAllowPost = false;
    bool bAskToken = false;
};

// What one request's log line says.
struct TRequestLog
{
    TClock::time_point started = TClock::now();
    std::string sAddress;
    std::string sMethod = "-";
    std::string sPath = "-";
    int iPhotos = 0;
    uint64_t iPhotoBytes = 0;
    int iModelStatus = 0; // 0: the model was not asked or did not answer
    long long iReadMs = -1;
    long long iModelMs = -1;
    std::string sError;
};

void Log(const TRequestLog &log, int iStatus)
{
    std::string sLine =
        UtcNow() + " " + Escaped(log.sAddress) + " " + Escaped(log.sMethod) + " " +
        Escaped(log.sPath) + " " + std::to_string(iStatus) +
        " photos=" + std::to_string(log.iPhotos) + " bytes=" + std::to_string(log.iPhotoBytes) +
        " model=" + (log.iModelStatus ? std::to_string(log.iModelStatus) : std::string("-")) +
        " read_ms=" + std::to_string(log.iReadMs) + " model_ms=" + std::to_string(log.iModelMs) +
        " total_ms=" + std::to_string(MillisecondsSince(log.started));
    if (!log.sError.empty())
        sLine += " error=\"" + Escaped(log.sError) + "\"";
    WriteLog(std::move(sLine));
}

// The request head as it arrives, keeping only the few fields the service reads, and the body
// handed on piece by piece: nothing a client sends is held beyond its caps.
class TRequestParser : public http::basic_parser<true>
{
public:
    std::function<bool(const char *, size_t)> onBody; // false: the body is refused
    std::string sMethod;
    std::string sTarget;
    std::string sContentType;
    std::string sContentEncoding;
    std::string sTransferEncoding;
    std::string sAuthorization; // never logged
    int iVersion = 11;
    bool bHost = false;
    bool bExpectContinue = false;
    bool bBodyRefused = false;
    uint64_t iBodyBytes = 0;

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int iHttpVersion, beast::error_code &) override
    {
        sMethod = std::string(method);
        sTarget = std::string(target);
        iVersion = iHttpVersion;
    }

    void on_response_impl(int, beast::string_view, int, beast::error_code &) override {}

    void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                       beast::error_code &error) override
    {
        if (++iHeaders > MAX_HEADERS) {
            error = http::error::header_limit;
            return;
        }
        if (name == http::field::content_type)
            sContentType = std::string(value);
        else if (name == http::field::content_encoding)
            sContentEncoding += std::string(value);
        else if (name == http::field::transfer_encoding)
            sTransferEncoding += (sTransferEncoding.empty() ? "" : ",") + std::string(value);
        else if (name == http::field::host)
            bHost = true;
        else if (name == http::field::authorization)
            sAuthorization = std::string(value);
        else if (name == http::field::expect)
            bExpectContinue = beast::iequals(value, "100-continue");
    }

    void on_header_impl(beast::error_code &) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t> &, beast::error_code &) override {}

    size_t on_body_impl(beast::string_view body, beast::error_code &error) override
    {
        return Take(body, error);
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code &) override {}

    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                              beast::error_code &error) override
    {
        return Take(body, error);
    }

    void on_finish_impl(beast::error_code &) override {}

    size_t Take(beast::string_view body, beast::error_code &error)
    {
        iBodyBytes += body.size();
        if (!onBody || !onBody(body.data(), body.size())) {
            bBodyRefused = true;
            error = http::error::body_limit;
        }
        return body.size();
    }

    int iHeaders = 0;
};

// A session as the service sees it: something to end at a stop.
class TSessionBase
{
public:
    virtual ~TSessionBase() = default;
    // Called on the session's own strand.
    virtual void Stop() = 0;
};

// What a new connection gets: served; served only up to its head, which is answered 503
// because its address holds too many already; or closed at once, costing nothing more.
enum class TAdmission
{
    Served,
    Busy,
    Closed
};

// Everything a session needs that outlives it: the settings, the model's threads, the count of
// connections each address holds, and the sessions to end at a stop.
class TEstimateService
{
public:
    TEstimateService(const TServerSettings &settings, asio::thread_pool &modelThreads)
        : settings(settings)
        , modelThreads(modelThreads)
    {}

    const TServerSettings &settings;
    asio::thread_pool &modelThreads;

    enum class TPlace
    {
        Taken,
        Busy,       // every place is taken
        AddressBusy // this address has its share
    };

    TPlace TakeEstimate(const std::string &sAddress) const
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (iEstimates >= MAX_ESTIMATES)
            return TPlace::Busy;
        int &iOwn = estimates[sAddress];
        // One address's share, so that clients elsewhere find a place and wait behind no more
        // than others' shares.
        if (iOwn >= settings.iMaxEstimatesPerAddress)
            return TPlace::AddressBusy;
        ++iOwn;
        ++iEstimates;
        return TPlace::Taken;
    }

    void GiveBackEstimate(const std::string &sAddress) const
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        --iEstimates;
        const auto it = estimates.find(sAddress);
        if (it != estimates.end() && --it->second <= 0)
            estimates.erase(it);
    }

    // An address past its share is answered from its head as busy for as many connections
    // again, then closed at once: a flood from one address costs a socket a connection, and
    // never shuts another address out.
    TAdmission Admit(const std::string &sAddress) const
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (bStopping || iConnections >= settings.iMaxConnections)
            return TAdmission::Closed;
        int &iHeld = connections[sAddress];
        if (iHeld >= 2 * settings.iMaxConnectionsPerAddress)
            return TAdmission::Closed;
        ++iHeld;
        iPeak = std::max(iPeak, ++iConnections);
        return iHeld > settings.iMaxConnectionsPerAddress ? TAdmission::Busy : TAdmission::Served;
    }

    void Leave(const std::string &sAddress) const
    {
        bool bCalm = false;
        {
            std::lock_guard<std::mutex> lock(connectionMutex);
            const auto it = connections.find(sAddress);
            if (it != connections.end() && --it->second <= 0)
                connections.erase(it);
            --iConnections;
            if (iPeak >= FLOOD_CONNECTIONS && iConnections <= CALM_CONNECTIONS) {
                bCalm = true;
                iPeak = iConnections;
            }
        }
#ifdef __GLIBC__
        // The allocator keeps what thousands of connections took; the service hands it back.
        if (bCalm)
            malloc_trim(0);
#else
        (void)bCalm;
#endif
    }

    void Register(TSessionBase *session, std::function<void()> stop) const
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        sessions[session] = std::move(stop);
    }

    void Unregister(TSessionBase *session) const
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        sessions.erase(session);
    }

    bool Stopping() const
    {
        return bStopping;
    }

    // With no tokens set, whoever reaches the port; else "Bearer " and one of them. Every
    // token is compared whole, so the time taken tells nothing of how much of one matched.
    bool Admitted(const std::string &sAuthorization) const
    {
        if (settings.tokens.empty())
            return true;
        const std::string sScheme = "Bearer ";
        if (sAuthorization.size() <= sScheme.size() ||
            !beast::iequals(sAuthorization.substr(0, sScheme.size()), sScheme))
            return false;
        const std::string sGiven = sAuthorization.substr(sScheme.size());
        bool bListed = false;
        for (const std::string &sToken : settings.tokens)
            bListed |= sToken.size() == sGiven.size() &&
                       CRYPTO_memcmp(sToken.data(), sGiven.data(), sToken.size()) == 0;
        return bListed;
    }

    // Every session is asked to end; each answers what it can, on its own strand.
    void Stop() const
    {
        std::vector<std::function<void()>> stops;
        {
            std::lock_guard<std::mutex> lock(connectionMutex);
            bStopping = true;
            for (const auto &entry : sessions)
                stops.push_back(entry.second);
        }
        for (const std::function<void()> &stop : stops)
            stop();
    }

    TAnswer Estimate(const TUpload &upload, TRequestLog &log) const
    {
        const std::vector<TAnswerFormat> formats =
            settings.bPassThrough
                ? std::vector<TAnswerFormat>{TAnswerFormat::Free}
                : std::vector<TAnswerFormat>{TAnswerFormat::JsonSchema, TAnswerFormat::JsonObject,
                                             TAnswerFormat::Free};
        const std::string sSystemPrompt = settings.bPassThrough ? "" : AdSystemPrompt();
        for (const TAnswerFormat format : formats) {
            const TModelResult result = AskModel(settings.model, sSystemPrompt, upload, format);
            log.iModelStatus = result.iStatus;
            if (result.outcome == TModelResult::TimedOut)
                return {504, "No answer from the model: " + result.sError + "."};
            if (result.outcome == TModelResult::Unreachable)
                return {502, "The model was not asked: " + result.sError + "."};
            if (result.outcome == TModelResult::TooLarge)
                return {502, "The model's answer is larger than " +
                                 std::to_string(MAX_MODEL_ANSWER >> 20) + " MB."};
            if (result.outcome == TModelResult::Unreadable)
                return {502,
                        "The model service's answer could not be read: " + result.sError + "."};
            if (format != TAnswerFormat::Free && RefusesFormat(result))
                continue;
            return AnswerFromModel(result);
        }
        return {502, "The model refused every answer format."};
    }

    // The key never leaves the service, even when a model's message quotes it.
    std::string WithoutKey(const TAnswer &answer) const
    {
        return answer.iStatus >= 400 ? Masked(answer.sText, settings.model.sKey)
                                     : WithoutWholeKey(answer.sText, settings.model.sKey);
    }

private:
    // A server that cannot do structured answers says so with 400 or 422 about the format.
    static bool RefusesFormat(const TModelResult &result)
    {
        if (result.iStatus != 400 && result.iStatus != 422)
            return false;
        std::string sBody = result.sBody;
        for (char &c : sBody)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char *sWord : {"response_format", "json_schema", "json_object", "schema"})
            if (sBody.find(sWord) != std::string::npos)
                return true;
        return false;
    }

    TAnswer AnswerFromModel(const TModelResult &result) const
    {
        if (result.iStatus < 200 || result.iStatus > 299)
            return {502, "The model service answered " + std::to_string(result.iStatus) + ": " +
                             ModelErrorMessage(result.sBody, settings.model.sKey)};
        const std::optional<TModelReply> reply = ParseModelReply(result.sBody);
        if (!reply)
            return {502, "The model service's answer could not be read."};
        if (!reply->sRefusal.empty())
            return {502, "The model declined: " +
                             ModelErrorMessage(reply->sRefusal, settings.model.sKey)};
        if (reply->sFinishReason == "length")
            return {502, "The model's answer was cut short (it reached its length limit)."};
        if (settings.bPassThrough)
            return {200, reply->sContent};
        const std::optional<TAd> ad = AdFromModelText(reply->sContent);
        if (!ad)
            return {502, "The model's answer holds no ad: " +
                             ModelErrorMessage(reply->sContent, settings.model.sKey)};
        return {200, RenderMarkedText(*ad)};
    }

    mutable std::mutex connectionMutex;
    mutable int iEstimates = 0;
    mutable std::map<std::string, int> estimates; // places taken, by address
    mutable std::map<std::string, int> connections;
    mutable int iConnections = 0;
    mutable int iPeak = 0; // since memory was last given back
    mutable std::atomic<bool> bStopping{false};
    mutable std::map<TSessionBase *, std::function<void()>> sessions;
};

// One connection, one request: read within its deadlines, answered, closed. TStream is a plain
// or a TLS stream over beast::tcp_stream, made only once the client's first bytes arrive: a
// connection that says nothing costs its socket and little more.
template<class TStream>
class TSession : public TSessionBase, public std::enable_shared_from_this<TSession<TStream>>
{
public:
    TSession(const TEstimateService &service, tcp::socket &&socket, std::string sAddress,
             bool bBusy, asio::ssl::context *tls)
        : service(service)
        , socket(std::move(socket))
        , firstBytes(this->socket.get_executor())
        , tls(tls)
        , bBusy(bBusy)
    {
        log.sAddress = std::move(sAddress);
    }

    ~TSession() override
    {
        if (bCountedEstimate)
            service.GiveBackEstimate(log.sAddress);
        service.Unregister(this);
        service.Leave(log.sAddress);
    }

    void Start()
    {
        std::weak_ptr<TSession> weak = this->shared_from_this();
        service.Register(this, [weak, executor = socket.get_executor()] {
            asio::post(executor, [weak] {
                if (const auto self = weak.lock())
                    self->Stop();
            });
        });
        // The whole head, TLS handshake included, has one deadline from here.
        headDeadline = TClock::now() + HEAD_DEADLINE;
        if (service.Stopping())
            return Close();
        firstBytes.expires_at(headDeadline);
        firstBytes.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (!error)
                self->Close(); // nothing came in time
        });
        socket.async_wait(tcp::socket::wait_read,
                          [self = this->shared_from_this()](beast::error_code error) {
                              self->firstBytes.cancel();
                              if (error || self->bStopped || !self->socket.is_open())
                                  return self->Close();
                              self->OnFirstBytes();
                          });
    }

    void Stop() override
    {
        if (bStopped)
            return;
        bStopped = true;
        switch (phase) {
        case TPhase::Waiting:
            return Close();
        case TPhase::Reading:
            // The read under way ends at once and says why.
            if (stream)
                Lowest().cancel();
            return;
        case TPhase::Queued: {
            // Not yet asked: the model will never be; being asked: the answer comes.
            int iQueued = int(TModelState::Queued);
            if (modelState->compare_exchange_strong(iQueued, int(TModelState::Cancelled)))
                return Answer({503, "The service is stopping: try again in a minute."});
            return;
        }
        case TPhase::Answering:
            return;
        }
    }

private:
    enum class TPhase
    {
        Waiting,  // for the first bytes
        Reading,  // the handshake, the head or the body
        Queued,   // for the model, or asking it
        Answering // writing the answer, then lingering
    };
    enum class TModelState
    {
        Queued,
        Asking,
        Cancelled
    };

    beast::tcp_stream &Lowest() { return beast::get_lowest_layer(*stream); }

    void OnFirstBytes()
    {
        phase = TPhase::Reading;
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>)
            stream.emplace(std::move(socket));
        else
            stream.emplace(std::move(socket), *tls);
        buffer.emplace(READ_BUFFER);
        Lowest().expires_at(headDeadline);
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
            ReadHead();
        } else {
            stream->async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error || self->bStopped)
                                            return self->Close();
                                        self->ReadHead();
                                    });
        }
    }

    void ReadHead()
    {
        parser.emplace();
        parser->header_limit(MAX_HEAD_BYTES);
        // Caps are counted as the body arrives, in TUploadReader and onBody. (Boost 1.74 takes
        // an empty limit for a zero one.)
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(*stream, *buffer, *parser,
                                [self = this->shared_from_this()](beast::error_code error, size_t) {
                                    self->OnHead(error);
                                });
    }

    void OnHead(beast::error_code error)
    {
        TRequestParser &head = *parser;
        log.sMethod = head.sMethod.empty() ? "-" : head.sMethod;
        log.sPath = head.sTarget.empty() ? "-" : TargetPath(head.sTarget);
        // The connection is secured: whatever of its head came, the client hears why it ends.
        if (bStopped && error == asio::error::operation_aborted)
            return Refuse({503, "The service is stopping: try again in a minute."});
        if (error == http::error::header_limit)
            return Refuse({431, "The request's header is larger than " +
                                    std::to_string(MAX_HEAD_BYTES) + " bytes or " +
                                    std::to_string(MAX_HEADERS) + " fields."});
        if (error == beast::error::timeout && head.got_some())
            return Drop({408, "The request's head did not arrive within " +
                                  std::to_string(HEAD_DEADLINE.count()) + " s."});
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::eof || error == asio::error::operation_aborted ||
            error == asio::error::connection_reset || !head.got_some())
            return Close();
        if (error)
            return Refuse({400, "The request could not be read: " + error.message() + "."});
        if (bStopped)
            return Refuse({503, "The service is stopping: try again in a minute."});
        if (bBusy)
            return Refuse({503, "Too many connections from this address: try again in a minute."});
        if (head.iVersion >= 11 && !head.bHost)
            return Refuse({400, "The request has no Host header."});
        if (!service.Admitted(head.sAuthorization)) {
            TAnswer answer{401, "This service needs an access token: ask whoever runs it for "
                                "one."};
            answer.bAskToken = true;
            return Refuse(answer);
        }
        if (log.sPath != ENDPOINT)
            return Refuse({404, "Not found."});
        if (head.sMethod != "POST") {
            TAnswer answer{405, "Use POST."};
            answer.bAllowPost = true;
            return Refuse(answer);
        }
        const uint64_t iMaxBody = service.settings.limits.iMaxBody;
        if (head.content_length() && *head.content_length() > iMaxBody)
            return Refuse({413, "The body is larger than " + std::to_string(iMaxBody) + " bytes."});
        if (!head.sContentEncoding.empty() && !beast::iequals(head.sContentEncoding, "identity"))
            return Refuse({415, "The body must not be compressed."});
        // Beast reads a body as chunked when chunked comes last, whatever comes before it.
        if (!head.sTransferEncoding.empty() && !OnlyChunked(head.sTransferEncoding))
            return Refuse({415, "The body must not be compressed: the only transfer coding "
                                "taken is chunked."});
        const std::string sBoundary = FormBoundary(head.sContentType);
        if (sBoundary.empty())
            return Refuse({415, "The body must be multipart/form-data."});
        upload.emplace(service.settings.limits, sBoundary);
        head.onBody = [this](const char *data, size_t iLength) {
            if (parser->iBodyBytes > service.settings.limits.iMaxBody)
                return Refused({413, "The body is larger than " +
                                         std::to_string(service.settings.limits.iMaxBody) +
                                         " bytes."});
            if (!upload->Feed(data, iLength))
                return Refused({upload->Refusal().iStatus, upload->Refusal().sReason});
            return true;
        };
        bodyStarted = TClock::now();
        if (!head.bExpectContinue || head.is_done())
            return ReadBody();
        auto continued =
            std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        http::async_write(
            *stream, *continued,
            [self = this->shared_from_this(), continued](beast::error_code error, size_t) {
                if (error)
                    return self->Close();
                if (self->bStopped)
                    return self->Refuse({503, "The service is stopping: try again in a minute."});
                self->ReadBody();
            });
    }

    static bool OnlyChunked(const std::string &sCodings)
    {
        std::string sFolded;
        for (const char c : sCodings)
            if (c != ' ' && c != '\t')
                sFolded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return sFolded == "chunked";
    }

    bool Refused(TAnswer answer)
    {
        refusal = std::move(answer);
        return false;
    }

    // The body may come slowly, but never slower on average than the floor rate.
    void ReadBody()
    {
        if (parser->is_done())
            return OnBody();
        Lowest().expires_at(bodyStarted + BODY_GRACE +
                            std::chrono::seconds(parser->iBodyBytes / BODY_FLOOR_RATE));
        http::async_read_some(
            *stream, *buffer, *parser,
            [self = this->shared_from_this()](beast::error_code error, size_t) {
                if (self->parser->bBodyRefused)
                    return self->Refuse(self->refusal);
                if (self->bStopped)
                    return self->Refuse({503, "The service is stopping: try again in a minute."});
                if (error == beast::error::timeout)
                    return self->Refuse({408, "The body arrived slower than " +
                                                  std::to_string(BODY_FLOOR_RATE / 1024) +
                                                  " KB a second."});
                if (error)
                    return self->Refuse(
                        {400, "The body could not be read: " + error.message() + "."});
                self->ReadBody();
            });
    }

    void OnBody()
    {
        log.iReadMs = MillisecondsSince(log.started);
        if (!upload->Finish())
            return Refuse({upload->Refusal().iStatus, upload->Refusal().sReason});
        log.iPhotos = static_cast<int>(upload->Upload().photos.size());
        log.iPhotoBytes = upload->Upload().iPhotoBytes;
        const TEstimateService::TPlace place = service.TakeEstimate(log.sAddress);
        if (place == TEstimateService::TPlace::Busy)
            return Refuse({503, "The service is busy: try again in a minute."});
        if (place == TEstimateService::TPlace::AddressBusy)
            return Refuse({503, "The service is busy with this address's other estimates: try "
                                "again in a minute."});
        bCountedEstimate = true;
        phase = TPhase::Queued;
        modelState = std::make_shared<std::atomic<int>>(int(TModelState::Queued));
        // The model may take minutes: it is asked on a thread of its own, and the connection
        // waits without a deadline for the model's timeout to end it. The loop keeps running
        // until the answer is back, so a stop can still deliver it.
        Lowest().expires_never();
        asio::post(service.modelThreads, [self = this->shared_from_this(),
                                          work = asio::make_work_guard(Lowest().get_executor())] {
            int iQueued = int(TModelState::Queued);
            if (!self->modelState->compare_exchange_strong(iQueued, int(TModelState::Asking)))
                return; // answered at the stop
            const TClock::time_point started = TClock::now();
            TAnswer answer;
            try {
                answer = self->service.Estimate(self->upload->Upload(), self->log);
            } catch (const std::exception &) {
                // Out of memory or threads, say: this request fails, the service goes on.
                answer = {500, "The service failed while answering."};
            }
            self->log.iModelMs = MillisecondsSince(started);
            self->upload.reset(); // the photos' spool files go now
            ReleaseAnswerMemory();
            asio::post(self->Lowest().get_executor(),
                       [self, answer = std::move(answer)]() mutable { self->Answer(answer); });
        });
    }

    void Refuse(const TAnswer &answer)
    {
        log.iPhotos = upload ? static_cast<int>(upload->Upload().photos.size()) : 0;
        log.iPhotoBytes = upload ? upload->Upload().iPhotoBytes : 0;
        if (log.iReadMs < 0)
            log.iReadMs = MillisecondsSince(log.started);
        upload.reset();
        Answer(answer);
    }

    // The deadline or a stop closed the connection: nothing can be answered, but the request
    // is logged.
    void Drop(const TAnswer &answer)
    {
        log.iReadMs = MillisecondsSince(log.started);
        log.iPhotos = upload ? static_cast<int>(upload->Upload().photos.size()) : 0;
        log.iPhotoBytes = upload ? upload->Upload().iPhotoBytes : 0;
        log.sError = answer.sText;
        upload.reset();
        Log(log, answer.iStatus);
        Close();
    }

    void Answer(const TAnswer &answer)
    {
        phase = TPhase::Answering;
        if (bCountedEstimate) {
            // The model is done with this request: its place goes to the next, whether or not
            // this client takes its answer.
            bCountedEstimate = false;
            service.GiveBackEstimate(log.sAddress);
        }
        const std::string sText = service.WithoutKey(answer);
        iStatus = answer.iStatus;
        if (answer.iStatus >= 400)
            log.sError = sText;
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.iStatus), 11);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        if (answer.bAllowPost)
            response->set(http::field::allow, "POST");
        if (answer.bAskToken)
            response->set(http::field::www_authenticate,
                          "Bearer realm=\"quandle-estimate-server\"");
        response->body() = answer.iStatus >= 400 ? sText + "\n" : sText;
        // One request a connection: a refused body is never read, so nothing after it could be
        // taken for a request.
        response->keep_alive(false);
        response->prepare_payload();
        Lowest().expires_after(ANSWER_DEADLINE);
        http::async_write(
            *stream, *response,
            [self = this->shared_from_this(), response](beast::error_code error, size_t) {
                if (error) {
                    self->log.sError += (self->log.sError.empty() ? "" : "; ") +
                                        std::string("the answer was not delivered: ") +
                                        (error == beast::error::timeout
                                             ? "the client did not take it within " +
                                                   std::to_string(ANSWER_DEADLINE.count()) + " s"
                                             : error.message());
                    Log(self->log, self->iStatus);
                    return self->Close();
                }
                Log(self->log, self->iStatus);
                self->Linger();
            });
    }

    // The client may still be sending what was refused: closing at once would reset the
    // connection, and its TCP would drop the answer unread. The end of the answer is marked,
    // and whatever still comes is dropped for a moment.
    void Linger()
    {
        beast::error_code error;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, error);
        if (error)
            return Close();
        Lowest().expires_after(LINGER);
        drained = std::make_unique<std::array<char, 16384>>();
        Drain();
    }

    void Drain()
    {
        Lowest().async_read_some(asio::buffer(*drained), [self = this->shared_from_this()](
                                                             beast::error_code error, size_t) {
            if (error)
                return self->Close();
            self->Drain();
        });
    }

    void Close()
    {
        beast::error_code error;
        firstBytes.cancel();
        tcp::socket &open = stream ? Lowest().socket() : socket;
        open.shutdown(tcp::socket::shutdown_both, error);
        open.close(error);
    }

    const TEstimateService &service;
    tcp::socket socket; // until the first bytes arrive; then the stream's
    asio::steady_timer firstBytes;
    asio::ssl::context *const tls;
    const bool bBusy;
    std::optional<TStream> stream;
    std::optional<beast::flat_buffer> buffer;
    std::optional<TRequestParser> parser;
    std::optional<TUploadReader> upload;
    std::unique_ptr<std::array<char, 16384>> drained;
    std::shared_ptr<std::atomic<int>> modelState;
    TAnswer refusal;
    TRequestLog log;
    TClock::time_point headDeadline;
    TClock::time_point bodyStarted;
    TPhase phase = TPhase::Waiting;
    bool bStopped = false;
    bool bCountedEstimate = false; // touched on the session's strand only
    int iStatus = 0;
};

bool MakeTlsContext(const TServerSettings &settings, asio::ssl::context &context,
                    std::string &sError)
{
    SSL_CTX *native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                    SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2 offers only forward-secret, authenticated-encryption suites, as 1.3 does.
    SSL_CTX_set_cipher_list(native, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    if (SSL_CTX_use_certificate_chain_file(native, settings.sCertFile.c_str()) != 1) {
        sError = "The certificate \"" + settings.sCertFile + "\" cannot be used: " + OpenSslError();
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(native, settings.sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
        sError = "The key \"" + settings.sKeyFile +
                 "\" cannot be used with the certificate: " + OpenSslError();
        return false;
    }
    return true;
}

// Binds the first address the host names that takes the port.
bool Listen(asio::io_context &io, const TServerSettings &settings, tcp::acceptor &acceptor,
            std::string &sError)
{
    beast::error_code error;
    const auto addresses =
        tcp::resolver(io).resolve(settings.sHost, std::to_string(settings.iPort),
                                  tcp::resolver::numeric_service | tcp::resolver::passive, error);
    if (error) {
        sError = error.message();
        return false;
    }
    for (const auto &address : addresses) {
        acceptor.open(address.endpoint().protocol(), error);
        if (error)
            continue;
#ifdef _WIN32
        // Nobody else may take the port while the service has it.
        BOOL bYes = TRUE;
        setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char *>(&bYes), sizeof bYes);
#else
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
        if (!acceptor.bind(address.endpoint(), error) &&
            !acceptor.listen(asio::socket_base::max_listen_connections, error))
            return true;
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    sError = error ? error.message() : "no address to listen on";
    return false;
}

class TListener
{
public:
    TListener(const TEstimateService &service, tcp::acceptor &acceptor, asio::ssl::context *tls)
        : service(service)
        , acceptor(acceptor)
        , tls(tls)
        , pause(acceptor.get_executor())
    {}

    void Accept()
    {
        acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                              [this](beast::error_code error, tcp::socket socket) {
                                  if (error == asio::error::operation_aborted ||
                                      !acceptor.is_open())
                                      return;
                                  if (error) {
                                      // Out of descriptors, say: a moment for sessions to end.
                                      pause.expires_after(std::chrono::milliseconds(100));
                                      pause.async_wait([this](beast::error_code) { Accept(); });
                                      return;
                                  }
                                  Admit(std::move(socket));
                                  Accept();
                              });
    }

    void Stop()
    {
        beast::error_code ignored;
        acceptor.close(ignored);
        pause.cancel();
    }

private:
    void Admit(tcp::socket socket)
    {
        beast::error_code error;
        const tcp::endpoint peer = socket.remote_endpoint(error);
        const std::string sAddress = error ? "-" : peer.address().to_string();
        const TAdmission admission = service.Admit(sAddress);
        if (admission == TAdmission::Closed) {
            socket.close(error);
            return;
        }
        socket.set_option(tcp::no_delay(true), error);
        const bool bBusy = admission == TAdmission::Busy;
        if (tls)
            std::make_shared<TSession<beast::ssl_stream<beast::tcp_stream>>>(
                service, std::move(socket), sAddress, bBusy, tls)
                ->Start();
        else
            std::make_shared<TSession<beast::tcp_stream>>(service, std::move(socket), sAddress,
                                                          bBusy, nullptr)
                ->Start();
    }

    const TEstimateService &service;
    tcp::acceptor &acceptor;
    asio::ssl::context *tls;
    asio::steady_timer pause;
};

} // namespace

void RaiseOpenFileLimit()
{
#ifndef _WIN32
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}

int RunServer(const TServerSettings &settings, const std::atomic<bool> &bStop)
{
    std::string sError;
    std::optional<asio::ssl::context> tls;
    if (!settings.bPlainHttp) {
        tls.emplace(asio::ssl::context::tls_server);
        if (!MakeTlsContext(settings, *tls, sError)) {
            std::cerr << "quandle-estimate-server: " << sError << std::endl;
            return 1;
        }
    }
    // Made before the loop and the service, gone after them.
    asio::thread_pool modelThreads(MODEL_THREADS);
    const TEstimateService service(settings, modelThreads);
    asio::io_context io(IO_THREADS);
    tcp::acceptor acceptor(io);
    if (!Listen(io, settings, acceptor, sError)) {
        std::cerr << "quandle-estimate-server: cannot listen on " << settings.sHost << ":"
                  << settings.iPort << ": " << sError << std::endl;
        return 1;
    }
    if (!IsLoopbackHost(settings.sHost))
        std::cerr << "quandle-estimate-server: warning: listening on " << settings.sHost
                  << ", which other machines may reach: anyone who reaches it spends the model "
                     "account."
                  << std::endl;
    const std::string sHost =
        settings.sHost.find(':') == std::string::npos ? settings.sHost : "[" + settings.sHost + "]";
    // Port 0: the one the system picked, named here.
    WriteLog(UtcNow() + " listening on " + (settings.bPlainHttp ? "http" : "https") + "://" +
             sHost + ":" + std::to_string(acceptor.local_endpoint().port()) + ENDPOINT +
             " (model " + settings.model.sModel + " at " + settings.model.sBaseUrl + ")");

    TListener listener(service, acceptor, tls ? &*tls : nullptr);
    listener.Accept();

    // Asked again until it takes: a signal only sets the flag. At a stop no connection is
    // taken; those waiting or sending are closed or answered 503, estimates not yet asked are
    // answered 503, and those asking the model get their answer. The loop ends when the last
    // session has.
    asio::steady_timer stopWatch(io);
    std::function<void(beast::error_code)> watch = [&](beast::error_code) {
        if (bStop) {
            listener.Stop();
            service.Stop();
            return;
        }
        stopWatch.expires_after(std::chrono::milliseconds(100));
        stopWatch.async_wait(watch);
    };
    watch({});

    std::vector<std::thread> threads;
    for (int i = 1; i < IO_THREADS; ++i)
        threads.emplace_back([&io] { io.run(); });
    io.run();
    for (std::thread &thread : threads)
        thread.join();
    // Every task the model's threads were given has ended by now: each held the loop open.
    modelThreads.join();
    return 0;
}
