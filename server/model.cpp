#include "model.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using nlohmann::json;

namespace {

const size_t PHOTO_CHUNK = 3 * 16384; // a multiple of three: base64 needs no carry between chunks

uint64_t Base64Length(uint64_t iBytes)
{
    return (iBytes + 2) / 3 * 4;
}

// The JSON body as text pieces with a photo's base64 between them, produced piece by piece as
// the library asks for more.
class TRequestBody
{
public:
    TRequestBody(const TModelSettings &settings, const std::string &sSystemPrompt,
                 const TUpload &upload, TAnswerFormat format)
        : upload(upload)
    {
        // Placeholders that the prompt cannot hold, replaced by the data URIs when sending.
        const std::string sNonce = RandomHex(32);
        json content = json::array({{{"type", "text"}, {"text", upload.sPrompt}}});
        for (size_t i = 0; i < upload.photos.size(); ++i)
            content.push_back(
                {{"type", "image_url"}, {"image_url", {{"url", Placeholder(sNonce, i)}}}});
        json messages = json::array();
        if (!sSystemPrompt.empty())
            messages.push_back({{"role", "system"}, {"content", sSystemPrompt}});
        messages.push_back({{"role", "user"}, {"content", std::move(content)}});
        json body = {{"model", settings.sModel}, {"messages", std::move(messages)}};
        const json responseFormat = ResponseFormat(format);
        if (!responseFormat.is_null())
            body["response_format"] = responseFormat;
        // A prompt that is not valid UTF-8 is sent with U+FFFD in place of the bad bytes.
        const std::string sText = body.dump(-1, ' ', false, json::error_handler_t::replace);

        size_t iFrom = 0;
        for (size_t i = 0; i < upload.photos.size(); ++i) {
            const std::string sPlaceholder = Placeholder(sNonce, i);
            const size_t iAt = sText.find(sPlaceholder, iFrom);
            pieces.push_back({sText.substr(iFrom, iAt - iFrom) +
                                  "data:" + upload.photos[i].sMimeType + ";base64,",
                              -1});
            pieces.push_back({{}, static_cast<int>(i)});
            iFrom = iAt + sPlaceholder.size();
        }
        pieces.push_back({sText.substr(iFrom), -1});
        for (const TPiece &piece : pieces)
            iLength += piece.iPhoto < 0 ? piece.sText.size()
                                        : Base64Length(upload.photos[piece.iPhoto].file->Size());
    }

    uint64_t Length() const { return iLength; }

    bool Provide(size_t iOffset, httplib::DataSink &sink)
    {
        if (iOffset == 0) {
            iPiece = 0;
            iInPiece = 0;
        }
        while (iPiece < pieces.size()) {
            const TPiece &piece = pieces[iPiece];
            if (piece.iPhoto < 0) {
                if (iInPiece < piece.sText.size()) {
                    const size_t iCount = std::min<size_t>(piece.sText.size() - iInPiece, 65536);
                    sink.write(piece.sText.data() + iInPiece, iCount);
                    iInPiece += iCount;
                    return true;
                }
            } else {
                TSpoolFile &file = *upload.photos[piece.iPhoto].file;
                if (iInPiece < file.Size()) {
                    chunk.resize(PHOTO_CHUNK);
                    const size_t iRead = file.ReadAt(iInPiece, chunk.data(), chunk.size());
                    if (iRead == 0 || (iRead % 3 != 0 && iInPiece + iRead < file.Size()))
                        return false;
                    encoded.clear();
                    AppendBase64(encoded, chunk.data(), iRead);
                    sink.write(encoded.data(), encoded.size());
                    iInPiece += iRead;
                    return true;
                }
            }
            ++iPiece;
            iInPiece = 0;
        }
        return false;
    }

private:
    struct TPiece
    {
        std::string sText;
        int iPhoto; // -1: sText
    };

    static std::string Placeholder(const std::string &sNonce, size_t iPhoto)
    {
        return "quandle-photo-" + sNonce + "-" + std::to_string(iPhoto);
    }

