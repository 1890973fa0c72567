// The chat-completions request: the prompt and the photos, as data URIs made while the body is
// sent, so no photo is ever held in memory whole.
#pragma once

#include "answer.h"
#include "multipart.h"

#include <chrono>
#include <cstddef>
#include <string>

// The most of a model's answer that is read: a longer one is refused as its bytes arrive, so
// memory does not follow what the model sends.
constexpr size_t MAX_MODEL_ANSWER = 4 * 1024 * 1024;

struct TModelSettings
{
    std::string sBaseUrl; // the part before "/chat/completions"
    std::string sKey;     // may be empty for servers without keys
    std::string sModel;
    std::string sCaFile;
    std::chrono::seconds timeout{180}; // the whole exchange, from connecting to the last byte
};

struct TModelResult
{
    enum TOutcome
    {
        Answered,    // an HTTP answer came back; iStatus and sBody hold it
        Unreachable, // no connection, TLS refused, or the exchange broke
        TimedOut,
        TooLarge,  // the answer passed MAX_MODEL_ANSWER; reading stopped there
        Unreadable // the answer came in a form not asked for (compressed); never opened
    } outcome = Unreachable;
    int iStatus = 0;    // also for TooLarge and Unreadable, when the status line came
    std::string sBody;  // Answered only
    std::string sError; // all but Answered
};

// One request. systemPrompt empty: none is sent. format Free: no "response_format".
TModelResult AskModel(const TModelSettings &settings, const std::string &sSystemPrompt,
                      const TUpload &upload, TAnswerFormat format);
// Called on the thread that asked, once the answers it was handed are freed: the memory a big
// one took goes back to the system, which the allocator would otherwise keep.
void ReleaseAnswerMemory();

// Base64 of a byte run whose length is a multiple of three unless it is the last.
void AppendBase64(std::string &sOut, const char *data, size_t iLength);
