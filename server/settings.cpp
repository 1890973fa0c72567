#include "settings.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct TSettingInfo
{
    const char *sName;
    const char *sDefault;
    const char *sMeaning;
};

const std::vector<TSettingInfo> SETTINGS{
    {"QUANDLE_SERVER_LISTEN", "127.0.0.1:8443",
     "host:port to listen on ([::1]:8443 for IPv6; port 0: any free port). Any address but a "
     "loopback one lets every "
     "machine that reaches it spend the model account."},
    {"QUANDLE_SERVER_CERT", "", "PEM file of the server's certificate (and its chain)."},
    {"QUANDLE_SERVER_KEY", "", "PEM file of the certificate's private key."},
    {"QUANDLE_SERVER_PLAIN_HTTP", "0",
     "1: plain HTTP instead of HTTPS, for a loopback address only (no certificate needed)."},
    {"QUANDLE_MODEL_URL", "",
     "Base URL of the chat-completions API, the part before \"/chat/completions\" "
     "(https://api.openai.com/v1, http://127.0.0.1:11434/v1 for Ollama). http:// is taken for "
     "loopback hosts only."},
    {"QUANDLE_MODEL_KEY", "", "API key, sent as a bearer token. Never logged."},
    {"QUANDLE_MODEL_KEY_FILE", "", "File holding the API key, instead of QUANDLE_MODEL_KEY."},
    {"QUANDLE_MODEL", "", "Model name; it must accept pictures."},
    {"QUANDLE_MODEL_CA_FILE", "",
     "PEM file of the authority that signed the model service's certificate, trusted besides "
     "the system's."},
    {"QUANDLE_MODEL_TIMEOUT", "180", "Seconds to wait for the model's answer."},
    {"QUANDLE_SERVER_MODE", "ad",
     "ad: ask for the seven fields as JSON and answer in marked text; passthrough: send the "
     "client's prompt alone and answer with the model's text unchanged."},
    {"QUANDLE_SERVER_MAX_BODY_BYTES", "41943040", "Largest request body (40 MiB)."},
    {"QUANDLE_SERVER_MAX_PHOTOS", "8", "Most photos in one request."},
    {"QUANDLE_SERVER_MAX_PHOTO_BYTES", "10485760", "Largest photo (10 MiB)."},
    {"QUANDLE_SERVER_MAX_PROMPT_BYTES", "16384", "Longest prompt, in bytes of UTF-8 (16 KiB)."},
    {"QUANDLE_SERVER_MAX_CONNECTIONS", "512",
     "Connections held at once; past it a new connection is closed at once."},
    {"QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS", "16",
     "Connections one client address may hold; past it its requests are answered 503 from their "
     "head."},
    {"QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS", "4",
     "Estimates one client address may have under way (of the 32 the service takes at once); past "
     "it its requests are answered 503 once their photos are in."},
};

bool IsKnown(const std::string &sName)
{
    for (const TSettingInfo &info : SETTINGS)
        if (sName == info.sName)
            return true;
    return false;
}

std::string Trimmed(const std::string &sText)
{
    const auto iStart = sText.find_first_not_of(" \t\r\n");
    if (iStart == std::string::npos)
        return {};
    return sText.substr(iStart, sText.find_last_not_of(" \t\r\n") - iStart + 1);
}

std::string Value(const TSettingValues &values, const char *sName)
{
    const auto it = values.find(sName);
    if (it != values.end())
        return it->second;
    for (const TSettingInfo &info : SETTINGS)
        if (std::string(info.sName) == sName)
            return info.sDefault;
    return {};
}

bool ParseCount(const TSettingValues &values, const char *sName, uint64_t iMin, uint64_t &iOut,
                std::string &sError)
{
    const std::string sText = Value(values, sName);
    char *end = nullptr;
    const unsigned long long iValue = std::strtoull(sText.c_str(), &end, 10);
    if (sText.empty() || *end != '\0' || sText[0] == '-' || iValue < iMin) {
        sError = std::string(sName) + " must be a whole number of at least " +
                 std::to_string(iMin) + ", not \"" + sText + "\".";
        return false;
    }
    iOut = iValue;
    return true;
}

