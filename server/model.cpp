#include "model.h"

#ifdef _WIN32
// Before OpenSSL's headers, which undo the names wincrypt.h takes from them; winsock2.h brings
// windows.h, which wincrypt.h needs.
#include <winsock2.h>

#include <wincrypt.h>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const size_t PHOTO_CHUNK = 3 * 16384; // a multiple of three: base64 needs no carry between chunks

// The model's answer is read against these as it arrives: its head, and every line in it (a
// chunk's size line among them), must fit in the read buffer, which never grows past this.
const uint32_t MAX_ANSWER_HEAD = 64 * 1024;
const int MAX_ANSWER_FIELDS = 200;
// Past this, what the allocator kept of an answer once it is freed is handed back: 128 KB of
// "{}," already parse into some 40,000 objects, megabytes that the thread's arena would keep.
const size_t BIG_ANSWER = 128 * 1024;

// An answer of this thread that is freed after it was handed out.
thread_local bool gBigAnswerOut = false;

uint64_t Base64Length(uint64_t iBytes)
{
    return (iBytes + 2) / 3 * 4;
}

// The JSON body as text pieces with a photo's base64 between them, produced piece by piece as
// the connection takes them.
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

    // The next piece, valid until the next call; empty at the end. False: a photo could not be
    // read whole.
    bool Next(asio::const_buffer &piece)
    {
        while (iPiece < pieces.size()) {
            const TPiece &current = pieces[iPiece];
            if (current.iPhoto < 0) {
                if (iInPiece < current.sText.size()) {
                    const size_t iCount = std::min<size_t>(current.sText.size() - iInPiece, 65536);
                    piece = asio::buffer(current.sText.data() + iInPiece, iCount);
                    iInPiece += iCount;
                    return true;
                }
            } else {
                TSpoolFile &file = *upload.photos[current.iPhoto].file;
                if (iInPiece < file.Size()) {
                    chunk.resize(PHOTO_CHUNK);
                    const size_t iRead = file.ReadAt(iInPiece, chunk.data(), chunk.size());
                    if (iRead == 0 || (iRead % 3 != 0 && iInPiece + iRead < file.Size()))
                        return false;
                    encoded.clear();
                    AppendBase64(encoded, chunk.data(), iRead);
                    piece = asio::buffer(encoded);
                    iInPiece += iRead;
                    return true;
                }
            }
            ++iPiece;
            iInPiece = 0;
        }
        piece = asio::const_buffer();
        return true;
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

std::string Lowered(beast::string_view text)
{
    std::string sLower;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            sLower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sLower;
}

bool IsIdentity(const std::string &sEncoding)
{
    const std::string sLower = Lowered(sEncoding);
    return sLower.empty() || sLower == "identity";
}

// Transfer codings that leave the body as it was: chunked, identity, their parameters aside.
bool IsChunked(beast::string_view codings)
{
    std::string sCoding;
    for (size_t i = 0; i <= codings.size(); ++i) {
        if (i < codings.size() && codings[i] != ',') {
            sCoding += codings[i];
            continue;
        }
        sCoding = Lowered(sCoding.substr(0, sCoding.find(';')));
        if (!sCoding.empty() && sCoding != "chunked" && sCoding != "identity")
            return false;
        sCoding.clear();
    }
    return true;
}

// "https://host:port/v1" → where to connect, what to name, and the path "/v1/chat/completions".
struct TTarget
{
    bool bTls = true;
    std::string sHost; // without an IPv6 address's brackets
    std::string sPort;
    std::string sAuthority; // for the Host field
    std::string sPath;
};

bool ParseTarget(const std::string &sBaseUrl, TTarget &target)
{
    const size_t iSchemeEnd = sBaseUrl.find("://");
    if (iSchemeEnd == std::string::npos)
        return false;
    const std::string sScheme = Lowered(sBaseUrl.substr(0, iSchemeEnd));
    if (sScheme != "https" && sScheme != "http")
        return false;
    target.bTls = sScheme == "https";
    const size_t iPathStart = sBaseUrl.find('/', iSchemeEnd + 3);
    std::string sAuthority = sBaseUrl.substr(iSchemeEnd + 3, iPathStart - iSchemeEnd - 3);
    sAuthority.erase(0, sAuthority.rfind('@') + 1); // a user name is never sent
    std::string sRest;
    if (!sAuthority.empty() && sAuthority[0] == '[') {
        const size_t iClose = sAuthority.find(']');
        if (iClose == std::string::npos)
            return false;
        target.sHost = sAuthority.substr(1, iClose - 1);
        sRest = sAuthority.substr(iClose + 1);
    } else {
        const size_t iColon = sAuthority.find(':');
        target.sHost = sAuthority.substr(0, iColon);
        sRest = iColon == std::string::npos ? std::string() : sAuthority.substr(iColon);
    }
    if (!sRest.empty() && sRest[0] != ':')
        return false;
    target.sPort = sRest.empty() ? std::string() : sRest.substr(1);
    if (target.sPort.empty())
        target.sPort = target.bTls ? "443" : "80";
    if (target.sHost.empty() || target.sPort.size() > 5 ||
        target.sPort.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(target.sPort) > 65535)
        return false;
    target.sAuthority = sAuthority;
    target.sPath = iPathStart == std::string::npos ? std::string() : sBaseUrl.substr(iPathStart);
    while (!target.sPath.empty() && target.sPath.back() == '/')
        target.sPath.pop_back();
    target.sPath += "/chat/completions";
    return true;
}

// The answer as it is parsed, its head counted field by field; the body kept within its cap.
class TAnswerParser : public http::basic_parser<false>
{
public:
    explicit TAnswerParser(std::string &sBody)
        : sBody(sBody)
    {
        header_limit(MAX_ANSWER_HEAD);
        // Chunk data is counted here too, the framing by the exchange.
        body_limit(MAX_MODEL_ANSWER);
        // The head alone first, so that the exchange can count what follows it.
        eager(false);
    }

    int iStatus = 0;
    std::string sEncoding; // every coding named but identity and chunked
    bool bTooManyFields = false;

private:
    void on_request_impl(http::verb, beast::string_view, beast::string_view, int,
                         beast::error_code &) override
    {}

    void on_response_impl(int iCode, beast::string_view, int, beast::error_code &) override
    {
        iStatus = iCode;
    }

    void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                       beast::error_code &error) override
    {
        if (++iFields > MAX_ANSWER_FIELDS) {
            bTooManyFields = true;
            error = http::error::header_limit;
            return;
        }
        // A compressed transfer coding stands for as much as a compressed content coding.
        if ((name == http::field::content_encoding && !IsIdentity(std::string(value))) ||
            (name == http::field::transfer_encoding && !IsChunked(value)))
            sEncoding += (sEncoding.empty() ? "" : ", ") + std::string(value);
    }

    void on_header_impl(beast::error_code &error) override
    {
        if (!sEncoding.empty())
            error = http::error::bad_transfer_encoding;
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &length,
                           beast::error_code &) override
    {
        if (length)
            sBody.reserve(static_cast<size_t>(*length));
    }

    size_t on_body_impl(beast::string_view body, beast::error_code &) override
    {
        sBody.append(body.data(), body.size());
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code &) override {}

    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code &) override
    {
        sBody.append(body.data(), body.size());
        return body.size();
    }

    void on_finish_impl(beast::error_code &) override {}

    std::string &sBody;
    int iFields = 0;
};

