/*
 * Keeps named secrets behind one asynchronous interface, either in the system's credential store
 * through QtKeychain or as small files in a folder. Both stores check the name first, do their
 * work away from the caller's call, and turn the outcome into a TSecretResult that Later queues to
 * the thread the store lives on. Each store owns a context object that receives those queued
 * results, so destroying the store drops whatever was not yet delivered. One global pointer holds
 * the store in use; it is filled on first use and replaced as a whole.
 */
#include "secretstore.h"

#include "DravoLib/dravolib.h"
#include "app/textfile.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>
#include <QThreadPool>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
#define QUANDLE_SECRET_SERVICE
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLibrary>
#endif

namespace {

using TDone = std::function<void(const TSecretResult &)>;

const QString SERVICE = QStringLiteral("Quandle");
constexpr int MAX_NAME_LENGTH = 100;

// Picks the wording of a failure, and decides whether a missing entry counts as success.
enum class TOperation
{
    Read,
    Write,
    Remove
};

// Both stores rely on this before the name becomes a key or a file name. A slash or backslash is
// refused, so KeyFilePath cannot be led out of its folder. For example "model-key.2" passes, while
// ".hidden", "a/b", an empty name and one of 101 characters do not.
bool ValidName(const QString &sName)
{
    if (sName.isEmpty() || sName.size() > MAX_NAME_LENGTH || sName.startsWith(u'.'))
        return false;
    for (const QChar c : sName) {
        // The check against 128 is needed because isLetterOrNumber also accepts letters such as
        // "é" (code 233).
        const bool bAsciiLetterOrDigit = c.unicode() < 128 && c.isLetterOrNumber();
        if (!bAsciiLetterOrDigit && c != u'-' && c != u'_' && c != u'.')
            return false;
    }
    return true;
}

// Write and Remove use the default, so their successful results carry an empty value.
TSecretResult Succeeded(const QString &sValue = {})
{
    TSecretResult result;
    result.bOk = true;
    result.sValue = sValue;
    return result;
}

TSecretResult Failed(const QString &sError, bool bNoStore = false)
{
    TSecretResult result;
    result.bNoStore = bNoStore;
    result.sError = sError;
    return result;
}

// Quotes the name only; the value given to a Write never enters the message.
TSecretResult NameRefused(const QString &sName)
{
    return Failed(QStringLiteral("Quandle cannot keep a secret under the name \"%1\".").arg(sName));
}

// done runs from the event loop of context's thread, whatever thread this is called on.
void Later(QObject *context, TDone done, const TSecretResult &result)
{
    // Queued even when the caller is already on context's thread, so done cannot run inside the
    // call that asked. Qt drops the pending call if context is destroyed first. The result is
    // copied into the lambda because the caller's object may be gone by then.
    QMetaObject::invokeMethod(
        context,
        [done = std::move(done), result] {
            // An empty done is allowed: the operation still runs and its result is simply
            // discarded.
            if (done)
                done(result);
        },
        Qt::QueuedConnection);
}

// Where() gives phrases such as "the macOS keychain", which need a capital when they open a
// sentence.
QString Capitalised(QString sText)
{
    if (!sText.isEmpty())
        sText[0] = sText[0].toUpper();
    return sText;
}

// With a Read, "the macOS keychain" and the detail "timed out" this gives "Quandle could not read
// the key from the macOS keychain (timed out)." An empty detail leaves the brackets out.
QString FailureSentence(TOperation operation, const QString &sWhere, const QString &sDetail)
{
    QString sSentence;
    switch (operation) {
    case TOperation::Read:
        sSentence = QStringLiteral("Quandle could not read the key from %1");
        break;
    case TOperation::Write:
        sSentence = QStringLiteral("Quandle could not save the key in %1");
        break;
    case TOperation::Remove:
        sSentence = QStringLiteral("Quandle could not remove the key from %1");
        break;
    }
    sSentence = sSentence.arg(sWhere);
    if (!sDetail.isEmpty())
        sSentence += QStringLiteral(" (%1)").arg(sDetail);
    return sSentence + u'.';
}

QString NoStoreSentence(const QString &sWhere)
{
#ifdef QUANDLE_SECRET_SERVICE
    Q_UNUSED(sWhere);
    return QStringLiteral("No password keyring (such as GNOME Keyring or KDE Wallet) is running "
                          "for this session, so Quandle has nowhere safe in the system to keep "
                          "the key.");
#else
    return QStringLiteral("Quandle cannot reach %1 on this computer, so it has nowhere safe in "
                          "the system to keep the key.")
        .arg(sWhere);
#endif
}

// Windows names a generic credential by its key alone, among every program's: the program's
// name goes in front. Elsewhere the service keeps them apart.
QString KeychainKey(const QString &sName)
{
#ifdef Q_OS_WIN
    // A secret named "model" is kept as "Quandle/model". Changing this form would leave entries
    // saved earlier unreachable.
    return SERVICE + u'/' + sName;
#else
    return sName;
#endif
}

#ifdef QUANDLE_SECRET_SERVICE
// QtKeychain tells no missing Secret Service from any other failure of libsecret's: whether one
// is there to use is asked of the session bus itself, on the failures alone. answer gets false
// when neither a Secret Service (with libsecret to reach it) nor KWallet is running or can be
// started.
void ProbeSessionBus(QObject *context, std::function<void(bool bReachable)> answer)
{
    // Two questions are asked one after the other: which names are on the bus now, then which ones
    // it could start. The answer comes from the event loop on each path, and not at all if context
    // is destroyed in between.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    auto ask = [bus](const QString &sMethod) mutable {
        return bus.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), sMethod));
    };
    auto *running = new QDBusPendingCallWatcher(ask(QStringLiteral("ListNames")), context);
    QObject::connect(
        running, &QDBusPendingCallWatcher::finished, context,
        [context, ask, answer](QDBusPendingCallWatcher *runningDone) mutable {
            runningDone->deleteLater();
            // A reply that is an error gives an empty list here, so a failed question counts as no
            // names found rather than stopping the probe.
            const QStringList running = QDBusPendingReply<QStringList>(*runningDone).value();
            auto *startable =
                new QDBusPendingCallWatcher(ask(QStringLiteral("ListActivatableNames")), context);
            QObject::connect(
                startable, &QDBusPendingCallWatcher::finished, context,
                [running, answer](QDBusPendingCallWatcher *startableDone) {
                    startableDone->deleteLater();
                    const QStringList names =
                        running + QDBusPendingReply<QStringList>(*startableDone).value();
                    // Static, so the library is looked for once per process; installing libsecret
                    // while the program runs is noticed only after a restart.
                    static const bool bLibSecret = QLibrary(QStringLiteral("secret-1"), 0).load();
                    const bool bSecretService =
                        bLibSecret && names.contains(QStringLiteral("org.freedesktop.secrets"));
                    const bool bKWallet = names.contains(QStringLiteral("org.kde.kwalletd5")) ||
                                          names.contains(QStringLiteral("org.kde.kwalletd6")) ||
                                          names.contains(QStringLiteral("org.kde.kwalletd"));
                    answer(bSecretService || bKWallet);
                });
        });
}
#endif

} // namespace