// "host:port", "[v6]:port" → host and port.
bool ParseListen(const std::string &sListen, TServerSettings &settings, std::string &sError)
{
    const auto iColon = sListen.rfind(':');
    std::string sHost = iColon == std::string::npos ? "" : sListen.substr(0, iColon);
    const std::string sPort = iColon == std::string::npos ? "" : sListen.substr(iColon + 1);
    if (sHost.size() >= 2 && sHost.front() == '[' && sHost.back() == ']')
        sHost = sHost.substr(1, sHost.size() - 2);
    char *end = nullptr;
    const long iPort = std::strtol(sPort.c_str(), &end, 10);
    if (sHost.empty() || sPort.empty() || *end != '\0' || iPort < 0 || iPort > 65535) {
        sError = "QUANDLE_SERVER_LISTEN must be host:port, not \"" + sListen + "\".";
        return false;
    }
    settings.sHost = sHost;
    settings.iPort = static_cast<int>(iPort);
    return true;
}

std::string UrlHost(const std::string &sUrl)
{
    const auto iStart = sUrl.find("://") + 3;
    std::string sAuthority = sUrl.substr(iStart, sUrl.find('/', iStart) - iStart);
    sAuthority = sAuthority.substr(sAuthority.rfind('@') + 1);
    if (!sAuthority.empty() && sAuthority.front() == '[')
        return sAuthority.substr(1, sAuthority.find(']') - 1);
    return sAuthority.substr(0, sAuthority.find(':'));
}

bool ParseModel(const TSettingValues &values, TModelSettings &model, std::string &sError)
{
    model.sBaseUrl = Value(values, "QUANDLE_MODEL_URL");
    const bool bHttps = model.sBaseUrl.rfind("https://", 0) == 0;
    const bool bHttp = model.sBaseUrl.rfind("http://", 0) == 0;
    if (!bHttps && !bHttp) {
        sError = "QUANDLE_MODEL_URL must be set to the model API's https:// base URL, for "
                 "example https://api.openai.com/v1.";
        return false;
    }
    if (UrlHost(model.sBaseUrl).empty()) {
        sError = "QUANDLE_MODEL_URL has no host.";
        return false;
    }
    if (bHttp && !IsLoopbackHost(UrlHost(model.sBaseUrl))) {
        sError = "QUANDLE_MODEL_URL may use http:// only for this machine (127.0.0.1, "
                 "localhost, [::1]): elsewhere the key and the photos would travel in the clear.";
        return false;
    }
    model.sModel = Value(values, "QUANDLE_MODEL");
    if (model.sModel.empty()) {
        sError = "QUANDLE_MODEL must name the model to ask.";
        return false;
    }
    model.sCaFile = Value(values, "QUANDLE_MODEL_CA_FILE");
    model.sKey = Value(values, "QUANDLE_MODEL_KEY");
    const std::string sKeyFile = Value(values, "QUANDLE_MODEL_KEY_FILE");
    if (!model.sKey.empty() && !sKeyFile.empty()) {
        sError = "Set QUANDLE_MODEL_KEY or QUANDLE_MODEL_KEY_FILE, not both.";
        return false;
    }
    if (!sKeyFile.empty()) {
        std::ifstream file(sKeyFile, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (!file) {
            sError = "The key file \"" + sKeyFile + "\" cannot be read.";
            return false;
        }
        model.sKey = Trimmed(text.str());
    }
    uint64_t iTimeout = 0;
    if (!ParseCount(values, "QUANDLE_MODEL_TIMEOUT", 1, iTimeout, sError))
        return false;
    model.timeout = std::chrono::seconds(iTimeout);
    return true;
}

} // namespace

