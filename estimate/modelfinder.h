// The chat-completions model services (OpenAI's API) a seller can pick in the settings: the models
// a service lists, and the services already running on this computer. Everything runs on the
// calling thread's event loop (the GUI thread's) and never holds it; results come back there.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

enum class TModelListFailure
{
    None,
    BadAddress,         // not an http:// or https:// address with a host
    NotSecure,          // http:// to another computer: the key would travel in the clear
    BadKey,             // the key holds a space or a character no key has
    BadCaFile,          // no certificate authority could be read from the file named
    CannotConnect,      // nothing answers at that address
    CertificateRefused, // the service's certificate is not trusted
    NoSecureConnection, // no TLS could be spoken with it
    NoAnswerInTime,
    KeyNeeded,       // 401/403 without a key
    KeyRefused,      // 401/403 with one
    NotAModelServer, // 404, no JSON, no list of models, an answer too large, not HTTP at all
    Redirected,      // redirects are never followed: the key must not go elsewhere
    ErrorStatus      // any other status that is not 2xx
};

struct TModelList
{
    TModelListFailure failure = TModelListFailure::None;
    int iStatus = 0;    // the HTTP status when there was one
    QStringList models; // the ids, sorted for display
    QString sError;     // why it failed, in a seller's words; empty on success
};

// Asks sBaseUrl + "/models" for the models the service offers. sApiKey, when not empty, goes as
// "Authorization: Bearer"; it never appears in sError nor in any log. https:// for any host,
// http:// only for this computer (127.0.0.1, ::1, localhost). sCaFile, when not empty: a PEM file
// of certificate authorities trusted beside the system's. done is called once, on this thread,
// never before ListModels returns, and not at all once context is destroyed, which also ends
// the request.
void ListModels(const QString &sBaseUrl, const QString &sApiKey, QObject *context,
                std::function<void(const TModelList &)> done, const QString &sCaFile = QString());

enum class TModelVision
{
    Unknown, // the server does not tell
    Yes,
    No
};

struct TServedModel
{
    QString sId;
    TModelVision vision = TModelVision::Unknown;
};

struct TLocalModelServer
{
    QString sName;              // "Ollama", "LM Studio", "llama.cpp server"
    QString sBaseUrl;           // for ListModels and chat completions: "http://127.0.0.1:11434/v1"
    QList<TServedModel> models; // sorted by id for display
    QStringList Ids() const;
    QStringList VisionModels() const; // those known to take pictures
    bool MayTakePictures() const;     // some model takes pictures or might
};

// Looks at once for the model servers this computer commonly runs (Ollama on port 11434, LM
// Studio on 1234, a llama.cpp server on 8080), on 127.0.0.1 only and briefly (about 1.5 s each).
// done gets those that answered with a list of models, in that order; once, on this thread,
// never before the call returns, and not at all once context is destroyed.
void FindLocalModelServers(QObject *context,
                           std::function<void(const QList<TLocalModelServer> &)> done);

// Where FindLocalModelServers looks. bOllama: the server also answers Ollama's /api/show, next to
// the "/v1" of sBaseUrl, which tells each model's capabilities.
struct TLocalModelServerCandidate
{
    QString sName;
    QString sBaseUrl;
    bool bOllama = false;
};
// For tests: candidates in place of the usual three (empty: those again); any not on this
// computer is skipped.
void SetLocalModelServerCandidatesForTests(const QList<TLocalModelServerCandidate> &candidates);
// For tests: the time limits of ListModels and of each of FindLocalModelServers' requests; 0
// restores the usual 10 s and 1.5 s.
void SetModelFinderTimeLimitsForTests(int iListMs, int iProbeMs);
