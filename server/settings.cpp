/*
 * Gathers the service's settings as text by name and turns them into a checked TServerSettings.
 * ReadSettingValues puts the settings file and then the environment into one TSettingValues map,
 * ReadInputSettings lays the lines of a stream over it, and ParseSettings reads that map and fills
 * the result. A later source wins simply by overwriting the entry, so the calls belong in that
 * order. The SETTINGS table ties the steps together: it decides which names are accepted, supplies
 * the defaults and feeds HelpText. A reader or parser that returns false has put the reason in
 * sError and may leave its output half filled.
 */
#include "settings.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The pointers must not be null: Value builds a std::string from sDefault and HelpText looks at
// its first character. A setting without a default has "" there.
struct TSettingInfo
{
    const char *sName;
    const char *sDefault;
    const char *sMeaning;
};

// A new row is at once accepted in the file, the environment and standard input, and shows up in
// the help at its place in this order, but does nothing until ParseSettings or ParseModel asks for
// it. Defaults are text because they go through the same checks as given values.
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
    {"QUANDLE_SERVER_TOKENS_FILE", "",
     "File of access tokens, one a line, each a seller's: a request without one of them as its "
     "\"Authorization: Bearer\" is answered 401. Unset: whoever reaches the port may ask."},
    {"QUANDLE_MODEL_CA_FILE", "",
     "PEM file of the authority that signed the model service's certificate, trusted besides "
     "the system's."},
    {"QUANDLE_MODEL_TIMEOUT", "180", "Seconds to wait for the model's answer (at most 3600)."},
    {"QUANDLE_SERVER_MODE", "ad",
     "ad: ask for the seven fields as JSON and answer in marked text; passthrough: send the "
     "client's prompt alone and answer with the model's text unchanged."},
    {"QUANDLE_SERVER_MAX_BODY_BYTES", "41943040", "Largest request body (40 MiB; 1 KiB to 1 GiB)."},
    {"QUANDLE_SERVER_MAX_PHOTOS", "8", "Most photos in one request (at most 64)."},
    {"QUANDLE_SERVER_MAX_PHOTO_BYTES", "10485760",
     "Largest photo (10 MiB, or the largest body when that is smaller; at most the largest body)."},
    {"QUANDLE_SERVER_MAX_PROMPT_BYTES", "16384",
     "Longest prompt, in bytes of UTF-8 (16 KiB; at most 1 MiB)."},
    {"QUANDLE_SERVER_MAX_CONNECTIONS", "512",
     "Connections held at once (1 to 100000); past it a new connection is closed at once."},
    {"QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS", "16",
     "Connections one client address may hold (1 to 100000); past it its requests are answered "
     "503 from their head."},
    {"QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS", "4",
     "Estimates one client address may have under way (1 to 32, of the 32 the service takes at "
     "once); past it its requests are answered 503 once their photos are in."},
};

const uint64_t MAX_TIMEOUT_SECONDS = 3600;
const uint64_t MIN_BODY_BYTES = 1024;
const uint64_t MAX_BODY_BYTES = 1ull << 30;
const uint64_t MAX_PHOTOS = 64;
const uint64_t MAX_PROMPT_BYTES = 1ull << 20;
// Also the ceiling for values stored in an int, so it has to stay within the range of one.
const uint64_t MAX_CONNECTIONS = 100000;
// The estimates the service takes at once: one address may have them all, no more.
const uint64_t MAX_ESTIMATES = 32;
// Far more than any key: a larger file (or /dev/zero) is not read to its end.
const size_t MAX_KEY_FILE_BYTES = 64 * 1024;

// One more access token, given on standard input alone: a parent that starts the service for
// itself makes one at each start, and no other program sees it.
const char *const INPUT_TOKEN = "QUANDLE_SERVER_TOKEN";

// The match is exact, case included. INPUT_TOKEN is not in the table, so a settings file that
// names it is refused; only ReadInputSettings lets it through.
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
    // Text of blanks alone has no first character to keep. Past this check the search from the end
    // must find something: "  a b " starts at 2 and ends at 4, so 4 - 2 + 1 = 3 characters are
    // kept.
    if (iStart == std::string::npos)
        return {};
    return sText.substr(iStart, sText.find_last_not_of(" \t\r\n") - iStart + 1);
}

