// The seller's secrets: key files on disk, and the system's credential store for real (the
// Secret Service when QUANDLE_TEST_SECRET_SERVICE=1, Windows Credential Manager under Wine).
#include "estimate/secretstore.h"
#include "testmain.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>
#else
#include <sys/stat.h>
#endif

namespace {

using TDone = std::function<void(const TSecretResult &)>;

// What an operation answered, and how.
struct TAnswer
{
    // Stays false when the wait runs out, and both macros then fail instead of judging an empty
    // result.
    bool bAnswered = false;
    bool bInsideCall = false; // done ran before the call returned
    TSecretResult result;
};

// Starts an operation and serves events until it answers.
TAnswer Ask(const std::function<void(TDone)> &start)
{
    // Shared with the callback, so an answer that comes after the 30 seconds still has a place to
    // write to.
    auto answer = std::make_shared<TAnswer>();
    // True only while start is running. The callback copies it, which tells an answer given inside
    // the call from one that came through the event loop.
    auto bInCall = std::make_shared<bool>(true);
    start([answer, bInCall](const TSecretResult &result) {
        answer->bAnswered = true;
        answer->bInsideCall = *bInCall;
        answer->result = result;
    });
    *bInCall = false;
    (void)QTest::qWaitFor([answer] { return answer->bAnswered; }, 30000); // unanswered: says so
    // A copy, so a late answer cannot change what the caller is looking at.
    return *answer;
}

// Ask runs the lambda before it returns, so references to the store and the name are enough here
// and in the two helpers below.
TAnswer ReadIn(TSecretStore &store, const QString &sName)
{
    return Ask([&](TDone done) { store.Read(sName, done); });
}

TAnswer WriteIn(TSecretStore &store, const QString &sName, const QString &sValue)
{
    return Ask([&](TDone done) { store.Write(sName, sValue, done); });
}

TAnswer RemoveIn(TSecretStore &store, const QString &sName)
{
    return Ask([&](TDone done) { store.Remove(sName, done); });
}

// Leaves out the value, so a failed check reports how the operation went without printing the
// secret read. The flags appear as 1 or 0.
QString Describe(const TAnswer &answer)
{
    return QStringLiteral("answered %1, inside the call %2, ok %3, no store %4, error \"%5\"")
        .arg(answer.bAnswered)
        .arg(answer.bInsideCall)
        .arg(answer.result.bOk)
        .arg(answer.result.bNoStore)
        .arg(answer.result.sError);
}

// An answer that came later, as asked, and succeeded.
#define VERIFY_OK(expression)                                                                      \
    do {                                                                                           \
        const TAnswer answer_ = (expression);                                                      \
        QVERIFY2(answer_.bAnswered && !answer_.bInsideCall && answer_.result.bOk,                  \
                 qPrintable(Describe(answer_)));                                                   \
    } while (false)
// One that came later and failed.
#define VERIFY_FAILED(expression)                                                                  \
    do {                                                                                           \
        const TAnswer answer_ = (expression);                                                      \
        QVERIFY2(answer_.bAnswered && !answer_.bInsideCall && !answer_.result.bOk &&               \
                     !answer_.result.sError.isEmpty(),                                             \
                 qPrintable(Describe(answer_)));                                                   \
    } while (false)

// The names in a folder, temporary files included.
QStringList FolderEntries(const QString &sFolder)
{
    // Hidden matters because a temporary file's name may start with a dot. Sorting by name lets
    // callers compare the list directly. A folder that does not exist gives an empty list.
    return QDir(sFolder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

#ifndef Q_OS_WIN
// Gives the permission, set-id and sticky bits without the file type, or -1 when stat fails, which
// equals no mode a test expects.
int UnixMode(const QString &sPath)
{
    struct stat info;
    if (::stat(QFile::encodeName(sPath).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}
#endif

// Files under sRoot whose bytes hold sValue's.
QStringList FilesHolding(const QString &sRoot, const QString &sValue)
{
    // sValue must not be empty, since an empty byte sequence is found in any file. The search is
    // for the value's plain UTF-8 bytes.
    QStringList files;
    // Goes down through all levels and includes hidden files, but does not follow links to
    // folders.
    QDirIterator it(sRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString sFile = it.next();
        if (ReadBytes(sFile).contains(sValue.toUtf8()))
            files << sFile;
    }
    return files;
}

// Everything Qt's message handler saw while it was in place.
class TMessageRecorder
{
public:
    // The destructor puts the earlier handler back, so the object must live for as long as
    // messages are to be caught. Meanwhile they are only recorded, not passed on.
    TMessageRecorder() { previous = qInstallMessageHandler(&TMessageRecorder::Record); }
    ~TMessageRecorder() { qInstallMessageHandler(previous); }
    // Static because Qt's handler is a plain function that gets no object. The list therefore
    // outlives a recorder, and a second one would add to it.
    static QStringList &Messages()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void Record(QtMsgType, const QMessageLogContext &, const QString &sMsg)
    {
        Messages() << sMsg;
    }
    QtMessageHandler previous = nullptr;
};

// ---- The child: one keychain operation in a process of its own ---------------------------------

const char CHILD_OPERATION[] = "QUANDLE_TEST_SECRET_CHILD";
const char CHILD_NAME[] = "QUANDLE_TEST_SECRET_NAME";
// RunChild sets this for every operation, but ChildMain looks at it only for a write.
const char CHILD_VALUE[] = "QUANDLE_TEST_SECRET_VALUE";

// Runs the operation the environment names on a fresh TKeychainStore, and prints the answer.
int ChildMain(int argc, char *argv[])
{
    // Must exist before the store is used, since answers come through its event loop.
    QCoreApplication app(argc, argv);
    const QString sOperation = qEnvironmentVariable(CHILD_OPERATION);
    const QString sName = qEnvironmentVariable(CHILD_NAME);
    TKeychainStore store;
    // Prints one key=value pair a line. Value and error go in base64, so line breaks inside them
    // cannot upset RunChild, which reads line by line. A failed operation is printed in the same
    // way and also ends with exit code 0.
    auto print = [&app](const TSecretResult &result) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            app.exit(4);
        out.write(QByteArray("ok=") + (result.bOk ? "1" : "0") + "\nnostore=" +
                  (result.bNoStore ? "1" : "0") + "\nvalue=" + result.sValue.toUtf8().toBase64() +
                  "\nerror=" + result.sError.toUtf8().toBase64() + "\n");
        out.flush();
        // Works only once exec() is running. An answer given inside the call would come too early
        // for it, and the child would end with 3 after a minute.
        app.exit(0);
    };
    if (sOperation == QLatin1String("read"))
        store.Read(sName, print);
    else if (sOperation == QLatin1String("write"))
        store.Write(sName, qEnvironmentVariable(CHILD_VALUE), print);
    else if (sOperation == QLatin1String("remove"))
        store.Remove(sName, print);
    else
        return 2;
    // Shorter than the 90 seconds RunChild waits, so a store that does not answer shows up as exit
    // code 3 rather than as a child that had to be killed.
    QTimer::singleShot(60000, &app, [&app] { app.exit(3); });
    return app.exec();
}

// An empty sFailure means that result came from the child. An operation the store refused is not a
// failure in this sense: it appears in result.bOk and result.sError.
struct TChildAnswer
{
    QString sFailure; // why there is no answer
    TSecretResult result;
};

// This program run as the child with the operation, in env.
TChildAnswer RunChild(const QString &sOperation, const QString &sName, const QString &sValue,
                      QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    // env is a copy, so the caller's environment stays as it was. The mere presence of this
    // variable makes main take the child's way.
    env.insert(CHILD_OPERATION, sOperation);
    env.insert(CHILD_NAME, sName);
    env.insert(CHILD_VALUE, sValue);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    TChildAnswer answer;
    if (!child.waitForFinished(90000)) {
        child.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        child.waitForFinished();
        answer.sFailure = QStringLiteral("the child did not end");
        return answer;
    }
    const QByteArray out = child.readAllStandardOutput();
    // ChildMain's own codes end up here too: 2 for an unknown operation, 3 for no answer in time.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        answer.sFailure =
            QStringLiteral("the child ended with %1: %2 %3")
                .arg(child.exitCode())
                .arg(QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError()));
        return answer;
    }
    QMap<QByteArray, QByteArray> fields;
    for (const QByteArray &line : out.split('\n')) {
        // Splits at the first equals sign, because base64 may end in more of them: "value=YQ=="
        // gives "value" and "YQ==". Lines without a key are passed over, and trimmed() removes the
        // carriage return of a Windows line end.
        const int iEquals = line.indexOf('=');
        if (iEquals > 0)
            fields[line.left(iEquals)] = line.mid(iEquals + 1).trimmed();
    }
    // Only the two flags are required. A missing value or error reads as an empty string below.
    if (!fields.contains("ok") || !fields.contains("nostore")) {
        answer.sFailure = QStringLiteral("the child said: ") + QString::fromUtf8(out);
        return answer;
    }
    answer.result.bOk = fields["ok"] == "1";
    answer.result.bNoStore = fields["nostore"] == "1";
    answer.result.sValue = QString::fromUtf8(QByteArray::fromBase64(fields["value"]));
    answer.result.sError = QString::fromUtf8(QByteArray::fromBase64(fields["error"]));
    return answer;
}

// A name no other run, and nothing of the user's, has.
QString FreshName()
{
    // Id128 gives 32 hexadecimal digits without braces or hyphens, so the name has 37 plain
    // characters, well below the length and clear of the characters that keyFileRefusesNames sees
    // refused.
    return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// The key file tests work in temporary folders of their own and look at the files directly. The
// tests of the system's store use fresh names, and use RunChild where another process or a changed
// environment is needed. VERIFY_OK and VERIFY_FAILED hold both stores to the same rule: an answer
// comes after the call has returned, even when it is a refusal.
class TestSecretStore : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so keychainRoundTrip can still search it for secrets after
    // its last operation.
    QTemporaryDir configHome;

private slots:
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        // A settings file anything writes goes where the tests can look for the secrets.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }

    // ---- Key files -----------------------------------------------------------------------------

    void keyFileRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("an API key") << "ModelApiKey"
                                    << "sk-proj-4f9a8b7c6d5e4f3a2b1c";
        QTest::newRow("letters beyond ASCII")
            << "EstimatorToken" << QStringLiteral("clé-ü-Ж-🔑 with spaces");
        // Trimming or a text-mode conversion would change this value. The name also shows that
        // hyphen, underscore and dot are accepted.
        QTest::newRow("line breaks kept as they are") << "model-api_key.v2"
                                                      << "first\r\nsecond\nthird\r";
        // 5001 characters with a different last one, so a value cut short cannot compare equal.
        QTest::newRow("a long token") << "long" << QString(5000, u'x') + u'!';
    }
    // Takes one key through its whole life: absent, written, read by two stores, removed and
    // absent again.
    void keyFileRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QTemporaryDir dir;
        // Neither Settings nor Secrets exists yet, so the first write has to make both levels.
        const QString sFolder = dir.path() + QStringLiteral("/Settings/Secrets/");
        TKeyFileStore store(sFolder);

        // A key that is not there is a success with an empty value, not an error.
        const TAnswer absent = ReadIn(store, name);
        VERIFY_OK(absent);
        QVERIFY(absent.result.sValue.isEmpty());
        QVERIFY2(!QFileInfo::exists(sFolder), "a read made the folder");

        // The macro evaluates its argument once, so a call with effects can stand inside it.
        VERIFY_OK(WriteIn(store, name, value));
        // Comparing the full list also rules out a temporary file left beside the key.
        QCOMPARE(FolderEntries(sFolder), QStringList{name + QStringLiteral(".key")});
        // The file is the bare UTF-8 value, with no header and no added line end.
        QCOMPARE(ReadBytes(sFolder + name + QStringLiteral(".key")), value.toUtf8());
        const TAnswer read = ReadIn(store, name);
        VERIFY_OK(read);
        QCOMPARE(read.result.sValue, value);
        // Kept on disk, not in the object: a store made later finds it.
        TKeyFileStore later(sFolder);
        QCOMPARE(ReadIn(later, name).result.sValue, value);

        VERIFY_OK(RemoveIn(store, name));
        QVERIFY(FolderEntries(sFolder).isEmpty());
        const TAnswer gone = ReadIn(store, name);
        VERIFY_OK(gone);
        QVERIFY(gone.result.sValue.isEmpty());
        VERIFY_OK(RemoveIn(store, name)); // nothing there: nothing to do
    }

