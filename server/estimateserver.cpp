#include "estimateserver.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

const char *const ENDPOINT = "/Zozadiviv.php";

using TClock = std::chrono::steady_clock;

long long MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// What one request's log line says; filled on the worker thread that serves it.
struct TRequestLog
{
    TClock::time_point started = TClock::now();
    int iPhotos = 0;
    uint64_t iPhotoBytes = 0;
    int iModelStatus = 0; // 0: the model was not asked or did not answer
    long long iReadMs = -1;
    long long iModelMs = -1;
    std::string sError;
};
thread_local TRequestLog gRequestLog;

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

// A Content-Length above the cap; one that is not a number is left to the library to refuse.
bool IsLargerThan(const std::string &sLength, uint64_t iMax)
{
    if (sLength.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string sDigits =
        sLength.substr(std::min(sLength.find_first_not_of('0'), sLength.size()));
    return sDigits.size() > 19 || (!sDigits.empty() && std::stoull(sDigits) > iMax);
}

std::string OpenSslError()
{
    const unsigned long iError = ERR_get_error();
    char sText[256] = {};
    ERR_error_string_n(iError, sText, sizeof sText);
    return iError ? sText : "unknown error";
}

class TEstimateService
{
public:
    explicit TEstimateService(const TServerSettings &settings)
        : settings(settings)
    {}

    void Install(httplib::Server &server)
    {
        server.set_payload_max_length(settings.limits.iMaxBody);
        server.set_read_timeout(std::chrono::seconds(30));
        // One request a connection: a refused body is never read, and the library would take
        // its bytes for the next request.
        server.set_keep_alive_max_count(1);
        // Answers are written in pieces: without this each waits for the client's delayed ACK.
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request &request,
                                              httplib::Response &response) {
            gRequestLog = TRequestLog();
            return RefusedEarly(request, response) ? httplib::Server::HandlerResponse::Handled
                                                   : httplib::Server::HandlerResponse::Unhandled;
        });
        // A client that waits for "100 Continue" hears a refusal before sending the body.
        server.set_expect_100_continue_handler(
            [this](const httplib::Request &request, httplib::Response &response) {
                gRequestLog = TRequestLog();
                return RefusedEarly(request, response) ? response.status : 100;
            });
        server.Post(ENDPOINT, [this](const httplib::Request &request, httplib::Response &response,
                                     const httplib::ContentReader &reader) {
            Estimate(request, response, reader);
        });
        server.set_logger([this](const httplib::Request &request,
                                 const httplib::Response &response) { Log(request, response); });
        server.set_exception_handler(
            [this](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
                Answer(response, 500, "The service failed while answering.");
            });
    }

