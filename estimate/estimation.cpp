#include "estimate/estimation.h"

#include "DravoLib/dravolib.h"
#include "app/settings.h"
#include "app/unit1.h"
#include "estimate/estimationdialog.h"
#include "estimate/modelfinder.h"
#include "estimate/ownservice.h"
#include "estimate/secretstore.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <memory>

const char *const MODEL_KEY_SECRET = "ModelKey";
const char *const SERVICE_TOKEN_SECRET = "ServiceToken";

TEstimation *gEstimation = nullptr;

namespace {

const char *const MODE_OPTION = "EstimatorMode";
const char *const MODEL_URL_OPTION = "ModelUrl";
const char *const MODEL_OPTION = "Model";
const char *const SERVICE_HOST_OPTION = "EstimatorHost";
const char *const SERVICE_CA_OPTION = "EstimatorCaFile";
const char *const KEY_FILE_OPTION = "SecretsInKeyFile";

// The service Quandle runs may still be starting when the first estimate comes.
const int OWN_SERVICE_WAIT_MS = 60 * 1000;
// The credential store answers in moments; a stuck one must not hold an estimate for long.
const unsigned long SECRETS_WAIT_MS = 10 * 1000;

QString SecretsFolder()
{
    return gsSettingsPath + QStringLiteral("Secrets/");
}

} // namespace

bool TEstimatorSettings::operator==(const TEstimatorSettings &other) const
{
    return mode == other.mode && sModelUrl == other.sModelUrl && sModel == other.sModel &&
           sServiceHost == other.sServiceHost && sServiceCaFile == other.sServiceCaFile;
}

TEstimation::TEstimation(QObject *parent)
    : QObject(parent)
    , ownService(new TOwnEstimateService(this))
{
    gEstimation = this;
    connect(ownService, &TOwnEstimateService::StateChanged, this, &TEstimation::Changed);
    DravoLib_SetEstimatorEndpointSource(
        [this](const std::atomic<bool> *cancelled) { return Endpoint(cancelled); }, this);
}

TEstimation::~TEstimation()
{
    // The window is going: nothing of it hears of the stop, and its settings go first, with any
    // test they still run.
    blockSignals(true);
    ownService->disconnect(this);
    if (parent())
        qDeleteAll(parent()->findChildren<TformEstimation *>(Qt::FindDirectChildrenOnly));
    // Estimates still waiting here are let go before the source goes.
    {
        const QMutexLocker hold(&lock);
        bSecretsReady = true;
        bOwnReady = false;
    }
    secretsReady.wakeAll();
    ownService->Stop(); // its waiters give up
    DravoLib_ClearEstimatorEndpointSource(this);
    if (gEstimation == this)
        gEstimation = nullptr;
}

void TEstimation::Load()
{
    try {
        const QHash<QString, QString> options = Options_Values();
        const auto option = [&](const char *sName) { return options.value(QLatin1String(sName)); };
        settings.mode = option(MODE_OPTION) == QLatin1String("shared")
                            ? TEstimatorMode::SharedService
                            : TEstimatorMode::OwnService;
        settings.sModelUrl = option(MODEL_URL_OPTION);
        settings.sModel = option(MODEL_OPTION);
        settings.sServiceHost = option(SERVICE_HOST_OPTION);
        settings.sServiceCaFile = option(SERVICE_CA_OPTION);
        bKeyFile = option(KEY_FILE_OPTION) == QLatin1String("1");
        if (bKeyFile)
            UseKeyFileStore(SecretsFolder());
        iSecretsToRead = 2;
        QPointer<TEstimation> self(this);
        const auto read = [self](const char *sName, QString TEstimation::*held) {
            SecretStore().Read(QLatin1String(sName), [self, sName,
                                                      held](const TSecretResult &result) {
                if (!self)
                    return;
                if (result.bOk) {
                    // A value the seller gave meanwhile is newer than the one kept.
                    if (!self->changedSecrets.contains(QLatin1String(sName)))
                        self->*held = result.sValue;
                } else {
                    // A locked or failing store is told where the key is shown.
                    self->sStoreProblem = result.sError;
                    if (!result.bNoStore)
                        ErrorLog(gsLogDataPath_Error, result.sError, QStringLiteral("TEstimation"));
                }
                self->SecretsRead();
            });
        };
        read(MODEL_KEY_SECRET, &TEstimation::sModelKey);
        read(SERVICE_TOKEN_SECRET, &TEstimation::sServiceToken);
        bLoaded = true;
        Apply();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("TEstimation::Load"));
    }
}