// ---- The system's credential store -------------------------------------------------------------

namespace {

// What a finished job says, as a result. bAskBus: a failure that may only mean no store is there.
TSecretResult JobResult(QKeychain::Job *job, TOperation operation, const QString &sWhere,
                        bool &bAskBus)
{
    bAskBus = false;
    switch (job->error()) {
    case QKeychain::NoError: {
        // The cast gives null for write and delete jobs, whose success has no value to carry.
        auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job);
        return Succeeded(read ? read->textData() : QString());
    }
    // For a Read or a Remove, a missing entry is an ordinary outcome and gives success with an
    // empty value. For a Write it makes no sense as success, so it falls through to the general
    // failure below.
    case QKeychain::EntryNotFound:
        if (operation != TOperation::Write)
            return Succeeded();
        break;
    case QKeychain::NoBackendAvailable:
        return Failed(NoStoreSentence(sWhere), true);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Failed(QStringLiteral("%1 did not let Quandle use the key: it may be locked. "
                                     "Unlock it, or allow Quandle, and try again.")
                          .arg(Capitalised(sWhere)));
    default:
        break;
    }
    // Reached by errors that do not say whether a store exists. The sentence built here is kept
    // only if the bus probe then finds a store, or where there is no probe.
    bAskBus = true;
    return Failed(FailureSentence(operation, sWhere, job->errorString()));
}

} // namespace

