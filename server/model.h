// The chat-completions request: the prompt and the photos, as data URIs made while the body is
// sent, so no photo is ever held in memory whole.
#pragma once

#include "answer.h"
#include "multipart.h"

#include <chrono>
#include <string>

struct TModelSettings
{
    std::string sBaseUrl; // the part before "/chat/completions"
    std::string sKey;     // may be empty for servers without keys
    std::string sModel;
    std::string sCaFile;
    std::chrono::seconds timeout{180};
};

struct TModelResult
{
    enum TOutcome
    {
        Answered,    // an HTTP answer came back; iStatus and sBody hold it
        Unreachable, // no connection, TLS refused, or the exchange broke
        TimedOut
    } outcome = Unreachable;
    int iStatus = 0;
    std::string sBody;
    std::string sError; // for Unreachable and TimedOut
};

// One request. systemPrompt empty: none is sent. format Free: no "response_format".
TModelResult AskModel(const TModelSettings &settings, const std::string &sSystemPrompt,
                      const TUpload &upload, TAnswerFormat format);

// Base64 of a byte run whose length is a multiple of three unless it is the last.
void AppendBase64(std::string &sOut, const char *data, size_t iLength);