    const TUpload &upload;
    std::vector<TPiece> pieces;
    uint64_t iLength = 0;
    size_t iPiece = 0;
    uint64_t iInPiece = 0;
    std::string chunk;
    std::string encoded;
};

using TClock = std::chrono::steady_clock;

// Ends the exchange at its deadline. The library's time-outs bound each wait, not the whole: a
// model that sends a byte now and then would hold the request for ever.
class TWatchdog
{
public:
    TWatchdog(httplib::Client &client, TClock::time_point deadline)
        : client(client)
        , deadline(deadline)
    {
        client.set_socket_options([this](socket_t sock) { Adopt(sock); });
        thread = std::thread([this] { Watch(); });
    }

    ~TWatchdog()
    {
        Finish();
        Release();
    }

    // Wakes the watch at once and waits for it; true when it had to end the exchange.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bDone = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
        return bFired;
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_until(lock, deadline, [this] { return bDone; }))
            return;
        bFired = true;
        // The library's stop waits for a TLS handshake in progress, which a peer can make last
        // for hours: the socket itself is shut down first. Asked again until the exchange is
        // over, since a stop while the connection is being made finds nothing to end.
        do {
            if (iSocket != NO_SOCKET)
#ifdef _WIN32
                shutdown(iSocket, SD_BOTH);
#else
                shutdown(iSocket, SHUT_RDWR);
#endif
            lock.unlock();
            client.stop();
            lock.lock();
        } while (!wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return bDone; }));
    }

    // A copy of the socket being connected, so that shutting it down can never reach a
    // descriptor the library has closed and the system has given to another connection.
    // Shutting a copy down ends the connection all copies share.
    void Adopt(socket_t sock)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Release();
#ifdef _WIN32
        WSAPROTOCOL_INFOW info;
        if (WSADuplicateSocketW(sock, GetCurrentProcessId(), &info) == 0)
            iSocket = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info,
                                 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
        iSocket = fcntl(sock, F_DUPFD_CLOEXEC, 0);
#endif
    }

    void Release()
    {
        if (iSocket == NO_SOCKET)
            return;
#ifdef _WIN32
        closesocket(iSocket);
#else
        close(iSocket);
#endif
        iSocket = NO_SOCKET;
    }

    httplib::Client &client;
    const TClock::time_point deadline;
#ifdef _WIN32
    static constexpr socket_t NO_SOCKET = INVALID_SOCKET;
#else
    static constexpr socket_t NO_SOCKET = -1;
#endif
    socket_t iSocket = NO_SOCKET;
    std::mutex mutex;
    std::condition_variable wake;
    bool bDone = false;
    std::atomic<bool> bFired{false};
    std::thread thread;
};

bool IsIdentity(const std::string &sEncoding)
{
    std::string sLower;
    for (const char c : sEncoding)
        if (c != ' ' && c != '\t')
            sLower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sLower.empty() || sLower == "identity";
}

} // namespace

void AppendBase64(std::string &sOut, const char *data, size_t iLength)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    sOut.reserve(sOut.size() + Base64Length(iLength));
    size_t i = 0;
    for (; i + 3 <= iLength; i += 3) {
        const uint32_t iTriple = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        sOut += ALPHABET[(iTriple >> 18) & 63];
        sOut += ALPHABET[(iTriple >> 12) & 63];
        sOut += ALPHABET[(iTriple >> 6) & 63];
        sOut += ALPHABET[iTriple & 63];
    }
    if (i < iLength) {
        const uint32_t iTriple = (bytes[i] << 16) | (i + 1 < iLength ? bytes[i + 1] << 8 : 0);
        sOut += ALPHABET[(iTriple >> 18) & 63];
        sOut += ALPHABET[(iTriple >> 12) & 63];
        sOut += i + 1 < iLength ? ALPHABET[(iTriple >> 6) & 63] : '=';
        sOut += '=';
    }
}

