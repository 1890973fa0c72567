#include "estimateserver.h"

#include "model.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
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
// Estimates taken at once, asking the model or waiting their turn; past it, a request is refused
// from its head, before its photos are stored.
const int MAX_ESTIMATES = 4 * MODEL_THREADS;

long long MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

std::mutex gOutputMutex;
std::mutex gTimeMutex; // gmtime's buffer is shared

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    char sTime[32] = {};
    std::lock_guard<std::mutex> lock(gTimeMutex);
    std::strftime(sTime, sizeof sTime, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return sTime;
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

// What a client sent may hold line breaks and terminal escapes: a logged value is one field
// of one line, whatever it holds.
std::string Escaped(const std::string &sValue)
{
    std::string sOut;
    for (const char c : sValue) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
            char sHex[5];
            std::snprintf(sHex, sizeof sHex, "\\x%02x", u);
            sOut += sHex;
        } else {
            sOut += c;
        }
    }
    return sOut;
}

// The service's answer to one request.
struct TAnswer
{
    int iStatus = 0;
    std::string sText;
    bool bAllowPost = false;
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
    std::lock_guard<std::mutex> lock(gOutputMutex);
    std::cout << sLine << std::endl;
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
    bool bExpectContinue = false;
    bool bBodyRefused = false;
    uint64_t iBodyBytes = 0;

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                         beast::error_code &) override
    {
        sMethod = std::string(method);
        sTarget = std::string(target);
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

// Everything a session needs that outlives it: the settings, the model's threads.
class TEstimateService
{
public:
    TEstimateService(const TServerSettings &settings, asio::thread_pool &modelThreads)
        : settings(settings)
        , modelThreads(modelThreads)
    {}

    const TServerSettings &settings;
    asio::thread_pool &modelThreads;

    bool TakeEstimate() const
    {
        if (++iEstimates <= MAX_ESTIMATES)
            return true;
        --iEstimates;
        return false;
    }

    void GiveBackEstimate() const { --iEstimates; }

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
    std::string WithoutKey(const std::string &sText) const
    {
        return Masked(sText, settings.model.sKey);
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

    mutable std::atomic<int> iEstimates{0};
};

// One connection, one request: read within its deadlines, answered, closed. TStream is a plain
// or a TLS stream over beast::tcp_stream.
template<class TStream>
class TSession : public std::enable_shared_from_this<TSession<TStream>>
{
public:
    template<class... TArgs>
    TSession(const TEstimateService &service, tcp::socket &&socket, TArgs &&...args)
        : service(service)
        , stream(std::move(socket), std::forward<TArgs>(args)...)
        , buffer(READ_BUFFER)
    {
        beast::error_code error;
        const tcp::endpoint peer = Socket().remote_endpoint(error);
        log.sAddress = error ? "-" : peer.address().to_string();
    }

    ~TSession()
    {
        if (bCountedEstimate)
            service.GiveBackEstimate();
    }

    void Start()
    {
        // The whole head, TLS handshake included, has one deadline.
        Lowest().expires_after(HEAD_DEADLINE);
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
            ReadHead();
        } else {
            stream.async_handshake(asio::ssl::stream_base::server,
                                   [self = this->shared_from_this()](beast::error_code error) {
                                       if (error)
                                           return self->Close();
                                       self->ReadHead();
                                   });
        }
    }

private:
    beast::tcp_stream &Lowest() { return beast::get_lowest_layer(stream); }
    tcp::socket &Socket() { return Lowest().socket(); }

    void ReadHead()
    {
        parser.header_limit(MAX_HEAD_BYTES);
        // Caps are counted as the body arrives, in TUploadReader and onBody. (Boost 1.74 takes
        // an empty limit for a zero one.)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(stream, buffer, parser,
                                [self = this->shared_from_this()](beast::error_code error, size_t) {
                                    self->OnHead(error);
                                });
    }

    void OnHead(beast::error_code error)
    {
        log.sMethod = parser.sMethod.empty() ? "-" : parser.sMethod;
        log.sPath = parser.sTarget.empty() ? "-" : TargetPath(parser.sTarget);
        if (error == http::error::header_limit)
            return Refuse({431, "The request's header is larger than " +
                                    std::to_string(MAX_HEAD_BYTES) + " bytes or " +
                                    std::to_string(MAX_HEADERS) + " fields."});
        if (error == beast::error::timeout && parser.got_some())
            return Drop({408, "The request's head did not arrive within " +
                                  std::to_string(HEAD_DEADLINE.count()) + " s."});
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::eof || error == asio::error::operation_aborted ||
            error == asio::error::connection_reset || !parser.got_some())
            return Close();
        if (error)
            return Refuse({400, "The request could not be read: " + error.message() + "."});
        if (log.sPath != ENDPOINT)
            return Refuse({404, "Not found."});
        if (parser.sMethod != "POST") {
            TAnswer answer{405, "Use POST."};
            answer.bAllowPost = true;
            return Refuse(answer);
        }
        const uint64_t iMaxBody = service.settings.limits.iMaxBody;
        if (parser.content_length() && *parser.content_length() > iMaxBody)
            return Refuse({413, "The body is larger than " + std::to_string(iMaxBody) + " bytes."});
        if (!parser.sContentEncoding.empty() &&
            !beast::iequals(parser.sContentEncoding, "identity"))
            return Refuse({415, "The body must not be compressed."});
        const std::string sBoundary = FormBoundary(parser.sContentType);
        if (sBoundary.empty())
            return Refuse({415, "The body must be multipart/form-data."});
        if (!service.TakeEstimate())
            return Refuse({503, "The service is busy: try again in a minute."});
        bCountedEstimate = true;
        upload.emplace(service.settings.limits, sBoundary);
        parser.onBody = [this](const char *data, size_t iLength) {
            if (parser.iBodyBytes > service.settings.limits.iMaxBody)
                return Refused({413, "The body is larger than " +
                                         std::to_string(service.settings.limits.iMaxBody) +
                                         " bytes."});
            if (!upload->Feed(data, iLength))
                return Refused({upload->Refusal().iStatus, upload->Refusal().sReason});
            return true;
        };
        bodyStarted = TClock::now();
        if (!parser.bExpectContinue || parser.is_done())
            return ReadBody();
        auto continued =
            std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        http::async_write(
            stream, *continued,
            [self = this->shared_from_this(), continued](beast::error_code error, size_t) {
                if (error)
                    return self->Close();
                self->ReadBody();
            });
    }

    bool Refused(TAnswer answer)
    {
        refusal = std::move(answer);
        return false;
    }

    // The body may come slowly, but never slower on average than the floor rate.
    void ReadBody()
    {
        if (parser.is_done())
            return OnBody();
        Lowest().expires_at(bodyStarted + BODY_GRACE +
                            std::chrono::seconds(parser.iBodyBytes / BODY_FLOOR_RATE));
        http::async_read_some(
            stream, buffer, parser,
            [self = this->shared_from_this()](beast::error_code error, size_t) {
                if (self->parser.bBodyRefused)
                    return self->Refuse(self->refusal);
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
        // The model may take minutes: it is asked on a thread of its own, and the connection
        // waits without a deadline for the model's timeout to end it.
        Lowest().expires_never();
        asio::post(service.modelThreads, [self = this->shared_from_this()] {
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
            asio::post(self->stream.get_executor(),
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

    // The deadline closed the connection: nothing can be answered, but the request is logged.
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
        const std::string sText = service.WithoutKey(answer.sText);
        iStatus = answer.iStatus;
        if (answer.iStatus >= 400)
            log.sError = sText;
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.iStatus), 11);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        if (answer.bAllowPost)
            response->set(http::field::allow, "POST");
        response->body() = answer.iStatus >= 400 ? sText + "\n" : sText;
        // One request a connection: a refused body is never read, so nothing after it could be
        // taken for a request.
        response->keep_alive(false);
        response->prepare_payload();
        Lowest().expires_after(ANSWER_DEADLINE);
        http::async_write(stream, *response,
                          [self = this->shared_from_this(), response](beast::error_code, size_t) {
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
        Socket().shutdown(tcp::socket::shutdown_send, error);
        if (error)
            return Close();
        Lowest().expires_after(LINGER);
        Drain();
    }

    void Drain()
    {
        Lowest().async_read_some(asio::buffer(drained), [self = this->shared_from_this()](
                                                            beast::error_code error, size_t) {
            if (error)
                return self->Close();
            self->Drain();
        });
    }

    void Close()
    {
        beast::error_code error;
        Socket().shutdown(tcp::socket::shutdown_both, error);
        Socket().close(error);
    }

    const TEstimateService &service;
    TStream stream;
    beast::flat_buffer buffer;
    TRequestParser parser;
    std::optional<TUploadReader> upload;
    TAnswer refusal;
    TRequestLog log;
    TClock::time_point bodyStarted;
    bool bCountedEstimate = false;
    int iStatus = 0;
    std::array<char, 16384> drained;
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
        acceptor.async_accept(
            asio::make_strand(acceptor.get_executor()),
            [this](beast::error_code error, tcp::socket socket) {
                if (error == asio::error::operation_aborted)
                    return;
                if (error) {
                    // Out of descriptors, say: a moment for sessions to end.
                    pause.expires_after(std::chrono::milliseconds(100));
                    pause.async_wait([this](beast::error_code) { Accept(); });
                    return;
                }
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                if (tls)
                    std::make_shared<TSession<beast::ssl_stream<beast::tcp_stream>>>(
                        service, std::move(socket), *tls)
                        ->Start();
                else
                    std::make_shared<TSession<beast::tcp_stream>>(service, std::move(socket))
                        ->Start();
                Accept();
            });
    }

private:
    const TEstimateService &service;
    tcp::acceptor &acceptor;
    asio::ssl::context *tls;
    asio::steady_timer pause;
};

} // namespace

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
    // Sessions left in the loop at a stop still count on the service when they go.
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
    {
        const std::string sNow = UtcNow();
        std::lock_guard<std::mutex> lock(gOutputMutex);
        // Port 0: the one the system picked, named here.
        std::cout << sNow << " listening on " << (settings.bPlainHttp ? "http" : "https") << "://"
                  << sHost << ":" << acceptor.local_endpoint().port() << ENDPOINT << " (model "
                  << settings.model.sModel << " at " << settings.model.sBaseUrl << ")" << std::endl;
    }

    TListener listener(service, acceptor, tls ? &*tls : nullptr);
    listener.Accept();

    // Asked again until it takes: a signal only sets the flag.
    asio::steady_timer stopWatch(io);
    std::function<void(beast::error_code)> watch = [&](beast::error_code) {
        if (bStop) {
            beast::error_code ignored;
            acceptor.close(ignored);
            io.stop();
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
    // Estimates waiting their turn are not asked for; those asking end at the model's timeout,
    // and their answers have nowhere to go.
    modelThreads.stop();
    modelThreads.join();
    return 0;
}
