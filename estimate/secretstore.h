// The seller's secrets (the model service's API key, a shared estimation service's access
// token): kept in the system's credential store, or, where there is none and the seller agreed,
// in key files only the seller can read. Never in a settings file, a log or a command line.
#pragma once

#include <QString>

#include <functional>
#include <memory>

struct TSecretResult
{
    bool bOk = false;
    // No credential store is available (e.g. a Linux session without a Secret Service): the
    // window may offer the key file instead (UseKeyFileStore).
    bool bNoStore = false;
    QString sValue; // what Read found; empty when nothing is kept under the name
    QString sError; // a sentence for the seller when bOk is false; never holds a secret
};

// A store of secrets by name. A name is letters, digits, '-', '_' and '.' (not first), at most
// 100 of them; any other is refused. A store is used from the thread that made it (the GUI
// thread): every operation returns at once, and done runs later on that thread, never inside
// the call. Operations on one store end in the order they were asked. Once a store is
// destroyed (replaced by SetSecretStore or UseKeyFileStore), done of what it had not finished is
// never called.
class TSecretStore
{
public:
    virtual ~TSecretStore() = default;
    // Nothing kept under the name is bOk with an empty value.
    virtual void Read(const QString &sName, std::function<void(const TSecretResult &)> done) = 0;
    // Replaces whatever was kept under the name.
    virtual void Write(const QString &sName, const QString &sValue,
                       std::function<void(const TSecretResult &)> done) = 0;
    // Removing a name nothing is kept under is bOk.
    virtual void Remove(const QString &sName, std::function<void(const TSecretResult &)> done) = 0;
    // Where the secrets are, for the window: "Windows Credential Manager", "the Secret Service",
    // "the key file folder C:\…".
    virtual QString Where() const = 0;
};

// The system's credential store through QtKeychain (service "Quandle"): Windows Credential
// Manager, the Secret Service, the macOS keychain. QtKeychain's own fallback to a plain settings
// file is never used.
class TKeychainStore : public TSecretStore
{
public:
    TKeychainStore();
    ~TKeychainStore() override;
    void Read(const QString &sName, std::function<void(const TSecretResult &)> done) override;
    void Write(const QString &sName, const QString &sValue,
               std::function<void(const TSecretResult &)> done) override;
    void Remove(const QString &sName, std::function<void(const TSecretResult &)> done) override;
    QString Where() const override;

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// One file per secret, "<name>.key", in a folder of its own (the window gives the workspace's
// "Settings/Secrets/"). On Unix the folder is made 0700 and each file 0600 before a value is
// written; on Windows both are made for the user alone where Qt can. A value is written beside
// its file and renamed over it whole. The files are read and written on a worker thread.
class TKeyFileStore : public TSecretStore
{
public:
    explicit TKeyFileStore(const QString &sFolder);
    ~TKeyFileStore() override;
    void Read(const QString &sName, std::function<void(const TSecretResult &)> done) override;
    void Write(const QString &sName, const QString &sValue,
               std::function<void(const TSecretResult &)> done) override;
    void Remove(const QString &sName, std::function<void(const TSecretResult &)> done) override;
    QString Where() const override;

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// The store in use: the system's credential store unless something else was chosen.
TSecretStore &SecretStore();
// Puts store in use from now on; nullptr goes back to the system's credential store. Tests give
// their stand-in here.
void SetSecretStore(std::unique_ptr<TSecretStore> store);

// After the seller agreed to key files (a Read or Write said bNoStore): puts a TKeyFileStore on
// sFolder in use. The choice is not kept here: the caller keeps KeyFileStoreInUse() in its
// options, and at each start, before the first secret is asked for, calls this again with the
// same folder when it was true.
void UseKeyFileStore(const QString &sFolder);
// True while the store in use is a key file store.
bool KeyFileStoreInUse();
