// Selling: the checks of "Sell", the companions' argument lists, their output turned into
// register rows, sale folders and photo copies, against a substitute companion program.
#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fixtures.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "posting/sell.h"
#include "register/gridfile.h"
#include "register/salerecords.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <memory>

namespace {

// Which of the watched controls moved.
class TMoveRecorder : public QObject
{
public:
    QList<QObject *> moved;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Move && !moved.contains(watched))
            moved << watched;
        return false;
    }
};

} // namespace

class TestPosting : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    QTemporaryDir fakes;  // the substitute programs' arguments and scripts
    QTemporaryDir photos; // the photos of the ad
    std::unique_ptr<TformMain> window;

    QString FakeFile(const QString &sName) const { return fakes.filePath(sName); }

    // The arguments a substitute received on its n-th run; empty when it did not run.
    QStringList Arguments(const QString &sName, int n = 1) const
    {
        const QByteArray bytes = ReadBytes(FakeFile(QString("%1.%2.args").arg(sName).arg(n)));
        if (bytes.isEmpty() && !QFile::exists(FakeFile(QString("%1.%2.args").arg(sName).arg(n))))
            return {"(not run)"};
        QStringList arguments = QString::fromUtf8(bytes).split(QChar(0));
        arguments.removeLast(); // after the last NUL
        return arguments;
    }

    void Script(const QString &sName, const QByteArray &script, int n = 0)
    {
        const QString sFile = n ? QString("%1.%2.script").arg(sName).arg(n) : sName + ".script";
        QVERIFY(WriteBytes(FakeFile(sFile), script));
    }

    TformMain *Start()
    {
        window.reset();
        window = std::make_unique<TformMain>();
        window->show();
        return window.get();
    }

    // A complete ad of two photos, a PNG and a JPEG.
    TformMain *StartWithAd()
    {
        TformMain *form = Start();
        UploadImage(photos.filePath("front.png"));
        UploadImage(photos.filePath("back.jpg"));
        form->edtTitle->setText("Oak desk");
        MemoSetText(form->memoDesc, "Solid oak\r\nTwo \"drawers\"");
        form->edtPrice->setText("40");
        form->cmbCond->setCurrentIndex(2);
        form->cmbCategory->setCurrentIndex(1);
        MemoSetText(form->memoTags, "desk, oak");
        return form;
    }

    int Errors(const char *sender) const
    {
        return int(ReadBytes(gsLogDataPath_Error).count(QByteArray(":") + sender + ":"));
    }

    QByteArray LogFile() const { return ReadBytes(sWorkspace + "Log.txt"); }

    void WaitForCompanions()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window->aProcFB->Running() && !window->aProcGumTree->Running() &&
                                     !QueuedLaunches(window->aProcFB) &&
                                     !QueuedLaunches(window->aProcGumTree),
                                 20000);
        QCoreApplication::processEvents(); // the last read and the queue's next start
    }

    QString ListPath() const { return gsTempDataPath + "List/"; }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        FailOnMessageBoxes();
        qputenv("QUANDLE_FAKE_DIR", fakes.path().toUtf8());
        // A substitute dotnet first on the search path, listing an 8.0 runtime.
        const QString sBin = fakes.filePath("bin");
        QVERIFY(QDir().mkpath(sBin));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/DozidozAzad/DozidozAzad",
                            sBin + "/dotnet"));
        qputenv("PATH", sBin.toUtf8() + ":" + qgetenv("PATH"));
        QVERIFY(PhotoLikeImage(60, 40).save(photos.filePath("front.png"), "PNG"));
        QVERIFY(PhotoLikeImage(40, 60, Qt::darkBlue).save(photos.filePath("back.jpg"), "JPEG"));
    }

    void init()
    {
        QDir(sWorkspace).removeRecursively();
        for (const QString &sName : QDir(fakes.path()).entryList(QDir::Files))
            QFile::remove(FakeFile(sName));
        Script("dotnet", "out Microsoft.NETCore.App 8.0.8 [/usr/share/dotnet/shared]\\r\\n\n");
    }

    void cleanup()
    {
        if (window) {
            WaitForCompanions();
            window.reset();
        }
    }

    // The first part of the ad that is missing shakes, and nothing else happens.
    void sellChecksTheAdInOrder_data()
    {
        QTest::addColumn<QStringList>("emptied");
        QTest::addColumn<QString>("shaken");
        QTest::newRow("no photo") << QStringList{"photos", "edtTitle"} << "btnUpload";
        QTest::newRow("title") << QStringList{"edtTitle", "edtPrice"} << "edtTitle";
        QTest::newRow("description") << QStringList{"memoDesc", "cmbCond"} << "memoDesc";
        QTest::newRow("price") << QStringList{"edtPrice", "cmbCategory"} << "edtPrice";
        QTest::newRow("category") << QStringList{"cmbCategory", "cmbCond"} << "cmbCategory";
        QTest::newRow("condition") << QStringList{"cmbCond"} << "cmbCond";
    }

    void sellChecksTheAdInOrder()
    {
        QFETCH(QStringList, emptied);
        QFETCH(QString, shaken);
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        form->PageControl1->setCurrentWidget(form->tabMain);
        for (const QString &sName : emptied) {
            if (sName == "photos")
                qDeleteAll(PhotoControls());
            else if (auto *combo = form->findChild<QComboBox *>(sName))
                combo->setCurrentIndex(-1);
            else if (auto *edit = form->findChild<QLineEdit *>(sName))
                edit->clear();
            else
                MemoSetText(form->findChild<QPlainTextEdit *>(sName), "");
        }
        TMoveRecorder moves;
        const QList<QWidget *> watched{form->btnUpload, form->edtTitle,    form->memoDesc,
                                       form->edtPrice,  form->cmbCategory, form->cmbCond};
        for (QWidget *control : watched)
            control->installEventFilter(&moves);
        form->btnSell->click();
        QCOMPARE(moves.moved, QList<QObject *>{form->findChild<QWidget *>(shaken)});
        QCOMPARE(Arguments("dotnet"), QStringList{"(not run)"});
        QCOMPARE(Arguments("VovizodiZede"), QStringList{"(not run)"});
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});
        QVERIFY(!LogFile().contains("SAVEGRD"));
    }

    // Both marketplaces ticked: each companion gets its values, one argument each, unchanged.
    void sellStartsBothCompanions_data()
    {
        QTest::addColumn<int>("condition");
        QTest::addColumn<int>("category");
        QTest::addColumn<bool>("reList");
        QTest::addColumn<bool>("chrome");
        QTest::addColumn<bool>("wait");
        QTest::newRow("used, last category, re-list, Chrome, just go")
            << 3 << 24 << true << true << false;
        QTest::newRow("new, first category, new sale, Edge, wait")
            << 0 << 0 << false << false << true;
    }

    void sellStartsBothCompanions()
    {
        QFETCH(int, condition);
        QFETCH(int, category);
        QFETCH(bool, reList);
        QFETCH(bool, chrome);
        QFETCH(bool, wait);
        TformMain *form = StartWithAd();
        form->cmbCond->setCurrentIndex(condition);
        form->cmbCategory->setCurrentIndex(category);
        MemoSetText(form->memoTags, ""); // still an argument of its own
        form->chkReList->setChecked(reList);
        (chrome ? form->radChrome : form->radEdge)->setChecked(true);
        form->chkWaitForMe->setChecked(wait);
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        form->btnSell->click();
        WaitForCompanions();

        const QString sPhotos = photos.filePath("front.png") + "," + photos.filePath("back.jpg");
        const QString sMode = reList ? "RELIST" : "NEWSALE";
        const QStringList facebook{sPhotos,
                                   "Oak desk",
                                   "Solid oak\r\nTwo \"drawers\"",
                                   "40",
                                   QString::number(condition),
                                   "",
                                   QString::number(category),
                                   sMode};
        QCOMPARE(Arguments("VovizodiZede"), facebook);
        const QStringList gumtree{sPhotos,
                                  "Oak desk",
                                  "Solid oak\r\nTwo \"drawers\"",
                                  "40",
                                  condition == 0 ? "New" : "Used",
                                  sMode,
                                  chrome ? "Chrome" : "Edge",
                                  gsTempDataPath,
                                  wait ? "WAIT" : "JUSTGO"};
        QCOMPARE(Arguments("DozidozAzad"), gumtree);
        QCOMPARE(Arguments("dotnet"), QStringList{"--list-runtimes"});

        // The log, byte for byte where the lines are the program's own.
        auto quoted = [](const QStringList &values) {
            QStringList out;
            for (const QString &sValue : values)
                out << "\"" + sValue + "\"";
            return out.join(' ');
        };
        const QString sLog = QString::fromUtf8(LogFile());
        QStringList expected{"DotnetInstalled",
                             "Test Yourself: dotnet run  " + quoted(facebook.mid(0, 7)),
                             "GumtreeBegin",
                             "GumtreeBegin1",
                             "Test Yourself GumTree: dotnet run  " + quoted(gumtree.mid(0, 5)) +
                                 " \"" + sMode + "\"",
                             "GumtreeBegin2",
                             "GumtreeBegin3",
                             "dotnet run " + gumtree.join("\r\n") + "\r\n",
                             quoted({gsGumTreePath}) + " " + quoted(gumtree),
                             "SAVEGRD"};
        qsizetype iAt = 0;
        for (const QString &sEntry : expected) {
            const qsizetype iFound = sLog.indexOf(sEntry + "\r\n\r\n", iAt);
            QVERIFY2(iFound >= 0, qPrintable("not in order: " + sEntry));
            QVERIFY2(
                sLog.mid(iFound - 19, 19).contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d ")),
                qPrintable(sEntry)); // each one an entry of its own
            iAt = iFound + sEntry.size();
        }
        // The ready-made commands also reach the log memo; the bare markers 2 and 3 do not.
        const QString sMemo = MemoText(form->memoLog);
        QVERIFY(sMemo.contains("Test Yourself: dotnet run  ") && sMemo.contains("GumtreeBegin1"));
        QVERIFY(!sMemo.contains("GumtreeBegin2") && !sMemo.contains("GumtreeBegin3"));
    }

    void sellWithNeitherTickedOnlySaves()
    {
        TformMain *form = StartWithAd();
        form->btnSell->click();
        QCOMPARE(Arguments("VovizodiZede"), QStringList{"(not run)"});
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});
        QVERIFY(LogFile().contains("SAVEGRD"));
        QVERIFY(QFile::exists(ListPath() + "Grid.txt"));
        QVERIFY(PhotoControls().size() == 2 && form->edtTitle->text() == "Oak desk");
    }

    // A Facebook companion that cannot be started stops the launch there.
    void missingFacebookCompanion()
    {
        TformMain *form = StartWithAd();
        gsFaceBookPath = fakes.filePath("nowhere/VovizodiZede.exe");
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        form->btnSell->click();
        QCOMPARE(Errors("SellItem"), 1);
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});
        QVERIFY(!LogFile().contains("SAVEGRD"));
    }
};

QUANDLE_TEST_MAIN(TestPosting)
#include "tst_posting.moc"
