#include "estimate/ownservice.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <utility>

namespace {

#ifdef Q_OS_WIN
const QString EXE_SUFFIX = QStringLiteral(".exe");
#else
const QString EXE_SUFFIX;
#endif

// The authority's file goes to the callers with the endpoint; the other two are named to the
// service in its settings.
const char *const CA_FILE = "ca.pem";
const char *const CERT_FILE = "server.pem";
const char *const KEY_FILE = "server.key";
// Certificates with less left than this are made anew before a start.
const int NEAR_EXPIRY_DAYS = 30;
// A clock a little behind must not find a certificate not yet valid.
const long CLOCK_SKEW_SECONDS = 24 * 3600;
// 32 random bytes become a token of 64 hex digits.
const int TOKEN_BYTES = 32;
// The child's log, and the one it is rotated to past MAX_LOG_BYTES.
const char *const LOG_NAME = "EstimateService.txt";
const qint64 MAX_LOG_BYTES = 1024 * 1024;
// A line that never ends is handed on in pieces of this size.
const qsizetype MAX_LINE_BYTES = 64 * 1024;
// The service's own failure at start: its settings were refused.
const int SETTINGS_EXIT_CODE = 2;

// While this is empty, ProgramPath looks in the installation folder.
QString gsProgramForTests;

// ---- Certificates ------------------------------------------------------------------------------

template<typename T, void (*Free)(T *)>
struct TFreed
{
    // The freeing function is part of the type, so these pointers need no deleter passed at run
    // time. unique_ptr does not call it for null.
    void operator()(T *p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreed<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFreed<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TFreed<BIO, BIO_free_all>>;
using TBignum = std::unique_ptr<BIGNUM, TFreed<BIGNUM, BN_free>>;
using TStore = std::unique_ptr<X509_STORE, TFreed<X509_STORE, X509_STORE_free>>;
using TStoreContext = std::unique_ptr<X509_STORE_CTX, TFreed<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Reports the oldest error OpenSSL has queued and clears the rest, so that a later failure is not
// explained by a leftover of this one. With nothing queued, sWhat stands alone.
[[noreturn]] void FailOpenSsl(const QString &sWhat)
{
    char sText[256] = {};
    const unsigned long iError = ERR_get_error();
    ERR_error_string_n(iError, sText, sizeof sText);
    ERR_clear_error();
    Fail(iError ? sWhat + QStringLiteral(" (") + QString::fromLatin1(sText) + QStringLiteral(")")
                : sWhat);
}

TKey NewKey()
{
    TKey key(EVP_EC_gen("P-256"));
    if (!key)
        FailOpenSsl(QStringLiteral("No key could be made"));
    return key;
}

// Signed by issuerKey; self-signed when issuer is null.
TCert NewCertificate(EVP_PKEY *key, const char *sCommonName, X509 *issuer, EVP_PKEY *issuerKey,
                     int iDays, const std::vector<std::pair<int, const char *>> &extensions)
{
    TCert cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1)
        FailOpenSsl(QStringLiteral("No certificate could be begun"));
    // A first byte of 0xFF becomes 0x7F and 0x00 becomes 0x40. With the top bit clear the number
    // is not read as negative, and with the next bit set it keeps its full 16 bytes.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40); // positive, never zero
    const TBignum number(BN_bin2bn(serial, sizeof serial, nullptr));
    // This points into the certificate, which keeps owning it: entries added to it change the
    // subject in place. A self-signed certificate copies it as its issuer, so the entries must be
    // added before the issuer is set.
    X509_NAME *name = X509_get_subject_name(cert.get());
    const auto text = [](const char *s) { return reinterpret_cast<const unsigned char *>(s); };
    // Version 2 is how X.509 writes version 3, the one that allows extensions. Validity runs from
    // a day ago to iDays from now, so iDays of 10 gives a span of 11 days.
    if (!number || X509_set_version(cert.get(), 2) != 1 ||
        !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -CLOCK_SKEW_SECONDS) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), iDays, 0, nullptr) ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("Quandle"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text(sCommonName), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        FailOpenSsl(QStringLiteral("The certificate's fields could not be set"));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The key identifiers are worked out from this context: "hash" needs the subject's public key,
    // set above, and "keyid:always" needs a subject key identifier in the issuer. An authority
    // made without that extension could not be used as issuer here.
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto &[iNid, sValue] : extensions) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, iNid, sValue);
        const bool bAdded = extension && X509_add_ext(cert.get(), extension, -1) == 1;
        // X509_add_ext stored a copy, so this one is freed whether or not it was added; freeing
        // null does nothing.
        X509_EXTENSION_free(extension);
        if (!bAdded)
            FailOpenSsl(QStringLiteral("The certificate's extension \"%1\" could not be set")
                            .arg(QString::fromLatin1(sValue)));
    }
    // Signing comes last because the signature covers all fields and extensions; a change after it
    // would make the certificate fail verification. The return value is the signature's length,
    // hence the test for zero or less.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        FailOpenSsl(QStringLiteral("The certificate could not be signed"));
    return cert;
}

