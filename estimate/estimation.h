// Where "Estimate" goes, as the seller set it up in the window: a service Quandle runs itself
// over the seller's model account, or a service someone else runs. The build setting and the
// environment still win over the window.
#pragma once

#include "DravoLib/dravolib.h"

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class TOwnEstimateService;

enum class TEstimatorMode
{
    OwnService,   // Quandle runs quandle-estimate-server over the seller's model account
    SharedService // a service at a host someone else runs
};

// What is kept with the program's options; the API key and the access token are not, they go to
// the system's credential store.
struct TEstimatorSettings
{
    TEstimatorMode mode = TEstimatorMode::OwnService;
    QString sModelUrl; // the model server's address, the part before "/chat/completions"
    QString sModel;
    QString sServiceHost; // host or host:port
    QString sServiceCaFile;

    bool operator==(const TEstimatorSettings &other) const;
    bool operator!=(const TEstimatorSettings &other) const { return !(*this == other); }
};

// The names the secrets are kept under.
extern const char *const MODEL_KEY_SECRET;
extern const char *const SERVICE_TOKEN_SECRET;

class TEstimation : public QObject
{
    Q_OBJECT

public:
    explicit TEstimation(QObject *parent = nullptr);
    ~TEstimation() override;

    // Reads the options and then the secrets (which come later); starts the service Quandle runs
    // once they are there. GUI thread, once the settings folder is known.
    void Load();

    const TEstimatorSettings &Settings() const { return settings; }
    // Kept at once and in effect at once: no restart of Quandle.
    void SetSettings(const TEstimatorSettings &newSettings);
    // Kept in the credential store; done gets "" or why it could not be kept.
    void SetModelKey(const QString &sKey, std::function<void(const QString &)> done = {});
    void SetServiceToken(const QString &sToken, std::function<void(const QString &)> done = {});
    QString ModelKey() const { return sModelKey; }
    QString ServiceToken() const { return sServiceToken; }
    // Why the secrets cannot be kept in the credential store ("" when they can).
    QString StoreProblem() const { return sStoreProblem; }
    // Where the secrets are kept, for the window.
    QString StoreWhere() const;
    // The seller agreed to a key file readable by them alone where no store is available.
    void UseKeyFile();
    bool UsesKeyFile() const { return bKeyFile; }

    // QUANDLE_ESTIMATOR_HOST (the environment, or the build setting) names the service.
    bool SetOutside() const;
    bool IsSetUp() const;
    // A line for the Debug page.
    QString Summary() const;
    // What keeps "Estimate" from working, in the seller's words; "" when nothing does.
    QString Problem() const;

    TOwnEstimateService *OwnService() const { return ownService; }
    bool Loaded() const { return bLoaded; }

signals:
    // The settings, the secrets or the state of the service Quandle runs changed.
    void Changed();

private:
    // On an estimate's worker thread.
    TEstimatorEndpoint Endpoint(const std::atomic<bool> *cancelled);
    void Apply();
    void StoreSecret(const char *sName, const QString &sValue, QString &sHeld,
                     std::function<void(const QString &)> done);
    void SecretsRead();

    TEstimatorSettings settings;
    QString sModelKey;
    QString sServiceToken;
    QString sStoreProblem;
    QSet<QString> changedSecrets; // given in the window since the start
    bool bKeyFile = false;
    bool bLoaded = false;
    int iSecretsToRead = 0;
    TOwnEstimateService *ownService;

    // What workers read, under the lock.
    mutable QMutex lock;
    QWaitCondition secretsReady;
    bool bSecretsReady = false;
    bool bOwnReady = false; // the service Quandle runs is set up
    TEstimatorEndpoint shared;
};

extern TEstimation *gEstimation;

class TformMain;
// Makes the window's estimation settings and connects their controls; before FormCreate.
void SetUpEstimation(TformMain *form);

// Goes to the Debug page and opens the estimation settings.
void OpenEstimationSettings();
// The bottom bars' words when the estimate cannot work, with the link that goes to its settings.
void ShowEstimateProblem(const QString &sText);
// The bottom bars offer a model server found on this computer, set up in one click.
void OfferLocalModelServer(const QString &sName, const QString &sBaseUrl, const QString &sModel);
// Another start of Quandle, handed over to this window, named the estimation service at sHost
// ("" when none): the window says when it does not take it.
void AnotherStartNamedEstimator(const QString &sHost);
// A host setting as the window shows it: without a user name or password.
QString ShownHost(const QString &sHost);
QString ShownUrl(const QString &sUrl);