void TEstimation::SecretsRead()
{
    if (--iSecretsToRead > 0)
        return;
    // The service is started first: an estimate let go here finds it starting.
    Apply();
    {
        const QMutexLocker hold(&lock);
        bSecretsReady = true;
    }
    secretsReady.wakeAll();
}

void TEstimation::SetSettings(const TEstimatorSettings &newSettings)
{
    if (newSettings == settings)
        return;
    settings = newSettings;
    const QString sSaved =
        Options_Set({{QLatin1String(MODE_OPTION), settings.mode == TEstimatorMode::SharedService
                                                      ? QStringLiteral("shared")
                                                      : QStringLiteral("own")},
                     {QLatin1String(MODEL_URL_OPTION), settings.sModelUrl},
                     {QLatin1String(MODEL_OPTION), settings.sModel},
                     {QLatin1String(SERVICE_HOST_OPTION), settings.sServiceHost},
                     {QLatin1String(SERVICE_CA_OPTION), settings.sServiceCaFile}});
    if (sSaved != QLatin1String("OK"))
        ShowStatus(QStringLiteral("The estimation settings could not be kept (the error log says "
                                  "why): they hold until Quandle closes."));
    Apply();
}

void TEstimation::StoreSecret(const char *sName, const QString &sValue, QString &sHeld,
                              std::function<void(const QString &)> done)
{
    if (sValue == sHeld) {
        if (done)
            done({});
        return;
    }
    sHeld = sValue;
    changedSecrets.insert(QLatin1String(sName));
    Apply();
    QPointer<TEstimation> self(this);
    const auto stored = [self, done](const TSecretResult &result) {
        if (self && result.bNoStore) {
            self->sStoreProblem = result.sError;
            emit self->Changed();
        }
        if (!result.bOk && !result.bNoStore)
            ErrorLog(gsLogDataPath_Error, result.sError, QStringLiteral("TEstimation"));
        if (done)
            done(result.bOk ? QString() : result.sError);
    };
    if (sValue.isEmpty())
        SecretStore().Remove(QLatin1String(sName), stored);
    else
        SecretStore().Write(QLatin1String(sName), sValue, stored);
}

void TEstimation::SetModelKey(const QString &sKey, std::function<void(const QString &)> done)
{
    StoreSecret(MODEL_KEY_SECRET, sKey.trimmed(), sModelKey, std::move(done));
}

void TEstimation::SetServiceToken(const QString &sToken, std::function<void(const QString &)> done)
{
    StoreSecret(SERVICE_TOKEN_SECRET, sToken.trimmed(), sServiceToken, std::move(done));
}

QString TEstimation::StoreWhere() const
{
    return SecretStore().Where();
}

void TEstimation::UseKeyFile()
{
    bKeyFile = true;
    sStoreProblem.clear();
    Options_Set({{QLatin1String(KEY_FILE_OPTION), QStringLiteral("1")}});
    UseKeyFileStore(SecretsFolder());
    // What could not be kept before is kept there now.
    for (const auto &[sName, sValue] : {std::make_pair(MODEL_KEY_SECRET, sModelKey),
                                        std::make_pair(SERVICE_TOKEN_SECRET, sServiceToken)})
        if (!sValue.isEmpty())
            SecretStore().Write(QLatin1String(sName), sValue, [](const TSecretResult &result) {
                if (!result.bOk)
                    ErrorLog(gsLogDataPath_Error, result.sError, QStringLiteral("TEstimation"));
            });
    emit Changed();
}

QString ShownUrl(const QString &sUrl)
{
    const QUrl url(sUrl);
    return url.userInfo().isEmpty() ? sUrl : url.toString(QUrl::RemoveUserInfo);
}

QString ShownHost(const QString &sHost)
{
    // A user name and password in the setting are never shown.
    return sHost.section(QLatin1Char('@'), -1);
}

bool TEstimation::SetOutside() const
{
    return !OutsideEstimatorEndpoint().sHost.isEmpty();
}

bool TEstimation::IsSetUp() const
{
    if (SetOutside())
        return true;
    if (settings.mode == TEstimatorMode::SharedService)
        return !settings.sServiceHost.trimmed().isEmpty();
    return !settings.sModelUrl.trimmed().isEmpty() && !settings.sModel.trimmed().isEmpty();
}