// Runs one of OpenSSL's PEM writers, which return 1 on success, against a memory buffer and
// returns the text.
QByteArray Pem(const std::function<int(BIO *)> &write)
{
    const TBio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        FailOpenSsl(QStringLiteral("The certificate could not be written out"));
    char *data = nullptr;
    const long iSize = BIO_get_mem_data(bio.get(), &data);
    // Copies the bytes, since the buffer that data points into is freed with bio on return.
    return QByteArray(data, iSize);
}

// Reads the bytes where they are: they must outlive it.
TBio ReadBio(const QByteArray &bytes)
{
    return TBio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// A file that is missing or cannot be opened reads as empty. CertificatesUsable then finds no PEM
// block in it and answers false, which leads to new certificates.
QByteArray ReadAll(const QString &sPNE)
{
    QFile file(sPNE);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Valid for NEAR_EXPIRY_DAYS more at least.
bool LastsLongEnough(const X509 *cert)
{
    // X509_cmp_time gives 0 for a date it cannot read and -1 for one earlier or equal, so both
    // count as too short. A certificate with 29 days left fails, one with 31 passes.
    std::time_t soon = std::time(nullptr) + std::time_t(NEAR_EXPIRY_DAYS) * 24 * 3600;
    return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

// The three files are there, belong together, serve 127.0.0.1, and last long enough.
bool CertificatesUsable(const QDir &folder)
{
    // The bytes outlive their BIOs, which only point at them.
    const QByteArray caPem = ReadAll(folder.filePath(CA_FILE));
    const QByteArray certPem = ReadAll(folder.filePath(CERT_FILE));
    const QByteArray keyPem = ReadAll(folder.filePath(KEY_FILE));
    const TBio caBio = ReadBio(caPem);
    const TBio certBio = ReadBio(certPem);
    const TBio keyBio = ReadBio(keyPem);
    if (!caBio || !certBio || !keyBio)
        return false;
    const TCert ca(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr));
    const TCert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    const TKey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The order matters: the three pointers are tested before the checks that use them. The
    // address checked is the one StartChild has the service listen on.
    bool bUsable = ca && cert && key && X509_check_ca(ca.get()) >= 1 &&
                   X509_check_private_key(cert.get(), key.get()) == 1 &&
                   X509_check_ip_asc(cert.get(), "127.0.0.1", 0) == 1 &&
                   LastsLongEnough(ca.get()) && LastsLongEnough(cert.get());
    if (bUsable) {
        // Verifies the chain as a TLS client would, with this authority as the only trusted one.
        // It catches a server certificate signed by an earlier authority, which the single checks
        // above would let through.
        const TStore store(X509_STORE_new());
        const TStoreContext check(X509_STORE_CTX_new());
        bUsable = store && check && X509_STORE_add_cert(store.get(), ca.get()) == 1 &&
                  X509_STORE_CTX_init(check.get(), store.get(), cert.get(), nullptr) == 1 &&
                  X509_STORE_CTX_set_purpose(check.get(), X509_PURPOSE_SSL_SERVER) == 1 &&
                  X509_verify_cert(check.get()) == 1;
    }
    // A refused file leaves errors in OpenSSL's queue. Left there, they would be reported by
    // FailOpenSsl as the cause if making the new certificates failed.
    ERR_clear_error();
    return bUsable;
}

// Readable by the user alone: the folder holds a private key.
void MakePrivateFolder(const QString &sFolder)
{
    // cleanPath drops a trailing slash, without which path() would return the folder itself and
    // not its parent. The parents are made with ordinary permissions; only the last folder is
    // narrowed.
    const QString sParent = QFileInfo(QDir::cleanPath(sFolder)).path();
    if (!QDir().mkpath(sParent))
        Fail(QStringLiteral("Unable to create directory \"%1\"").arg(sParent));
#ifdef Q_OS_WIN
    // The workspace under the local application data is the user's own already.
    CreateFolderIfMissing(sFolder);
#else
    // On a folder, the execute bit is what lets its owner open the files in it.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QFileInfo(sFolder).isDir() && !QDir().mkdir(sFolder, ownerOnly))
        Fail(QStringLiteral("Unable to create directory \"%1\"").arg(sFolder));
    // Done for a new folder too, but needed for one that was there already, perhaps with wider
    // permissions.
    if (!QFile::setPermissions(sFolder, ownerOnly))
        Fail(QStringLiteral("The folder \"%1\" could not be made private").arg(sFolder));
#endif
}

// Saves through SaveBytes with a file it makes itself, so that the permissions can be narrowed to
// the owner's reading and writing. pending only borrows the file: it is null until the first
// callback has run, and the second relies on it.
void SavePrivately(const QString &sPNE, const QByteArray &bytes)
{
    QSaveFile *pending = nullptr;
    SaveBytes(
        sPNE, bytes,
        [&pending](const QString &sName) {
            auto file = std::make_unique<QSaveFile>(sName);
            pending = file.get();
            return file;
        },
        [&pending] {
            if (!pending->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                Fail(pending->errorString());
        });
}

void MakeCertificates(const QDir &folder, int iDays)
{
    const TKey caKey = NewKey();
    const TCert ca = NewCertificate(caKey.get(), "Quandle's own estimation service authority",
                                    nullptr, caKey.get(), iDays,
                                    {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     {NID_subject_key_identifier, "hash"}});
    const TKey key = NewKey();
    const TCert cert = NewCertificate(key.get(), "localhost", ca.get(), caKey.get(), iDays,
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_authority_key_identifier, "keyid:always"}});
    // The authority's key goes with this routine: nothing can be signed under it again.
    SavePrivately(folder.filePath(KEY_FILE), Pem([&](BIO *bio) {
                      return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                      nullptr);
                  }));
    // The files are replaced one at a time. If the program ends in between, the mixture does not
    // pass CertificatesUsable: a new key does not match the old certificate, and a new certificate
    // does not verify under the old authority. The next start then makes all three again.
    SavePrivately(folder.filePath(CERT_FILE),
                  Pem([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); }));
    SavePrivately(folder.filePath(CA_FILE),
                  Pem([&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); }));
}