bool IsLoopbackHost(const std::string &sHost)
{
    // An address, parsed: "127.evil.example" is a name, and names other than localhost may
    // resolve anywhere.
    std::string sName = sHost;
    std::transform(sName.begin(), sName.end(), sName.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (sName == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, sHost.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, sHost.c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool ReadSettingValues(const std::string &sConfigFile, TSettingValues &values, std::string &sError)
{
    if (!sConfigFile.empty()) {
        std::ifstream file(sConfigFile);
        if (!file) {
            sError = "The settings file \"" + sConfigFile + "\" cannot be read.";
            return false;
        }
        std::string sLine;
        for (int iLine = 1; std::getline(file, sLine); ++iLine) {
            sLine = Trimmed(sLine);
            if (sLine.empty() || sLine[0] == '#')
                continue;
            const auto iEquals = sLine.find('=');
            const std::string sName = Trimmed(sLine.substr(0, iEquals));
            if (iEquals == std::string::npos || !IsKnown(sName)) {
                sError = sConfigFile + ":" + std::to_string(iLine) +
                         ": not a known NAME=value "
                         "setting.";
                return false;
            }
            values[sName] = Trimmed(sLine.substr(iEquals + 1));
        }
    }
    for (const TSettingInfo &info : SETTINGS)
        if (const char *sValue = std::getenv(info.sName))
            values[info.sName] = sValue;
    return true;
}

bool ParseSettings(const TSettingValues &values, TServerSettings &settings, std::string &sError)
{
    if (!ParseListen(Value(values, "QUANDLE_SERVER_LISTEN"), settings, sError))
        return false;
    const std::string sPlain = Value(values, "QUANDLE_SERVER_PLAIN_HTTP");
    if (sPlain != "0" && sPlain != "1") {
        sError = "QUANDLE_SERVER_PLAIN_HTTP must be 0 or 1.";
        return false;
    }
    settings.bPlainHttp = sPlain == "1";
    if (settings.bPlainHttp && !IsLoopbackHost(settings.sHost)) {
        sError = "Plain HTTP (QUANDLE_SERVER_PLAIN_HTTP=1) is allowed on a loopback address "
                 "only: set QUANDLE_SERVER_CERT and QUANDLE_SERVER_KEY to serve HTTPS.";
        return false;
    }
    settings.sCertFile = Value(values, "QUANDLE_SERVER_CERT");
    settings.sKeyFile = Value(values, "QUANDLE_SERVER_KEY");
    if (!settings.bPlainHttp && (settings.sCertFile.empty() || settings.sKeyFile.empty())) {
        sError = "QUANDLE_SERVER_CERT and QUANDLE_SERVER_KEY must name the certificate and key "
                 "PEM files (scripts/estimate-server.sh makes a local pair).";
        return false;
    }
    const std::string sMode = Value(values, "QUANDLE_SERVER_MODE");
    if (sMode != "ad" && sMode != "passthrough") {
        sError = "QUANDLE_SERVER_MODE must be ad or passthrough.";
        return false;
    }
    settings.bPassThrough = sMode == "passthrough";
    uint64_t iConnections = 0;
    uint64_t iPerAddress = 0;
    uint64_t iEstimates = 0;
    return ParseModel(values, settings.model, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_BODY_BYTES", 1024, settings.limits.iMaxBody,
                      sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_PHOTOS", 0, settings.limits.iMaxPhotos, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_PHOTO_BYTES", 1, settings.limits.iMaxPhotoBytes,
                      sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_PROMPT_BYTES", 1, settings.limits.iMaxPromptBytes,
                      sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_CONNECTIONS", 1, iConnections, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS", 1, iPerAddress,
                      sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS", 1, iEstimates, sError) &&
           ((settings.iMaxEstimatesPerAddress = int(std::min<uint64_t>(iEstimates, 32))), true) &&
           ((settings.iMaxConnections = int(iConnections)),
            (settings.iMaxConnectionsPerAddress = int(iPerAddress)), true);
}

std::string HelpText()
{
    std::string sText =
        "Usage: quandle-estimate-server [--config FILE]\n"
        "\n"
        "The estimation service for Quandle's \"Estimate\": takes the prompt and photos at\n"
        "POST /Zozadiviv.php over HTTPS, asks a vision model through the chat-completions API\n"
        "and answers with the ad in marked text. One line per request goes to standard output.\n"
        "\n"
        "Settings are environment variables; FILE may hold the same as NAME=value lines (the\n"
        "environment wins):\n";
    for (const TSettingInfo &info : SETTINGS) {
        sText += "\n  " + std::string(info.sName);
        if (*info.sDefault)
            sText += " (default " + std::string(info.sDefault) + ")";
        sText += "\n      " + std::string(info.sMeaning) + "\n";
    }
    return sText;
}