#ifdef _WIN32
// OpenSSL has no store of its own on Windows: the system's authorities are taken from its
// "ROOT" store.
void AddWindowsAuthorities(SSL_CTX *context)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    X509_STORE *authorities = SSL_CTX_get_cert_store(context);
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate))) {
        const unsigned char *der = certificate->pbCertEncoded;
        X509 *x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (x509) {
            X509_STORE_add_cert(authorities, x509);
            X509_free(x509);
        }
    }
    CertCloseStore(store, 0);
}
#endif

// The system's authorities, and the operator's file besides them; null when the file cannot be
// read.
std::shared_ptr<asio::ssl::context> MakeTlsContext(const TModelSettings &settings)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_verify_mode(asio::ssl::verify_peer);
    beast::error_code error;
    context->set_default_verify_paths(error);
#ifdef _WIN32
    AddWindowsAuthorities(context->native_handle());
#endif
    if (!settings.sCaFile.empty())
        context->load_verify_file(settings.sCaFile, error);
    return error && !settings.sCaFile.empty() ? nullptr : context;
}

// One context for every exchange: reading the system's few hundred authorities takes OpenSSL 3
// tens of milliseconds of each model thread, and longer when they all read at once. Made again
// when the operator's file changes.
std::shared_ptr<asio::ssl::context> TlsContext(const TModelSettings &settings)
{
    static std::mutex mutex;
    static std::string sCaFile;
    static std::filesystem::file_time_type caFileTime;
    static std::shared_ptr<asio::ssl::context> context;
    std::error_code error;
    const std::filesystem::file_time_type fileTime =
        settings.sCaFile.empty() ? std::filesystem::file_time_type()
                                 : std::filesystem::last_write_time(settings.sCaFile, error);
    std::lock_guard<std::mutex> lock(mutex);
    if (!context || sCaFile != settings.sCaFile || caFileTime != fileTime) {
        context = MakeTlsContext(settings);
        sCaFile = settings.sCaFile;
        caFileTime = fileTime;
    }
    return context;
}