// ---- Words for the seller ----------------------------------------------------------------------

// A line the service wrote on its error output, as the seller is told it.
QString SellerWords(const QString &sLine)
{
    QString sText = sLine.trimmed();
    // The program's name and the hint at its help mean nothing to a seller.
    // "quandle-estimate-server: QUANDLE_MODEL must be set (see --help)" is cut to "QUANDLE_MODEL
    // must be set", which the tests below turn into "No model is named: enter the model's name."
    sText.remove(QRegularExpression(QStringLiteral("^quandle-estimate-server:\\s*")));
    sText.remove(QRegularExpression(QStringLiteral("\\s*\\(see --help\\)$")));
    QString sSaid;
    // The narrower test comes first: the next one matches these lines too and would give the
    // general answer about a bad address.
    if (sText.startsWith(QLatin1String("QUANDLE_MODEL_URL may use http://")))
        sSaid = QStringLiteral("The model's address may start with http:// only for a model on "
                               "this computer: use its https:// address.");
    else if (sText.startsWith(QLatin1String("QUANDLE_MODEL_URL")))
        sSaid = QStringLiteral("The model's address is not valid: it must start with https://, "
                               "for example https://api.openai.com/v1.");
    else if (sText.startsWith(QLatin1String("QUANDLE_MODEL must")))
        sSaid = QStringLiteral("No model is named: enter the model's name.");
    else if (sText.startsWith(QLatin1String("QUANDLE_MODEL_KEY")))
        sSaid = QStringLiteral("The model's key is not valid: it must be one line of letters, "
                               "digits and signs, without spaces.");
    if (sSaid.isEmpty() && !sText.isEmpty()) {
        // QUANDLE_MODEL stands after the two longer names that begin with it. Replaced first, it
        // would turn QUANDLE_MODEL_URL into "the model's name_URL".
        const std::pair<const char *, const char *> names[] = {
            {"QUANDLE_MODEL_URL", "the model's address"},
            {"QUANDLE_MODEL_KEY", "the model's key"},
            {"QUANDLE_MODEL", "the model's name"},
            {"QUANDLE_SERVER_CERT", "its certificate"},
            {"QUANDLE_SERVER_KEY", "its certificate's key"}};
        for (const auto &[sName, sWords] : names)
            sText.replace(QLatin1String(sName), QLatin1String(sWords));
        // Any setting not in the table still loses its technical name.
        sText.replace(QRegularExpression(QStringLiteral("QUANDLE_\\w+")),
                      QStringLiteral("a setting"));
        // There is a first character: the text was not empty, and no replacement above is.
        // "QUANDLE_SERVER_CERT cannot be read" ends as "Its certificate cannot be read."
        sText[0] = sText[0].toUpper();
        sSaid = sText.endsWith(QLatin1Char('.')) ? sText : sText + QLatin1Char('.');
    }
    return sSaid;
}