QString TEstimation::Summary() const
{
    if (SetOutside())
        return QStringLiteral("The estimation service at %1, set from outside Quandle.")
            .arg(ShownHost(OutsideEstimatorEndpoint().sHost));
    if (!IsSetUp())
        return QStringLiteral("Not set up yet.");
    if (settings.mode == TEstimatorMode::SharedService)
        return QStringLiteral("The estimation service at %1.")
            .arg(ShownHost(settings.sServiceHost));
    QString sSummary =
        QStringLiteral("Quandle runs the estimation service with the model %1 at %2.")
            .arg(settings.sModel, ShownUrl(settings.sModelUrl));
    if (const QString sFailure = ownService->Failure(); !sFailure.isEmpty())
        sSummary += QLatin1Char(' ') + sFailure;
    return sSummary;
}

QString TEstimation::Problem() const
{
    if (SetOutside())
        return {};
    if (!IsSetUp())
        return QStringLiteral("Set up the estimate: Debug page, Estimation.");
    if (settings.mode == TEstimatorMode::OwnService)
        if (const QString sFailure = ownService->Failure(); !sFailure.isEmpty())
            return QStringLiteral("The estimation service Quandle runs is not working: ") +
                   sFailure;
    return {};
}

void TEstimation::Apply()
{
    const bool bOutside = SetOutside();
    const bool bOwn = !bOutside && settings.mode == TEstimatorMode::OwnService && IsSetUp();
    TEstimatorEndpoint endpoint;
    if (!bOutside && settings.mode == TEstimatorMode::SharedService) {
        endpoint.sHost = settings.sServiceHost.trimmed();
        endpoint.sCaFile = settings.sServiceCaFile.trimmed();
        endpoint.token = sServiceToken.toUtf8();
    }
    {
        const QMutexLocker hold(&lock);
        bOwnReady = bOwn;
        shared = endpoint;
    }
    // The service is started once the key is known: started without it, it would only fail.
    if (bOwn && iSecretsToRead <= 0)
        ownService->Start({settings.sModelUrl.trimmed(), settings.sModel.trimmed(), sModelKey});
    else if (!bOwn)
        ownService->Stop();
    emit Changed();
}

TEstimatorEndpoint TEstimation::Endpoint(const std::atomic<bool> *cancelled)
{
    QMutexLocker hold(&lock);
    const QDeadlineTimer deadline(SECRETS_WAIT_MS);
    while (!bSecretsReady && !deadline.hasExpired() && !(cancelled && cancelled->load()))
        secretsReady.wait(&lock, 200);
    if (!bOwnReady)
        return shared;
    hold.unlock();
    // The keeper lives as long as this object, which the window holds until its estimates end.
    return ownService->Endpoint(cancelled, OWN_SERVICE_WAIT_MS);
}