std::string Value(const TSettingValues &values, const char *sName)
{
    const auto it = values.find(sName);
    if (it != values.end())
        return it->second;
    // One side is made a std::string because == on two char pointers would compare addresses, not
    // text.
    for (const TSettingInfo &info : SETTINGS)
        if (std::string(info.sName) == sName)
            return info.sDefault;
    return {};
}

// Digits alone, within the range: no sign, space or wrap-around past 64 bits slips through.
bool ParseNumber(const std::string &sText, uint64_t iMin, uint64_t iMax, uint64_t &iOut)
{
    if (sText.empty())
        return false;
    // Checked digit by digit, so that it never wraps: every maximum is far below 2^64 / 10.
    uint64_t iValue = 0;
    for (const char c : sText) {
        if (c < '0' || c > '9')
            return false;
        iValue = iValue * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the next multiplication starts from at most iMax. With a
        // maximum of 65535, "70000" goes 7, 70, 700, 7000 and is refused at 70000, however many
        // digits follow.
        if (iValue > iMax)
            return false;
    }
    // The minimum can only be judged on the whole number: "1024" passes through 1, 10 and 102 on
    // its way. iOut is written after this, so a refused text leaves it as it was.
    if (iValue < iMin)
        return false;
    iOut = iValue;
    return true;
}

bool ParseCount(const TSettingValues &values, const char *sName, uint64_t iMin, uint64_t iMax,
                uint64_t &iOut, std::string &sError)
{
    const std::string sText = Value(values, sName);
    if (ParseNumber(sText, iMin, iMax, iOut))
        return true;
    sError = std::string(sName) + " must be a whole number from " + std::to_string(iMin) + " to " +
             std::to_string(iMax) + ", not \"" + sText + "\".";
    return false;
}

bool ParseCount(const TSettingValues &values, const char *sName, uint64_t iMin, uint64_t iMax,
                int &iOut, std::string &sError)
{
    // The 64-bit local selects the other overload; passing iOut itself would make this one call
    // itself. The cast below loses nothing only while callers keep iMax within an int.
    uint64_t iValue = 0;
    if (!ParseCount(values, sName, iMin, iMax, iValue, sError))
        return false;
    iOut = static_cast<int>(iValue);
    return true;
}

// "host:port", "[v6]:port" → host and port.
bool ParseListen(const std::string &sListen, TServerSettings &settings, std::string &sError)
{
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8443"
    // gives "[::1]" and "8443", and the brackets then come off to leave "::1". Without a colon
    // both parts stay empty and the text is refused below.
    const auto iColon = sListen.rfind(':');
    std::string sHost = iColon == std::string::npos ? "" : sListen.substr(0, iColon);
    const std::string sPort = iColon == std::string::npos ? "" : sListen.substr(iColon + 1);
    if (sHost.size() >= 2 && sHost.front() == '[' && sHost.back() == ']')
        sHost = sHost.substr(1, sHost.size() - 2);
    uint64_t iPort = 0;
    if (sHost.empty() || !ParseNumber(sPort, 0, 65535, iPort)) {
        sError = "QUANDLE_SERVER_LISTEN must be host:port with a port from 0 to 65535, not \"" +
                 sListen + "\".";
        return false;
    }
    settings.sHost = sHost;
    settings.iPort = static_cast<int>(iPort);
    return true;
}

// The key goes into a header line as it is: one line of visible ASCII, of which sWhat (the
// variable or the file) is told when it is not. One line end, as editors leave it, is dropped.
bool CheckKey(std::string &sKey, const std::string &sWhat, std::string &sError)
{
    // "\r\n" is tried first, as dropping only the "\n" would leave a "\r" that the next check
    // refuses. Just one line end goes: a key followed by an empty line is still reported as more
    // than one line.
    if (sKey.size() >= 2 && sKey.compare(sKey.size() - 2, 2, "\r\n") == 0)
        sKey.resize(sKey.size() - 2);
    else if (!sKey.empty() && sKey.back() == '\n')
        sKey.pop_back();
    if (sKey.empty()) {
        sError = sWhat + " is empty.";
        return false;
    }
    // The character test below would catch line breaks too; this one comes first to give the more
    // useful message. None of the messages quotes the key, only sWhat.
    if (sKey.find_first_of("\r\n") != std::string::npos) {
        sError = sWhat + " holds more than one line: it must hold the key alone.";
        return false;
    }
    if (std::any_of(sKey.begin(), sKey.end(), [](char c) {
            // As an unsigned value a byte such as 0xC3 is 195 and meets the upper bound, whether
            // plain char is signed or not. What passes is 0x21 to 0x7E.
            const auto u = static_cast<unsigned char>(c);
            return u <= ' ' || u >= 0x7F;
        })) {
        sError = sWhat + " holds a control character, a space or a byte outside ASCII: no key "
                         "does.";
        return false;
    }
    return true;
}