// Why a setting cannot go to the service as a line of its own; "" when it can.
QString BadSetting(const TOwnServiceSettings &settings)
{
    // Settings are sent as NAME=value lines, so a line feed inside a value would end it and begin
    // another setting. Start trims the values first, so a line break merely pasted at the end is
    // not refused.
    const auto controls = [](const QString &sText) {
        return std::any_of(sText.begin(), sText.end(),
                           [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    };
    if (controls(settings.sModelUrl))
        return QStringLiteral("The model's address holds a line break or another control "
                              "character: enter it again.");
    if (controls(settings.sModel))
        return QStringLiteral("The model's name holds a line break or another control character: "
                              "enter it again.");
    if (controls(settings.sModelKey))
        return QStringLiteral("The model's key holds a line break or another control character: "
                              "enter it again.");
    return {};
}

QString ProgramPath()
{
    if (!gsProgramForTests.isEmpty())
        return gsProgramForTests;
    // gsProgramInstallPath is joined to the file name as it stands, so it must end with a
    // separator; the fallback adds its own.
    const QString sFolder =
        gsProgramInstallPath.isEmpty()
            ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator()
            : gsProgramInstallPath;
    return sFolder + QStringLiteral("quandle-estimate-server") + EXE_SUFFIX;
}

QByteArray NewToken()
{
    QByteArray bytes(TOKEN_BYTES, '\0');
    // Taken from the operating system's random source. Hex digits hold no line break, so the token
    // fits on one settings line, and as plain ASCII it is found unchanged when log lines are
    // masked.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

QString UtcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

} // namespace

// ---- The child's log ---------------------------------------------------------------------------

// Appended line by line, kept open; past MAX_LOG_BYTES the file becomes the ".1" one.
class TServiceLog
{
public:
    // The same name keeps the file open across restarts of the service. An empty name turns
    // logging off, since Append then returns at once.
    void SetFile(const QString &sPNE)
    {
        if (sPNE == file.fileName())
            return;
        file.close();
        file.setFileName(sPNE);
    }

    void Append(const QString &sLine)
    {
        if (file.fileName().isEmpty())
            return;
        const QByteArray bytes = sLine.toUtf8() + "\r\n";
        // A line that finds no file to go to is dropped, and the next one tries to open it again:
        // trouble with the log does not stop the service.
        if (!file.isOpen() && !file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        // The test counts the line about to be written: at 1,048,500 bytes, a line of 100 would
        // pass 1,048,576 and rotates first. An empty file is not rotated, whatever the length of
        // the line.
        if (file.size() > 0 && file.size() + bytes.size() > qMax(MAX_LOG_BYTES, iRotateAgainAt))
            Rotate();
        if (file.isOpen()) {
            file.write(bytes);
            // Keeps the line out of Qt's buffer, where it would be lost if this program ended
            // abruptly.
            file.flush();
        }
    }

private:
    void Rotate()
    {
        // EstimateService.txt becomes EstimateService.1.txt, by way of EstimateService.1.txt.new.
        const QFileInfo info(file.fileName());
        const QString sOld =
            info.dir().filePath(info.completeBaseName() + QStringLiteral(".1.") + info.suffix());
        const QString sAside = sOld + QStringLiteral(".new");
        file.close();
        // QFile::rename does not overwrite, so a leftover from an interrupted rotation would block
        // this one. The older log is removed only after the current one has moved aside.
        QFile::remove(sAside);
        // Held by another program (Windows): the lines go on into the same file, the older log
        // is kept, and the next try waits for a good deal more.
        if (QFile::rename(file.fileName(), sAside)) {
            QFile::remove(sOld);
            QFile::rename(sAside, sOld);
            iRotateAgainAt = 0;
        } else {
            // If the file is held at 1,048,576 bytes, the next try comes past 1,310,720. Without
            // this each further line would close the file and try again.
            iRotateAgainAt = file.size() + MAX_LOG_BYTES / 4;
        }
        // Opens a new file after a successful rename, or the same one to go on appending. Should
        // it fail, Append skips this line.
        file.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    QFile file;
    // 0 unless the last rotation failed; Append uses the larger of this and MAX_LOG_BYTES.
    qint64 iRotateAgainAt = 0;
};

// ---- One run of the service --------------------------------------------------------------------

class TServiceChild : public QObject
{
public:
    TServiceChild(QObject *parent, const QStringList &secrets)
        : QObject(parent)
        , process(new QProcess(this))
        , secrets(secrets)
    {
        connect(process, &QProcess::readyReadStandardOutput, this, [this] { Read(false); });
        connect(process, &QProcess::readyReadStandardError, this, [this] { Read(true); });
        // What is still in the pipes, and a last line without its line feed, are delivered before
        // the end is told, because OnChildEnded explains a failure by the last error line. onEnded
        // is fetched only after that, since one of those lines may have led to this run being
        // retired.
        connect(process, &QProcess::finished, this,
                [this](int iExitCode, QProcess::ExitStatus status) {
                    Read(false);
                    Read(true);
                    Deliver(pendingOut, false);
                    Deliver(pendingErr, true);
                    const auto call = onEnded;
                    call(iExitCode, status == QProcess::CrashExit, false);
                });
        // Only a failed start is passed on: QProcess does not emit finished for it. A crash emits
        // both signals and would otherwise be handled twice.
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            const auto call = onEnded;
            if (error == QProcess::FailedToStart)
                call(-1, false, true);
        });
    }

    QProcess *process;
    // Each line it writes, its secrets masked; bError: from its error output.
    std::function<void(const QString &sLine, bool bError)> onLine;
    // bNotStarted: it never ran.
    std::function<void(int iExitCode, bool bCrashed, bool bNotStarted)> onEnded;
    // Set once in OnLine. It tells a run that never got going from one that stopped later, and
    // listening holds a time only once it is true.
    bool bListened = false;
    QElapsedTimer listening;
    QString sLastError;
    QTimer listenWait;

private:
    // Output comes in chunks that may end anywhere: "ab\ncd" delivers "ab" and keeps "cd" for the
    // next call. Converting whole lines also keeps a letter of several UTF-8 bytes from being
    // split between two reads.
    void Read(bool bError)
    {
        QByteArray &pending = bError ? pendingErr : pendingOut;
        pending += bError ? process->readAllStandardError() : process->readAllStandardOutput();
        qsizetype iEnd = 0;
        while ((iEnd = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(iEnd);
            pending.remove(0, iEnd + 1);
            Deliver(line, bError);
        }
        if (pending.size() >= MAX_LINE_BYTES)
            Deliver(pending, bError);
    }

    // Takes the buffer by reference and empties it, which is how pendingOut and pendingErr are
    // cleared when they are handed over whole. Empty lines are dropped, so they do not replace
    // sLastError.
    void Deliver(QByteArray &line, bool bError)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        QString sLine = QString::fromUtf8(line);
        line.clear();
        if (sLine.isEmpty())
            return;
        // The service masks its key itself; what it may echo still never reaches a file here.
        for (const QString &sSecret : secrets)
            sLine.replace(sSecret, QStringLiteral("***"));
        if (bError)
            sLastError = sLine;
        // A copy: what it calls may retire this run, which replaces it.
        const auto call = onLine;
        call(sLine, bError);
    }

    QByteArray pendingOut;
    QByteArray pendingErr;
    // Kept per run: a retired run goes on logging under its own token and key while a new one has
    // others.
    const QStringList secrets;
};

// ---- The keeper --------------------------------------------------------------------------------

TOwnEstimateService::TOwnEstimateService(QObject *parent)
    : QObject(parent)
    , log(std::make_unique<TServiceLog>())
{
    restartTimer.setSingleShot(true);
    connect(&restartTimer, &QTimer::timeout, this, &TOwnEstimateService::Launch);
}

TOwnEstimateService::~TOwnEstimateService()
{
    {
        // From here on a new call of Endpoint returns at once and Publish changes and signals
        // nothing. Threads already waiting in Endpoint are woken, and the wait below lets go of
        // the lock so they can leave before the mutex and the condition are destroyed.
        std::unique_lock<std::mutex> hold(lock);
        bGoing = true;
        state = TState::Stopped;
        endpoint = {};
        changed.notify_all();
        changed.wait(hold, [this] { return iWaiters == 0; });
    }
    bWanted = false;
    restartTimer.stop();
    // The worker writes to prepared, a member, so it must end first. OnPrepared will not come any
    // more, so the thread is deleted here.
    if (preparer) {
        preparer->wait();
        delete preparer;
        preparer = nullptr;
    }
    RetireChild();
    // The window is closing: each child is given a moment to end on its own, then ended.
    const QList<TServiceChild *> children =
        findChildren<TServiceChild *>(QString(), Qt::FindDirectChildrenOnly);
    // One deadline is shared: with two children, the second gets only what the first has left of
    // STOP_GRACE_MS, though at least 1 ms.
    const QDeadlineTimer deadline(STOP_GRACE_MS);
    for (TServiceChild *retired : children)
        retired->process->waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)));
    for (TServiceChild *retired : children) {
        if (retired->process->state() != QProcess::NotRunning) {
            retired->process->kill();
            retired->process->waitForFinished(STOP_GRACE_MS);
        }
        // Left to QObject's destructor, the children would outlive the log that their handlers
        // write to.
        delete retired;
    }
}