    // The value goes to a file the user alone can open, in a folder the user alone can enter,
    // whatever the umask and whatever the folder and file were before.
    void keyFilePermissions_data()
    {
#ifdef Q_OS_WIN
        // A skip in the data function skips the whole test, so the body that is empty on Windows
        // does not count as a pass.
        QSKIP("Windows has no Unix modes: the workspace is the user's own, the folder made for "
              "the user alone");
#endif
        QTest::addColumn<bool>("existing");
        QTest::newRow("folder made here, umask 000") << false;
        QTest::newRow("folder and file open to all before") << true;
    }
    void keyFilePermissions()
    {
#ifndef Q_OS_WIN
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString sFolder = dir.path() + QStringLiteral("/Secrets");
        const QString sFile = sFolder + QStringLiteral("/ModelApiKey.key");
        if (existing) {
            QVERIFY(QDir().mkdir(sFolder));
            QVERIFY(WriteBytes(sFile, "old"));
            // chmod sets the mode exactly, whereas the modes mkdir and file creation give depend
            // on the umask.
            QVERIFY(::chmod(QFile::encodeName(sFolder).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(sFile).constData(), 0666) == 0);
        }
        // With a umask of 0 nothing is taken away from the modes the store asks for, so 700 and
        // 600 must be its own doing.
        const mode_t previous = ::umask(0);
        TKeyFileStore store(sFolder);
        // The umask belongs to the whole process. The answer is only stored here and checked after
        // the umask is restored, since a failing macro would return with it still at 0.
        const TAnswer written = WriteIn(store, QStringLiteral("ModelApiKey"), "sk-secret");
        ::umask(previous);
        VERIFY_OK(written);
        // Compared as octal text, so a failure shows 755 rather than 493.
        QCOMPARE(QString::number(UnixMode(sFolder), 8), QStringLiteral("700"));
        QCOMPARE(QString::number(UnixMode(sFile), 8), QStringLiteral("600"));
        QCOMPARE(ReadBytes(sFile), QByteArray("sk-secret"));
#endif
    }