// One request and its answer over TStream, a plain or a TLS stream over beast::tcp_stream;
// everything runs on the stream's io_context, on the thread that runs it.
template<class TStream>
class TExchange
{
public:
    TExchange(TStream &stream, const TTarget &target, const TModelSettings &settings,
              TRequestBody &body, TClock::time_point deadline, std::string &sBody)
        : stream(stream)
        , target(target)
        , settings(settings)
        , body(body)
        , deadline(deadline)
        , resolver(stream.get_executor())
        , buffer(MAX_ANSWER_HEAD)
        , parser(sBody)
    {}

    void Start()
    {
        resolver.async_resolve(
            target.sHost, target.sPort, tcp::resolver::numeric_service,
            [this](beast::error_code error, const tcp::resolver::results_type &addresses) {
                if (error || TClock::now() >= deadline)
                    return Stop(error);
                Lowest().expires_at(deadline);
                Lowest().async_connect(
                    addresses, [this](beast::error_code error, const tcp::endpoint &) {
                        if (error)
                            return Stop(error);
                        beast::error_code ignored;
                        Lowest().socket().set_option(tcp::no_delay(true), ignored);
                        Secure();
                    });
            });
    }

    // Once the io_context has run out of work.
    void Judge(TModelResult &result)
    {
        result.iStatus = parser.iStatus;
        result.outcome = TModelResult::Unreachable;
        if (stage == TStage::Done) {
            result.outcome = TModelResult::Answered;
        } else if (!parser.sEncoding.empty()) {
            result.outcome = TModelResult::Unreadable;
            result.sError = "it came compressed (" +
                            ShownModelText(parser.sEncoding, settings.sKey, 40) +
                            "), which was not asked for";
        } else if (stage == TStage::ReadHead &&
                   (error == http::error::header_limit || error == http::error::buffer_overflow)) {
            result.outcome = TModelResult::Unreadable;
            result.sError =
                parser.bTooManyFields
                    ? "its header has more than " + std::to_string(MAX_ANSWER_FIELDS) + " lines"
                    : "its header is larger than " + std::to_string(MAX_ANSWER_HEAD / 1024) + " KB";
        } else if (error == http::error::body_limit || iAfterHead > MAX_MODEL_ANSWER) {
            // Announced in the head, or past the cap as it came.
            result.outcome = TModelResult::TooLarge;
            result.sError = "the answer is larger than " +
                            std::to_string(MAX_MODEL_ANSWER / (1024 * 1024)) + " MB";
        } else if (stage == TStage::ReadBody &&
                   (error == http::error::buffer_overflow || error == http::error::header_limit)) {
            // A chunk's size line, or the trailer, that does not fit in the buffer.
            result.outcome = TModelResult::Unreadable;
            result.sError = "a line of its chunked framing is longer than " +
                            std::to_string(MAX_ANSWER_HEAD / 1024) + " KB";
        } else if (error == beast::error::timeout || TClock::now() >= deadline) {
            result.outcome = TModelResult::TimedOut;
            result.sError = "the model did not answer within " +
                            std::to_string(settings.timeout.count()) + " s";
        } else if (bPhotoUnreadable) {
            result.sError =
                "the exchange with the model service failed (a photo could not be read)";
        } else if (stage == TStage::Connect) {
            result.sError = "cannot connect to the model service";
        } else if (stage == TStage::Handshake) {
            result.sError = CertificateRefused() ? "the model service's certificate was refused"
                                                 : "the TLS connection to the model service failed";
        } else if (error.category() == http::make_error_code(http::error::bad_version).category() &&
                   error != http::error::end_of_stream && error != http::error::partial_message) {
            // Not HTTP as it is read here: refused, never guessed at.
            result.outcome = TModelResult::Unreadable;
            result.sError = "it is not HTTP as it must be (" + error.message() + ")";
        } else {
            result.sError = "the exchange with the model service failed (" + error.message() + ")";
        }
    }

private:
    enum class TStage
    {
        Connect, // the name resolved and the connection made
        Handshake,
        Write,
        ReadHead,
        ReadBody,
        Done
    };