void TOwnEstimateService::Start(const TOwnServiceSettings &newSettings)
{
    const TOwnServiceSettings trimmed{newSettings.sModelUrl.trimmed(), newSettings.sModel.trimmed(),
                                      newSettings.sModelKey.trimmed()};
    // Calling again with the same settings leaves a run that is starting, listening or waiting to
    // restart alone. After a failure or a stop, the same settings start it anew.
    const bool bSame = trimmed.sModelUrl == settings.sModelUrl &&
                       trimmed.sModel == settings.sModel && trimmed.sModelKey == settings.sModelKey;
    TState current;
    {
        const std::lock_guard<std::mutex> hold(lock);
        current = state;
    }
    if (bSame && bWanted && current != TState::Failed && current != TState::Stopped)
        return;
    settings = trimmed;
    bWanted = true;
    iRestartMs = RESTART_LEAST_MS;
    restartTimer.stop();
    // The old run goes before the new settings are checked, so refused settings do not leave a
    // service running on the previous ones.
    RetireChild();
    const QString sBad = BadSetting(settings);
    if (!sBad.isEmpty())
        return FailNow(sBad);
    // Starting must be published before Launch, because OnPrepared goes on only in that state.
    Publish(TState::Starting, QString());
    Launch();
}

void TOwnEstimateService::Stop()
{
    // A worker may still be busy with the certificates; OnPrepared sees this flag and starts
    // nothing.
    bWanted = false;
    restartTimer.stop();
    RetireChild();
    Publish(TState::Stopped, QString());
}

