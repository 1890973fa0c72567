// Shared entry point and helpers of the test programs.
#pragma once

#include "DravoLib/dravolib.h"
#include "app/gridrow.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

// Each test program runs offscreen with its per-user data in a fresh temporary folder, so
// nothing is read from or written to the real home.
#define QUANDLE_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QTemporaryDir dataHome;                                                                    \
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());                                        \
        qputenv("QUANDLE_DATA_HOME", dataHome.path().toUtf8());                                    \
        qputenv("XDG_RUNTIME_DIR", dataHome.path().toUtf8());                                      \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        DravoLib_UseOpenSsl();                                                                     \
        TestClass testObject;                                                                      \
        return QTest::qExec(&testObject, argc, argv);                                              \
    }

// A register row a comparison failed on reads as its cells.
inline char *toString(const TGridRow &row)
{
    return QTest::toString(QLatin1Char('[') + row.Cells().join(QStringLiteral("|")) +
                           QLatin1Char(']'));
}

// No test expects a message box unless it says so: any that appears is answered at once and
// fails the running test instead of waiting for a person.
inline void FailOnMessageBoxes()
{
    DravoLib_SetMessageBoxAnswerer(
        [](QMessageBox::Icon, const QString &, const QString &sMsg, QMessageBox::StandardButtons) {
            QTest::qFail(qPrintable(QStringLiteral("Unexpected message box: ") + sMsg), __FILE__,
                         __LINE__);
            return QMessageBox::NoButton;
        });
}

// How the name of a program built here ends.
inline QString ExeSuffix()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

inline QByteArray ReadBytes(const QString &sPNE)
{
    QFile file(sPNE);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool WriteBytes(const QString &sPNE, const QByteArray &bytes)
{
    QFile file(sPNE);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The arguments the substitute program (fakes/fakecompanion.cpp) named sName received on its n-th
// run, from the folder sFakeDir; {"(not run)"} when it did not run that often.
inline QStringList FakeRunArguments(const QString &sFakeDir, const QString &sName, int n = 1)
{
    const QString sFile = sFakeDir + QStringLiteral("/%1.%2.args").arg(sName).arg(n);
    if (!QFile::exists(sFile))
        return {QStringLiteral("(not run)")};
    QStringList arguments = QString::fromUtf8(ReadBytes(sFile)).split(QChar(0));
    arguments.removeLast(); // after the last NUL
    return arguments;
}

// Runs the estimate request on a worker, as "Estimate" does, while this thread serves events.
inline QString RerodizOnWorker(const QString &sPrompt, const QString &sPhotos, int iWaitMs = 30000)
{
    QString sResult;
    std::unique_ptr<QThread> worker(QThread::create([&] { sResult = Rerodiz(sPrompt, sPhotos); }));
    worker->start();
    if (!QTest::qWaitFor([&] { return worker->isFinished(); }, iWaitMs))
        return QStringLiteral("still running");
    return sResult;
}

// Empties the workspace folder that dravolib computes for this test program.
inline QString FreshWorkspace(const QString &sWorkspace)
{
    QDir(sWorkspace).removeRecursively();
    QDir().mkpath(sWorkspace);
    return sWorkspace;
}

// Every file under sFolder that holds one of the secrets; iFiles, when given, counts the files
// read, so that a test can tell that there was something to read.
inline QStringList FilesHolding(const QString &sFolder, const QList<QByteArray> &secrets,
                                int *iFiles = nullptr)
{
    QStringList holding;
    int iRead = 0;
    QDirIterator files(sFolder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString sPNE = files.next();
        const QByteArray bytes = ReadBytes(sPNE);
        ++iRead;
        for (const QByteArray &secret : secrets)
            if (bytes.contains(secret))
                holding << sPNE;
    }
    if (iFiles)
        *iFiles = iRead;
    return holding;
}