// A small file of secrets, whole; sWhat names it in the error.
bool ReadSecretFile(const std::string &sFile, const std::string &sWhat, std::string &sText,
                    std::string &sError)
{
    std::FILE *file = std::fopen(sFile.c_str(), "rb");
    if (!file) {
        sError = sWhat + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    sText.clear();
    // The size is checked before each read, so at most one buffer beyond the cap is held. After 16
    // full reads the text is exactly 65536 bytes and a 17th is still made: it returns nothing for
    // a file of just that size, which is accepted, and something for a larger one, which is
    // refused below.
    char buffer[4096];
    size_t iRead = 0;
    // A folder opens, but its first read fails.
    while (sText.size() <= MAX_KEY_FILE_BYTES &&
           (iRead = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        sText.append(buffer, iRead);
    // Both the error flag and errno are taken before fclose, which ends the stream and may change
    // errno.
    const bool bFailed = std::ferror(file) != 0;
    const int iError = errno;
    std::fclose(file);
    if (bFailed) {
        sError = sWhat + " cannot be read: " + std::strerror(iError) + ".";
        return false;
    }
    if (sText.size() > MAX_KEY_FILE_BYTES) {
        sError = sWhat + " is larger than " + std::to_string(MAX_KEY_FILE_BYTES >> 10) + " KiB.";
        return false;
    }
    return true;
}

bool ReadKeyFile(const std::string &sFile, std::string &sKey, std::string &sError)
{
    const std::string sWhat = "The key file \"" + sFile + "\"";
    return ReadSecretFile(sFile, sWhat, sKey, sError) && CheckKey(sKey, sWhat, sError);
}

// One token a line, each a seller's; blank lines and lines starting with # are not tokens.
bool ReadTokensFile(const std::string &sFile, std::vector<std::string> &tokens, std::string &sError)
{
    const std::string sWhat = "The access tokens file \"" + sFile + "\"";
    std::string sText;
    if (!ReadSecretFile(sFile, sWhat, sText, sError))
        return false;
    std::istringstream lines(sText);
    std::string sLine;
    // iLine counts blank and comment lines too, so the number in an error is the one an editor
    // shows. Tokens are appended to what the vector already holds.
    for (int iLine = 1; std::getline(lines, sLine); ++iLine) {
        // Removed before the blank-line test, or an empty line of a file with "\r\n" endings would
        // be taken for a token.
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        if (sLine.empty() || sLine[0] == '#')
            continue;
        if (!CheckKey(sLine, sWhat + ", line " + std::to_string(iLine) + ",", sError))
            return false;
        tokens.push_back(sLine);
    }
    // A file that was named but yields nothing is an error, because an empty list would look the
    // same as no tokens file having been set.
    if (tokens.empty()) {
        sError = sWhat + " holds no token.";
        return false;
    }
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
    // Empty counts as unset for both, so a source read later can cancel a key from an earlier one
    // by giving it an empty value.
    if (!model.sKey.empty() && !sKeyFile.empty()) {
        sError = "Set QUANDLE_MODEL_KEY or QUANDLE_MODEL_KEY_FILE, not both.";
        return false;
    }
    if (!sKeyFile.empty() && !ReadKeyFile(sKeyFile, model.sKey, sError))
        return false;
    // Unset or empty: a server that takes no key.
    if (sKeyFile.empty() && !model.sKey.empty() &&
        !CheckKey(model.sKey, "QUANDLE_MODEL_KEY", sError))
        return false;
    uint64_t iTimeout = 0;
    if (!ParseCount(values, "QUANDLE_MODEL_TIMEOUT", 1, MAX_TIMEOUT_SECONDS, iTimeout, sError))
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
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    // The lowered copy serves the name comparison alone.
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
            // The first "=" splits the line, so a value may contain more of them: "A = b=c" is A
            // with "b=c". A "#" after the start of the line is part of the value. When a name is
            // repeated, the last line wins.
            const auto iEquals = sLine.find('=');
            const std::string sName = Trimmed(sLine.substr(0, iEquals));
            if (iEquals == std::string::npos || !IsKnown(sName)) {
                // Only the place is told, not the line's text, which may hold a key.
                sError = sConfigFile + ":" + std::to_string(iLine) +
                         ": not a known NAME=value "
                         "setting.";
                return false;
            }
            values[sName] = Trimmed(sLine.substr(iEquals + 1));
        }
    }
    // Runs after the file so that the environment overwrites it. Only names in the table are
    // looked up, so INPUT_TOKEN is not picked up from here.
    for (const TSettingInfo &info : SETTINGS)
        if (const char *sValue = std::getenv(info.sName))
            values[info.sName] = sValue;
    return true;
}

// Stops at the first empty line and leaves the rest of the stream unread. Unlike in the settings
// file, nothing is trimmed and there are no comments: a space before the name makes it unknown,
// and one after the "=" belongs to the value.
bool ReadInputSettings(std::istream &input, TSettingValues &values, std::string &sError)
{
    std::string sLine;
    size_t iRead = 0;
    for (int iLine = 1; std::getline(input, sLine); ++iLine) {
        // The 1 stands for the line feed that getline removes. The sum runs over all lines, so the
        // cap is on the settings together, not on each line.
        iRead += sLine.size() + 1;
        if (iRead > MAX_KEY_FILE_BYTES) {
            sError = "The settings on standard input are larger than " +
                     std::to_string(MAX_KEY_FILE_BYTES >> 10) + " KiB.";
            return false;
        }
        // Done before the empty-line test, so that a parent ending its lines with "\r\n" can still
        // end the settings.
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        if (sLine.empty())
            return true;
        const auto iEquals = sLine.find('=');
        const std::string sName = sLine.substr(0, iEquals);
        if (iEquals == std::string::npos || (!IsKnown(sName) && sName != INPUT_TOKEN)) {
            // The value may be a secret: only the name is told.
            sError =
                "Line " + std::to_string(iLine) +
                " of the settings on standard input is not a known NAME=value setting (" +
                (iEquals == std::string::npos ? std::string("no \"=\"") : "\"" + sName + "\"") +
                ").";
            return false;
        }
        values[sName] = sLine.substr(iEquals + 1);
    }
    // Its end comes with the settings' only when the parent has gone already.
    sError = "Standard input ended before the empty line that ends the settings.";
    return false;
}

// Order matters here: the plain HTTP check needs the host that ParseListen stored, and the photo
// cap needs the body cap as its upper bound. Tokens are appended, so a settings object used twice
// would keep those of the first call.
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
    const std::string sTokensFile = Value(values, "QUANDLE_SERVER_TOKENS_FILE");
    if (!sTokensFile.empty() && !ReadTokensFile(sTokensFile, settings.tokens, sError))
        return false;
    // Looked up directly because INPUT_TOKEN has no table row and so no default. Absent means no
    // extra token; present but empty is refused by CheckKey. It joins the tokens of the file
    // rather than replacing them.
    const auto token = values.find(INPUT_TOKEN);
    if (token != values.end()) {
        std::string sToken = token->second;
        if (!CheckKey(sToken, INPUT_TOKEN, sError))
            return false;
        settings.tokens.push_back(sToken);
    }
    if (settings.bPlainHttp && !IsLoopbackHost(settings.sHost)) {
        sError = "Plain HTTP (QUANDLE_SERVER_PLAIN_HTTP=1) is allowed on a loopback address "
                 "only: set QUANDLE_SERVER_CERT and QUANDLE_SERVER_KEY to serve HTTPS.";
        return false;
    }
    settings.sCertFile = Value(values, "QUANDLE_SERVER_CERT");
    settings.sKeyFile = Value(values, "QUANDLE_SERVER_KEY");
    // Only the names are checked here; neither file is opened.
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
    TLimits &limits = settings.limits;
    if (!ParseModel(values, settings.model, sError) ||
        !ParseCount(values, "QUANDLE_SERVER_MAX_BODY_BYTES", MIN_BODY_BYTES, MAX_BODY_BYTES,
                    limits.iMaxBody, sError) ||
        !ParseCount(values, "QUANDLE_SERVER_MAX_PHOTOS", 0, MAX_PHOTOS, limits.iMaxPhotos, sError))
        return false;
    // With a body cap of 1048576 and no photo cap given, the default of 10485760 is over the
    // maximum, the parse fails, and the photo cap becomes 1048576. The same number given
    // explicitly is an error.
    if (!ParseCount(values, "QUANDLE_SERVER_MAX_PHOTO_BYTES", 1, limits.iMaxBody,
                    limits.iMaxPhotoBytes, sError)) {
        if (values.count("QUANDLE_SERVER_MAX_PHOTO_BYTES"))
            return false;
        // The default photo cap follows a smaller body cap rather than refusing it.
        limits.iMaxPhotoBytes = limits.iMaxBody;
        // The failed attempt left its message behind; it must not remain when the call goes on to
        // succeed.
        sError.clear();
    }
    return ParseCount(values, "QUANDLE_SERVER_MAX_PROMPT_BYTES", 1, MAX_PROMPT_BYTES,
                      limits.iMaxPromptBytes, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_CONNECTIONS", 1, MAX_CONNECTIONS,
                      settings.iMaxConnections, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_CONNECTIONS_PER_ADDRESS", 1, MAX_CONNECTIONS,
                      settings.iMaxConnectionsPerAddress, sError) &&
           ParseCount(values, "QUANDLE_SERVER_MAX_ESTIMATES_PER_ADDRESS", 1, MAX_ESTIMATES,
                      settings.iMaxEstimatesPerAddress, sError);
}