// Blocks the calling thread until the service listens, fails, is stopped, or the time is up. The
// states it waits for are published from the object's own event loop, so a call on that thread
// would hold up the very start it waits for.
TEstimatorEndpoint TOwnEstimateService::Endpoint(const std::atomic<bool> *cancelled, int iWaitMs)
{
    using namespace std::chrono;
    TEstimatorEndpoint result;
    std::unique_lock<std::mutex> hold(lock);
    if (bGoing) {
        result.sWhyNot = QStringLiteral("The estimation service is not running.");
        return result;
    }
    // The destructor waits for this count to reach 0, so each way out of the loop must pass the
    // decrement below.
    ++iWaiters;
    // A wait of 0 or less still looks at the state once, so a listening service is returned
    // without waiting.
    const auto deadline = steady_clock::now() + milliseconds(qMax(iWaitMs, 0));
    for (;;) {
        if (cancelled && cancelled->load()) {
            result.sWhyNot = QStringLiteral("The estimate was cancelled.");
            break;
        }
        if (state == TState::Listening) {
            result = endpoint;
            break;
        }
        if (state == TState::Failed) {
            result.sWhyNot = sFailure;
            break;
        }
        if (state == TState::Stopped) {
            result.sWhyNot = QStringLiteral("The estimation service is not running.");
            break;
        }
        const auto now = steady_clock::now();
        if (now >= deadline) {
            // Starting and Restarting are both waited through. After an unexpected end sFailure
            // still holds its explanation, which says more than that time ran out.
            result.sWhyNot = sFailure.isEmpty()
                                 ? QStringLiteral("The estimation service did not start in time.")
                                 : sFailure;
            break;
        }
        // The flag is polled: whoever sets it does not know of this wait.
        changed.wait_until(hold, std::min(deadline, now + milliseconds(50)));
    }
    // Tells a waiting destructor that the last caller is leaving. The lock is still held here, so
    // the destructor cannot go on before this thread has finished with the condition.
    if (--iWaiters == 0)
        changed.notify_all();
    return result;
}

QString TOwnEstimateService::Failure() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return sFailure;
}

// Takes no lock: child is changed only on the object's own thread, so this is to be called there.
// 0 means no current child.
qint64 TOwnEstimateService::ProcessId() const
{
    return child ? child->process->processId() : 0;
}

// The certificates are looked at (and made) on a worker, then the child starts.
void TOwnEstimateService::Launch()
{
    if (gsSettingsPath.isEmpty())
        return FailNow(QStringLiteral("The workspace folder is not known: the estimation service "
                                      "cannot be set up."));
    {
        // Changed without Publish, so that no signal is sent and sFailure is kept. OnPrepared
        // would not go on in the state Restarting.
        const std::lock_guard<std::mutex> hold(lock);
        if (state == TState::Restarting)
            state = TState::Starting; // its words stay until it listens
    }
    // The certificates do not depend on the settings, so a worker begun before a Stop and a new
    // Start serves the new start as well. A second one would write the same files and the same
    // member at once.
    if (preparer)
        return; // its end starts the child
    const QString sFolder = gsSettingsPath + QStringLiteral("Service");
    const QString sLogFolder = gsLogDataPath;
    // The worker gets copies of the paths and alone writes to prepared while it runs. This thread
    // reads it only after wait() in OnPrepared, so it needs no lock.
    preparer = QThread::create([this, sFolder, sLogFolder] {
        const QDir folder(sFolder);
        prepared = {};
        prepared.sError = PrepareOwnServiceCertificates(sFolder);
        prepared.sCaFile = QDir::toNativeSeparators(folder.filePath(CA_FILE));
        prepared.sCertFile = QDir::toNativeSeparators(folder.filePath(CERT_FILE));
        prepared.sKeyFile = QDir::toNativeSeparators(folder.filePath(KEY_FILE));
        if (!sLogFolder.isEmpty())
            QDir().mkpath(sLogFolder);
    });
    connect(preparer, &QThread::finished, this, &TOwnEstimateService::OnPrepared);
    preparer->start();
}

void TOwnEstimateService::OnPrepared()
{
    // finished is emitted while the thread is still winding up, and deleting a QThread that still
    // runs ends the program.
    preparer->wait();
    delete preparer;
    preparer = nullptr;
    TState current;
    {
        const std::lock_guard<std::mutex> hold(lock);
        current = state;
    }
    // While the worker ran, the service may have been stopped or have failed; its result is then
    // dropped.
    if (!bWanted || current != TState::Starting || child)
        return;
    if (!prepared.sError.isEmpty())
        return FailNow(prepared.sError);
    sCaFile = prepared.sCaFile;
    StartChild();
}