    // A new value takes the old one's place whole, and nothing is left beside it.
    void keyFileReplacesWhole()
    {
        QTemporaryDir dir;
        TKeyFileStore store(dir.path());
        const QString sOther = QStringLiteral("other-secret-value");
        VERIFY_OK(WriteIn(store, QStringLiteral("EstimatorToken"), sOther));
        // 20000 characters, then 5. Writing over the old file without shortening it would leave
        // 19995 old bytes, which the size check below would show.
        VERIFY_OK(WriteIn(store, QStringLiteral("ModelApiKey"), QString(20000, u'L')));
        VERIFY_OK(WriteIn(store, QStringLiteral("ModelApiKey"), QStringLiteral("short")));
        QCOMPARE(ReadIn(store, QStringLiteral("ModelApiKey")).result.sValue,
                 QStringLiteral("short"));
        QCOMPARE(QFileInfo(dir.path() + QStringLiteral("/ModelApiKey.key")).size(), 5);
        QCOMPARE(FolderEntries(dir.path()), (QStringList{QStringLiteral("EstimatorToken.key"),
                                                         QStringLiteral("ModelApiKey.key")}));
        // The neighbour written first must come through both writes to the other key unchanged.
        QCOMPARE(ReadIn(store, QStringLiteral("EstimatorToken")).result.sValue, sOther);
    }

