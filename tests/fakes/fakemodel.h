// A stand-in for a chat-completions API: an HTTPS server on this machine with the test
// certificates, answering each request with the next scripted answer and recording what came;
// it can also misbehave as a broken or hostile model would.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TModelRequest
{
    std::string sPath;
    std::string sAuthorization;
    std::string sBody;
    httplib::Headers headers;
};

// An answer's bytes, status line first, made as they are sent: piece 0, 1, … until an empty one.
using TRawAnswer = std::function<std::string(uint64_t iPiece)>;

struct TModelAnswer
{
    int iStatus = 200;
    std::string sBody;
    int iDelayMs = 0;
    // sBody, then spaces up to this many bytes in all, sent chunked and made as it is sent.
    uint64_t iPaddedTo = 0;
    // Sent as "Content-Encoding", whatever the request accepted; "gzip" is also compressed as it
    // is sent.
    std::string sEncoding = {};
    // The whole answer, status line first, one byte per this many milliseconds.
    int iTrickleMs = 0;
    // Set: the answer is these bytes and nothing else, however they frame it.
    TRawAnswer raw = {};
};

class TFakeModel
{
public:
    // bKeepBodies off: bodies are counted, not kept (for uploads of many megabytes).
    // sCertName: the certificate and key it answers with, from sTlsDir.
    explicit TFakeModel(const std::string &sTlsDir, bool bKeepBodies = true,
                        const std::string &sCertName = "localhost")
        : server((sTlsDir + "/" + sCertName + ".pem").c_str(),
                 (sTlsDir + "/" + sCertName + ".key").c_str())
        , bKeepBodies(bKeepBodies)
    {
#ifdef SIGPIPE
        // A client may hang up in the middle of an answer: the next write must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        server.Post(
            "/v1/chat/completions",
            [this](const httplib::Request &request, httplib::Response &response,
                   const httplib::ContentReader &reader) { Serve(request, response, reader); });
        server.set_tcp_nodelay(true);
        // Bound and listening from here on: connections wait until the thread serves them.
        iPort = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }

    ~TFakeModel()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bStopping = true;
        }
        released.notify_all();
        server.stop();
        thread.join();
    }

    std::string BaseUrl() const
    {
        return "https://127.0.0.1:" + std::to_string(iPort) + "/v1";
    }

    // Answers in order of the requests; the last one again when they run out.
    void Script(std::vector<TModelAnswer> answers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(answers);
        requests.clear();
    }

    // From Hold() to Release(), every request is recorded and then kept unanswered: what waits
    // on the model stays waiting for as long as the test needs, however slow the machine.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bHolding = true;
    }

    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bHolding = false;
        }
        released.notify_all();
    }

    std::vector<TModelRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    uint64_t iBodyBytes = 0; // over all requests; read once the requests are done
    // Of raw answers, as the connections took them.
    std::atomic<uint64_t> iRawBytesSent{0};

    // A raw answer: the head, the piece as many times as asked, the tail.
    static TRawAnswer Repeated(const std::string &sHead, const std::string &sPiece, uint64_t iTimes,
                               const std::string &sTail)
    {
        return [=](uint64_t iPiece) {
            if (iPiece == 0)
                return sHead;
            return iPiece <= iTimes ? sPiece : iPiece == iTimes + 1 ? sTail : std::string();
        };
    }

    // A chat-completions answer carrying the text.
    static std::string Completion(const std::string &sContent,
                                  const std::string &sFinishReason = "stop")
    {
        return nlohmann::json{{"id", "chatcmpl-test"},
                              {"object", "chat.completion"},
                              {"choices",
                               {{{"index", 0},
                                 {"finish_reason", sFinishReason},
                                 {"message", {{"role", "assistant"}, {"content", sContent}}}}}}}
            .dump();
    }