    beast::tcp_stream &Lowest() { return beast::get_lowest_layer(stream); }

    void Stop(beast::error_code stopError)
    {
        error = stopError;
        beast::error_code ignored;
        Lowest().socket().close(ignored);
    }

    bool CertificateRefused()
    {
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>)
            return false;
        else
            return SSL_get_verify_result(stream.native_handle()) != X509_V_OK;
    }

    void Secure()
    {
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
            WriteHead();
        } else {
            stage = TStage::Handshake;
            SSL *ssl = stream.native_handle();
            beast::error_code notAddress;
            asio::ip::make_address(target.sHost, notAddress);
            // A name is sent, for servers that choose their certificate by it, and checked
            // against the certificate; an address is only checked, since only names may be sent.
            if (notAddress) {
                SSL_set_tlsext_host_name(ssl, target.sHost.c_str());
                SSL_set1_host(ssl, target.sHost.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.sHost.c_str());
            }
            Lowest().expires_at(deadline);
            stream.async_handshake(asio::ssl::stream_base::client, [this](beast::error_code error) {
                if (error)
                    return Stop(error);
                WriteHead();
            });
        }
    }

    void WriteHead()
    {
        stage = TStage::Write;
        request.method(http::verb::post);
        request.target(target.sPath);
        request.version(11);
        request.set(http::field::host, target.sAuthority);
        request.set(http::field::user_agent, "quandle-estimate-server");
        if (!settings.sKey.empty())
            request.set(http::field::authorization, "Bearer " + settings.sKey);
        request.set(http::field::accept, "application/json");
        // Read as the bytes come, never inflated: a small compressed answer can stand for
        // gigabytes.
        request.set(http::field::accept_encoding, "identity");
        request.set(http::field::content_type, "application/json");
        request.content_length(body.Length());
        request.keep_alive(false);
        serializer.emplace(request);
        Lowest().expires_at(deadline);
        http::async_write_header(stream, *serializer, [this](beast::error_code error, size_t) {
            if (error)
                return Stop(error);
            WriteBody();
        });
    }

    void WriteBody()
    {
        asio::const_buffer piece;
        if (!body.Next(piece)) {
            bPhotoUnreadable = true;
            return Stop({});
        }
        if (piece.size() == 0)
            return ReadHead();
        Lowest().expires_at(deadline);
        asio::async_write(stream, piece, [this](beast::error_code error, size_t) {
            if (error)
                return Stop(error);
            WriteBody();
        });
    }

    void ReadHead()
    {
        stage = TStage::ReadHead;
        Lowest().expires_at(deadline);
        http::async_read_header(stream, buffer, parser, [this](beast::error_code error, size_t) {
            if (error)
                return Stop(error);
            stage = TStage::ReadBody;
            parser.eager(true);
            ReadBody();
        });
    }

    void ReadBody()
    {
        if (parser.is_done()) {
            stage = TStage::Done;
            return Stop({});
        }
        Lowest().expires_at(deadline);
        http::async_read_some(
            stream, buffer, parser, [this](beast::error_code error, size_t iTaken) {
                iAfterHead += iTaken;
                // A body that lasts until the connection ends, ended without TLS's own close.
                if (error == asio::ssl::error::stream_truncated && buffer.size() == 0 &&
                    !parser.chunked() && !parser.content_length())
                    parser.put_eof(error);
                if (error || iAfterHead > MAX_MODEL_ANSWER)
                    return Stop(error);
                ReadBody();
            });
    }

    TStream &stream;
    const TTarget &target;
    const TModelSettings &settings;
    TRequestBody &body;
    const TClock::time_point deadline;
    tcp::resolver resolver;
    http::request<http::empty_body> request;
    std::optional<http::request_serializer<http::empty_body>> serializer;
    beast::flat_buffer buffer; // its maximum: no line of the answer grows past it
    TAnswerParser parser;
    TStage stage = TStage::Connect;
    beast::error_code error;
    bool bPhotoUnreadable = false;
    uint64_t iAfterHead = 0; // body and framing, as the parser took them
};