    // Asked one after another without waiting, the operations end in that order.
    void keyFileKeepsOrder()
    {
        QTemporaryDir dir;
        TKeyFileStore store(dir.path());
        QList<TSecretResult> answers;
        QStringList order;
        // Makes one callback per operation. The label is copied, because the argument is gone when
        // the answer arrives; the two lists are references and outlive the wait.
        auto record = [&](const QString &sWhat) {
            return [&, sWhat](const TSecretResult &result) {
                order << sWhat;
                answers << result;
            };
        };
        const QString sName = QStringLiteral("ModelApiKey");
        // Each step depends on the one before: the read gives "second" only after both writes, and
        // the last read is empty only after the removal.
        store.Write(sName, QStringLiteral("first"), record("write first"));
        store.Write(sName, QStringLiteral("second"), record("write second"));
        store.Read(sName, record("read"));
        store.Remove(sName, record("remove"));
        store.Read(sName, record("read after remove"));
        // No events have been served yet, so an entry here would mean a callback ran inside its
        // call.
        QVERIFY(order.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return order.size() == 5; }, 30000));
        QCOMPARE(order, (QStringList{"write first", "write second", "read", "remove",
                                     "read after remove"}));
        for (const TSecretResult &result : answers)
            QVERIFY2(result.bOk, qPrintable(result.sError));
        // Index 2 is the read after both writes, index 4 the read after the removal.
        QCOMPARE(answers[2].sValue, QStringLiteral("second"));
        QCOMPARE(answers[4].sValue, QString());
    }

    // Both obstacles are of the wrong kind, not merely closed by permissions, so the write fails
    // even for root, whom permission bits would not stop.
    void keyFileFailures_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands in the way, made before the write
        QTest::newRow("the folder's place holds a file") << "folder is a file";
        QTest::newRow("the key file's place holds a folder") << "key file is a folder";
    }
    void keyFileFailures()
    {
        QFETCH(QString, blocker);
        QTemporaryDir dir;
        const QString sFolder = dir.path() + QStringLiteral("/Secrets");
        const QString sValue = QStringLiteral("sk-never-shown-4711");
        if (blocker == QLatin1String("folder is a file")) {
            QVERIFY(WriteBytes(sFolder, "not a folder"));
        } else {
            // mkpath also makes Secrets itself, so here only the final file's place is taken.
            QVERIFY(QDir().mkpath(sFolder + QStringLiteral("/ModelApiKey.key")));
        }
        // Where Secrets is a file it has no entries to list, so the folder around it is compared
        // instead.
        const QStringList before = FolderEntries(QFileInfo(sFolder).isDir() ? sFolder : dir.path());
        TKeyFileStore store(sFolder);
        const TAnswer written = WriteIn(store, QStringLiteral("ModelApiKey"), sValue);
        VERIFY_FAILED(written);
        // bNoStore is kept for a missing credential store; a key file that cannot be written is an
        // ordinary failure.
        QVERIFY(!written.result.bNoStore);
        // The message may be shown or logged, so it must not quote the secret.
        QVERIFY2(!written.result.sError.contains(sValue), qPrintable(written.result.sError));
        QVERIFY2(written.result.sError.startsWith(QStringLiteral("Quandle could not save the key")),
                 qPrintable(written.result.sError));
        // Nothing half-written stays behind.
        QCOMPARE(FolderEntries(QFileInfo(sFolder).isDir() ? sFolder : dir.path()), before);
        // Looks at contents as well as names, through the whole temporary folder.
        QVERIFY(FilesHolding(dir.path(), sValue).isEmpty());
    }

    // A name that is not one (a path above all) is refused, later as any answer, and nothing is
    // written anywhere.
    void keyFileRefusesNames_data()
    {
        QTest::addColumn<QString>("name");
        // Joined to the folder, this would give a file beside Secrets, inside dir, where the last
        // check would see it.
        QTest::newRow("up and out") << "../escape";
        QTest::newRow("into a folder") << "sub/inner";
        QTest::newRow("Windows separator") << "sub\\inner";
        // With the ending added, an empty name would become the hidden file ".key".
        QTest::newRow("empty") << "";
        QTest::newRow("hidden file") << ".hidden";
        QTest::newRow("too long") << QString(101, u'a');
        QTest::newRow("beyond ASCII") << QStringLiteral("clé");
        // Windows takes this as a path relative to the current folder of drive C, not as a name
        // inside the store's folder.
        QTest::newRow("drive") << "C:key";
    }
    // Tries all three operations, since a read or a removal outside the folder would be as wrong
    // as a write.
    void keyFileRefusesNames()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString sFolder = dir.path() + QStringLiteral("/Secrets");
        TKeyFileStore store(sFolder);
        VERIFY_FAILED(WriteIn(store, name, QStringLiteral("sk-value")));
        VERIFY_FAILED(ReadIn(store, name));
        VERIFY_FAILED(RemoveIn(store, name));
        QVERIFY(FilesHolding(dir.path(), QStringLiteral("sk-value")).isEmpty());
        // Not even Secrets may exist: the name has to be refused before the folder is made.
        QVERIFY(FolderEntries(dir.path()).isEmpty());
    }

    // The window's switch to key files, and back.
    void choosingTheStore()
    {
        QTemporaryDir dir;
        // nullptr selects the system's store, whatever an earlier test chose. The same call near
        // the end keeps key files from carrying over into later tests.
        SetSecretStore(nullptr);
        QVERIFY(!KeyFileStoreInUse());
        // Remembered rather than spelled out, because the wording depends on the system.
        const QString sSystem = SecretStore().Where();
        UseKeyFileStore(dir.path() + QStringLiteral("/Settings/Secrets/"));
        QVERIFY(KeyFileStoreInUse());
        // The path went in with a trailing slash; the description shows it without one and with
        // the system's own separators.
        QCOMPARE(SecretStore().Where(),
                 QStringLiteral("the key file folder ") +
                     QDir::toNativeSeparators(dir.path() + QStringLiteral("/Settings/Secrets")));
        VERIFY_OK(WriteIn(SecretStore(), QStringLiteral("EstimatorToken"), "tok"));
        QCOMPARE(ReadBytes(dir.path() + QStringLiteral("/Settings/Secrets/EstimatorToken.key")),
                 QByteArray("tok"));
        SetSecretStore(nullptr);
        QVERIFY(!KeyFileStoreInUse());
        QCOMPARE(SecretStore().Where(), sSystem);
    }

    // ---- The system's credential store ---------------------------------------------------------

    void keychainRoundTrip()
    {
        if (qEnvironmentVariable("QUANDLE_TEST_SECRET_SERVICE") != QLatin1String("1"))
            QSKIP("no credential store of the system to try: QUANDLE_TEST_SECRET_SERVICE=1 says "
                  "there is one (scripts/test.sh starts a Secret Service for it)");
        const QString sName = FreshName();
        // The random part makes the value unique, so finding it in a log or file can only come
        // from this run. The other letters test the encoding on the way through the store.
        const QString sFirst = QStringLiteral("sk-тест-🔑-") + QUuid::createUuid().toString();
        const QString sSecond = QStringLiteral("replaced-") + QUuid::createUuid().toString();
        // In place before the store is made, so messages from its first use are caught too.
        TMessageRecorder recorder;
        TKeychainStore store;

        const TAnswer absent = ReadIn(store, sName);
        VERIFY_OK(absent);
        QVERIFY(absent.result.sValue.isEmpty());

        VERIFY_OK(WriteIn(store, sName, sFirst));
        const TAnswer read = ReadIn(store, sName);
        VERIFY_OK(read);
        QCOMPARE(read.result.sValue, sFirst);
        // In the system's store, not in this process: another program finds it.
        const TChildAnswer elsewhere = RunChild(QStringLiteral("read"), sName, {});
        // Checked in this order, a failure tells whether the child broke down, the store refused
        // or the value was wrong.
        QVERIFY2(elsewhere.sFailure.isEmpty(), qPrintable(elsewhere.sFailure));
        QVERIFY2(elsewhere.result.bOk, qPrintable(elsewhere.result.sError));
        QCOMPARE(elsewhere.result.sValue, sFirst);
#ifdef Q_OS_WIN
        // A generic credential of Credential Manager's, the program's name in front.
        const QString sTarget = QStringLiteral("Quandle/") + sName;
        PCREDENTIALW credential = nullptr;
        QVERIFY(CredReadW(reinterpret_cast<LPCWSTR>(sTarget.utf16()), CRED_TYPE_GENERIC, 0,
                          &credential));
        // Copies the bytes, since CredFree releases the memory they lie in. CredentialBlobSize
        // counts bytes, not characters.
        const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob),
                              int(credential->CredentialBlobSize));
        CredFree(credential);
        QCOMPARE(blob, sFirst.toUtf8());