struct TKeychainStore::TPrivate
{
    // Receives the jobs' ends: once the store is gone, nothing it started reaches a caller.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    // Runs the job makeJob makes for sName, a valid name, and hands its end, as a result, to done
    // on the caller's thread.
    void Start(const QString &sName, TOperation operation, TDone done, const QString &sWhere,
               const std::function<QKeychain::Job *()> &makeJob);
};

void TKeychainStore::TPrivate::Start(const QString &sName, TOperation operation, TDone done,
                                     const QString &sWhere,
                                     const std::function<QKeychain::Job *()> &makeJob)
{
    QObject *receiver = context.get();
    if (!ValidName(sName)) {
        // The refusal also travels through the queue, so a caller sees the same order of events
        // for a bad name as for a good one.
        Later(receiver, std::move(done), NameRefused(sName));
        return;
    }
    // makeJob is called before Start returns and is not kept, which is why Write's lambda may
    // capture its value by reference.
    QKeychain::Job *job = makeJob();
    // The job deletes itself after finishing, so the handler below copies what it needs into a
    // TSecretResult instead of keeping the pointer.
    job->setAutoDelete(true);
    // QtKeychain's fallback is a plain settings file.
    job->setInsecureFallback(false);
    job->setKey(KeychainKey(sName));
    QObject::connect(
        job, &QKeychain::Job::finished, receiver,
        [receiver, operation, done, sWhere](QKeychain::Job *finished) {
            bool bAskBus = false;
            const TSecretResult result = JobResult(finished, operation, sWhere, bAskBus);
#ifdef QUANDLE_SECRET_SERVICE
            // The result waits for the bus probe, which either confirms it or replaces it with the
            // no-store result that lets the window offer key files.
            if (bAskBus) {
                ProbeSessionBus(receiver, [receiver, done, result, sWhere](bool bReachable) {
                    Later(receiver, done,
                          bReachable ? result : Failed(NoStoreSentence(sWhere), true));
                });
                return;
            }
#endif
            Later(receiver, done, result);
        });
    // Starts from the event loop: done never runs inside the caller's call.
    job->start();
}

TKeychainStore::TKeychainStore()
    : d(std::make_unique<TPrivate>())
{}

TKeychainStore::~TKeychainStore() = default;

void TKeychainStore::Read(const QString &sName, std::function<void(const TSecretResult &)> done)
{
    d->Start(sName, TOperation::Read, std::move(done), Where(),
             [] { return new QKeychain::ReadPasswordJob(SERVICE); });
}

void TKeychainStore::Write(const QString &sName, const QString &sValue,
                           std::function<void(const TSecretResult &)> done)
{
    // The reference to sValue is good only during this call; a Start that put off makeJob would
    // need a copy here.
    d->Start(sName, TOperation::Write, std::move(done), Where(), [&sValue] {
        auto *job = new QKeychain::WritePasswordJob(SERVICE);
        job->setTextData(sValue);
        return job;
    });
}

void TKeychainStore::Remove(const QString &sName, std::function<void(const TSecretResult &)> done)
{
    d->Start(sName, TOperation::Remove, std::move(done), Where(),
             [] { return new QKeychain::DeletePasswordJob(SERVICE); });
}

