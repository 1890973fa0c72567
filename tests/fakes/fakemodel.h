// A stand-in for a chat-completions API: an HTTPS server on this machine with the test
// certificates, answering each request with the next scripted answer and recording what came.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TModelRequest
{
    std::string sPath;
    std::string sAuthorization;
    std::string sBody;
};

struct TModelAnswer
{
    int iStatus = 200;
    std::string sBody;
    int iDelayMs = 0;
};

class TFakeModel
{
public:
    // bKeepBodies off: bodies are counted, not kept (for uploads of many megabytes).
    explicit TFakeModel(const std::string &sTlsDir, bool bKeepBodies = true)
        : server((sTlsDir + "/localhost.pem").c_str(), (sTlsDir + "/localhost.key").c_str())
        , bKeepBodies(bKeepBodies)
    {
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
        bStopping = true;
        server.stop();
        thread.join();
    }

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(iPort) + "/v1"; }

    // Answers in order of the requests; the last one again when they run out.
    void Script(std::vector<TModelAnswer> answers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(answers);
        requests.clear();
    }

    std::vector<TModelRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    uint64_t iBodyBytes = 0; // over all requests; read once the requests are done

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
        TModelRequest seen{request.path, request.get_header_value("Authorization"), {}};
        uint64_t iBytes = 0;
        reader([&](const char *data, size_t iLength) {
            iBytes += iLength;
            if (bKeepBodies)
                seen.sBody.append(data, iLength);
            return true;
        });
        TModelAnswer answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            iBodyBytes += iBytes;
            answer = script.empty() ? TModelAnswer{}
                                    : script[std::min(requests.size(), script.size() - 1)];
            requests.push_back(std::move(seen));
        }
        for (int i = 0; i < answer.iDelayMs / 10 && !bStopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.status = answer.iStatus;
        response.set_content(answer.sBody, "application/json");
    }

    httplib::SSLServer server;
    const bool bKeepBodies;
    int iPort = 0;
    std::thread thread;
    std::atomic<bool> bStopping{false};
    std::mutex mutex;
    std::vector<TModelAnswer> script;
    std::vector<TModelRequest> requests;
};