#endif

        // Writing to a name that already exists replaces its value; no removal is needed first.
        VERIFY_OK(WriteIn(store, sName, sSecond));
        QCOMPARE(ReadIn(store, sName).result.sValue, sSecond);

        VERIFY_OK(RemoveIn(store, sName));
        const TAnswer gone = ReadIn(store, sName);
        VERIFY_OK(gone);
        QVERIFY(gone.result.sValue.isEmpty());
        VERIFY_OK(RemoveIn(store, sName)); // already gone
#ifdef Q_OS_WIN
        QVERIFY(!CredReadW(reinterpret_cast<LPCWSTR>(sTarget.utf16()), CRED_TYPE_GENERIC, 0,
                           &credential));
        // Tells a credential that is gone from one that could not be read. The failed call
        // allocated nothing, so there is no CredFree here.
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_FOUND));
#endif

        // Neither value went to a log, a settings file or the workspace.
        for (const QString &sValue : {sFirst, sSecond}) {
            // The recorder is still in place, so this covers messages from all the operations
            // above.
            for (const QString &sMsg : TMessageRecorder::Messages())
                QVERIFY2(!sMsg.contains(sValue), qPrintable(sMsg));
            QCOMPARE(FilesHolding(configHome.path(), sValue), QStringList());
            QCOMPARE(FilesHolding(qEnvironmentVariable("QUANDLE_DATA_HOME"), sValue),
                     QStringList());
        }
    }

    // Without a store to use, every operation says so, in words a seller understands.
    void keychainWithoutStore_data()
    {
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
        QSKIP("this system always has its credential store");
#endif
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("operation");
        // Two kinds of bus and three operations give six rows.
        for (const char *bus : {"no session bus", "a bus without a keyring"}) {
            for (const char *operation : {"read", "write", "remove"})
                QTest::addRow("%s, %s", bus, operation) << bus << operation;
        }
    }
    // Runs the operation in a child, because the changed bus address and desktop variables must
    // hold from the start of a process. The test's own environment stays untouched.
    void keychainWithoutStore()
    {
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
        QFETCH(QString, bus);
        QFETCH(QString, operation);
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Nothing may start a bus or pick a desktop's own store behind the test's back.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(name);
        // Clients without an address look for the session bus in this folder, and here they find
        // no socket.
        env.insert("XDG_RUNTIME_DIR", dir.path());
        // Declared outside the branches, so one clean-up below serves both cases. Where it was not
        // started, kill and waitForFinished have no effect.
        QProcess daemon;
        if (bus == QLatin1String("no session bus")) {
            // No socket exists at this path, so connecting fails.
            env.insert("DBUS_SESSION_BUS_ADDRESS",
                       QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/no-bus"));
        } else {
            const QString sDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
            if (sDaemon.isEmpty())
                QSKIP("dbus-daemon is not installed (Debian package dbus)");
            // A session bus whose only services are those in an empty folder.
            QVERIFY(QDir().mkdir(dir.path() + QStringLiteral("/services")));
            // unix:dir lets the daemon choose the socket's name inside the folder, so its address
            // is known only once it is printed. The policy allows all sending and owning; what
            // fails must therefore be the missing keyring service, not a refusal by the bus.
            QVERIFY(WriteBytes(
                dir.path() + QStringLiteral("/bus.conf"),
                QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                    "<servicedir>%1/services</servicedir>"
                    "<policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(dir.path())
                    .toUtf8()));
            // Without forking, the daemon stays this QProcess's own child and kill reaches it.
            daemon.start(sDaemon, {QStringLiteral("--config-file=") + dir.path() +
                                       QStringLiteral("/bus.conf"),
                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
            QVERIFY(daemon.waitForStarted());
            // The printed line shows that the daemon has its address, which the child needs before
            // it starts.
            QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000));
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(daemon.readLine().trimmed()));
        }
        const QString sValue = QStringLiteral("sk-no-store-0815");
        const TChildAnswer answer = RunChild(operation, FreshName(), sValue, env);
        // Stopped before the checks, because a failing one returns at once.
        daemon.kill();
        daemon.waitForFinished();
        QVERIFY2(answer.sFailure.isEmpty(), qPrintable(answer.sFailure));
        // bNoStore must be set besides the failure: it separates having no store from a store that
        // refused.
        QVERIFY2(!answer.result.bOk && answer.result.bNoStore, qPrintable(answer.result.sError));
        const QString sError = answer.result.sError;
        QVERIFY2(sError.contains(QStringLiteral("keyring")), qPrintable(sError));
        // The comparison is case-sensitive, hence the several spellings. "connect" also catches
        // longer words such as "connection".
        for (const char *technical :
             {"D-Bus", "DBus", "dbus", "freedesktop", "libsecret", "connect", "Error", "error"})
            QVERIFY2(!sError.contains(QLatin1String(technical)), qPrintable(sError));
        QVERIFY(!sError.contains(sValue));
#endif
    }
};

namespace TestProgram {
// The macro defines a function named main. Inside this namespace it is an ordinary function, which
// leaves the program's real main free to choose.
QUANDLE_TEST_MAIN(TestSecretStore)
} // namespace TestProgram

// The choice falls before any test set-up, so a child runs no tests and prints only its answer.
// RunChild starts this same program without arguments, which leaves the environment as the only
// sign.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(CHILD_OPERATION))
        return ChildMain(argc, argv);
    return TestProgram::main(argc, argv);
}

#include "tst_secretstore.moc"