QString TKeychainStore::Where() const
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows Credential Manager");
#elif defined(Q_OS_DARWIN)
    return QStringLiteral("the macOS keychain");
#else
    return QStringLiteral("the Secret Service");
#endif
}

// ---- Key files ---------------------------------------------------------------------------------

namespace {

// Expects a name that ValidName has accepted; Run checks it before any work that calls this is
// queued.
QString KeyFilePath(const QString &sFolder, const QString &sName)
{
    return sFolder + u'/' + sName + QStringLiteral(".key");
}

// Native separators are for display only; file access keeps the path with forward slashes.
QString KeyFolderWhere(const QString &sFolder)
{
    return QStringLiteral("the key file folder %1").arg(QDir::toNativeSeparators(sFolder));
}

// The file a value is written to, beside its key file: for the user alone before a byte of the
// value is in it (QSaveFile would make it as the umask says, or as the old file was).
class TOwnerOnlySaveFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;
    // Narrowing the permissions is part of opening: if it fails, open reports failure, so a file
    // with wider permissions is not handed over for writing.
    bool open(OpenMode mode) override
    {
        if (!QSaveFile::open(mode))
            return false;
        if (!setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            cancelWriting(); // the file goes with this object
            return false;
        }
        return true;
    }
};

// The folder for the user alone: made so when missing, and on Unix narrowed when it is not.
void PrepareKeyFolder(const QString &sFolder)
{
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo(sFolder).isDir()) {
        const QString sParent = QFileInfo(sFolder).absolutePath();
        // Missing parents get ordinary permissions; only the last folder is closed to others.
        if (!QDir().mkpath(sParent))
            Fail(QStringLiteral("the folder %1 cannot be made")
                     .arg(QDir::toNativeSeparators(sParent)));
        // The second isDir check accepts a folder that something else made between the first check
        // and mkdir.
        if (!QDir().mkdir(sFolder, ownerOnly) && !QFileInfo(sFolder).isDir())
            Fail(QStringLiteral("the folder %1 cannot be made")
                     .arg(QDir::toNativeSeparators(sFolder)));
    }
#ifndef Q_OS_WIN
    // Runs on every write, also for a folder that already existed, so permissions widened since
    // are narrowed again before the value is written.
    if (!QFile::setPermissions(sFolder, ownerOnly))
        Fail(QStringLiteral("the folder %1 cannot be closed to other users")
                 .arg(QDir::toNativeSeparators(sFolder)));
#endif
}

TSecretResult ReadKeyFile(const QString &sFolder, const QString &sName)
{
    QFile file(KeyFilePath(sFolder, sName));
    // A missing file, or a missing folder, means nothing is kept under the name: success with an
    // empty value, as the keychain store answers.
    if (!file.exists())
        return Succeeded();
    if (!file.open(QIODevice::ReadOnly))
        return Failed(
            FailureSentence(TOperation::Read, KeyFolderWhere(sFolder), file.errorString()));
    return Succeeded(QString::fromUtf8(file.readAll()));
}

TSecretResult WriteKeyFile(const QString &sFolder, const QString &sName, const QString &sValue)
{
    // This runs on a pool thread, where an escaping exception would end the program, so failures
    // from the folder or the save are turned into a result here.
    try {
        PrepareKeyFolder(sFolder);
        SaveBytes(KeyFilePath(sFolder, sName), sValue.toUtf8(),
                  [](const QString &sPNE) { return std::make_unique<TOwnerOnlySaveFile>(sPNE); });
        return Succeeded();
    } catch (const std::exception &e) {
        return Failed(FailureSentence(TOperation::Write, KeyFolderWhere(sFolder), FailureText(e)));
    }
}

TSecretResult RemoveKeyFile(const QString &sFolder, const QString &sName)
{
    QFile file(KeyFilePath(sFolder, sName));
    // Removing a secret that has no file succeeds, matching the keychain store's answer to a
    // missing entry.
    if (!file.exists() || file.remove())
        return Succeeded();
    return Failed(FailureSentence(TOperation::Remove, KeyFolderWhere(sFolder), file.errorString()));
}

} // namespace