private:
    void Serve(const httplib::Request &request, httplib::Response &response,
               const httplib::ContentReader &reader)
    {
        TModelRequest seen{
            request.path, request.get_header_value("Authorization"), {}, request.headers};
        uint64_t iBytes = 0;
        reader([&](const char *data, size_t iLength) {
            iBytes += iLength;
            if (bKeepBodies)
                seen.sBody.append(data, iLength);
            return true;
        });
        TModelAnswer answer;
        {
            std::unique_lock<std::mutex> lock(mutex);
            iBodyBytes += iBytes;
            answer = script.empty() ? TModelAnswer{}
                                    : script[std::min(requests.size(), script.size() - 1)];
            requests.push_back(std::move(seen));
            released.wait(lock, [this] { return !bHolding || bStopping; });
        }
        Pause(answer.iDelayMs);
        if (answer.iTrickleMs > 0)
            return Trickle(request, answer);
        if (answer.raw)
            return SendRaw(request, answer.raw);
        response.status = answer.iStatus;
        if (answer.iPaddedTo == 0 && answer.sEncoding.empty())
            return response.set_content(answer.sBody, "application/json");
        if (!answer.sEncoding.empty())
            response.set_header("Content-Encoding", answer.sEncoding);
        auto stream = std::make_shared<TAnswerStream>(answer);
        response.set_chunked_content_provider("application/json",
                                              [this, stream](size_t, httplib::DataSink &sink) {
                                                  return !bStopping && stream->Next(sink);
                                              });
    }

    void Pause(int iMs)
    {
        for (int i = 0; i < iMs / 10 && !bStopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Written past the library, which would send the status line and headers at once. It writes
    // its own answer after this one; the service has hung up by then.
    void Trickle(const httplib::Request &request, const TModelAnswer &answer)
    {
        const std::string sRaw = "HTTP/1.1 " + std::to_string(answer.iStatus) +
                                 " Trickle\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(answer.sBody.size()) +
                                 "\r\nConnection: close\r\n\r\n" + answer.sBody;
        auto *ssl = const_cast<SSL *>(request.ssl);
        for (size_t i = 0; ssl && i < sRaw.size() && !bStopping; ++i) {
            if (SSL_write(ssl, sRaw.data() + i, 1) != 1)
                break;
            Pause(answer.iTrickleMs);
        }
    }

    // Past the library too, piece by piece until the service stops taking them.
    void SendRaw(const httplib::Request &request, const TRawAnswer &raw)
    {
        auto *ssl = const_cast<SSL *>(request.ssl);
        for (uint64_t iPiece = 0; ssl && !bStopping; ++iPiece) {
            const std::string sPiece = raw(iPiece);
            if (sPiece.empty() || SSL_write(ssl, sPiece.data(), int(sPiece.size())) <= 0)
                break;
            iRawBytesSent += sPiece.size();
        }
    }

    // gzip made as the answer is sent.
    class TGzip
    {
    public:
        TGzip()
        {
            deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        }
        ~TGzip() { deflateEnd(&stream); }
        TGzip(const TGzip &) = delete;
        TGzip &operator=(const TGzip &) = delete;

        std::string Compress(const std::string &sPiece, bool bLast)
        {
            std::string sOut;
            char sBuffer[65536];
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sPiece.data()));
            stream.avail_in = static_cast<uInt>(sPiece.size());
            do {
                stream.next_out = reinterpret_cast<Bytef *>(sBuffer);
                stream.avail_out = sizeof sBuffer;
                deflate(&stream, bLast ? Z_FINISH : Z_NO_FLUSH);
                sOut.append(sBuffer, sizeof sBuffer - stream.avail_out);
            } while (stream.avail_out == 0);
            return sOut;
        }

    private:
        z_stream stream = {};
    };

    // The padded answer made piece by piece, so that hundreds of megabytes cost nothing here.
    class TAnswerStream
    {
    public:
        explicit TAnswerStream(const TModelAnswer &answer)
            : sBody(answer.sBody)
            , iTotal(std::max<uint64_t>(answer.iPaddedTo, answer.sBody.size()))
        {
            if (answer.sEncoding == "gzip")
                gzip.emplace();
        }

        bool Next(httplib::DataSink &sink)
        {
            std::string sOut;
            while (sOut.empty()) {
                if (bEnded) {
                    sink.done();
                    return true;
                }
                const size_t iCount =
                    static_cast<size_t>(std::min<uint64_t>(PIECE, iTotal - iMade));
                std::string sPiece =
                    iMade < sBody.size() ? sBody.substr(iMade, iCount) : std::string(iCount, ' ');
                iMade += sPiece.size();
                bEnded = iMade >= iTotal;
                sOut = gzip ? gzip->Compress(sPiece, bEnded) : std::move(sPiece);
            }
            return sink.write(sOut.data(), sOut.size());
        }

    private:
        static constexpr size_t PIECE = 1024 * 1024;
        const std::string sBody;
        const uint64_t iTotal;
        uint64_t iMade = 0;
        bool bEnded = false;
        std::optional<TGzip> gzip;
    };

    httplib::SSLServer server;
    const bool bKeepBodies;
    int iPort = 0;
    std::thread thread;
    std::atomic<bool> bStopping{false};
    std::mutex mutex;
    std::condition_variable released;
    bool bHolding = false;
    std::vector<TModelAnswer> script;
    std::vector<TModelRequest> requests;
};