void TOwnEstimateService::StartChild()
{
    log->SetFile(gsLogDataPath.isEmpty() ? QString() : gsLogDataPath + QLatin1String(LOG_NAME));
    const QString sProgram = ProgramPath();
    if (!QFileInfo(sProgram).isFile())
        return FailNow(QStringLiteral("The estimation service program is missing: it was looked "
                                      "for at %1.")
                           .arg(QDir::toNativeSeparators(sProgram)));
    // Each start has a new token, so an endpoint handed out for an earlier run does not fit this
    // one.
    token = NewToken();
    QStringList secrets{QString::fromLatin1(token)};
    // Too short a key would mask ordinary words.
    if (settings.sModelKey.size() >= 6)
        secrets << settings.sModelKey;
    TServiceChild *started = new TServiceChild(this, secrets);
    // Set before process->start(), which may report a failed start while still running.
    // OnChildEnded then clears child, which is what the test after the start looks for.
    child = started;
    started->onLine = [this](const QString &sLine, bool bError) { OnLine(sLine, bError); };
    started->onEnded = [this](int iExitCode, bool bCrashed, bool bNotStarted) {
        OnChildEnded(iExitCode, bCrashed, bNotStarted);
    };
    started->listenWait.setSingleShot(true);
    // The kill comes back through onEnded like any other end, so a service that hangs at start is
    // tried again after the usual wait.
    connect(&started->listenWait, &QTimer::timeout, started, [this, started] {
        log->Append(UtcStamp() + QStringLiteral(" quandle: the service did not listen within %1 s; "
                                                "ended")
                                     .arg(LISTEN_WAIT_MS / 1000));
        started->process->kill();
    });

    // Nothing of the settings in the arguments or the environment: the key and the token go on
    // standard input, which stays open for as long as the service is wanted.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Settings of this kind that this program inherited would otherwise reach the service beside
    // those sent on its input.
    for (const QString &sName : environment.keys())
        if (sName.startsWith(QLatin1String("QUANDLE_"), Qt::CaseInsensitive))
            environment.remove(sName);
    QProcess *process = started->process;
    process->setProcessEnvironment(environment);
    process->setProgram(sProgram);
    process->setArguments({QStringLiteral("--settings-on-stdin")});
    HideConsoleWindow(*process);
    process->start();
    if (child != started)
        return; // it could not be started, which was handled
    log->Append(UtcStamp() + QStringLiteral(" quandle: started %1 (process %2)")
                                 .arg(QDir::toNativeSeparators(sProgram))
                                 .arg(process->processId()));
    QByteArray input;
    const auto add = [&input](const char *sName, const QByteArray &value) {
        input += sName;
        input += '=';
        input += value;
        input += '\n';
    };
    // Port 0 lets the system choose a free one; OnLine learns which from the service's output.
    add("QUANDLE_SERVER_LISTEN", "127.0.0.1:0");
    // The service opens them through the narrow file functions.
    // UTF-8 on every system: OpenSSL opens such a name whole on Windows too, where the ANSI code
    // page would lose the letters of a user's name outside it.
    add("QUANDLE_SERVER_CERT", prepared.sCertFile.toUtf8());
    add("QUANDLE_SERVER_KEY", prepared.sKeyFile.toUtf8());
    add("QUANDLE_MODEL_URL", settings.sModelUrl.toUtf8());
    add("QUANDLE_MODEL", settings.sModel.toUtf8());
    if (!settings.sModelKey.isEmpty())
        add("QUANDLE_MODEL_KEY", settings.sModelKey.toUtf8());
    add("QUANDLE_SERVER_TOKEN", token);
    // An empty line closes the list of settings. The channel itself is left open, since closing it
    // is how RetireChild asks the service to end.
    input += '\n';
    process->write(input);
    // Overwrites the key and the token in this buffer; what write has taken over is not affected.
    input.fill('\0');
    started->listenWait.start(LISTEN_WAIT_MS);
}

void TOwnEstimateService::OnLine(const QString &sLine, bool bError)
{
    log->Append(sLine);
    // child is this run: RetireChild gives a retired one another onLine. Only the first matching
    // line on standard output counts.
    if (bError || child->bListened)
        return;
    static const QRegularExpression listening(QStringLiteral(
        "^\\S+ listening on https://127\\.0\\.0\\.1:(\\d{1,5})/Zozadiviv\\.php \\("));
    const QRegularExpressionMatch match = listening.match(sLine);
    const int iPort = match.hasMatch() ? match.captured(1).toInt() : 0;
    // Five digits reach 99999, so a port such as 70000 matches the pattern and is refused here.
    // The listening timer then goes on and ends the run.
    if (iPort <= 0 || iPort > 65535)
        return;
    child->bListened = true;
    child->listening.start();
    child->listenWait.stop();
    TEstimatorEndpoint ready;
    ready.sHost = QStringLiteral("127.0.0.1:%1").arg(iPort);
    ready.sCaFile = sCaFile;
    ready.bOnlyThisCa = true;
    ready.token = token;
    // Comes last because a slot on StateChanged may call Stop or Start, after which child is
    // another run or null.
    Publish(TState::Listening, QString(), ready);
}