struct TKeyFileStore::TPrivate
{
    QString sFolder;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // One thread: operations end in the order they were asked. Drained before context goes.
    QThreadPool pool;

    // work runs on the pool; its result goes to done on the caller's thread.
    void Run(const QString &sName, std::function<TSecretResult()> work, TDone done);
};

// Takes work that touches only its own copies, since it runs on another thread, possibly after the
// caller's arguments are gone.
void TKeyFileStore::TPrivate::Run(const QString &sName, std::function<TSecretResult()> work,
                                  TDone done)
{
    QObject *receiver = context.get();
    if (!ValidName(sName)) {
        Later(receiver, std::move(done), NameRefused(sName));
        return;
    }
    // The bare receiver pointer stays valid here because the store's destructor waits for the pool
    // before context is destroyed.
    pool.start([receiver, work = std::move(work), done = std::move(done)]() mutable {
        Later(receiver, std::move(done), work());
    });
}

TKeyFileStore::TKeyFileStore(const QString &sFolder)
    : d(std::make_unique<TPrivate>())
{
    // Made absolute once, so a later change of the working directory does not move the store.
    // Cleaning also drops a trailing slash: with "Settings/Secrets/" QFileInfo would give the
    // folder itself as its parent, and PrepareKeyFolder would make it with ordinary permissions
    // first.
    d->sFolder = QDir::cleanPath(QFileInfo(sFolder).absoluteFilePath());
    // With more threads a Read could overtake the Write asked just before it and return the old
    // value.
    d->pool.setMaxThreadCount(1);
}

TKeyFileStore::~TKeyFileStore()
{
    // Blocks until queued work has run, so a Write asked just before the store is replaced still
    // reaches the disk, although its done is no longer called.
    d->pool.waitForDone();
}

void TKeyFileStore::Read(const QString &sName, std::function<void(const TSecretResult &)> done)
{
    d->Run(
        sName, [sFolder = d->sFolder, sName] { return ReadKeyFile(sFolder, sName); },
        std::move(done));
}

void TKeyFileStore::Write(const QString &sName, const QString &sValue,
                          std::function<void(const TSecretResult &)> done)
{
    // The folder, name and value are copied into the lambda because the work outlives this call.
    d->Run(
        sName,
        [sFolder = d->sFolder, sName, sValue] { return WriteKeyFile(sFolder, sName, sValue); },
        std::move(done));
}

void TKeyFileStore::Remove(const QString &sName, std::function<void(const TSecretResult &)> done)
{
    d->Run(
        sName, [sFolder = d->sFolder, sName] { return RemoveKeyFile(sFolder, sName); },
        std::move(done));
}

QString TKeyFileStore::Where() const
{
    return KeyFolderWhere(d->sFolder);
}

// ---- The store in use --------------------------------------------------------------------------

namespace {
std::unique_ptr<TSecretStore> gSecretStore;
}

// The reference holds only until the next SetSecretStore or UseKeyFileStore, so fetch it anew for
// each use rather than keeping it.
TSecretStore &SecretStore()
{
    if (!gSecretStore)
        gSecretStore = std::make_unique<TKeychainStore>();
    return *gSecretStore;
}

void SetSecretStore(std::unique_ptr<TSecretStore> store)
{
    // Destroys the previous store on the spot; for a key file store that means waiting for its
    // queued work. After nullptr, the next SecretStore() call makes a keychain store.
    gSecretStore = std::move(store);
}

void UseKeyFileStore(const QString &sFolder)
{
    SetSecretStore(std::make_unique<TKeyFileStore>(sFolder));
}

bool KeyFileStoreInUse()
{
    // Casting a null pointer gives null, so this is false before the first use and does not create
    // a store by asking.
    return dynamic_cast<TKeyFileStore *>(gSecretStore.get()) != nullptr;
}