TModelResult AskModel(const TModelSettings &settings, const std::string &sSystemPrompt,
                      const TUpload &upload, TAnswerFormat format)
{
    TModelResult result;
    // "https://host:port/v1" → the client's "https://host:port" and the path "/v1".
    const size_t iHostStart = settings.sBaseUrl.find("://");
    const size_t iPathStart = settings.sBaseUrl.find('/', iHostStart + 3);
    const std::string sOrigin = settings.sBaseUrl.substr(0, iPathStart);
    std::string sPath =
        iPathStart == std::string::npos ? std::string() : settings.sBaseUrl.substr(iPathStart);
    while (!sPath.empty() && sPath.back() == '/')
        sPath.pop_back();
    sPath += "/chat/completions";

    httplib::Client client(sOrigin);
    if (!client.is_valid()) {
        result.sError = "the model address cannot be used";
        return result;
    }
    if (!settings.sKey.empty())
        client.set_bearer_token_auth(settings.sKey);
    if (!settings.sCaFile.empty())
        client.set_ca_cert_path(settings.sCaFile);
    client.enable_server_certificate_verification(true);
    client.set_tcp_nodelay(true);
    client.set_connection_timeout(std::min(settings.timeout, std::chrono::seconds(30)));
    client.set_read_timeout(settings.timeout);
    client.set_write_timeout(settings.timeout);

    // Read as the bytes come, never inflated: a small compressed answer can stand for gigabytes.
    client.set_decompress(false);

    TRequestBody body(settings, sSystemPrompt, upload, format);
    httplib::Request request;
    request.method = "POST";
    request.path = sPath;
    request.headers = {{"Accept", "application/json"},
                       {"Accept-Encoding", "identity"},
                       {"Content-Type", "application/json"}};
    request.content_length_ = body.Length();
    request.content_provider_ = [&body](size_t iOffset, size_t, httplib::DataSink &sink) {
        return body.Provide(iOffset, sink);
    };
    std::string sEncoding;
    request.response_handler = [&](const httplib::Response &response) {
        result.iStatus = response.status;
        sEncoding = response.get_header_value("Content-Encoding");
        return IsIdentity(sEncoding);
    };
    bool bTooLarge = false;
    request.content_receiver = [&](const char *data, size_t iLength, uint64_t, uint64_t) {
        if (result.sBody.size() + iLength > MAX_MODEL_ANSWER) {
            bTooLarge = true;
            return false;
        }
        result.sBody.append(data, iLength);
        return true;
    };

    const TClock::time_point deadline = TClock::now() + settings.timeout;
    TWatchdog watchdog(client, deadline);
    const httplib::Result answer = client.send(request);
    const bool bCutOff = watchdog.Finish();
    if (answer) {
        result.outcome = TModelResult::Answered;
        result.iStatus = answer->status;
        return result;
    }
    std::string().swap(result.sBody);
    if (bTooLarge) {
        result.outcome = TModelResult::TooLarge;
        result.sError =
            "the answer is larger than " + std::to_string(MAX_MODEL_ANSWER / (1024 * 1024)) + " MB";
        return result;
    }
    if (!IsIdentity(sEncoding)) {
        result.outcome = TModelResult::Unreadable;
        // Masked before the cut, which could leave a part of the key.
        result.sError = "it came compressed (" + Masked(sEncoding, settings.sKey).substr(0, 40) +
                        "), which was not asked for";
        return result;
    }
    const httplib::Error error = answer.error();
    if (error == httplib::Error::ConnectionTimeout || bCutOff ||
        ((error == httplib::Error::Read || error == httplib::Error::Write) &&
         TClock::now() >= deadline)) {
        result.outcome = TModelResult::TimedOut;
        result.sError =
            "the model did not answer within " + std::to_string(settings.timeout.count()) + " s";
        return result;
    }
    switch (error) {
    case httplib::Error::Connection:
        result.sError = "cannot connect to the model service";
        break;
    case httplib::Error::SSLServerVerification:
        result.sError = "the model service's certificate was refused";
        break;
    case httplib::Error::SSLConnection:
        result.sError = "the TLS connection to the model service failed";
        break;
    case httplib::Error::SSLLoadingCerts:
        result.sError = "the certificate authority file could not be read";
        break;
    default:
        result.sError =
            "the exchange with the model service failed (" + httplib::to_string(error) + ")";
    }
    return result;
}