template<class TStream>
void Exchange(TStream &stream, const TTarget &target, const TModelSettings &settings,
              TRequestBody &body, TClock::time_point deadline, asio::io_context &io,
              TModelResult &result)
{
    TExchange<TStream> exchange(stream, target, settings, body, deadline, result.sBody);
    exchange.Start();
    io.run();
    exchange.Judge(result);
}

// glibc keeps in each thread's arena what it freed there: eight model threads after answers of
// megabytes would hold it all for good.
void GiveBackFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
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
    TTarget target;
    if (!ParseTarget(settings.sBaseUrl, target)) {
        result.sError = "the model address cannot be used";
        return result;
    }
    const TClock::time_point deadline = TClock::now() + settings.timeout;
    TRequestBody body(settings, sSystemPrompt, upload, format);
    asio::io_context io(1);
    if (target.bTls) {
        const std::shared_ptr<asio::ssl::context> context = TlsContext(settings);
        if (!context) {
            result.sError = "the certificate authority file could not be read";
            return result;
        }
        beast::ssl_stream<beast::tcp_stream> stream(io, *context);
        Exchange(stream, target, settings, body, deadline, io, result);
    } else {
        beast::tcp_stream stream(io);
        Exchange(stream, target, settings, body, deadline, io, result);
    }
    if (result.outcome != TModelResult::Answered) {
        const bool bBig = result.sBody.capacity() > BIG_ANSWER;
        std::string().swap(result.sBody);
        if (bBig)
            GiveBackFreedMemory();
    } else if (result.sBody.size() > BIG_ANSWER) {
        gBigAnswerOut = true;
    }
    return result;
}

void ReleaseAnswerMemory()
{
    if (gBigAnswerOut)
        GiveBackFreedMemory();
    gBigAnswerOut = false;
}