private:
    // Refusals that need no byte of the body: the body is never read.
    bool RefusedEarly(const httplib::Request &request, httplib::Response &response)
    {
        if (request.path != ENDPOINT)
            return false;
        if (request.method != "POST") {
            response.set_header("Allow", "POST");
            Answer(response, 405, "Use POST.");
            return true;
        }
        const std::string sLength = request.get_header_value("Content-Length");
        if (!sLength.empty() && IsLargerThan(sLength, settings.limits.iMaxBody)) {
            Answer(response, 413,
                   "The body is larger than " + std::to_string(settings.limits.iMaxBody) +
                       " bytes.");
            return true;
        }
        return false;
    }

    void Estimate(const httplib::Request &request, httplib::Response &response,
                  const httplib::ContentReader &reader)
    {
        if (!request.is_multipart_form_data()) {
            // Read to its end, so that the sender hears the answer; its length is capped.
            reader([](const char *, size_t) { return true; });
            return Answer(response, 415, "The body must be multipart/form-data.");
        }
        TUpload upload;
        TRefusal refusal;
        const bool bRead = ReadUpload(reader, settings.limits, upload, refusal);
        gRequestLog.iPhotos = static_cast<int>(upload.photos.size());
        gRequestLog.iPhotoBytes = upload.iPhotoBytes;
        gRequestLog.iReadMs = MillisecondsSince(gRequestLog.started);
        if (!bRead)
            return Answer(response, refusal.iStatus, refusal.sReason);
        const TClock::time_point modelStarted = TClock::now();
        AskAndAnswer(upload, response);
        gRequestLog.iModelMs = MillisecondsSince(modelStarted);
    }

    void AskAndAnswer(const TUpload &upload, httplib::Response &response)
    {
        const std::vector<TAnswerFormat> formats =
            settings.bPassThrough
                ? std::vector<TAnswerFormat>{TAnswerFormat::Free}
                : std::vector<TAnswerFormat>{TAnswerFormat::JsonSchema, TAnswerFormat::JsonObject,
                                             TAnswerFormat::Free};
        const std::string sSystemPrompt = settings.bPassThrough ? "" : AdSystemPrompt();
        for (const TAnswerFormat format : formats) {
            const TModelResult result = AskModel(settings.model, sSystemPrompt, upload, format);
            gRequestLog.iModelStatus = result.iStatus;
            if (result.outcome == TModelResult::TimedOut)
                return Answer(response, 504, "No answer from the model: " + result.sError + ".");
            if (result.outcome == TModelResult::Unreachable)
                return Answer(response, 502, "The model was not asked: " + result.sError + ".");
            if (format != TAnswerFormat::Free && RefusesFormat(result))
                continue;
            return AnswerFromModel(result, response);
        }
    }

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

    void AnswerFromModel(const TModelResult &result, httplib::Response &response)
    {
        if (result.iStatus < 200 || result.iStatus > 299)
            return Answer(response, 502,
                          "The model service answered " + std::to_string(result.iStatus) + ": " +
                              ModelErrorMessage(result.sBody));
        const std::optional<TModelReply> reply = ParseModelReply(result.sBody);
        if (!reply)
            return Answer(response, 502, "The model service's answer could not be read.");
        if (!reply->sRefusal.empty())
            return Answer(response, 502,
                          "The model declined: " + ModelErrorMessage(reply->sRefusal));
        if (reply->sFinishReason == "length")
            return Answer(response, 502,
                          "The model's answer was cut short (it reached its length limit).");
        if (settings.bPassThrough)
            return Answer(response, 200, reply->sContent);
        const std::optional<TAd> ad = AdFromModelText(reply->sContent);
        if (!ad)
            return Answer(response, 502,
                          "The model's answer holds no ad: " + ModelErrorMessage(reply->sContent));
        Answer(response, 200, RenderMarkedText(*ad));
    }

    void Answer(httplib::Response &response, int iStatus, const std::string &sText)
    {
        const std::string sSafe = WithoutKey(sText);
        response.status = iStatus;
        if (iStatus >= 400) {
            gRequestLog.sError = sSafe;
            // The body may still be on its way: the connection cannot carry another request.
            response.set_header("Connection", "close");
            response.set_content(sSafe + "\n", "text/plain; charset=utf-8");
        } else {
            response.set_content(sSafe, "text/plain; charset=utf-8");
        }
    }

    // The key never leaves the service, even when a model's error message quotes it.
    std::string WithoutKey(std::string sText) const
    {
        const std::string &sKey = settings.model.sKey;
        if (sKey.empty())
            return sText;
        for (auto iAt = sText.find(sKey); iAt != std::string::npos; iAt = sText.find(sKey, iAt))
            sText.replace(iAt, sKey.size(), "***");
        return sText;
    }

    // What a client sent may hold line breaks and terminal escapes: a logged value is one field
    // of one line, whatever it holds.
    static std::string Escaped(const std::string &sValue)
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

    void Log(const httplib::Request &request, const httplib::Response &response)
    {
        std::string sLine = UtcNow() + " " + Escaped(request.remote_addr) + " " +
                            Escaped(request.method) + " " + Escaped(request.path) + " " +
                            std::to_string(response.status) +
                            " photos=" + std::to_string(gRequestLog.iPhotos) +
                            " bytes=" + std::to_string(gRequestLog.iPhotoBytes) + " model=" +
                            (gRequestLog.iModelStatus ? std::to_string(gRequestLog.iModelStatus)
                                                      : std::string("-")) +
                            " read_ms=" + std::to_string(gRequestLog.iReadMs) +
                            " model_ms=" + std::to_string(gRequestLog.iModelMs) +
                            " total_ms=" + std::to_string(MillisecondsSince(gRequestLog.started));
        if (!gRequestLog.sError.empty())
            sLine += " error=\"" + Escaped(gRequestLog.sError) + "\"";
        std::lock_guard<std::mutex> lock(gOutputMutex);
        std::cout << sLine << std::endl;
    }

    const TServerSettings &settings;
};

std::unique_ptr<httplib::Server> MakeServer(const TServerSettings &settings, std::string &sError)
{
    if (settings.bPlainHttp)
        return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &context) {
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(&context, settings.sCertFile.c_str()) != 1) {
            sError =
                "The certificate \"" + settings.sCertFile + "\" cannot be used: " + OpenSslError();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&context, settings.sKeyFile.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_check_private_key(&context) != 1) {
            sError = "The key \"" + settings.sKeyFile +
                     "\" cannot be used with the certificate: " + OpenSslError();
            return false;
        }
        return true;
    });
    if (!server->is_valid())
        return nullptr;
    return server;
}

} // namespace

int RunServer(const TServerSettings &settings, const std::atomic<bool> &bStop)
{
    std::string sError;
    std::unique_ptr<httplib::Server> server = MakeServer(settings, sError);
    if (!server) {
        std::cerr << "quandle-estimate-server: " << sError << std::endl;
        return 1;
    }
    TEstimateService service(settings);
    service.Install(*server);
    // The library would also set SO_REUSEPORT, letting a second service share the port unnoticed.
    server->set_socket_options([](socket_t sock) {
#ifdef _WIN32
        BOOL bYes = TRUE;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&bYes),
                   sizeof bYes);
#else
        int iYes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &iYes, sizeof iYes);
#endif
    });
    // The library's listen() gives up quietly; binding apart tells why.
    int iPort = settings.iPort;
    // Port 0: one the system picks, named in the first line of output.
    const bool bBound = iPort == 0 ? (iPort = server->bind_to_any_port(settings.sHost)) > 0
                                   : server->bind_to_port(settings.sHost, iPort);
    if (!bBound) {
        std::cerr << "quandle-estimate-server: cannot listen on " << settings.sHost << ":"
                  << settings.iPort << ": " << std::strerror(errno) << std::endl;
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
        std::cout << sNow << " listening on " << (settings.bPlainHttp ? "http" : "https") << "://"
                  << sHost << ":" << iPort << ENDPOINT << " (model " << settings.model.sModel
                  << " at " << settings.model.sBaseUrl << ")" << std::endl;
    }
    std::atomic<bool> bDone{false};
    std::thread stopper([&] {
        // Asked again until it takes: a stop before the loop runs would be lost.
        while (!bDone) {
            if (bStop)
                server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const bool bServed = server->listen_after_bind();
    bDone = true;
    stopper.join();
    if (!bStop)
        std::cerr << "quandle-estimate-server: the listening socket failed" << std::endl;
    return bServed || bStop ? 0 : 1;
}