void OpenEstimationSettings()
{
    if (!formMain || !gEstimation)
        return;
    formMain->PageControl1->setCurrentWidget(formMain->tabDebug);
    auto *dialog = formMain->findChild<TformEstimation *>();
    if (!dialog)
        dialog = new TformEstimation(gEstimation, formMain);
    else if (!dialog->isVisible())
        dialog->ShowSettings(); // as they are now: the bar's "Use It" may have changed them
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void ShowEstimateProblem(const QString &sText)
{
    ShowStatus(sText);
    if (formMain)
        for (QLabel *link : {formMain->lblSetUpEstimate, formMain->lblListedSetUpEstimate}) {
            link->setText(QStringLiteral("<a href=\"setup\">Set Up the Estimate</a>"));
            link->show();
        }
}

void OfferLocalModelServer(const QString &sName, const QString &sBaseUrl, const QString &sModel)
{
    // What else the start had to say comes first.
    if (!formMain || !gEstimation || gEstimation->IsSetUp() ||
        !(LastStatus().isEmpty() || LastStatus() == gEstimation->Problem()))
        return;
    ShowStatus(QStringLiteral("Found %1 on this computer, with the model %2: the estimate can "
                              "use it, with no key.")
                   .arg(sName, sModel));
    gEstimation->setProperty("foundUrl", sBaseUrl);
    gEstimation->setProperty("foundModel", sModel);
    for (QLabel *link : {formMain->lblSetUpEstimate, formMain->lblListedSetUpEstimate}) {
        link->setText(QStringLiteral("<a href=\"use\">Use It</a>"));
        link->show();
    }
}

void SetUpEstimation(TformMain *form)
{
    auto *estimation = new TEstimation(form);
    for (QLabel *link : {form->lblSetUpEstimate, form->lblListedSetUpEstimate})
        QObject::connect(link, &QLabel::linkActivated, form, [estimation](const QString &sHref) {
            if (sHref != QLatin1String("use"))
                return OpenEstimationSettings();
            // The server found at the start, in one click.
            TEstimatorSettings settings = estimation->Settings();
            settings.mode = TEstimatorMode::OwnService;
            settings.sModelUrl = estimation->property("foundUrl").toString();
            settings.sModel = estimation->property("foundModel").toString();
            estimation->SetSettings(settings);
            estimation->SetModelKey(QString());
            ShowStatus(QStringLiteral("The estimate uses %1 at %2: add photos on the Main page "
                                      "and press Estimate.")
                           .arg(settings.sModel, ShownUrl(settings.sModelUrl)));
        });
    QObject::connect(form->btnEstimation, &QPushButton::clicked, form,
                     [] { OpenEstimationSettings(); });
    auto sShownProblem = std::make_shared<QString>();
    auto bStarted = std::make_shared<bool>(false);
    QObject::connect(
        estimation, &TEstimation::Changed, form, [form, estimation, sShownProblem, bStarted] {
            form->lblEstimation->setText(estimation->Summary());
            form->lblEstimation->setToolTip(estimation->Summary());
            if (!estimation->Loaded())
                return;
            // A failure of the service is told once, when it comes, not at every
            // change; at the start, what the start itself had to say comes first.
            const QString sProblem = estimation->Problem();
            const bool bFirst = !*bStarted;
            *bStarted = true;
            if (sProblem != *sShownProblem && !sProblem.isEmpty() &&
                !(bFirst && !LastStatus().isEmpty()))
                ShowEstimateProblem(sProblem);
            // Words about a fault that is gone do not stay in the bar.
            else if (sProblem.isEmpty() && !sShownProblem->isEmpty() &&
                     LastStatus() == *sShownProblem)
                ShowStatus(QStringLiteral("The estimate is set up: %1").arg(estimation->Summary()));
            *sShownProblem = sProblem;
            // At the first start with nothing set up, a model server on this
            // computer is looked for and offered.
            if (bFirst && !estimation->IsSetUp() && !estimation->SetOutside())
                FindLocalModelServers(estimation, [](const QList<TLocalModelServer> &servers) {
                    for (const TLocalModelServer &server : servers) {
                        const QStringList pictures = server.VisionModels();
                        if (!pictures.isEmpty())
                            return OfferLocalModelServer(server.sName, server.sBaseUrl,
                                                         pictures.first());
                    }
                });
        });
    // The first steps show until there is a sale.
    const auto showFirstSteps = [form] {
        form->lblFirstSteps->setVisible(form->sgListings->RowCount() <= 1);
    };
    QObject::connect(estimation, &TEstimation::Changed, form, [form, estimation] {
        form->lblFirstSteps->setText(
            estimation->IsSetUp()
                ? QStringLiteral("To begin: add photos of an item on the Main page and press "
                                 "Estimate. Your sales will be listed here.")
                : QStringLiteral("To begin: set up the estimate (Debug page, Estimation), then "
                                 "add photos of an item on the Main page and press Estimate. "
                                 "Your sales will be listed here."));
    });
    // The grid's own rows, not the inventory's view of them.
    QAbstractItemModel *grid = form->sgListings->model();
    if (const auto *view = qobject_cast<QAbstractProxyModel *>(grid))
        grid = view->sourceModel();
    QObject::connect(grid, &QAbstractItemModel::rowsInserted, form, showFirstSteps);
    QObject::connect(grid, &QAbstractItemModel::rowsRemoved, form, showFirstSteps);
    QObject::connect(grid, &QAbstractItemModel::modelReset, form, showFirstSteps);
    showFirstSteps();
}

void AnotherStartNamedEstimator(const QString &sHost)
{
    if (!gEstimation || sHost.isEmpty() || sHost == OutsideEstimatorEndpoint().sHost)
        return;
    ShowEstimateProblem(QStringLiteral("Quandle was started again, naming the estimation service "
                                       "at %1; this window goes on with its own settings (%2). "
                                       "To use that one, close Quandle and start it again that "
                                       "way, or set it up here.")
                            .arg(ShownHost(sHost), gEstimation->IsSetUp()
                                                       ? gEstimation->Summary().chopped(1)
                                                       : QStringLiteral("none set up yet")));
}
