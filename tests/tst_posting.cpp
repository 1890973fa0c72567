// Selling: the checks of "Sell", the companions' argument lists, their output turned into
// register rows, sale folders and photo copies, against a substitute companion program.
#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fixtures.h"
#include "posting/companion.h"
#include "posting/journal.h"
#include "posting/output.h"
#include "posting/postsview.h"
#include "posting/reports.h"
#include "posting/sell.h"
#include "register/gridfile.h"
#include "register/items.h"
#include "register/itemsproxy.h"
#include "register/itemstore.h"
#include "register/itemsview.h"
#include "register/pricedialogs.h"
#include "register/registermodel.h"
#include "register/salerecords.h"
#include "runtime/dotnet.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>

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
        return FakeRunArguments(fakes.path(), sName, n);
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

    // A window started over a register of one sale listed on Gumtree on 1 Dec 2026, with its
    // photo in its sale folder, taken in as an item by the start.
    TformMain *StartWithGumtreeRow(const QString &sUID, const QString &sTitle,
                                   const QString &sPrice)
    {
        {
            TformMain first; // makes the workspace
            QDir().mkpath(ListPath() + sUID);
            QFile::copy(photos.filePath("back.jpg"), ListPath() + sUID + "/0.jpg");
            first.sgListings->SetRows(
                {QStringList(11),
                 {sTitle, "Solid", sPrice, "1 Dec 2026", "Used - Good", "0", "1",
                  QDir::toNativeSeparators(ListPath() + sUID + "/0.jpg"), "Furniture", "", sUID}});
            SaveGrid();
        }
        return Start();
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
        SaveGridPending();                 // the recorded sales' rows and photo copies
    }

    QString ListPath() const { return gsTempDataPath + "List/"; }

    QString Status() const { return window->lblStatus->toolTip(); }

    // Questions asked, and the answer every box gets until FailOnMessageBoxes.
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    void AnswerQuestions(QMessageBox::StandardButton first)
    {
        asked.clear();
        answer = first;
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            asked << sMsg;
            return answer;
        });
    }

    // Two Gumtree sales from the ad: "Second desk" launched while "Oak desk" runs.
    TformMain *SellTwiceOnGumtree(const QByteArray &first, const QByteArray &second)
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", first, 1);
        Script("DozidozAzad", second, 2);
        form->btnSell->click();
        form->edtTitle->setText("Second desk");
        form->btnSell->click();
        return form;
    }

    // The journal's events for the launches of one title, in order.
    static QStringList Events(const QString &sTitle)
    {
        QStringList events;
        for (const TJournalEntry &entry : LoadJournal().entries)
            if (entry.sTitle == sTitle)
                events << entry.sEvent;
        return events;
    }

    // Marks the substitutes as .NET programs, as their runtime configuration beside them does.
    static QString RuntimeConfig(const QString &sName)
    {
        return QCoreApplication::applicationDirPath() + "/" + sName + "/" + sName +
               ".runtimeconfig.json";
    }
    void DotnetCompanions(const QStringList &names)
    {
        for (const QString &sName : {QString("VovizodiZede"), QString("DozidozAzad")})
            QFile::remove(RuntimeConfig(sName));
        for (const QString &sName : names)
            QVERIFY(WriteBytes(RuntimeConfig(sName), "{}"));
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        FailOnMessageBoxes();
        qputenv("QUANDLE_FAKE_DIR", fakes.path().toUtf8());
        // A substitute dotnet first on the search path, listing an 8.0 runtime.
        const QString sBin = fakes.filePath("bin");
        QVERIFY(QDir().mkpath(sBin));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/DozidozAzad/DozidozAzad" +
                                ExeSuffix(),
                            sBin + "/dotnet" + ExeSuffix()));
        qputenv("PATH", (sBin + QDir::listSeparator()).toUtf8() + qgetenv("PATH"));
        QVERIFY(PhotoLikeImage(60, 40).save(photos.filePath("front.png"), "PNG"));
        QVERIFY(PhotoLikeImage(40, 60, Qt::darkBlue).save(photos.filePath("back.jpg"), "JPEG"));
    }

    void init()
    {
        QDir(sWorkspace).removeRecursively();
        for (const QString &sName : QDir(fakes.path()).entryList(QDir::Files))
            QFile::remove(FakeFile(sName));
        Script("dotnet", "out Microsoft.NETCore.App 8.0.8 [/usr/share/dotnet/shared]\\r\\n\n");
        DotnetCompanions({"VovizodiZede", "DozidozAzad"});
    }

    void cleanupTestCase() { DotnetCompanions({}); }

    void cleanup()
    {
        SetJournalSyncObserver({});
        if (window) {
            WaitForCompanions();
            window.reset();
        }
    }

    // The first part of the ad that keeps it from being posted shakes and is named in the bottom
    // bar, and nothing else happens: a missing field, a photo that cannot be read, a price that
    // is not a whole amount.
    void sellChecksTheAdInOrder_data()
    {
        QTest::addColumn<QStringList>("spoilt"); // controls emptied, or "name=text"
        QTest::addColumn<QString>("shaken");
        QTest::addColumn<QString>("named");
        QTest::newRow("no photo") << QStringList{"photos", "edtTitle"} << "btnUpload"
                                  << "Sell: no photos.";
        QTest::newRow("a photo gone from disk") << QStringList{"gone", "edtTitle"} << "photo"
                                                << "\"gone.png\" cannot be read";
        QTest::newRow("a photo that could not be read")
            << QStringList{"unreadable", "edtTitle"} << "photo"
            << "\"broken.jpg\" cannot be read";
        QTest::newRow("title") << QStringList{"edtTitle", "edtPrice"} << "edtTitle"
                               << "Sell: no title.";
        QTest::newRow("description") << QStringList{"memoDesc", "cmbCond"} << "memoDesc"
                                     << "Sell: no description.";
        QTest::newRow("price") << QStringList{"edtPrice", "cmbCategory"} << "edtPrice"
                               << "Sell: no price.";
        QTest::newRow("a price with a point")
            << QStringList{"edtPrice=12.50", "cmbCategory"} << "edtPrice"
            << "the price \"12.50\" is not a whole amount: whole amounts only";
        QTest::newRow("a price with a sign") << QStringList{"edtPrice=£12"} << "edtPrice"
                                             << "whole amounts only";
        QTest::newRow("a price in Arabic-Indic digits")
            << QStringList{"edtPrice=\u0661\u0662"} << "edtPrice"
            << "whole amounts only";
        QTest::newRow("a price in full-width digits")
            << QStringList{"edtPrice=\uFF11\uFF12"} << "edtPrice"
            << "whole amounts only";
        QTest::newRow("category") << QStringList{"cmbCategory", "cmbCond"} << "cmbCategory"
                                  << "Sell: no category.";
        QTest::newRow("condition") << QStringList{"cmbCond"} << "cmbCond"
                                   << "Sell: no condition.";
    }

    void sellChecksTheAdInOrder()
    {
        QFETCH(QStringList, spoilt);
        QFETCH(QString, shaken);
        QFETCH(QString, named);
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        form->PageControl1->setCurrentWidget(form->tabMain);
        for (const QString &sName : spoilt) {
            const QString sText = sName.section('=', 1);
            if (sName == "photos") {
                qDeleteAll(PhotoControls());
            } else if (sName == "gone") {
                QVERIFY(QFile::copy(photos.filePath("front.png"), photos.filePath("gone.png")));
                UploadImage(photos.filePath("gone.png"));
                QVERIFY(QFile::remove(photos.filePath("gone.png")));
            } else if (sName == "unreadable") {
                QVERIFY(WriteBytes(photos.filePath("broken.jpg"), "not a picture"));
                UploadImage(photos.filePath("broken.jpg"));
            } else if (auto *combo = form->findChild<QComboBox *>(sName)) {
                combo->setCurrentIndex(-1);
            } else if (auto *edit = form->findChild<QLineEdit *>(sName.section('=', 0, 0))) {
                edit->setText(sText);
            } else {
                MemoSetText(form->findChild<QPlainTextEdit *>(sName), "");
            }
        }
        TMoveRecorder moves;
        QList<QWidget *> watched{form->btnUpload, form->edtTitle,    form->memoDesc,
                                 form->edtPrice,  form->cmbCategory, form->cmbCond};
        for (TImage *photo : PhotoControls())
            watched << photo;
        for (QWidget *control : watched)
            control->installEventFilter(&moves);
        form->btnSell->click();
        QWidget *expected =
            shaken == "photo" ? PhotoControls().last() : form->findChild<QWidget *>(shaken);
        QCOMPARE(moves.moved, QList<QObject *>{expected});
        QVERIFY2(Status().contains(named), qPrintable(Status()));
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

    // The runtime is looked for only when a .NET companion is about to be launched.
    void runtimeCheckOnlyForDotnetCompanions_data()
    {
        QTest::addColumn<QStringList>("dotnet");
        QTest::addColumn<bool>("gumtreeTicked");
        QTest::addColumn<bool>("checked");
        QTest::newRow("neither is .NET") << QStringList{} << true << false;
        QTest::newRow("the .NET one not ticked") << QStringList{"DozidozAzad"} << false << false;
        QTest::newRow("the .NET one ticked") << QStringList{"DozidozAzad"} << true << true;
    }

    void runtimeCheckOnlyForDotnetCompanions()
    {
        QFETCH(QStringList, dotnet);
        QFETCH(bool, gumtreeTicked);
        QFETCH(bool, checked);
        DotnetCompanions(dotnet);
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(gumtreeTicked);
        form->btnSell->click();
        WaitForCompanions();
        QCOMPARE(Arguments("dotnet"),
                 checked ? QStringList{"--list-runtimes"} : QStringList{"(not run)"});
        QCOMPARE(Arguments("VovizodiZede").size(), 8);
    }

    // Where no runtime installer is offered, a missing runtime is told with the launch, which
    // goes ahead.
    void missingRuntimeIsTold()
    {
        Script("dotnet", "out Microsoft.NETCore.App 6.0.1 [/usr/share/dotnet/shared]\\r\\n\n");
        SetDotnetInstaller({}, {});
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        form->btnSell->click();
        QVERIFY2(Status().endsWith("Posting on Gumtree. The posting programs need the .NET 8 "
                                   "runtime, which is not installed; see README."),
                 qPrintable(Status()));
        WaitForCompanions();
        QCOMPARE(Arguments("DozidozAzad").size(), 9);
    }

    void sellWithNeitherTickedOnlySaves()
    {
        TformMain *form = StartWithAd();
        form->btnSell->click();
        QCOMPARE(Arguments("VovizodiZede"), QStringList{"(not run)"});
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});
        QVERIFY(LogFile().contains("SAVEGRD"));
        QTRY_VERIFY(QFile::exists(ListPath() + "Grid.txt"));
        QVERIFY(PhotoControls().size() == 2 && form->edtTitle->text() == "Oak desk");
        QVERIFY(Status().endsWith("Sell: no marketplace is ticked, so nothing was posted."));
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
        QVERIFY2(Status().contains("Sell stopped: the Facebook Marketplace posting program could "
                                   "not be started"),
                 qPrintable(Status()));
    }

    void companionEndingWithoutASaleIsReported()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out Logging in...\\r\\nout Login failed\\r\\n\n");
        form->btnSell->click();
        QVERIFY(Status().endsWith("Posting on Gumtree."));
        WaitForCompanions();
        QTRY_VERIFY2(Status().contains("Gumtree: the posting program ended without reporting a "
                                       "posted sale."),
                     qPrintable(Status()));
        QCOMPARE(form->sgListings->RowCount(), 1);
    }

    // Out of the box "Sell" starts the posting assistant for each ticked marketplace (answered
    // here by its setting for tests), and the sale confirmed there is in Grid.txt with its photos.
    void sellThroughThePostingAssistant()
    {
        TformMain *form = StartWithAd();
        gsFaceBookPath = QUANDLE_COMPANION_DIR "/VovizodiZede/VovizodiZede" + ExeSuffix();
        gsGumTreePath = QUANDLE_COMPANION_DIR "/DozidozAzad/DozidozAzad" + ExeSuffix();
        qputenv("QUANDLE_ASSISTANT_TEST_ANSWER",
                "posted https://www.facebook.com/marketplace/item/1234567890/?ref=share");
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        form->btnSell->click();
        WaitForCompanions();
        qunsetenv("QUANDLE_ASSISTANT_TEST_ANSWER");
        QCOMPARE(Arguments("dotnet"), QStringList{"(not run)"}); // the assistant is no .NET program
        TStringGrid *grid = form->sgListings;
        QCOMPARE(grid->RowCount(), 3);
        const QString sUID = form->edtUID->text();
        for (const QString &sId : {QString("1234567890"), sUID}) {
            int iRow = 1;
            while (iRow < grid->RowCount() && grid->Cells(10, iRow) != sId)
                ++iRow;
            QVERIFY2(iRow < grid->RowCount(), qPrintable(sId));
            QCOMPARE(grid->Cells(SG_ITEM, iRow), QString("Oak desk"));
            QCOMPARE(grid->Cells(SG_CATEGORY, iRow), QString("Furniture"));
            QCOMPARE(ReadBytes(ListPath() + sId + "/1.jpg"),
                     ReadBytes(photos.filePath("back.jpg")));
            QTRY_VERIFY(
                ReadBytes(ListPath() + "Grid.txt").contains("text=\"" + sId.toUtf8() + "\""));
        }
        QCOMPARE(grid->Cells(SG_FACEBOOK, grid->Cells(10, 1) == sUID ? 2 : 1), QString("1"));
        QVERIFY(MemoText(form->memoGPT).contains("1234567890"));
        // What the assistant reported is recorded: nothing is left for the next start.
        QVERIFY(QDir(gsLogDataPath + "Reported").isEmpty());
    }

    // The posting assistant is told where the register is and which sale it posts: a link whose
    // number is another sale's is refused there, and closing it then posts nothing.
    void postingAssistantRefusesAnotherSalesNumber()
    {
        TformMain *form = StartWithAd();
        const QStringList pine{"Pine chair", "pine", "12",     "1 Jan 2026", "New",       "1",
                               "0",          "",     "Chairs", "",           "1234567890"};
        form->sgListings->SetRows({QStringList(11), pine});
        SaveGrid();
        gsFaceBookPath = QUANDLE_COMPANION_DIR "/VovizodiZede/VovizodiZede" + ExeSuffix();
        qputenv("QUANDLE_ASSISTANT_TEST_ANSWER",
                "posted then close https://www.facebook.com/marketplace/item/1234567890/");
        form->chkFb->setChecked(true);
        form->btnSell->click();
        WaitForCompanions();
        qunsetenv("QUANDLE_ASSISTANT_TEST_ANSWER");
        QCOMPARE(form->sgListings->Rows(), TGridRows({QStringList(11), pine}));
        QVERIFY2(Status().endsWith("was not posted (closed in the assistant)."),
                 qPrintable(Status()));
        QVERIFY(ReadBytes(gsLogDataPath + "VovizodiZede_ErrorOutput.txt")
                    .contains("already in Quandle's register as \"Pine chair\""));
        QVERIFY(QDir(gsLogDataPath + "Reported").isEmpty());
    }

    // Facebook listing lines become rows, whatever the line ends and however the output is cut
    // into reads, and are saved at once.
    void facebookListings_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("rows"); // "id|title|desc|price|date"
        QTest::newRow("two in one write, markers in any order")
            << QByteArray(
                   "out noise\\r\\nFaceBook_Listing_Start:[111]FaceBook_Listing_Title:[Desk]"
                   "FaceBook_Listing_Desc:[Oak]FaceBook_Listing_Price:[40]"
                   "FaceBook_Listing_Date:[5 Mar 2024]\\r\\nFaceBook_Listing_Date:[6 Mar "
                   "2024] FaceBook_Listing_Title:[Lamp] FaceBook_Listing_Start:[222]\\r\\n\n")
            << QStringList{"111|Desk|Oak|40|5 Mar 2024", "222|Lamp|||6 Mar 2024"};
        QTest::newRow("the same id twice in a row: one row")
            << QByteArray("out FaceBook_Listing_Start:[7]FaceBook_Listing_Title:[A]\\n"
                          "FaceBook_Listing_Start:[7]FaceBook_Listing_Title:[B]\\n\n")
            << QStringList{"7|A|||"};
        // A number is one sale's, wherever its row is: never a second row for it.
        QTest::newRow("an id again after another row: still one row")
            << QByteArray("out FaceBook_Listing_Start:[7]FaceBook_Listing_Title:[A]\\n"
                          "out FaceBook_Listing_Start:[8]FaceBook_Listing_Title:[B]\\n"
                          "out FaceBook_Listing_Start:[7]FaceBook_Listing_Title:[A]\\n\n")
            << QStringList{"7|A|||", "8|B|||"};
        QTest::newRow("LF, CR, and no end to the last line")
            << QByteArray("out FaceBook_Listing_Start:[1]\\nFaceBook_Listing_Start:[2]\\r"
                          "FaceBook_Listing_Start:[3]\n")
            << QStringList{"1||||", "2||||", "3||||"};
        QTest::newRow("a line cut across two writes")
            << QByteArray(
                   "out FaceBook_Listing_Start:[9]FaceBook_Lis\nsleep 300\n"
                   "out ting_Title:[Chair]FaceBook_Listing_Price:[5]\\r\nsleep 300\nout \\n\n")
            << QStringList{"9|Chair||5|"};
        QTest::newRow("a ] inside the title cuts it")
            << QByteArray(
                   "out FaceBook_Listing_Start:[5]FaceBook_Listing_Title:[Desk [big]]\\r\\n\n")
            << QStringList{"5|Desk [big|||"};
    }

    void facebookListings()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, rows);
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        Script("VovizodiZede", script);
        form->btnSell->click();
        WaitForCompanions();
        auto table = [](const TStringGrid *grid) {
            QStringList found;
            for (int iRow = 1; iRow < grid->RowCount(); ++iRow) {
                QStringList cells;
                for (const int iCol : {10, SG_ITEM, SG_DESC, SG_PRICE, SG_LISTED})
                    cells << grid->Cells(iCol, iRow);
                found << cells.join('|');
                for (const int iCol : {SG_CONDITION, SG_GUMTREE, SG_IMGPNE, SG_CATEGORY, SG_TAGS})
                    if (!grid->Cells(iCol, iRow).isEmpty())
                        found << QString("column %1 filled").arg(iCol);
                if (grid->Cells(SG_FACEBOOK, iRow) != "1")
                    found << "Facebook not ticked";
            }
            return found;
        };
        QCOMPARE(table(form->sgListings), rows);
        QCOMPARE(int(LogFile().count("aProcFBReadData_Return:")), int(script.count("Start:[")));
        // Saved at once, without waiting for a later save; a restart finds them.
        const QString sLastId = rows.last().section('|', 0, 0);
        QTRY_VERIFY(
            ReadBytes(ListPath() + "Grid.txt").contains("text=\"" + sLastId.toUtf8() + "\""));
        form = Start();
        QCOMPARE(table(form->sgListings), rows);
    }

    // Both ticked: the Facebook listing and the Gumtree sale, with its folder of photo copies,
    // are in the register, in Grid.txt and still there after a restart.
    void sellRecordsTheSale()
    {
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        Script("VovizodiZede", "out FaceBook_Listing_Start:[FB1]FaceBook_Listing_Title:[Oak "
                               "desk]\\r\\n\n");
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-77]\\r\\n\nsleep 100\nout "
                              "GumTree_Listing_Start:[G-77] GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        QVERIFY(Status().endsWith("Posting on Facebook Marketplace and Gumtree."));
        WaitForCompanions();
        QTRY_VERIFY2(Status().contains("\"Oak desk\" is posted and recorded in the register."),
                     qPrintable(Status()));
        QVERIFY(!Status().contains("ended without"));

        // Each row is the ad as launched, with its own folder of photo copies.
        TStringGrid *grid = form->sgListings;
        QCOMPARE(grid->RowCount(), 3);
        const QString sUID = form->edtUID->text();
        QVERIFY(QRegularExpression("^[A-Z0-9]{16}$").match(sUID).hasMatch());
        const auto row = [&](const QString &sId, const QString &sFacebook,
                             const QString &sGumtree) {
            const QString sFolder = ListPath() + sId + "/";
            return QStringList{"Oak desk",
                               "Solid oak\r\nTwo \"drawers\"",
                               "40",
                               GetFormattedDate(),
                               "Used - Good",
                               sFacebook,
                               sGumtree,
                               QDir::toNativeSeparators(sFolder + "0.jpg") + "," +
                                   QDir::toNativeSeparators(sFolder + "1.jpg"),
                               "Furniture",
                               "desk, oak",
                               sId};
        };
        const int iGumtree = grid->Cells(10, 1) == "FB1" ? 2 : 1;
        QCOMPARE(grid->Rows()[size_t(iGumtree)], row(sUID, "0", "1"));
        QCOMPARE(grid->Rows()[size_t(3 - iGumtree)], row("FB1", "1", "0"));
        for (const QString &sId : {sUID, QString("FB1")}) {
            // The PNG keeps its bytes under its ".jpg" name.
            QCOMPARE(ReadBytes(ListPath() + sId + "/0.jpg"),
                     ReadBytes(photos.filePath("front.png")));
            QCOMPARE(ReadBytes(ListPath() + sId + "/1.jpg"),
                     ReadBytes(photos.filePath("back.jpg")));
        }
        QCOMPARE(Errors("aProcGumTreeReadData") + Errors("aProcFBReadData"), 0);
        QVERIFY(MemoText(form->memoGPT).contains("FB1\r\nG-77") ||
                MemoText(form->memoGPT).contains("G-77\r\nFB1"));
        QCOMPARE(int(LogFile().count("aProcGumTreeReadData_Return:")), 3);

        // The Facebook row's save runs apart from the Gumtree one; neither undoes the other.
        QTRY_VERIFY(ReadBytes(ListPath() + "Grid.txt").contains("text=\"FB1\"") &&
                    ReadBytes(ListPath() + "Grid.txt").contains("text=\"" + sUID.toUtf8() + "\""));
        const TGridRows saved = grid->Rows();
        form = Start();
        QCOMPARE(form->sgListings->Rows(), saved);

        // Both rows are listings of one item, shown as one line; a double-click on it loads its
        // latest row, whichever marketplace that was, as a whole ad.
        const int iLine = form->registerModel->LineOfGridRow(3 - iGumtree);
        QVERIFY(iLine >= 0);
        QCOMPARE(form->registerModel->LineOfGridRow(iGumtree), iLine);
        QCOMPARE(form->registerModel->rowCount(), 1);
        QCOMPARE(form->registerModel->GridRowsAt(iLine), std::vector<int>({1, 2}));
        form->tblItems->SetCurrentLine(iLine);
        QCOMPARE(form->tblItems->CurrentLine(), iLine);
        form->sgListingsDblClick();
        const int iLatest = form->registerModel->LatestGridRowAt(iLine);
        QCOMPARE(form->edtUID->text(), form->sgListings->Cells(SG_UID, iLatest));
        QCOMPARE(PhotoControls().size(), 2);
        QVERIFY(!AdProblem());
        QCOMPARE(form->chkFb->isChecked(), iLatest != iGumtree);
        QCOMPARE(form->chkGumtree->isChecked(), iLatest == iGumtree);

        // Loaded back, a Facebook row is a whole ad that sells again.
        ClearSale();
        LoadSale(3 - iGumtree);
        QCOMPARE(form->edtUID->text(), QString("FB1"));
        QCOMPARE(PhotoControls().size(), 2);
        QVERIFY(!AdProblem());
        QVERIFY(form->chkFb->isChecked() && !form->chkGumtree->isChecked());
        QCOMPARE(Errors("LoadSale") + Errors("UploadImage"), 0);
    }

    // The order the user gives the photos is the sale's: the companions' photo list and the
    // copies 0.jpg, 1.jpg. A turned photo goes as its turned copy; the user's file stays as it is.
    // An item's listings as the saved file holds them, sorted: "uid marketplace state #number
    // [prices]", a UID the program made shown as "new", today's dates left out.
    QString SavedItem(const TListingKey &key) const
    {
        window->items->WaitForWrites();
        const TItemStore store = ReadItemsDocument(ReadBytes(ListPath() + "Items.json")).store;
        const TItem *item = store.ItemOf(key);
        if (!item)
            return "(no item)";
        QStringList listings;
        for (const TItemListing &listing : item->listings) {
            const bool bOurs = listing.key.sUID.startsWith("ROW") ||
                               QRegularExpression("^[0-9]+$").match(listing.key.sUID).hasMatch();
            QString sText = (bOurs ? listing.key.sUID : "new") + " " +
                            MarketplaceWord(listing.key.marketplace) + " " +
                            ListingStateWord(listing.state);
            if (!listing.sNumber.isEmpty())
                sText += " #" + listing.sNumber;
            if (listing.reLists)
                sText += " re-lists " + listing.reLists->sUID;
            if (listing.iReListsInPlace)
                sText += QString(" in place %1").arg(listing.iReListsInPlace);
            QStringList prices;
            for (const TPricePoint &point : listing.prices)
                prices << (point.date == QDate::currentDate()
                               ? QString()
                               : point.date.toString(Qt::ISODate) + " ") +
                              QString::number(point.iAmount) + " " + point.sWhy;
            listings << sText + " [" + prices.join(", ") + "]";
        }
        listings.sort();
        return listings.join("; ");
    }

    // What a post records in the item it is a listing of: a new ad on both marketplaces is one
    // item; a Facebook re-list ends the listing it lists again; a Gumtree re-list rewrites its
    // row and keeps the row's old price and date in the history; a Facebook ad posted on Gumtree
    // from its row adds a Gumtree listing and leaves the Facebook one as it was.
    void postsAreListingsOfTheirItem_data()
    {
        QTest::addColumn<QString>("sRowUID"); // the register's one row, loaded; none: a new ad
        QTest::addColumn<QString>("sTicks");  // where the row was listed, "FG"
        QTest::addColumn<bool>("bFacebook");  // posted there now
        QTest::addColumn<bool>("bGumtree");
        QTest::addColumn<QString>("sPrice");
        QTest::addColumn<QString>("sExpected");
        QTest::newRow("a new ad on both")
            << ""
            << "" << true << true << "40"
            << "1490011001 facebook listed #1490011001 [40 listed]; new gumtree listed #G-77 "
               "[40 listed]";
        QTest::newRow("a facebook re-list")
            << "1490011001"
            << "F" << true << false << "40"
            << "1490011001 facebook taken down #1490011001 [2026-12-01 40 listed]; 1490011002 "
               "facebook listed #1490011002 re-lists 1490011001 [40 re-listed]";
        QTest::newRow("a gumtree re-list at a lower price")
            << "ROWGUMTREE000001"
            << "G" << false << true << "36"
            << "ROWGUMTREE000001 gumtree listed #G-77 in place 1 [2026-12-01 40 listed, 36 "
               "re-listed]";
        QTest::newRow("a facebook ad posted on gumtree at another price")
            << "1490011001"
            << "F" << false << true << "36"
            << "1490011001 facebook listed #1490011001 [2026-12-01 40 listed]; 1490011001 "
               "gumtree listed #G-77 [36 listed]";
        QTest::newRow("a facebook ad posted on gumtree")
            << "1490011001"
            << "F" << false << true << "40"
            << "1490011001 facebook listed #1490011001 [2026-12-01 40 listed]; 1490011001 "
               "gumtree listed "
               "#G-77 [40 listed]";
    }

    void postsAreListingsOfTheirItem()
    {
        QFETCH(QString, sRowUID);
        QFETCH(QString, sTicks);
        QFETCH(bool, bFacebook);
        QFETCH(bool, bGumtree);
        QFETCH(QString, sPrice);
        QFETCH(QString, sExpected);
        TformMain *form = nullptr;
        if (sRowUID.isEmpty()) {
            form = StartWithAd();
        } else {
            {
                TformMain first; // makes the workspace
                QVERIFY(QDir().mkpath(ListPath() + sRowUID));
                QVERIFY(QFile::copy(photos.filePath("back.jpg"), ListPath() + sRowUID + "/0.jpg"));
                first.sgListings->SetRows(
                    {QStringList(11),
                     {"Oak desk", "Solid oak", "40", "1 Dec 2026", "Used - Good",
                      sTicks.contains('F') ? "1" : "0", sTicks.contains('G') ? "1" : "0",
                      QDir::toNativeSeparators(ListPath() + sRowUID + "/0.jpg"), "Furniture",
                      "desk", sRowUID}});
                SaveGrid();
            }
            form = Start(); // the start takes the row in as an item
            const int iLine = form->registerModel->LineOfGridRow(1);
            QVERIFY(!form->registerModel->ItemIdAt(iLine).isEmpty());
            form->tblItems->SetCurrentLine(iLine);
            form->sgListingsDblClick();
            QCOMPARE(form->edtUID->text(), sRowUID);
        }
        form->chkFb->setChecked(bFacebook);
        form->chkGumtree->setChecked(bGumtree);
        form->edtPrice->setText(sPrice);
        Script("VovizodiZede", QByteArray("out FaceBook_Listing_Start:[") +
                                   (sRowUID.isEmpty() ? "1490011001" : "1490011002") +
                                   "]FaceBook_Listing_Title:[Oak desk]\\r\\n\n");
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-77] GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        QTRY_VERIFY2(Status().contains("is posted and recorded in the register"),
                     qPrintable(Status()));
        SaveGridPending();
        const QString sKeyUID = sRowUID.isEmpty() ? "1490011001" : sRowUID;
        const TListingKey key{sKeyUID,
                              sTicks == "G" ? TMarketplace::Gumtree : TMarketplace::Facebook};
        QTRY_COMPARE(SavedItem(key), sExpected);
        if (sRowUID.isEmpty()) // one item, counted once
            QTRY_COMPARE(form->lblTotals->text(),
                         QString("1 item · listed value 40 · 0 sold · revenue 0"));
        // A later start, taking the register in again, changes nothing.
        form = Start();
        QCOMPARE(SavedItem(key), sExpected);
    }

    void arrangedPhotosAreTheSalesOrder()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        const QByteArray front = ReadBytes(photos.filePath("front.png"));
        TImage *back = PhotoControls()[1];
        back->setFocus();
        QTest::keyClick(back, Qt::Key_Left, Qt::ControlModifier);
        TImage *turned = PhotoControls()[1];
        QCOMPARE(turned->Hint(), photos.filePath("front.png"));
        turned->setFocus();
        QTest::keyClick(turned, Qt::Key_R);
        QTRY_VERIFY(turned->Hint().endsWith("front-turned-90.jpg"));
        const QString sTurned = turned->Hint();
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-5] GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        QTRY_VERIFY(Status().contains("is posted and recorded in the register."));
        QCOMPARE(Arguments("DozidozAzad").value(0), photos.filePath("back.jpg") + "," + sTurned);
        const QString sUID = form->edtUID->text();
        QCOMPARE(ReadBytes(ListPath() + sUID + "/0.jpg"), ReadBytes(photos.filePath("back.jpg")));
        QCOMPARE(ReadBytes(ListPath() + sUID + "/1.jpg"), ReadBytes(sTurned));
        QCOMPARE(QImage(ListPath() + sUID + "/1.jpg").size(),
                 QImage(photos.filePath("front.png")).size().transposed());
        QCOMPARE(ReadBytes(photos.filePath("front.png")), front);
    }

    // A sale recorded while the register cannot be saved is said so, not as recorded; its photos
    // are kept, and the next save that can be made holds it.
    void saleRecordedWhileTheRegisterCannotBeSaved()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n");
        SetSaveFileFactory(
            [](const QString &sPNE) { return std::make_unique<TFailingSaveFile>(sPNE, 10); });
        form->btnSell->click();
        WaitForCompanions();
        SetSaveFileFactory({});
        QVERIFY2(Status().endsWith("\"Oak desk\" is posted, but the register could not be saved "
                                   "(Temp/Logs/GUIErrorLog.txt says why); the sale is kept in the "
                                   "list and saved with the next change."),
                 qPrintable(Status()));
        const QString sUID = form->sgListings->Cells(10, 1);
        QCOMPARE(ReadBytes(ListPath() + sUID + "/0.jpg"), ReadBytes(photos.filePath("front.png")));
        QVERIFY(!ReadBytes(ListPath() + "Grid.txt").contains(sUID.toUtf8()));
        QVERIFY(SaveGrid());
        QVERIFY(ReadBytes(ListPath() + "Grid.txt").contains(sUID.toUtf8()));
    }

    // A Facebook companion may print every listing it finds: the line whose title is the launched
    // ad's takes that ad, photos and all, once; the others are recorded as their lines say.
    void facebookPostedAdAmongOtherListings()
    {
        TformMain *form = StartWithAd();
        form->edtTitle->setText("Desk [oak] large");
        form->chkFb->setChecked(true);
        Script("VovizodiZede",
               "out FaceBook_Listing_Start:[OLD1]FaceBook_Listing_Title:[Lamp]"
               "FaceBook_Listing_Price:[9]\\r\\n"
               "FaceBook_Listing_Start:[NEW2]FaceBook_Listing_Title:[Desk [oak) large]"
               "FaceBook_Listing_Price:[40]FaceBook_Listing_Date:[16/12/2026]\\r\\n"
               "FaceBook_Listing_Start:[OLD3]FaceBook_Listing_Title:[Desk [oak) large]\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        TStringGrid *grid = form->sgListings;
        QCOMPARE(grid->RowCount(), 4);
        QCOMPARE(grid->Rows()[1].Cells(),
                 QStringList({"Lamp", "", "9", "", "", "1", "", "", "", "", "OLD1"}));
        QCOMPARE(grid->Rows()[2].Cells().mid(0, 7),
                 QStringList({"Desk [oak] large", "Solid oak\r\nTwo \"drawers\"", "40",
                              "16/12/2026", "Used - Good", "1", "0"}));
        QCOMPARE(grid->Cells(SG_IMGPNE, 2).count(','), 1);
        QCOMPARE(ReadBytes(ListPath() + "NEW2/1.jpg"), ReadBytes(photos.filePath("back.jpg")));
        QCOMPARE(grid->Cells(SG_TAGS, 2), QString("desk, oak"));
        QCOMPARE(grid->Cells(SG_IMGPNE, 3), QString());
        QCOMPARE(grid->Cells(SG_ITEM, 3), QString("Desk [oak) large"));
        QVERIFY(!QFileInfo::exists(ListPath() + "OLD1") && !QFileInfo::exists(ListPath() + "OLD3"));
        form->pnlPosts->Refresh();
        QCOMPARE(form->pnlPosts->tblPosts->item(0, 2)->text(), QString("posted (listing NEW2)"));
    }

    // A number the register holds for another sale never takes that sale's row: a line with it is
    // an older listing, and the ad is kept as a sale of its own when no number of its own comes.
    void facebookNumberOfAnotherSale_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("launchedUID");
        QTest::addColumn<QString>("recordedUID"); // "new": a UID of its own
        const QByteArray held = "out FaceBook_Listing_Start:[111]FaceBook_Listing_Title:[Oak "
                                "desk]\\r\\n\n";
        QTest::newRow("only the other sale's number") << held << ""
                                                      << "new";
        QTest::newRow("an older listing first, then its own")
            << held + "out FaceBook_Listing_Start:[222]FaceBook_Listing_Title:[Oak desk]\\r\\n\n"
            << ""
            << "222";
        QTest::newRow("a re-list keeps its own number") << held << "111"
                                                        << "111";
    }

    void facebookNumberOfAnotherSale()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, launchedUID);
        QFETCH(QString, recordedUID);
        const QStringList pine{"Pine chair", "pine", "12",     "1 Jan 2026", "New", "1",
                               "0",          "",     "Chairs", "pine",       "111"};
        TformMain *form = StartWithAd();
        form->sgListings->SetRows({QStringList(11), pine});
        QVERIFY(QDir().mkpath(ListPath() + "111"));
        QVERIFY(WriteBytes(ListPath() + "111/0.jpg", "pine photo"));
        form->edtUID->setText(launchedUID);
        form->chkFb->setChecked(true);
        Script("VovizodiZede", script);
        form->btnSell->click();
        WaitForCompanions();
        TStringGrid *grid = form->sgListings;
        QCOMPARE(ReadBytes(ListPath() + "111/0.jpg"), QByteArray("pine photo"));
        if (recordedUID == "111") {
            QCOMPARE(grid->RowCount(), 2);
            QCOMPARE(grid->Cells(SG_ITEM, 1), QString("Oak desk"));
            return;
        }
        QCOMPARE(grid->RowCount(), 3);
        QCOMPARE(grid->Rows()[1], pine);
        const QString sUID = grid->Cells(10, 2);
        QCOMPARE(grid->Cells(SG_ITEM, 2), QString("Oak desk"));
        if (recordedUID == "new")
            QVERIFY(QRegularExpression("^[A-Z0-9]{16}$").match(sUID).hasMatch());
        else
            QCOMPARE(sUID, recordedUID);
        QCOMPARE(ReadBytes(ListPath() + sUID + "/1.jpg"), ReadBytes(photos.filePath("back.jpg")));
        QVERIFY2(Status().contains("posted and recorded"), qPrintable(Status()));
        QCOMPARE(Status().contains("already holds for \"Pine chair\": both are kept"),
                 recordedUID == "new");
        QTRY_VERIFY(ReadBytes(ListPath() + "Grid.txt").contains("text=\"Pine chair\""));
    }

    // A title is the launched ad's when it is that title, allowing for what a marker line cannot
    // carry ("]" and line ends) and for spaces.
    void postedTitle_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("launched");
        QTest::addColumn<bool>("posted");
        QTest::newRow("the same") << "Oak desk"
                                  << "Oak desk" << true;
        QTest::newRow("spaces collapsed") << " Oak  desk "
                                          << "Oak desk" << true;
        QTest::newRow("another title") << "Oak desks"
                                       << "Oak desk" << false;
        QTest::newRow("the start only") << "Oak"
                                        << "Oak desk" << false;
        QTest::newRow("letter case counts") << "oak desk"
                                            << "Oak desk" << false;
        QTest::newRow("] stood in for") << "Desk [oak) large"
                                        << "Desk [oak] large" << true;
        QTest::newRow("] as an entity") << "Desk [oak&#93; large"
                                        << "Desk [oak] large" << true;
        QTest::newRow("] left out") << "Desk [oak large"
                                    << "Desk [oak] large" << true;
        QTest::newRow("the value ended at ]") << "Desk [oak"
                                              << "Desk [oak] large" << true;
        QTest::newRow("a long stand-in is more text") << "Desk [oak and walnut, very large"
                                                      << "Desk [oak] large" << false;
        QTest::newRow("a line break stood in for") << "Desk / two drawers"
                                                   << "Desk\r\ntwo drawers" << true;
        QTest::newRow("a trailing ]") << "Chair (big)"
                                      << "Chair (big]" << true;
        QTest::newRow("more after a trailing ]") << "Chair (big) and table"
                                                 << "Chair (big]" << false;
    }

    void postedTitle()
    {
        QFETCH(QString, reported);
        QFETCH(QString, launched);
        QFETCH(bool, posted);
        QCOMPARE(IsPostedTitle(reported, launched), posted);
    }

    // A sale folder that cannot be made loses nothing of the ad: the row is whole, its photos
    // are listed where they are, and the window says they were not kept. An old copy in an
    // existing folder is replaced.
    void saleFolderThatCannotBeMade_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("a file in the way") << true;
        QTest::newRow("a folder holding an old copy") << false;
    }

    void saleFolderThatCannotBeMade()
    {
        QFETCH(bool, blocked);
        TformMain *form = StartWithAd();
        form->edtUID->setText("Sale 7");
        if (blocked) {
            QVERIFY(WriteBytes(ListPath() + "Sale 7", "in the way"));
        } else {
            QVERIFY(QDir().mkpath(ListPath() + "Sale 7"));
            QVERIFY(WriteBytes(ListPath() + "Sale 7/0.jpg", "an old copy"));
        }
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        TStringGrid *grid = form->sgListings;
        QCOMPARE(grid->RowCount(), 2);
        const QStringList expected{photos.filePath("front.png") + "," + photos.filePath("back.jpg"),
                                   QDir::toNativeSeparators(ListPath() + "Sale 7/0.jpg") + "," +
                                       QDir::toNativeSeparators(ListPath() + "Sale 7/1.jpg")};
        QCOMPARE(grid->Rows()[1],
                 QStringList({"Oak desk", "Solid oak\r\nTwo \"drawers\"", "40", GetFormattedDate(),
                              "Used - Good", "0", "1", expected[blocked ? 0 : 1], "Furniture",
                              "desk, oak", "Sale 7"}));
        QVERIFY(ReadBytes(ListPath() + "Grid.txt").contains("text=\"Oak desk\""));
        if (blocked) {
            QCOMPARE(ReadBytes(ListPath() + "Sale 7"), QByteArray("in the way"));
            QCOMPARE(Errors("aProcGumTreeReadData"), 2); // one line per photo
            QVERIFY2(Status().contains("\"Oak desk\" is posted and recorded in the register, but "
                                       "2 of its photos could not be kept"),
                     qPrintable(Status()));
        } else {
            QCOMPARE(ReadBytes(ListPath() + "Sale 7/0.jpg"),
                     ReadBytes(photos.filePath("front.png")));
            QCOMPARE(Errors("aProcGumTreeReadData"), 0);
            QVERIFY(Status().endsWith("\"Oak desk\" is posted and recorded in the register."));
        }
    }

    // A comma list cannot carry a name with a comma: such a photo goes under a copy whose name
    // has none, and the user's file is left as it is.
    void photoWithACommaInItsName()
    {
        TformMain *form = StartWithAd();
        const QString sOriginal = photos.filePath("drill box, side.jpg");
        QVERIFY(QFile::copy(photos.filePath("back.jpg"), sOriginal));
        UploadImage(sOriginal);
        form->chkGumtree->setChecked(true);
        form->btnSell->click();
        WaitForCompanions();
        const QStringList sent = Arguments("DozidozAzad").value(0).split(',');
        QCOMPARE(sent.size(), 3);
        QCOMPARE(QFileInfo(sent[2]).absolutePath(),
                 QFileInfo(gsTempDataPath + "Photos").absoluteFilePath());
        QCOMPARE(QFileInfo(sent[2]).fileName(), QString("drill box_ side.jpg"));
        QCOMPARE(ReadBytes(sent[2]), ReadBytes(sOriginal));
        QVERIFY(QFile::exists(sOriginal));
        QVERIFY(LogFile().contains("A comma cannot stand in a photo list"));
    }

    // A UID names a sale folder when it is a plain name on every system.
    void plainFolderNames_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("plain");
        QTest::newRow("generated") << "A1B2C3D4E5F6G7H8" << true;
        QTest::newRow("a space") << "Sale 1" << true;
        QTest::newRow("a dot inside") << "bike.2" << true;
        QTest::newRow("letters beyond ASCII") << "Café" << true;
        QTest::newRow("a device name's start") << "CONSOLE" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("control character") << "a\tb" << false;
        QTest::newRow("comma") << "a,b" << false;
        QTest::newRow("asterisk") << "a*b" << false;
        QTest::newRow("question mark") << "a?b" << false;
        QTest::newRow("double quote") << "a\"b" << false;
        QTest::newRow("less than") << "a<b" << false;
        QTest::newRow("greater than") << "a>b" << false;
        QTest::newRow("bar") << "a|b" << false;
        QTest::newRow("device") << "CON" << false;
        QTest::newRow("device, any case and extension") << "nul.txt" << false;
        QTest::newRow("numbered device") << "COM1" << false;
        QTest::newRow("printer port") << "lpt9.log" << false;
        QTest::newRow("trailing dot") << "sale." << false;
        QTest::newRow("trailing space") << "sale " << false;
    }

    void plainFolderNames()
    {
        QFETCH(QString, uid);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainFolderName(uid), plain);
    }

    // What is recorded is what was posted, even when the editor moved on meanwhile.
    void completionAfterTheEditorWasCleared()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Start:[X]\\r\\n\nwaitfor go\n"
                              "out GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        QTRY_VERIFY(LogFile().contains("aProcGumTreeReadData_Return:"));
        form->btnClear->click();
        form->edtTitle->setText("Half typed");
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
        QCOMPARE(form->sgListings->RowCount(), 2);
        QCOMPARE(form->sgListings->Cells(SG_ITEM, 1), QString("Oak desk"));
        QCOMPARE(form->sgListings->Cells(SG_IMGPNE, 1).count(','), 1);
        QCOMPARE(form->sgListings->Cells(10, 1).size(), 16);
        QCOMPARE(form->edtUID->text(), QString()); // the editor holds another listing now
        QCOMPARE(form->edtTitle->text(), QString("Half typed"));
    }

    // A sale already in the register: its row is rewritten, its photos and Facebook cell kept;
    // two completions from one run update that one row.
    void completionForARegisteredSale()
    {
        TformMain *form = StartWithAd();
        form->sgListings->SetRows({QStringList(11),
                                   {"Old", "old", "1", "1 Jan 2024", "New", "1", "0",
                                    "/kept/0.jpg,/kept/1.jpg", "Tools", "", "EXIST00000000001"}});
        form->edtUID->setText("EXIST00000000001");
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\nGumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        QCOMPARE(form->sgListings->RowCount(), 2);
        QCOMPARE(form->sgListings->Rows()[1],
                 QStringList({"Oak desk", "Solid oak\r\nTwo \"drawers\"", "40", GetFormattedDate(),
                              "Used - Good", "1", "1", "/kept/0.jpg,/kept/1.jpg", "Furniture",
                              "desk, oak", "EXIST00000000001"}));
        QVERIFY(!QFile::exists(ListPath() + "EXIST00000000001"));
    }

    // An id the register does not know: kept when it can name a folder, else a fresh UID.
    void completionWithAnUnknownId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain") << "MYOWNID" << true;
        QTest::newRow("parent folder") << ".." << false;
        QTest::newRow("a path") << "../escape" << false;
        QTest::newRow("absolute") << QDir::rootPath() + "tmp" << false;
        QTest::newRow("drive letter") << "C:evil" << false;
        QTest::newRow("a comma") << "MY,ID" << false;
        QTest::newRow("a device name's dot") << "NUL.txt" << false;
    }

    void completionWithAnUnknownId()
    {
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        TformMain *form = StartWithAd();
        form->edtUID->setText(typed);
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\nGumTree_Listing_Complete\\r\\n\n");
        const QStringList before = QDir(gsTempDataPath).entryList(QDir::AllEntries);
        form->btnSell->click();
        WaitForCompanions();
        QCOMPARE(form->sgListings->RowCount(), 2);
        const QString sUID = form->sgListings->Cells(10, 1);
        QCOMPARE(sUID == typed, kept);
        if (!kept)
            QVERIFY(QRegularExpression("^[A-Z0-9]{16}$").match(sUID).hasMatch());
        QCOMPARE(form->edtUID->text(), sUID);
        QCOMPARE(QDir(ListPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{sUID});
        QCOMPARE(QDir(gsTempDataPath).entryList(QDir::AllEntries), before);
        QCOMPARE(ReadBytes(ListPath() + sUID + "/0.jpg"), ReadBytes(photos.filePath("front.png")));
        QCOMPARE(Errors("aProcGumTreeReadData"), kept ? 0 : 1); // the swap is logged
        QVERIFY(ReadBytes(ListPath() + "Grid.txt").contains("text=\"" + sUID.toUtf8() + "\""));
    }

    // "Sell" while that marketplace's companion still runs: the launch waits its turn, and each
    // run records its own listing.
    void launchesQueueBehindTheRunningOne()
    {
        TformMain *form = SellTwiceOnGumtree("waitfor go\nout GumTree_Listing_Complete\\r\\n\n",
                                             "out GumTree_Listing_Complete\\r\\n\n");
        QVERIFY(Status().endsWith("Gumtree queued behind the post that is running."));
        QCOMPARE(QueuedLaunches(form->aProcGumTree), 1);
        QVERIFY(LogFile().contains("Queued behind the running one: the launch of DozidozAzad"));
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"(not run)"});
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
        QCOMPARE(Arguments("DozidozAzad", 2).value(1), QString("Second desk"));
        QVERIFY(LogFile().contains("Starting the queued launch of DozidozAzad"));
        QCOMPARE(form->sgListings->RowCount(), 3);
        QCOMPARE(form->sgListings->Cells(SG_ITEM, 1), QString("Oak desk"));
        QCOMPARE(form->sgListings->Cells(SG_ITEM, 2), QString("Second desk"));
        QVERIFY(form->sgListings->Cells(10, 1) != form->sgListings->Cells(10, 2));
        QTRY_VERIFY(Status().endsWith("Gumtree: \"Second desk\" is posted and recorded in the "
                                      "register."));
    }

    // "Re-Sell": each selected row is loaded and launched again with "RELIST", in order, each
    // completion updating its own row; the editor ends on the last.
    void reSellListsEverySelectedRowAgain_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("one row") << 2 << 2;
        QTest::newRow("three rows") << 1 << 3;
    }

    void reSellListsEverySelectedRowAgain()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        TformMain *form = Start();
        TGridRows rows(1, QStringList(11));
        for (int i = 1; i <= 3; ++i) {
            const QString sUID = QString("RESELL%1").arg(i);
            QDir().mkpath(ListPath() + sUID);
            QVERIFY(QFile::copy(photos.filePath("back.jpg"), ListPath() + sUID + "/0.jpg"));
            rows.push_back({QString("Item %1").arg(i), "Desc", QString::number(10 * i),
                            "1 Jan 2024", "Used - Good", i == 2 ? "1" : "0", "1",
                            QDir::toNativeSeparators(ListPath() + sUID + "/0.jpg"), "Garden",
                            "tags", sUID});
        }
        form->sgListings->SetRows(rows);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n");
        TStringGrid *grid = form->sgListings;
        // Rows put in at run time are lines of their own, shown in the register's order.
        const QAbstractItemModel *shown = form->tblItems->model();
        QCOMPARE(shown->rowCount(), 3);
        form->tblItems->selectionModel()->select(
            QItemSelection(shown->index(first - 1, 0), shown->index(last - 1, COL_STATE)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        form->btnReSell->click();
        QVERIFY(Status().endsWith(last > first ? "Re-Sell: 3 sales handed to the posting "
                                                 "programs, one after another on each marketplace."
                                               : "Posting on Facebook Marketplace and Gumtree."));
        QCOMPARE(form->PageControl1->currentWidget(), form->tabMain);
        QCOMPARE(form->edtTitle->text(), QString("Item %1").arg(last)); // the editor ends there
        WaitForCompanions();
        QCOMPARE(grid->RowCount(), 4);
        for (int i = 1; i <= 3; ++i) {
            const bool bSold = i >= first && i <= last;
            QCOMPARE(grid->Cells(SG_LISTED, i), bSold ? GetFormattedDate() : QString("1 Jan 2024"));
            QCOMPARE(grid->Cells(SG_CATEGORY, i), QString("Garden"));
        }
        for (int i = first, n = 1; i <= last; ++i, ++n) {
            const QStringList arguments = Arguments("DozidozAzad", n);
            QCOMPARE(arguments.value(1), QString("Item %1").arg(i));
            QCOMPARE(arguments.value(5), QString("RELIST"));
            QCOMPARE(arguments.value(0),
                     QDir::toNativeSeparators(ListPath() + QString("RESELL%1/0.jpg").arg(i)));
        }
        QCOMPARE(Arguments("DozidozAzad", last - first + 2), QStringList{"(not run)"});

        // Row 2 alone was on Facebook too.
        QCOMPARE(Arguments("VovizodiZede").value(1), first <= 2 ? QString("Item 2") : QString());
        QCOMPARE(Arguments("VovizodiZede").value(7), first <= 2 ? QString("RELIST") : QString());
        QCOMPARE(Arguments("dotnet"), QStringList{"(not run)"}); // no runtime check here
    }

    // An item whose price rule lowers its price is shown, with the price proposed, before
    // anything is posted: the seller's edit is what goes out, and a cancel posts nothing. The
    // rule is set from the page's "Price Rule…".
    void reSellProposesThePriceFirst()
    {
        TformMain *form = StartWithGumtreeRow("RESELLRULE000001", "Oak desk", "40");
        const int iLine = form->registerModel->LineOfGridRow(1);
        QVERIFY(form->registerModel->ItemAt(iLine));
        form->tblItems->selectRow(0);
        form->tblItems->SetCurrentLine(iLine);
        TPriceRule rule;
        rule.bPercent = true;
        rule.iStep = 10;
        rule.bAfterDays = true;
        rule.iAfter = 7;
        rule.iFloor = 30;
        SetPriceRuleAnswerer([&](const QString &sTitle, const std::optional<TPriceRule> &current)
                                 -> std::optional<std::optional<TPriceRule>> {
            if (sTitle != "Oak desk" || current)
                return std::nullopt;
            return std::optional<TPriceRule>(rule);
        });
        auto unanswer = qScopeGuard([] {
            SetPriceRuleAnswerer({});
            SetReSellPriceAnswerer({});
        });
        QVERIFY(form->btnPriceRule->isEnabled());
        form->btnPriceRule->click();
        QVERIFY(form->registerModel->ItemAt(iLine)->priceRule);
        QVERIFY2(form->lblDetail->text().contains("10 % off every 7 days listed, not below 30"),
                 qPrintable(form->lblDetail->text()));

        // Cancelled: nothing goes out.
        QList<TReSellPrice> shown;
        SetReSellPriceAnswerer(
            [&](const QList<TReSellPrice> &asked) -> std::optional<QList<qint64>> {
                shown = asked;
                return std::nullopt;
            });
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-9] GumTree_Listing_Complete\\r\\n\n");
        form->btnReSell->click();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].sTitle, QString("Oak desk"));
        QCOMPARE(shown[0].current, std::optional<qint64>(40));
        QCOMPARE(shown[0].proposed, std::optional<qint64>(36)); // 10 % off, over a month listed
        QVERIFY(shown[0].sRule.contains("10 %"));
        QVERIFY2(Status().endsWith("Re-Sell: nothing was listed again."), qPrintable(Status()));
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});

        // Accepted at the seller's own price.
        SetReSellPriceAnswerer(
            [&](const QList<TReSellPrice> &asked) -> std::optional<QList<qint64>> {
                shown = asked;
                return QList<qint64>{34};
            });
        form->tblItems->selectRow(0);
        form->btnReSell->click();
        WaitForCompanions();
        QVERIFY2(Arguments("DozidozAzad").value(3) == "34", qPrintable(Status()));
        QCOMPARE(Arguments("DozidozAzad").value(5), QString("RELIST"));
        QTRY_VERIFY2(Status().contains("is posted and recorded in the register"),
                     qPrintable(Status()));
        QCOMPARE(form->sgListings->Cells(SG_PRICE, 1), QString("34"));
    }

    // The ad a Re-Sell left in the editor is up on its marketplace: "Sell" asks before posting
    // it there again, and a Re-Sell with nothing to list leaves a half-typed ad as it is.
    void sellAfterAReSellAsks()
    {
        const QString sUID = "RESELLTWICE00001";
        TformMain *form = StartWithGumtreeRow(sUID, "Pine chair", "20");
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-1] GumTree_Listing_Complete\\r\\n\n",
               1);
        Script("DozidozAzad", "out GumTree_Listing_Start:[G-2] GumTree_Listing_Complete\\r\\n\n",
               2);
        form->tblItems->selectRow(0);
        form->btnReSell->click();
        WaitForCompanions();
        QTRY_VERIFY2(Status().contains("is posted and recorded in the register"),
                     qPrintable(Status()));
        AnswerQuestions(QMessageBox::No);
        form->btnSell->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith("\"Pine chair\" is already listed on Gumtree"),
                 qPrintable(asked[0]));
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"(not run)"});
        // Posted anyway: both ads are up, each kept as a listing of the one item.
        AnswerQuestions(QMessageBox::Yes);
        form->btnSell->click();
        WaitForCompanions();
        QTRY_COMPARE(form->sgListings->RowCount(), 3);
        SaveGridPending();
        window->items->WaitForWrites();
        const TItem *item = form->items->ItemOfRow(sUID);
        QVERIFY(item);
        QStringList up;
        for (const TItemListing &listing : item->listings)
            up << ListingStateWord(listing.state) + " " + listing.sNumber;
        QCOMPARE(up, (QStringList{"listed G-1", "listed G-2"}));
        QCOMPARE(form->sgListings->Cells(SG_UID, 1), sUID);
        QVERIFY(form->sgListings->Cells(SG_UID, 2) != sUID);
        // Re-Sold while the other ad is up, and not posted a second time: the bar says so.
        AnswerQuestions(QMessageBox::No);
        form->tblItems->selectRow(0);
        form->btnReSell->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(Status().endsWith("Re-Sell: not listed again, as you chose not to post it a "
                                   "second time: \"Pine chair\"."),
                 qPrintable(Status()));
        QCOMPARE(Arguments("DozidozAzad", 3), QStringList{"(not run)"});

        // Nothing to list again: the ad being typed stays.
        form->edtTitle->setText("Brass lamp, half typed");
        form->tblItems->clearSelection();
        form->btnReSell->click();
        QCOMPARE(form->edtTitle->text(), QString("Brass lamp, half typed"));
        QVERIFY2(Status().endsWith("Re-Sell: choose the sales to list again first."),
                 qPrintable(Status()));
    }

    // Under a sort, Re-Sell takes the selected sales in the order shown, the same sales however
    // the search and the filters changed meanwhile; a sale marked sold is named and not listed
    // again, and a sale the search hid is never touched, though it was selected.
    void reSellTakesTheSelectedSalesShown()
    {
        TformMain *form = Start();
        TGridRows rows(1, QStringList(11));
        const QStringList titles{"Item 1", "Item 2", "Item 3", "Other 4", "Item 5"};
        const QStringList prices{"30", "10", "20", "5", "40"};
        for (int i = 0; i < 5; ++i) {
            const QString sUID = QString("SHOWN%1").arg(i + 1);
            QDir().mkpath(ListPath() + sUID);
            QVERIFY(QFile::copy(photos.filePath("back.jpg"), ListPath() + sUID + "/0.jpg"));
            rows.push_back({titles[i], "Desc", prices[i], "1 Jan 2024", "Used - Good", "0", "1",
                            QDir::toNativeSeparators(ListPath() + sUID + "/0.jpg"), "Garden",
                            "tags", sUID});
        }
        form->sgListings->SetRows(rows);
        form->items->Adopt(form->sgListings->Rows());
        QVERIFY(form->items->ItemOfRow("SHOWN3"));
        QVERIFY(form->items->MarkSold(
            {{form->items->ItemOfRow("SHOWN3")->sId, {QDate(2026, 12, 1), 18, {}, {}, {}}}}));
        form->itemsProxy->StatesChanged();
        form->itemsProxy->sort(SG_PRICE, Qt::AscendingOrder);
        TStringGrid *grid = form->sgListings;
        // "Other 4", "Item 2", "Item 3" and "Item 1", not "Item 5".
        const QAbstractItemModel *shown = form->tblItems->model();
        form->tblItems->selectionModel()->select(
            QItemSelection(shown->index(0, 0), shown->index(3, COL_STATE)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QStringList chosen;
        for (const int iLine : form->tblItems->SelectedLines())
            chosen << form->registerModel->Cell(iLine, SG_ITEM);
        QCOMPARE(chosen, QStringList({"Other 4", "Item 2", "Item 3", "Item 1"}));
        form->edtSearch->setText("item");
        form->edtSearch->clear();
        form->cmbMarketplace->setCurrentIndex(2); // Gumtree: all of them
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n");
        form->btnReSell->click();
        QVERIFY2(Status().endsWith("Re-Sell: 2 sales handed to the posting programs, one after "
                                   "another on each marketplace; not listed again, as marked "
                                   "sold: \"Item 3\"."),
                 qPrintable(Status()));
        WaitForCompanions();
        QCOMPARE(Arguments("DozidozAzad", 1).value(1), QString("Item 2"));
        QCOMPARE(Arguments("DozidozAzad", 2).value(1), QString("Item 1"));
        QCOMPARE(Arguments("DozidozAzad", 3), QStringList{"(not run)"});
        for (const int iRow : {3, 4, 5}) // the sold one, the one hidden, the one not chosen
            QCOMPARE(grid->Cells(SG_LISTED, iRow), QString("1 Jan 2024"));
    }

    void reSellOfARowOnNoMarketplace()
    {
        TformMain *form = Start();
        form->sgListings->SetRows({QStringList(11),
                                   {"Desk", "Oak", "1", "", "New", "0", "0",
                                    photos.filePath("back.jpg"), "Tools", "", "NONE01"}});
        form->tblItems->SetCurrentLine(form->registerModel->LineOfGridRow(1));
        QCOMPARE(form->tblItems->SelectedLines(), std::vector<int>{0});
        form->btnReSell->click();
        QCOMPARE(Arguments("VovizodiZede"), QStringList{"(not run)"});
        QCOMPARE(Arguments("DozidozAzad"), QStringList{"(not run)"});
        QVERIFY(LogFile().contains("SAVEGRD"));
        QCOMPARE(form->edtTitle->text(), QString("Desk"));
    }

    // Rows that "Sell" would refuse are skipped and named, never posted half empty, a photo moved
    // away with how to put it right; the others are listed again.
    void reSellSkipsWhatSellWouldRefuse()
    {
        TformMain *form = Start();
        QDir().mkpath(ListPath() + "GOOD1");
        QVERIFY(QFile::copy(photos.filePath("back.jpg"), ListPath() + "GOOD1/0.jpg"));
        const QString sGood = QDir::toNativeSeparators(ListPath() + "GOOD1/0.jpg");
        form->sgListings->SetRows(
            {QStringList(11),
             {"Lamp", "Brass", "9", "16/12/2026", "", "1", "", "", "", "", "987654321"},
             {"Desk", "Oak", "40", "", "New", "0", "1", sGood, "Tools", "", "GOOD1"},
             {"Vase", "Glass", "5", "", "New", "0", "1", ListPath() + "GONE/0.jpg", "Tools", "",
              "GONE"},
             {"Chair", "Pine", "12.50", "", "New", "1", "1", sGood, "Tools", "", "PRICE"}});
        const QAbstractItemModel *shown = form->tblItems->model();
        QCOMPARE(shown->rowCount(), 4);
        form->tblItems->selectionModel()->select(
            QItemSelection(shown->index(0, 0), shown->index(3, COL_STATE)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        form->btnReSell->click();
        const QString sStatus = Status();
        WaitForCompanions();
        QCOMPARE(Arguments("VovizodiZede"), QStringList{"(not run)"});
        QCOMPARE(Arguments("DozidozAzad").value(1), QString("Desk"));
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"(not run)"});
        QVERIFY2(sStatus.contains("Re-Sell: 1 sale handed to the posting programs") &&
                     sStatus.contains("\"Lamp\" (no photos), \"Chair\" (the price \"12.50\" is "
                                      "not a whole amount") &&
                     sStatus.contains("not listed again, as a photo is missing: \"Vase\" (photo "
                                      "\"0.jpg\"); load the sale with a double-click and add the "
                                      "photo again to put it right."),
                 qPrintable(sStatus));
        QCOMPARE(Errors("LoadSale"), 0);
    }

    // Reading current listings starts the Gumtree companion with the one word "READ", whatever
    // ran before, behind a running launch.
    void readListedStartsAReadingRun()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "waitfor go\n", 1);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n", 2);
        form->btnSell->click();
        form->btnReadListed->click();
        QCOMPARE(QueuedLaunches(form->aProcGumTree), 1);
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
        form->btnUpload1->click();
        WaitForCompanions();
        QCOMPARE(Arguments("DozidozAzad", 1).size(), 9);
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"READ"});
        QCOMPARE(Arguments("DozidozAzad", 3), QStringList{"READ"});
        QVERIFY(form->btnReadListed->isHidden() && form->btnUpload1->isHidden());
        // A reading posts nothing: a completion line in it records nothing, and says so.
        QCOMPARE(form->sgListings->RowCount(), 1);
        QVERIFY(LogFile().contains("A completion line from the reading of current listings: a "
                                   "reading posts no sale, so nothing is recorded"));
        QCOMPARE(Errors("aProcGumTreeReadData"), 0);
    }

    // Each Gumtree run, a sale and a reading, is told the seller's country in its environment,
    // as the Debug page has it: the posting assistant opens that country's Gumtree.
    void gumtreeCompanionIsToldTheCountry_data()
    {
        QTest::addColumn<QByteArray>("options"); // Options.txt at the start; empty: none
        QTest::addColumn<QString>("chosen");     // then chosen on the Debug page; empty: nothing
        QTest::addColumn<QString>("country");
        QTest::newRow("out of the box") << QByteArray() << ""
                                        << "AU";
        QTest::newRow("United Kingdom chosen") << QByteArray() << "United Kingdom"
                                               << "GB";
        QTest::newRow("United Kingdom kept from the last run")
            << QByteArray("GumtreeCountry=GB\r\n") << ""
            << "GB";
        QTest::newRow("Australia chosen again")
            << QByteArray("GumtreeCountry=GB\r\n") << "Australia"
            << "AU";
    }

    void gumtreeCompanionIsToldTheCountry()
    {
        QFETCH(QByteArray, options);
        QFETCH(QString, chosen);
        QFETCH(QString, country);
        if (!options.isEmpty()) {
            QVERIFY(QDir().mkpath(sWorkspace + "Settings"));
            QVERIFY(WriteBytes(sWorkspace + "Settings/Options.txt", options));
        }
        TformMain *form = StartWithAd();
        if (!chosen.isEmpty())
            form->cmbCountry->setCurrentText(chosen);
        form->chkGumtree->setChecked(true);
        for (int n : {1, 2})
            Script("DozidozAzad",
                   QString("env QUANDLE_GUMTREE_COUNTRY country.%1\n").arg(n).toUtf8(), n);
        form->btnSell->click();
        form->btnReadListed->click();
        WaitForCompanions();
        QCOMPARE(Arguments("DozidozAzad", 1).size(), 9);
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"READ"});
        QCOMPARE(ReadBytes(FakeFile("country.1")), country.toUtf8());
        QCOMPARE(ReadBytes(FakeFile("country.2")), country.toUtf8());
    }

    // A companion writing much to its error output is not held up by it, and what it wrote is
    // kept beside the error log.
    void errorOutputIsDrainedAndKept()
    {
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "err 3000000\nwaitfor go\nout GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        const QString sErrorsPNE = gsLogDataPath + "DozidozAzad_ErrorOutput.txt";
        const auto written = [&] {
            const QByteArray errors = ReadBytes(sErrorsPNE);
            return errors.size() - (errors.indexOf('\n') + 1);
        };
        // Kept as it comes, while the program still runs: a program that hangs has told why.
        QTRY_COMPARE_WITH_TIMEOUT(written(), 3000000, 20000);
        QVERIFY(form->aProcGumTree->Running());
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
        QCOMPARE(form->sgListings->RowCount(), 2);
        const QByteArray errors = ReadBytes(sErrorsPNE);
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\D\\d\\d\\D\\d\\d started "
                                    "DozidozAzad\r\n$")
                     .match(QString::fromLatin1(errors.left(errors.indexOf('\n') + 1)))
                     .hasMatch(),
                 errors.left(80));
        QCOMPARE(written(), 3000000);
    }

    // Closing while a post runs or waits asks first. Closed anyway, the running program is left
    // to finish on its own and each launch that waited is logged by title and marketplace.
    void closingWhilePosting()
    {
        TformMain *form = SellTwiceOnGumtree("waitfor go\ntouch finished\n", "");
        AnswerQuestions(QMessageBox::No);
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains("Gumtree is posting \"Oak desk\"; 1 more post waits."),
                 qPrintable(asked[0]));
        QCOMPARE(QueuedLaunches(form->aProcGumTree), 1);

        answer = QMessageBox::Yes;
        QVERIFY(form->close());
        FailOnMessageBoxes();
        QCOMPARE(asked.size(), 2);
        QVERIFY(LogFile().contains("The window was closed: \"Second desk\" was not started on "
                                   "Gumtree"));
        QVERIFY(LogFile().contains("The window was closed while \"Oak desk\" ran on Gumtree"));
        window.reset(); // as the program ends
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FakeFile("finished")), 20000);
        QCOMPARE(Arguments("DozidozAzad", 2), QStringList{"(not run)"});

        // The next start does not know whether the post that ran went out, and says so once.
        Start();
        QVERIFY2(Status().contains("uncertain: check Gumtree before re-listing \"Oak desk\"") &&
                     !Status().contains("Second desk"),
                 qPrintable(Status()));
        QCOMPARE(Events("Oak desk"), QStringList({"started", "left running", "uncertain"}));
        QCOMPARE(Events("Second desk"), QStringList({"queued", "dropped"}));
        Start();
        QVERIFY(!Status().contains("uncertain"));
    }

    // Every launch leaves its story in the journal, each line written before what it tells: queued,
    // started, posted, ended with its exit code; Log.txt has a line for each end.
    void postingJournal()
    {
        // Each line is on the disk, read through a handle of its own, before what it tells.
        QStringList synced;
        int iStarted = 0;
        SetJournalSyncObserver([&](const QByteArray &line) {
            const QString sEvent = QString::fromUtf8(line).section('\t', 3, 3);
            bool bBefore = ReadBytes(JournalPNE()).endsWith(line);
            if (sEvent == "started")
                bBefore &= Arguments("DozidozAzad", ++iStarted) == QStringList{"(not run)"};
            if (sEvent == "posted")
                bBefore &= window->sgListings->RowCount() == 1;
            synced << sEvent + (bBefore ? "" : " after its effect");
        });
        TformMain *form = SellTwiceOnGumtree(
            "waitfor go\nout GumTree_Listing_Start:[G-1] GumTree_Listing_Complete\\r\\n\n",
            "exit 3\n");
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
        QCOMPARE(Events("Oak desk"), QStringList({"started", "posted", "ended"}));
        QCOMPARE(Events("Second desk"), QStringList({"queued", "started", "ended"}));
        const TJournal journal = LoadJournal();
        QCOMPARE(journal.iSkipped, 0);
        QStringList details;
        for (const TJournalEntry &entry : journal.entries) {
            QCOMPARE(entry.sMarketplace, QString("Gumtree"));
            details << entry.sEvent + ":" + entry.sDetail;
            if (entry.sEvent == "posted")
                QCOMPARE(entry.sUID, form->sgListings->Cells(10, 1));
        }
        QVERIFY(details.contains("posted:G-1"));
        QVERIFY(details.contains("ended:exit code 0, a sale reported"));
        QVERIFY(details.contains("ended:exit code 3, no sale reported"));
        QVERIFY(LogFile().contains("DozidozAzad ended (Gumtree): exit code 3, no sale reported"));
        QVERIFY(UnendedLaunches(journal).empty());
        QCOMPARE(synced, QStringList({"started", "queued", "posted", "ended", "started", "ended"}));
    }

    // Two companions failing at once: each outcome stays readable in the Posts view, and each
    // end has its line in Log.txt.
    void twoFailingCompanions()
    {
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        form->chkGumtree->setChecked(true);
        Script("VovizodiZede", "exit 3\n");
        Script("DozidozAzad", "exit 4\n");
        form->btnSell->click();
        WaitForCompanions();
        form->pnlPosts->Refresh();
        QStringList outcomes;
        for (int iRow = 0; iRow < form->pnlPosts->tblPosts->rowCount(); ++iRow)
            outcomes << form->pnlPosts->tblPosts->item(iRow, 0)->text() + ": " +
                            form->pnlPosts->tblPosts->item(iRow, 2)->text();
        outcomes.sort();
        QCOMPARE(outcomes, QStringList({"Facebook Marketplace: ended without a sale (exit code 3)",
                                        "Gumtree: ended without a sale (exit code 4)"}));
        QVERIFY(LogFile().contains("VovizodiZede ended (Facebook Marketplace): exit code 3, no "
                                   "sale reported"));
        QVERIFY(LogFile().contains("DozidozAzad ended (Gumtree): exit code 4, no sale reported"));
    }

    // A hung companion is stopped from the Posts view (asked first), with whatever it started;
    // the post waiting behind it then starts, and the forced end after the grace time does not
    // reach it. Stopping what has ended does nothing.
    void stoppingAHungPost()
    {
        // The program's own child would leave a file 10 s after the start, were it not stopped:
        // time enough for a slow machine to get there first.
        QElapsedTimer sinceStart;
        sinceStart.start();
        const QByteArray beyondTheGrace =
            "sleep " + QByteArray::number(TAsyncProcess::STOP_GRACE_MS + 1000) + "\n";
        TformMain *form =
            SellTwiceOnGumtree("orphan 10000 survivor\nsleep 60000\n",
                               beyondTheGrace + "out GumTree_Listing_Complete\\r\\n\n");
        TPostsView *posts = form->pnlPosts;
        posts->Refresh();
        QCOMPARE(posts->tblPosts->rowCount(), 2);
        QVERIFY(posts->tblPosts->item(0, 2)->text().startsWith("posting for 0:0"));
        QCOMPARE(posts->tblPosts->item(1, 2)->text(), QString("waiting"));
        QVERIFY(!posts->btnStopPost->isEnabled());
        posts->tblPosts->selectRow(0);
        QVERIFY(posts->btnStopPost->isEnabled());

        AnswerQuestions(QMessageBox::No);
        posts->btnStopPost->click();
        QVERIFY(asked.value(0).startsWith("Stop posting \"Oak desk\" on Gumtree?"));
        QTest::qWait(200);
        QVERIFY(form->aProcGumTree->Running()); // "No" leaves it running
        answer = QMessageBox::Yes;
        posts->btnStopPost->click();
        QVERIFY(sinceStart.elapsed() < 9000); // stopped before its child's time
        FailOnMessageBoxes();
        WaitForCompanions();
        QCOMPARE(Events("Oak desk"), QStringList({"started", "stopped"}));
        QCOMPARE(Events("Second desk"), QStringList({"queued", "started", "posted", "ended"}));
        QCOMPARE(form->sgListings->RowCount(), 2);
        QVERIFY(LogFile().contains("DozidozAzad ended (Gumtree)"));
        posts->Refresh();
        QCOMPARE(posts->tblPosts->item(0, 2)->text(), QString("posted"));
        QCOMPARE(posts->tblPosts->item(1, 2)->text(), QString("stopped"));
        // What the companion had started went with it.
        QTest::qWait(int(qMax<qint64>(0, 11000 - sinceStart.elapsed())));
        QVERIFY(!QFile::exists(FakeFile("survivor")));

        StopLaunch(form->aProcGumTree, RunningLaunch(form->aProcGumTree));
        form->aProcGumTree->Stop();
        QCOMPARE(Events("Second desk").size(), 4);
    }

    // A question about what runs and waits is answered about that: a Stop answered after the post
    // ended stops nothing (not the next one, which began meanwhile); a close answered after a
    // post ended leaves the one waiting not started.
    void answersActOnWhatWasAsked()
    {
        TformMain *form = SellTwiceOnGumtree("waitfor go\n", "waitfor go2\n");
        const QString sFirst = RunningLaunch(form->aProcGumTree);
        // While the box is open, the post asked about ends.
        const auto endFirst = [&] {
            WriteBytes(FakeFile("go"), "");
            QElapsedTimer waited;
            waited.start();
            while (RunningLaunch(form->aProcGumTree) == sFirst && waited.elapsed() < 20000)
                QTest::qWait(20);
            QTest::qWait(300); // time for the one waiting to start, were it let
        };
        TPostsView *posts = form->pnlPosts;
        posts->Refresh();
        posts->tblPosts->selectRow(0);
        DravoLib_SetMessageBoxAnswerer(
            [&](QMessageBox::Icon, const QString &, const QString &,
                QMessageBox::StandardButtons) -> QMessageBox::StandardButton {
                endFirst();
                return QMessageBox::Yes;
            });
        posts->btnStopPost->click();
        QTRY_VERIFY(form->aProcGumTree->Running());
        QVERIFY2(Status().contains("\"Oak desk\" had already ended on Gumtree; nothing was "
                                   "stopped."),
                 qPrintable(Status()));
        QCOMPARE(Events("Second desk"), QStringList({"queued", "started"}));
        QVERIFY(WriteBytes(FakeFile("go2"), ""));
        WaitForCompanions();

        // Closing: the second post waits behind the first while the question is open.
        QFile::remove(FakeFile("go"));
        form = SellTwiceOnGumtree("waitfor go\n", "touch second ran\n");
        const QString sRunning = RunningLaunch(form->aProcGumTree);
        DravoLib_SetMessageBoxAnswerer(
            [&](QMessageBox::Icon, const QString &, const QString &,
                QMessageBox::StandardButtons) -> QMessageBox::StandardButton {
                WriteBytes(FakeFile("go"), "");
                QElapsedTimer waited;
                waited.start();
                while (form->aProcGumTree->Running() && waited.elapsed() < 20000)
                    QTest::qWait(20);
                QTest::qWait(300);
                return QMessageBox::Yes;
            });
        QVERIFY(form->close());
        FailOnMessageBoxes();
        QTest::qWait(300);
        QVERIFY(!QFile::exists(FakeFile("second ran")));
        QCOMPARE(Events("Second desk").mid(3), QStringList({"queued", "dropped"}));
        QVERIFY(!sRunning.isEmpty());
    }

    // "Sell" again of an ad that is posting or waiting there asks first, No the default.
    void sellingAnAdUnderWayAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("queued");
        QTest::newRow("no") << int(QMessageBox::No) << 0;
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
    }

    void sellingAnAdUnderWayAsks()
    {
        QFETCH(int, answer);
        QFETCH(int, queued);
        TformMain *form = StartWithAd();
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "waitfor go\n");
        form->btnSell->click();
        AnswerQuestions(QMessageBox::StandardButton(answer));
        form->btnSell->click();
        FailOnMessageBoxes();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith("\"Oak desk\" is already being posted on Gumtree, or waits "
                                     "its turn there."),
                 qPrintable(asked[0]));
        QCOMPARE(QueuedLaunches(form->aProcGumTree), queued);
        if (!queued)
            QVERIFY2(Status().endsWith("Not posted again on Gumtree, where it is already under "
                                       "way."),
                     qPrintable(Status()));
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        WaitForCompanions();
    }

    // "Sell" of an ad that is up on a marketplace already, or whose last post there may have gone
    // out, asks first, No the default; No posts nothing there and says so, and the other
    // marketplace still posts. A listing that ended, or the one a re-list replaces, is no double.
    void sellAsksBeforeADouble_data()
    {
        QTest::addColumn<QStringList>("rows"); // "UID ticks listed", one item's rows
        QTest::addColumn<int>("load");         // the row loaded into the editor
        QTest::addColumn<bool>("reList");
        QTest::addColumn<QString>("takenDown");  // a row whose Gumtree listing was taken down
        QTest::addColumn<QByteArray>("journal"); // Postings.txt before a restart
        QTest::addColumn<QString>("ticks");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QString>("posted");
        QTest::addColumn<QString>("status");
        const QString F = "Facebook Marketplace", G = "Gumtree";
        const auto listed = [](const QString &sMarketplace, const QString &sFacts) {
            return QString("\"Oak desk\" is already listed on %1 (%2).\n\nPost it there again?")
                .arg(sMarketplace, sFacts);
        };
        const QDateTime stopped = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
        const QString sStopped = FormattedDate(stopped.toLocalTime().date()) + " " +
                                 stopped.toLocalTime().toString("HH:mm");
        const auto uncertain = [&](const QString &sMarketplace) {
            return QString("The last post of \"Oak desk\" on %1 may have gone out (Quandle stopped "
                           "while it was posting, %2).\n\nCheck your ads there first. Post it "
                           "there again?")
                .arg(sMarketplace, sStopped);
        };
        const int No = QMessageBox::No, Yes = QMessageBox::Yes;
        const QString sGumtreeOnly = "Posting on Gumtree; not posted again on Facebook "
                                     "Marketplace, where it is already listed.";
        QTest::newRow("listed there, no")
            << QStringList{"1490011001 F 3 Jan 2026"} << 1 << false << "" << QByteArray() << "F"
            << No << QStringList{listed(F, "listing 1490011001, since 3 Jan 2026")} << ""
            << "Not posted again on Facebook Marketplace, where it is already listed.";
        QTest::newRow("listed there, yes")
            << QStringList{"1490011001 F 3 Jan 2026"} << 1 << false << "" << QByteArray() << "F"
            << Yes << QStringList{listed(F, "listing 1490011001, since 3 Jan 2026")} << "F"
            << "Posting on Facebook Marketplace.";
        QTest::newRow("the newest of two listings there is named")
            << QStringList{"ROWG1 G 3 Jan 2026", "ROWG2 G 2 Feb 2026"} << 1 << false << ""
            << QByteArray() << "G" << No << QStringList{listed(G, "since 2 Feb 2026")} << ""
            << "Not posted again on Gumtree, where it is already listed.";
        QTest::newRow("uncertain there, yes")
            << QStringList{"ROWF F 3 Jan 2026"} << 1 << false << ""
            << Line(0, "k1", G, "started", "ROWF") << "G" << Yes << QStringList{uncertain(G)} << "G"
            << "Posting on Gumtree.";
        QTest::newRow("uncertain under another row of the item, no")
            << QStringList{"ROWA F 3 Jan 2026", "ROWB F 2 Feb 2026"} << 1 << false << ""
            << Line(0, "k1", G, "started", "ROWB") << "G" << No << QStringList{uncertain(G)} << ""
            << "Not posted again on Gumtree, where its last post may have gone out.";
        QTest::newRow("uncertain on the other marketplace only")
            << QStringList{"ROWG G 3 Jan 2026"} << 1 << true << ""
            << Line(0, "k1", F, "started", "ROWG") << "FG" << No << QStringList{uncertain(F)} << "G"
            << "Posting on Gumtree; not posted again on Facebook Marketplace, where its last post "
               "may have gone out.";
        QTest::newRow("a listing taken down there")
            << QStringList{"1490011001 F 3 Jan 2026", "ROWG G 3 Jan 2026"} << 1 << false << "ROWG"
            << QByteArray() << "FG" << No
            << QStringList{listed(F, "listing 1490011001, since 3 Jan 2026")} << "G"
            << sGumtreeOnly;
        QTest::newRow("a re-list of the listing itself")
            << QStringList{"ROWG G 3 Jan 2026", "1490011001 F 2 Feb 2026"} << 1 << true << ""
            << QByteArray() << "FG" << No
            << QStringList{listed(F, "listing 1490011001, since 2 Feb 2026")} << "G"
            << sGumtreeOnly;
        QTest::newRow("a re-list with another listing there")
            << QStringList{"ROWG1 G 3 Jan 2026", "ROWG2 G 2 Feb 2026"} << 2 << true << ""
            << QByteArray() << "G" << No << QStringList{listed(G, "since 3 Jan 2026")} << ""
            << "Not posted again on Gumtree, where it is already listed.";
        QTest::newRow("the other marketplace free")
            << QStringList{"ROWG G 3 Jan 2026"} << 1 << false << "" << QByteArray() << "FG" << No
            << QStringList{listed(G, "since 3 Jan 2026")} << "F"
            << "Posting on Facebook Marketplace; not posted again on Gumtree, where it is already "
               "listed.";
    }

    void sellAsksBeforeADouble()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, load);
        QFETCH(bool, reList);
        QFETCH(QString, takenDown);
        QFETCH(QByteArray, journal);
        QFETCH(QString, ticks);
        QFETCH(int, answer);
        QFETCH(QStringList, questions);
        QFETCH(QString, posted);
        QFETCH(QString, status);
        Start();
        if (!journal.isEmpty())
            QVERIFY(WriteBytes(JournalPNE(), journal));
        TformMain *form = Start();
        TGridRows grid(1, QStringList(11));
        for (const QString &sRow : rows) {
            const QString sTicks = sRow.section(' ', 1, 1);
            grid.push_back({"Oak desk", "Solid oak", "40", sRow.section(' ', 2), "Used - Good",
                            sTicks.contains('F') ? "1" : "0", sTicks.contains('G') ? "1" : "0",
                            photos.filePath("back.jpg"), "Furniture", "desk",
                            sRow.section(' ', 0, 0)});
        }
        form->sgListings->SetRows(grid);
        form->items->Adopt(form->sgListings->Rows());
        if (!takenDown.isEmpty()) {
            // Sold on Facebook, taken down on Gumtree, then not sold after all.
            const TItem *item = form->items->ItemOfRow(takenDown);
            QVERIFY(item);
            const QString sId = item->sId;
            const auto left =
                form->items->MarkSold({{sId, {QDate(2026, 12, 1), 40, "facebook", {}, {}}}});
            QVERIFY(left && left->size() == 1);
            QVERIFY(form->items->SetTakenDown({takenDown, TMarketplace::Gumtree}, true,
                                              QDate(2026, 12, 2)));
            QVERIFY(form->items->MarkUnsold({sId}));
        }
        LoadSale(load);
        QVERIFY(form->items->Item(gsEditorItemId));
        form->chkReList->setChecked(reList);
        form->chkFb->setChecked(ticks.contains('F'));
        form->chkGumtree->setChecked(ticks.contains('G'));
        AnswerQuestions(QMessageBox::StandardButton(answer));
        form->btnSell->click();
        FailOnMessageBoxes();
        QCOMPARE(asked, questions);
        QVERIFY2(Status().endsWith(status), qPrintable(Status()));
        WaitForCompanions();
        QCOMPARE(Arguments("VovizodiZede") != QStringList{"(not run)"}, posted.contains('F'));
        QCOMPARE(Arguments("DozidozAzad") != QStringList{"(not run)"}, posted.contains('G'));
    }

    // Closing the posting assistant without posting is the seller's choice, said as such.
    void notPostedInTheAssistant()
    {
        TformMain *form = StartWithAd();
        form->chkFb->setChecked(true);
        Script("VovizodiZede", "out PostAssistant_Not_Posted\\r\\n\nexit 1\n");
        form->btnSell->click();
        WaitForCompanions();
        QVERIFY2(Status().endsWith("Facebook Marketplace: \"Oak desk\" was not posted (closed in "
                                   "the assistant)."),
                 qPrintable(Status()));
        form->pnlPosts->Refresh();
        QCOMPARE(form->pnlPosts->tblPosts->item(0, 2)->text(),
                 QString("not posted (closed in the assistant)"));
        QCOMPARE(form->sgListings->RowCount(), 1);
    }

    // A sale the posting assistant reports after Quandle has closed is recorded at the next start,
    // once, from the report it left and the listing kept at the launch; the files then go.
    void saleReportedAfterClosingIsRecordedAtTheNextStart_data()
    {
        QTest::addColumn<bool>("facebook");
        QTest::newRow("Facebook") << true;
        QTest::newRow("Gumtree") << false;
    }

    void saleReportedAfterClosingIsRecordedAtTheNextStart()
    {
        QFETCH(bool, facebook);
        const QString sName = facebook ? "VovizodiZede" : "DozidozAzad";
        TformMain *form = StartWithAd();
        (facebook ? form->chkFb : form->chkGumtree)->setChecked(true);
        const QByteArray lines =
            facebook ? "FaceBook_Listing_Start:[4455]FaceBook_Listing_Title:[Oak desk]\\r\\n"
                     : "GumTree_Listing_Start:[G-9] GumTree_Listing_Complete\\r\\n";
        Script(sName, "waitfor go\nreport " + lines + "\nout " + lines + "\ntouch reported\n");
        form->btnSell->click();
        const QString sLaunch = RunningLaunch(facebook ? form->aProcFB : form->aProcGumTree);
        AnswerQuestions(QMessageBox::Yes);
        QVERIFY(form->close());
        FailOnMessageBoxes();
        window.reset();
        QVERIFY(WriteBytes(FakeFile("go"), ""));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FakeFile("reported")), 20000);
        QVERIFY(QFile::exists(ReportPNE(sLaunch)));

        form = Start();
        SaveGridPending();
        TStringGrid *grid = form->sgListings;
        QCOMPARE(grid->RowCount(), 2);
        const QString sUID = grid->Cells(10, 1);
        if (facebook)
            QCOMPARE(sUID, QString("4455"));
        QCOMPARE(grid->Cells(SG_ITEM, 1), QString("Oak desk"));
        QCOMPARE(grid->Cells(SG_CATEGORY, 1), QString("Furniture"));
        QCOMPARE(grid->Cells(SG_CONDITION, 1), QString("Used - Good"));
        QCOMPARE(ReadBytes(ListPath() + sUID + "/1.jpg"), ReadBytes(photos.filePath("back.jpg")));
        QVERIFY2(Status().contains("\"Oak desk\" is posted and recorded in the register. It was "
                                   "posted after Quandle had closed"),
                 qPrintable(Status()));
        QVERIFY(!Status().contains("uncertain"));
        QCOMPARE(Events("Oak desk"), QStringList({"started", "left running", "posted", "ended"}));
        QVERIFY(!QFile::exists(ReportPNE(sLaunch)));
        QVERIFY(QDir(QFileInfo(ReportPNE(sLaunch)).path()).isEmpty());
        // Once.
        form = Start();
        QCOMPARE(form->sgListings->RowCount(), 2);
    }

    // How each launch shows in the Posts view, from its journal lines.
    void postRows()
    {
        const QDateTime now(QDate(2026, 12, 16), QTime(10, 0));
        std::deque<TJournalEntry> entries;
        const auto add = [&](int iSecondsAgo, const QString &sLaunch, const QString &sEvent,
                             const QString &sTitle, const QString &sDetail = {}) {
            entries.push_back(
                {now.addSecs(-iSecondsAgo), sLaunch, "Gumtree", sEvent, "", sTitle, sDetail});
        };
        add(500, "a", "started", "Posted desk");
        add(490, "a", "posted", "Posted desk", "1490011223");
        add(480, "a", "ended", "Posted desk", "exit code 0, a sale reported");
        add(400, "b", "started", "Failed lamp");
        add(390, "b", "ended", "Failed lamp", "exit code 3, no sale reported");
        add(300, "c", "not started", "Missing vase", "Failed to execute x");
        add(200, "d", "started", "Lost chair");
        add(100, "d", "uncertain", "Lost chair");
        add(65, "e", "started", "Running bench");
        add(60, "f", "queued", "Waiting table");
        QStringList shown;
        for (const TPostRow &row : PostRows(entries, now, 3))
            shown << row.sTitle + ": " + row.sState;
        QCOMPARE(shown, QStringList({"Running bench: posting for 1:05", "Waiting table: waiting",
                                     "Lost chair: uncertain: check Gumtree before re-listing",
                                     "Missing vase: not started: Failed to execute x",
                                     "Failed lamp: ended without a sale (exit code 3)"}));
        QCOMPARE(PostRows(entries, now, 10).back().sState, QString("posted (listing 1490011223)"));
    }

    // A post under way when the program or the machine stopped (the journal has its start and no
    // end) is told as uncertain at the next start, and shown so in the Posts view.
    void postUnderWayAtACrash()
    {
        Start();
        const QDateTime then = QDateTime::currentDateTime().addSecs(-60);
        // The start is in the part set aside, its end nowhere.
        QVERIFY(WriteBytes(gsLogDataPath + "Postings.1.txt",
                           JournalLine({then, "L1", "Gumtree", "started", "", "Oak desk", ""})));
        QVERIFY(WriteBytes(
            JournalPNE(),
            JournalLine({then, "L2", "Facebook Marketplace", "started", "", "Lamp", ""}) +
                JournalLine({then, "L2", "Facebook Marketplace", "ended", "", "Lamp",
                             "exit code 0, a sale reported"}) +
                JournalLine({then, "L3", "Gumtree", "queued", "", "Table", ""}) +
                "2026-12-16 10:0"));
        TformMain *form = Start();
        QVERIFY2(Status().contains("uncertain: check Gumtree before re-listing \"Oak desk\"") &&
                     Status().contains("\"Table\" was not started on Gumtree") &&
                     !Status().contains("Lamp"),
                 qPrintable(Status()));
        form->pnlPosts->Refresh();
        QStringList shown;
        for (int iRow = 0; iRow < form->pnlPosts->tblPosts->rowCount(); ++iRow)
            shown << form->pnlPosts->tblPosts->item(iRow, 1)->text() + ": " +
                         form->pnlPosts->tblPosts->item(iRow, 2)->text();
        QVERIFY2(shown.contains("Oak desk: uncertain: check Gumtree before re-listing") &&
                     shown.contains("Table: not started: Quandle ended before its turn came"),
                 qPrintable(shown.join('\n')));
        QVERIFY(LogFile().contains("1 lines that are not journal lines"));
        // Told once.
        Start();
        QVERIFY2(!Status().contains("Table") && !Status().contains("uncertain"),
                 qPrintable(Status()));
    }

    // A line of the sale "Oak desk", iAt seconds into a morning.
    static QByteArray Line(int iAt, const QString &sLaunch, const QString &sMarketplace,
                           const QString &sEvent, const QString &sUID)
    {
        return JournalLine({QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).addSecs(iAt),
                            sLaunch, sMarketplace, sEvent, sUID, "Oak desk", ""});
    }

    // The last line of a sale on a marketplace, as the journal left it at the start and as this
    // run adds to it, and whether its outcome is unknown.
    void lastPostOfASale_data()
    {
        QTest::addColumn<QByteArray>("setAside"); // Postings.1.txt
        QTest::addColumn<QByteArray>("journal");  // Postings.txt
        QTest::addColumn<QByteArray>("thisRun");  // journaled after the start
        QTest::addColumn<bool>("unwritable"); // this run's lines find a folder in the file's place
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("marketplace");
        QTest::addColumn<QString>("last"); // "event/launch", empty for no line
        QTest::addColumn<bool>("uncertain");
        const auto add = [](const char *name, const QByteArray &setAside, const QByteArray &journal,
                            const QByteArray &thisRun, const QString &sUID,
                            const QString &sMarketplace, const QString &sLast, bool bUncertain,
                            bool bUnwritable = false) {
            QTest::newRow(name) << setAside << journal << thisRun << bUnwritable << sUID
                                << sMarketplace << sLast << bUncertain;
        };
        const QString G = "Gumtree", F = "Facebook Marketplace";
        const QByteArray started = Line(0, "k1", G, "started", "U1");
        const QByteArray crashed = started + Line(10, "k1", G, "posted", "U1");
        const QByteArray ended = crashed + Line(20, "k1", G, "ended", "U1");
        add("posted and ended", {}, ended, {}, "U1", G, "ended/k1", false);
        add("posting in this run", {}, {}, crashed, "U1", G, "posted/k1", false);
        add("stopped mid-post, after a restart", {}, crashed, {}, "U1", G, "uncertain/k1", true);
        add("left running at close", {}, started + Line(10, "k1", G, "left running", "U1"), {},
            "U1", G, "uncertain/k1", true);
        add("only queued at a crash", {}, Line(0, "k1", G, "queued", "U1"), {}, "U1", G,
            "not started/k1", false);
        add("a newer launch after an uncertain one", {},
            started + Line(10, "k1", G, "uncertain", "U1") + Line(20, "k2", G, "started", "U1") +
                Line(30, "k2", G, "ended", "U1"),
            {}, "U1", G, "ended/k2", false);
        add("uncertain, then posted again in this run", {}, crashed,
            Line(100, "k2", G, "started", "U1"), "U1", G, "started/k2", false);
        const QByteArray twoMarketplaces =
            started + Line(10, "k2", F, "started", "U1") + Line(20, "k2", F, "ended", "U1");
        add("another marketplace of the same UID", {}, twoMarketplaces, {}, "U1", F, "ended/k2",
            false);
        add("the marketplace that stopped mid-post", {}, twoMarketplaces, {}, "U1", G,
            "uncertain/k1", true);
        add("a set-aside part holds the only line", started, {}, {}, "U1", G, "uncertain/k1", true);
        add("the current part is newer than the set-aside one",
            Line(0, "k2", G, "started", "U1") + Line(10, "k2", G, "ended", "U1"),
            Line(20, "k1", G, "started", "U1") + Line(30, "k1", G, "ended", "U1"), {}, "U1", G,
            "ended/k1", false);
        // A Facebook re-list posts under the listing's number, and ends under the sale's UID.
        const QByteArray relisted =
            Line(0, "k1", F, "started", "U1") + Line(10, "k1", F, "posted", "4455");
        add("posted on Facebook under another number", {},
            relisted + Line(20, "k1", F, "ended", "U1"), {}, "4455", F, "posted/k1", false);
        add("posted on Facebook under another number, then a crash", {}, relisted, {}, "4455", F,
            "posted/k1", true);
        add("a launch named otherwise", {},
            Line(0, "OLD-1", G, "started", "U1") + Line(10, "OLD-1", G, "ended", "U1"), {}, "U1", G,
            "ended/OLD-1", false);
        QByteArray many = ended;
        for (int i = 0; i < int(RECENT_JOURNAL_ENTRIES) + 100; ++i)
            many += Line(30 + i, QString::number(i + 100, 36), G, "ended", QString("V%1").arg(i));
        add("older than the recent lines", {}, many, {}, "U1", G, "ended/k1", false);
        add("a line the file could not take", {}, ended, Line(100, "k2", G, "started", "U1"), "U1",
            G, "started/k2", false, true);
        add("no line of the sale", {}, crashed, {}, "U2", G, "", false);
        add("no line of the sale on the marketplace", {}, crashed, {}, "U1", F, "", false);
        add("a reading has no UID", {}, Line(0, "k1", G, "started", ""), {}, "", G, "", false);
    }

    void lastPostOfASale()
    {
        QFETCH(QByteArray, setAside);
        QFETCH(QByteArray, journal);
        QFETCH(QByteArray, thisRun);
        QFETCH(bool, unwritable);
        QFETCH(QString, uid);
        QFETCH(QString, marketplace);
        QFETCH(QString, last);
        QFETCH(bool, uncertain);
        Start();
        if (!setAside.isEmpty())
            QVERIFY(WriteBytes(gsLogDataPath + "Postings.1.txt", setAside));
        if (!journal.isEmpty())
            QVERIFY(WriteBytes(JournalPNE(), journal));
        Start();
        if (unwritable) {
            QVERIFY(QFile::remove(JournalPNE()));
            QVERIFY(QDir().mkpath(JournalPNE()));
        }
        for (const TJournalEntry &entry : ReadJournal(thisRun).entries)
            JournalEvent(entry);
        QCOMPARE(Errors("JournalEvent"), unwritable ? 1 : 0);

        const std::optional<TJournalEntry> post = LastPost(uid, marketplace);
        QCOMPARE(IsUncertainPost(uid, marketplace), uncertain);
        QCOMPARE(post.has_value(), !last.isEmpty());
        if (!post)
            return;
        QCOMPARE(post->sEvent + "/" + post->sLaunch, last);
        QCOMPARE(post->sUID, uid);
        QCOMPARE(post->sMarketplace, marketplace);
        // The same line as the journal holds last for the sale there, read afresh.
        std::optional<TJournalEntry> held;
        for (const TJournalEntry &entry :
             unwritable ? ReadJournal(thisRun).entries : LoadJournal().entries)
            if (entry.sUID == uid && entry.sMarketplace == marketplace)
                held = entry;
        QVERIFY(held);
        QCOMPARE(post->sEvent, held->sEvent);
        QCOMPARE(post->time, held->time);
    }

    // Past its bound the journal is set aside, and both parts are read.
    void journalIsSetAsideWhenLarge()
    {
        Start();
        const QByteArray line =
            JournalLine({QDateTime::currentDateTime(), "OLD", "Gumtree", "started", "", "Old", ""});
        QVERIFY(
            WriteBytes(JournalPNE(), line.repeated(int(JOURNAL_ROTATE_BYTES / line.size()) + 1)));
        JournalEvent({QDateTime::currentDateTime(), "OLD", "Gumtree", "ended", "", "Old", "x"});
        QVERIFY(QFileInfo(gsLogDataPath + "Postings.1.txt").size() > JOURNAL_ROTATE_BYTES);
        QCOMPARE(ReadJournal(ReadBytes(JournalPNE())).entries.size(), size_t(1));
        QVERIFY(UnendedLaunches(LoadJournal()).empty());
    }

    // A journal that cannot be written is logged and keeps no sale from going out.
    void journalThatCannotBeWritten()
    {
        TformMain *form = StartWithAd();
        QVERIFY(QDir().mkpath(JournalPNE())); // a folder in its place
        form->chkGumtree->setChecked(true);
        Script("DozidozAzad", "out GumTree_Listing_Complete\\r\\n\n");
        form->btnSell->click();
        WaitForCompanions();
        QCOMPARE(form->sgListings->RowCount(), 2);
        QCOMPARE(Errors("JournalEvent"), 3); // started, posted, ended
    }

    // The journal reads what a crash or a stranger left in it: those lines are passed over.
    void journalLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("skipped");
        const QByteArray line =
            JournalLine({QDateTime(QDate(2026, 12, 16), QTime(9, 30)), "L1", "Gumtree", "started",
                         "UID1", "Oak\tdesk\r\nbig", "detail"});
        QTest::newRow("one line") << line << QStringList{"started"} << 0;
        QTest::newRow("LF alone") << QByteArray(line).replace("\r\n", "\n")
                                  << QStringList{"started"} << 0;
        QTest::newRow("a torn last line") << line + line.left(20) << QStringList{"started"} << 1;
        QTest::newRow("a whole line cut short")
            << line + line.chopped(4) << QStringList{"started"} << 1;
        QTest::newRow("garbage between") << line + "not a journal line\r\n\t\t\r\n" + line
                                         << QStringList{"started", "started"} << 2;
        QTest::newRow("empty") << QByteArray() << QStringList{} << 0;
    }

    void journalLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, events);
        QFETCH(int, skipped);
        const TJournal journal = ReadJournal(bytes);
        QStringList read;
        for (const TJournalEntry &entry : journal.entries) {
            read << entry.sEvent;
            QCOMPARE(entry.sTitle, QString("Oak desk  big")); // one line, whatever it held
            QCOMPARE(entry.time, QDateTime(QDate(2026, 12, 16), QTime(9, 30)));
        }
        QCOMPARE(read, events);
        QCOMPARE(journal.iSkipped, skipped);
    }

    // A line that never ends comes in pieces of at most 1 MiB, none cutting a character.
    void endlessLinesComeInPieces()
    {
        Start();
        Script("DozidozAzad", "fill 1000000 \xe2\x82\xac\nout !\n");
        TAsyncProcess component(TAsyncProcess::poUsePipes, nullptr);
        component.Executable = gsGumTreePath;
        QStringList lines;
        connect(&component, &TAsyncProcess::ReadData, [&] { lines << component.ReadLines(); });
        bool bEnded = false;
        connect(&component, &TAsyncProcess::Terminate, [&] { bEnded = true; });
        component.Execute();
        QTRY_VERIFY_WITH_TIMEOUT(bEnded, 20000);
        QVERIFY(lines.size() >= 3);
        for (const QString &sLine : lines)
            QVERIFY(sLine.toUtf8().size() <= TAsyncProcess::MAX_LINE_BYTES);
        QCOMPARE(lines.join(""), QString(1000000, QChar(0x20AC)) + "!");
    }
};

QUANDLE_TEST_MAIN(TestPosting)
#include "tst_posting.moc"