std::vector<std::string> SecretFileWarnings(const std::string &sConfigFile,
                                            const TSettingValues &values)
{
    std::vector<std::string> slWarnings;
#ifdef _WIN32
    // Windows grants reading through access lists, which the mode bits the C runtime reports do
    // not show: there is nothing to read here.
    (void)sConfigFile;
    (void)values;
#else
    const auto check = [&](const std::string &sWhat, const std::string &sFile) {
        struct stat status = {};
        // 077 keeps the group's and others' bits: mode 0640 leaves 040 and gives a warning, 0600
        // leaves 0 and does not. A file that is unset or cannot be looked up is passed over
        // without a word.
        if (sFile.empty() || stat(sFile.c_str(), &status) != 0 || (status.st_mode & 077) == 0)
            return;
        char sMode[8];
        // The mask leaves at most four octal digits, which fit the buffer with their terminator;
        // %04o keeps the leading zero, as in "0640".
        std::snprintf(sMode, sizeof sMode, "%04o", unsigned(status.st_mode & 07777));
        slWarnings.push_back(sWhat + " \"" + sFile + "\" is open to other users (mode " + sMode +
                             "): chmod 600 it.");
    };
    check("the settings file", sConfigFile);
    check("the key file", Value(values, "QUANDLE_MODEL_KEY_FILE"));
    check("the access tokens file", Value(values, "QUANDLE_SERVER_TOKENS_FILE"));
#endif
    return slWarnings;
}

std::string HelpText()
{
    std::string sText =
        "Usage: quandle-estimate-server [--config FILE] [--settings-on-stdin]\n"
        "\n"
        "The estimation service for Quandle's \"Estimate\": takes the prompt and photos at\n"
        "POST /Zozadiviv.php over HTTPS, asks a vision model through the chat-completions API\n"
        "and answers with the ad in marked text. One line per request goes to standard output.\n"
        "\n"
        "Settings are environment variables; FILE may hold the same as NAME=value lines (the\n"
        "environment wins). With --settings-on-stdin, NAME=value lines on standard input up to\n"
        "an empty line win over both (the key is handed over there, where no other program can\n"
        "read it; QUANDLE_SERVER_TOKEN=T there adds one access token), and the end of standard\n"
        "input stops the service, as SIGTERM does: its parent keeps it open.\n";
    for (const TSettingInfo &info : SETTINGS) {
        sText += "\n  " + std::string(info.sName);
        // True when the default has at least one character, so settings without one are listed
        // without "(default )".
        if (*info.sDefault)
            sText += " (default " + std::string(info.sDefault) + ")";
        sText += "\n      " + std::string(info.sMeaning) + "\n";
    }
    return sText;
}