void TOwnEstimateService::OnChildEnded(int iExitCode, bool bCrashed, bool bNotStarted)
{
    TServiceChild *ended = child;
    // Cleared first, so that FailNow finds nothing to retire and a slot that calls Start can set a
    // new one. The ended run is deleted later because its process is still emitting the signal
    // that led here.
    child = nullptr;
    ended->deleteLater();
    if (bNotStarted) {
        log->Append(UtcStamp() + QStringLiteral(" quandle: the service could not be started: ") +
                    ended->process->errorString());
        return FailNow(QStringLiteral("The estimation service program could not be started (%1): "
                                      "%2.")
                           .arg(ended->process->errorString(),
                                QDir::toNativeSeparators(ended->process->program())));
    }
    log->Append(UtcStamp() +
                (bCrashed
                     ? QStringLiteral(" quandle: the service crashed")
                     : QStringLiteral(" quandle: the service ended, exit code %1").arg(iExitCode)));
    // Refused settings fail the same way at every start: the seller changes them first.
    if (!bCrashed && iExitCode == SETTINGS_EXIT_CODE && !ended->bListened) {
        const QString sSaid = SellerWords(ended->sLastError);
        return FailNow(QStringLiteral("The estimation service could not start.") +
                       (sSaid.isEmpty() ? QString() : QLatin1Char(' ') + sSaid));
    }
    // A run that listened for WELL_RUN_MS counts as healthy, so its end begins again with the
    // shortest wait. Otherwise the waits double from RESTART_LEAST_MS up to RESTART_MOST_MS: this
    // one uses the present value, and the doubled one is for the next end.
    if (ended->bListened && ended->listening.elapsed() >= WELL_RUN_MS)
        iRestartMs = RESTART_LEAST_MS;
    const int iWaitMs = iRestartMs;
    iRestartMs = qMin(iRestartMs * 2, RESTART_MOST_MS);
    // Once the service has listened, its last error line may be old and have nothing to do with
    // the end, so it is not quoted.
    const QString sSaid = ended->bListened ? QString() : SellerWords(ended->sLastError);
    log->Append(UtcStamp() +
                QStringLiteral(" quandle: starting again in %1 s").arg(iWaitMs / 1000));
    // Started before Publish: a slot that calls Stop must find the timer running to be able to
    // stop it.
    restartTimer.start(iWaitMs);
    Publish(TState::Restarting,
            QStringLiteral("The estimation service stopped unexpectedly; it is started again in "
                           "%1 s.")
                    .arg(iWaitMs / 1000) +
                (sSaid.isEmpty() ? QString() : QStringLiteral(" It said: ") + sSaid));
}

// The running child is asked to end (its standard input closes), and ended if it has not by
// STOP_GRACE_MS; its last lines still reach the log.
void TOwnEstimateService::RetireChild()
{
    // Returns without waiting, so the window is not held up. The retired run stays a child object
    // of this one, where the destructor finds it, and may overlap with its successor.
    if (!child)
        return;
    TServiceChild *retired = child;
    child = nullptr;
    retired->listenWait.stop();
    // With these handlers a late line can no longer publish an endpoint, and the end of the run no
    // longer brings a restart.
    retired->onLine = [this](const QString &sLine, bool) { log->Append(sLine); };
    retired->onEnded = [this, retired](int iExitCode, bool bCrashed, bool) {
        log->Append(UtcStamp() + (bCrashed ? QStringLiteral(" quandle: the service was ended")
                                           : QStringLiteral(" quandle: the service ended, exit "
                                                            "code %1")
                                                 .arg(iExitCode)));
        retired->deleteLater();
    };
    log->Append(UtcStamp() + QStringLiteral(" quandle: stopping the service (process %1)")
                                 .arg(retired->process->processId()));
    retired->process->closeWriteChannel();
    // With retired as its context, the timer does nothing if the run has ended and been deleted
    // before.
    QTimer::singleShot(STOP_GRACE_MS, retired, [retired] { retired->process->kill(); });
}

// Ends in Failed with no restart planned; only another Start leaves that state. The child is
// retired before the state is told, so slots find no run left.
void TOwnEstimateService::FailNow(const QString &sWords)
{
    restartTimer.stop();
    RetireChild();
    log->Append(UtcStamp() + QStringLiteral(" quandle: ") + sWords);
    Publish(TState::Failed, sWords);
}

void TOwnEstimateService::Publish(TState newState, const QString &sNewFailure,
                                  const TEstimatorEndpoint &newEndpoint)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The destructor has already set the final state, and no slot should hear from an object
        // being destroyed.
        if (bGoing)
            return;
        state = newState;
        sFailure = sNewFailure;
        endpoint = newEndpoint;
    }
    changed.notify_all();
    // Sent after the lock is released: a slot that calls Failure() takes the same mutex and would
    // otherwise wait for itself.
    emit StateChanged();
}

void SetOwnServiceProgramForTests(const QString &sPNE)
{
    // Read at each start of the child, so a running one is not affected; an empty path brings back
    // the installed program.
    gsProgramForTests = sPNE;
}

// Returns "" when usable certificates are there or were made, otherwise the reason. It runs on
// Launch's worker, which an exception must not leave, so failures become text. With iDays of 30 or
// less, the new certificates already count as near expiry and are made again at the next call.
QString PrepareOwnServiceCertificates(const QString &sFolder, int iDays)
{
    try {
        const QDir folder(sFolder);
        if (CertificatesUsable(folder))
            return {};
        MakePrivateFolder(sFolder);
        MakeCertificates(folder, iDays);
        return {};
    } catch (const std::exception &e) {
        return QStringLiteral("The estimation service's certificate could not be made: ") +
               FailureText(e);
    }
}
