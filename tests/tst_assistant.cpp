// The posting assistant: what its arguments say, the listing's number from a link, the marker
// lines it prints, its window driven offscreen, and the program itself as Quandle starts it,
// for an ad and for the seller's ads page.
#include "app/unit1.h"
#include "assistant/assistant.h"
#include "assistant/assistantwindow.h"
#include "fixtures.h"
#include "posting/myads.h"
#include "testmain.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

class TestAssistant : public QObject
{
    Q_OBJECT

    QTemporaryDir photos;
    // What the window printed, the report file as it was at that moment, and whether printing
    // reaches a Quandle.
    QList<QByteArray> printed;
    QString sReportPNE;
    QByteArray reportWhenPrinted;
    bool bQuandleGone = false;
    QList<QPair<QByteArray, QByteArray>> savedVariables; // as they were before the test set them

    // A null value unsets the variable for the test.
    void SetForTheTest(const char *name, const QByteArray &value)
    {
        savedVariables.prepend({name, qgetenv(name)}); // put back the last first
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

    // A stand-in browser where the real opener looks for it: first on the path, and on Windows
    // under the folder of programs that the variable names (the other folders empty, and no
    // shell to hand a page to). It keeps what it was started with in sFolder. Gives its name;
    // empty when it could not be put there.
    QString InstallBrowser(const QString &sFolder, const QString &sProgram,
                           const QByteArray &variable)
    {
        const QString sName = QFileInfo(sProgram).fileName();
        SetForTheTest("QUANDLE_FAKE_DIR", sFolder.toUtf8());
#ifdef Q_OS_WIN
        for (const char *name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"})
            SetForTheTest(name, (sFolder + "/elsewhere").toUtf8());
        SetForTheTest(variable.constData(), sFolder.toUtf8());
        TAssistantWindow::SetSystemFolder(sFolder);
        const QString sPNE = sFolder + "/" + sProgram;
#else
        (void)variable;
        SetForTheTest("PATH", (sFolder + QDir::listSeparator()).toUtf8() + qgetenv("PATH"));
        const QString sPNE = sFolder + "/" + sName;
#endif
        const bool bPut = QDir().mkpath(QFileInfo(sPNE).path()) &&
                          QFile::copy(QCoreApplication::applicationDirPath() +
                                          "/DozidozAzad/DozidozAzad" + ExeSuffix(),
                                      sPNE + ExeSuffix());
        return bPut ? sName : QString();
    }

    // A stand-in for the default browser where the real opener looks for one: the desktop's
    // opener on the path (no other there), and on Windows the URL handler in the system folder,
    // which the programs started from here are told of through the environment. "installed": the
    // stand-in, keeping what it was started with in sFolder; "missing": nothing; "broken": a file
    // that is no program. Gives the name it keeps its arguments under; empty when it could not be
    // put there.
    QString InstallDefaultBrowser(const QString &sFolder, const QString &sKind)
    {
        SetForTheTest("QUANDLE_FAKE_DIR", sFolder.toUtf8());
#ifdef Q_OS_WIN
        SetForTheTest("QUANDLE_ASSISTANT_TEST_SYSTEM_FOLDER", sFolder.toUtf8());
        TAssistantWindow::SetSystemFolder(sFolder);
        const QString sName = "rundll32";
#else
        SetForTheTest("PATH", sFolder.toUtf8());
        const QString sName = "xdg-open";
#endif
        const QString sPNE = sFolder + "/" + sName + ExeSuffix();
        if (sKind == "installed" && !QFile::copy(QCoreApplication::applicationDirPath() +
                                                     "/DozidozAzad/DozidozAzad" + ExeSuffix(),
                                                 sPNE))
            return {};
        if (sKind == "broken" &&
            !(WriteBytes(sPNE, "this is no program\n") &&
              QFile::setPermissions(sPNE, QFile::permissions(sPNE) | QFile::ExeOwner)))
            return {};
        return sName;
    }

    // What the stand-in default browser is started with to open sUrl.
    static QStringList DefaultBrowserArguments(const QString &sUrl)
    {
#ifdef Q_OS_WIN
        return {"url.dll,FileProtocolHandler", sUrl};
#else
        return {sUrl};
#endif
    }

    // The stand-in default browser in sFolder, once the run is over, was started with sOpened,
    // or not at all for an empty one.
    static void CheckOpened(const QString &sFolder, const QString &sBrowser, const QString &sOpened)
    {
        if (sOpened.isEmpty())
            QCOMPARE(FakeRunArguments(sFolder, sBrowser), QStringList{"(not run)"});
        else
            QTRY_COMPARE(FakeRunArguments(sFolder, sBrowser), DefaultBrowserArguments(sOpened));
    }

    // The assistant as built: under its own name, or laid out as a companion.
    static QString Program(const QString &sName)
    {
        if (sName == "quandle-post-assistant")
            return QStringLiteral(QUANDLE_ASSISTANT);
        return QStringLiteral(QUANDLE_COMPANION_DIR) + "/" + sName + "/" + sName + ExeSuffix();
    }

    static QString FacebookAds()
    {
        return QStringLiteral("https://www.facebook.com/marketplace/you/selling");
    }

    static QString AustraliasAds()
    {
        return QStringLiteral("https://www.gumtree.com.au/m-my-ads.html");
    }

    static QString UKAds()
    {
        return QStringLiteral("https://my.gumtree.com/manage/ads");
    }

    static QString AustraliasNewListing()
    {
        return QStringLiteral("https://www.gumtree.com.au/p-post-ad.html");
    }

    QString Photo(const QString &sName) const
    {
        return photos.filePath(sName);
    }

    QStringList FacebookArguments() const
    {
        return {Photo("front.jpg") + "," + Photo("back.jpg"),
                "Desk [oak]",
                "Solid oak\r\nTwo drawers",
                "40",
                "2",
                "desk, oak",
                "1",
                "RELIST"};
    }

    QStringList GumtreeArguments(const QString &sWait = "WAIT") const
    {
        return {Photo("front.jpg"), "Desk",   "Oak",     "40", "Used",
                "NEWSALE",          "Chrome", "/tmp/q/", sWait};
    }

    // The assistant as Quandle starts it, laid out under a companion's name, answered at once.
    static void StartTheProgram(QProcess &program, const QString &sCompanion,
                                const QStringList &arguments, const QString &sAnswer,
                                const QString &sReportPNE)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_ASSISTANT_TEST_ANSWER", sAnswer);
        env.insert("QUANDLE_REPORT_PNE", sReportPNE);
        program.setProcessEnvironment(env);
        program.start(Program(sCompanion), arguments);
    }

    // Texts shown in the window's one-line and multi-line fields, in order.
    static QString Refusal(const QString &sTitle)
    {
        return QString("Listing 1490011223 is already in Quandle's register as \"%1\". Paste the "
                       "link of the ad you have just posted.")
            .arg(sTitle);
    }

    static QString Register(const QString &sKind, const QString &sPhoto)
    {
        if (sKind == "facebook-sales")
            return QUANDLE_TEST_DATA "/register/facebook-sales.xml";
        if (sKind == "missing")
            return QUANDLE_TEST_DATA "/register/gone.xml";
        if (sKind == "no XML")
            return sPhoto;
        if (sKind == "a folder")
            return QUANDLE_TEST_DATA "/register";
        return {};
    }

    static QStringList Shown(const TAssistantWindow &window)
    {
        QStringList shown;
        for (const QWidget *field : window.findChildren<QWidget *>()) {
            if (const auto *edit = qobject_cast<const QLineEdit *>(field);
                edit && edit->isReadOnly())
                shown << edit->text();
            else if (const auto *memo = qobject_cast<const QPlainTextEdit *>(field))
                shown << memo->toPlainText();
        }
        return shown;
    }

private slots:
    void initTestCase()
    {
        FailOnMessageBoxes();
        // The window's log, which "my ads" writes to.
        FreshWorkspace(DravoLib_WorkspacePath());
        QVERIFY(PhotoLikeImage(60, 40).save(Photo("front.jpg")));
        QVERIFY(PhotoLikeImage(40, 60).save(Photo("back.jpg")));
        // No browser is ever started from here, and nothing printed.
        TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) { return true; });
        TAssistantWindow::SetOutputWriter([this](const QByteArray &output) {
            printed << output;
            reportWhenPrinted = sReportPNE.isEmpty() ? QByteArray() : ReadBytes(sReportPNE);
            return !bQuandleGone;
        });
    }

    void cleanup()
    {
        for (const char *sVariable :
             {"QUANDLE_REGISTER_PNE", "QUANDLE_SALE_UID", "QUANDLE_REPORT_PNE"})
            qunsetenv(sVariable);
        // Whether the test passed or not: the programs started later need the path.
        for (const auto &[name, value] : savedVariables)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
        savedVariables.clear();
        TAssistantWindow::SetSystemFolder({});
        TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) { return true; });
        gsFaceBookPath.clear();
        gsGumTreePath.clear();
        SetMyAdsTimeLimit(MY_ADS_TIME_LIMIT_S);
        printed.clear();
        sReportPNE.clear();
        reportWhenPrinted.clear();
        bQuandleGone = false;
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // a part of it; empty: a run
        const QStringList facebook = FacebookArguments();
        const QStringList gumtree = GumtreeArguments();
        QTest::newRow("Facebook by name") << "VovizodiZede" << facebook << "";
        QTest::newRow("Gumtree by name") << "DozidozAzad" << gumtree << "";
        QTest::newRow("Facebook by count") << "quandle-post-assistant" << facebook << "";
        QTest::newRow("Gumtree by count") << "quandle-post-assistant" << gumtree << "";
        QTest::newRow("reading") << "DozidozAzad" << QStringList{"READ"} << "";
        QTest::newRow("a reading after a launch's arguments")
            << "DozidozAzad" << gumtree + QStringList{"READ"} << "";
        QTest::newRow("wrong count") << "VovizodiZede" << gumtree << "with 9 arguments; it takes 8";
        QTest::newRow("no arguments")
            << "quandle-post-assistant" << QStringList{} << "started with 0 arguments";
        QStringList missing = facebook;
        missing[0] = Photo("gone.jpg");
        QTest::newRow("a missing photo") << "VovizodiZede" << missing << "gone.jpg\" is not there";
        QStringList garbled = facebook;
        garbled[1] = QString("Desk ") + QChar::ReplacementCharacter;
        QTest::newRow("unreadable text") << "VovizodiZede" << garbled << "title";
        QStringList condition = facebook;
        condition[4] = "4";
        QTest::newRow("a condition out of range") << "VovizodiZede" << condition << "condition";
        QStringList category = facebook;
        category[6] = "x";
        QTest::newRow("a category that is no number") << "VovizodiZede" << category << "category";
        QStringList browser = gumtree;
        browser[6] = "Firefox";
        QTest::newRow("an unknown browser") << "DozidozAzad" << browser << "Edge nor Chrome";
    }

    void arguments()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const auto parsed = ParseArguments(name, arguments);
        const QString *sError = std::get_if<QString>(&parsed);
        if (error.isEmpty())
            QVERIFY2(!sError, qPrintable(sError ? *sError : QString()));
        else
            QVERIFY2(sError && sError->contains(error), qPrintable(sError ? *sError : QString()));
    }

    void runsAsTheMarketplaceWordsThem()
    {
        const auto facebook =
            std::get<TAssistantRun>(ParseArguments("VovizodiZede", FacebookArguments()));
        QCOMPARE(facebook.marketplace, TMarketplace::Facebook);
        QCOMPARE(facebook.photos, QStringList({Photo("front.jpg"), Photo("back.jpg")}));
        QCOMPARE(facebook.sCondition, QString("Used - Good"));
        QCOMPARE(facebook.sCategory, QString("Furniture"));
        QVERIFY(facebook.bReList);
        const auto gumtree =
            std::get<TAssistantRun>(ParseArguments("DozidozAzad", GumtreeArguments("JUSTGO")));
        QCOMPARE(gumtree.marketplace, TMarketplace::Gumtree);
        QCOMPARE(gumtree.sCondition, QString("Used"));
        QCOMPARE(gumtree.sBrowser, QString("Chrome"));
        QCOMPARE(gumtree.sTempFolder, QString("/tmp/q/"));
        QVERIFY(!gumtree.bWait && !gumtree.bReList && !gumtree.bRead);
        QVERIFY(std::get<TAssistantRun>(ParseArguments("DozidozAzad", {"READ"})).bRead);
    }

    void listingNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("facebook");
        QTest::addColumn<QString>("number");
        QTest::newRow("typed") << " 1234567 " << true << "1234567";
        QTest::newRow("Facebook link")
            << "https://www.facebook.com/marketplace/item/987654321012/?ref=share&id=55" << true
            << "987654321012";
        QTest::newRow("Facebook link without the item")
            << "https://www.facebook.com/55" << true << "";
        QTest::newRow("Gumtree ad link")
            << "https://www.gumtree.com/p/desks/oak-desk-2-drawers/1490011223?utm=77#top" << false
            << "1490011223";
        QTest::newRow("Gumtree Australia ad link")
            << "https://www.gumtree.com.au/s-ad/bondi/desks/oak-desk/1334455667?ref=1" << false
            << "1334455667";
        QTest::newRow("Gumtree, no number") << "https://www.gumtree.com/p/desks" << false << "";
        QTest::newRow("nothing") << "" << false << "";
        QTest::newRow("words") << "posted it" << true << "";
    }

    void listingNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, facebook);
        QFETCH(QString, number);
        QCOMPARE(ListingNumber(text, facebook ? TMarketplace::Facebook : TMarketplace::Gumtree),
                 number);
    }

    // Nothing a value holds can end its marker or its line early.
    void markerValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain") << "Oak desk"
                               << "Oak desk";
        QTest::newRow("a ]") << "Desk [oak] large"
                             << "Desk [oak) large";
        QTest::newRow("line breaks of every kind") << "a\r\nb\nc\rd"
                                                   << "a / b / c / d";
        QTest::newRow("a marker inside") << "x]FaceBook_Listing_Price:[1]"
                                         << "x)FaceBook_Listing_Price:[1)";
    }

    void markerValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, printed);
        QCOMPARE(MarkerValue(value), printed);
    }

    void postedLines()
    {
        const auto facebook =
            std::get<TAssistantRun>(ParseArguments("VovizodiZede", FacebookArguments()));
        QCOMPARE(PostedLines(facebook, "123", QDate(2026, 12, 6)),
                 QByteArray("FaceBook_Listing_Start:[123]FaceBook_Listing_Title:[Desk [oak)]"
                            "FaceBook_Listing_Desc:[Solid oak / Two drawers]"
                            "FaceBook_Listing_Price:[40]FaceBook_Listing_Date:[6 Dec 2026]\r\n"));
        const auto gumtree =
            std::get<TAssistantRun>(ParseArguments("DozidozAzad", GumtreeArguments()));
        QCOMPARE(PostedLines(gumtree, "1490011223", QDate(2026, 12, 16)),
                 QByteArray("GumTree_Listing_Start:[1490011223] GumTree_Listing_Complete\r\n"));
    }

    // The window shows the ad part by part with the photos in order, copies, and ends with the
    // marker lines on "Posted", nothing on "Not posted" or on closing.
    void windowShowsTheAdAndAnswers()
    {
        TAssistantWindow window(ParseArguments("VovizodiZede", FacebookArguments()));
        window.show();
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window.windowTitle(),
                 QString("Facebook Marketplace: re-list - Quandle posting assistant"));
        QCOMPARE(window.btnOpen->text(), QString("Open Facebook Marketplace"));
        QCOMPARE(Shown(window), QStringList({"Desk [oak]", "Solid oak\nTwo drawers", "40",
                                             "Used - Good", "Furniture", "desk, oak"}));
        QCOMPARE(window.lstPhotos->count(), 2);
        QCOMPARE(window.lstPhotos->item(0)->data(Qt::UserRole).toString(), Photo("front.jpg"));
        std::unique_ptr<QMimeData> dragged(
            window.lstPhotos->model()->mimeData({window.lstPhotos->model()->index(1, 0)}));
        QCOMPARE(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(Photo("back.jpg"))});

        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        window.edtLink->setText("no number here");
        window.btnPosted->click();
        QCOMPARE(finished.count(), 0);
        QVERIFY(window.lblMessage->text().contains("marketplace/item/"));
        window.edtLink->setText("https://www.facebook.com/marketplace/item/4455/");
        window.btnPosted->click();
        QTRY_COMPARE(finished.count(), 1);
        const QByteArray lines = PostedLines(
            std::get<TAssistantRun>(ParseArguments("VovizodiZede", FacebookArguments())), "4455",
            QDate::currentDate());
        QCOMPARE(finished[0][0].toByteArray(), lines);
        QCOMPARE(printed, QList<QByteArray>{lines});
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_POSTED);
        QVERIFY(!window.isVisible());
    }

    // Each Copy button says so for a moment; "Copy all" ends every line alike, the
    // description's CR LF included.
    void copying()
    {
        TAssistantWindow window(ParseArguments("VovizodiZede", FacebookArguments()));
        window.show();
        auto *copyPrice = window.findChild<QPushButton *>("btnCopyPrice");
        copyPrice->click();
        QCOMPARE(QApplication::clipboard()->text(), QString("40"));
        QCOMPARE(copyPrice->text(), QString("Copied"));
        window.btnCopyAll->click();
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("Title: Desk [oak]\nDescription: Solid oak\nTwo drawers\nPrice: 40\n"
                         "Condition: Used - Good\nCategory: Furniture\nTags: desk, oak"));
        QCOMPARE(window.btnCopyAll->text(), QString("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(copyPrice->text(), QString("Copy"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window.btnCopyAll->text(), QString("Copy all"), 10000);
    }

    // Not posting is the seller's choice, which Quandle is told of, unlike a failure.
    void notPostedIsSaid_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("Not posted") << false;
        QTest::newRow("the window closed") << true;
    }

    void notPostedIsSaid()
    {
        QFETCH(bool, byClosing);
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments()));
        window.show();
        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        if (byClosing)
            window.close();
        else
            window.btnNotPosted->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toByteArray(), QByteArray("PostAssistant_Not_Posted\r\n"));
        QCOMPARE(printed, QList<QByteArray>{"PostAssistant_Not_Posted\r\n"});
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_NOT_POSTED);
        QVERIFY(!window.isVisible());
    }

    // On Facebook the number is the register row's UID: one that another sale has is refused,
    // and the window stays for the right link.
    void numberOfAnotherSaleIsRefused_data()
    {
        QTest::addColumn<bool>("facebook");
        QTest::addColumn<QString>("registerFile");
        QTest::addColumn<QString>("saleUID");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("refusedAs"); // empty: posted
        const QString sLink = "https://www.facebook.com/marketplace/item/1490011223/?ref=share";
        QTest::newRow("another sale's number") << true << "facebook-sales"
                                               << "" << sLink << "Pine chair";
        QTest::newRow("a re-list posted under its own number") << true << "facebook-sales"
                                                               << "1490011223" << sLink << "";
        QTest::newRow("a re-list given another sale's number")
            << true << "facebook-sales"
            << "1490011999" << sLink << "Pine chair";
        QTest::newRow("an unknown number") << true << "facebook-sales"
                                           << ""
                                           << "1490011225"
                                           << "";
        QTest::newRow("a number only in another column") << true << "facebook-sales"
                                                         << ""
                                                         << "1490011224"
                                                         << "";
        QTest::newRow("no register") << true << ""
                                     << "" << sLink << "";
        QTest::newRow("a missing register") << true << "missing"
                                            << "" << sLink << "";
        QTest::newRow("a register that is no XML") << true << "no XML"
                                                   << "" << sLink << "";
        QTest::newRow("a register that is a folder") << true << "a folder"
                                                     << "" << sLink << "";
        QTest::newRow("Gumtree, whose UIDs are Quandle's own") << false << "facebook-sales"
                                                               << ""
                                                               << "1490011223"
                                                               << "";
    }

    void numberOfAnotherSaleIsRefused()
    {
        QFETCH(bool, facebook);
        QFETCH(QString, registerFile);
        QFETCH(QString, saleUID);
        QFETCH(QString, pasted);
        QFETCH(QString, refusedAs);
        if (const QString sRegister = Register(registerFile, Photo("front.jpg"));
            !sRegister.isEmpty())
            qputenv("QUANDLE_REGISTER_PNE", sRegister.toUtf8());
        qputenv("QUANDLE_SALE_UID", saleUID.toUtf8());
        TAssistantWindow window(facebook ? ParseArguments("VovizodiZede", FacebookArguments())
                                         : ParseArguments("DozidozAzad", GumtreeArguments()));
        window.show();
        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        window.edtLink->setText(pasted);
        window.btnPosted->click();
        if (refusedAs.isEmpty()) {
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_POSTED);
            QVERIFY(!window.isVisible());
            return;
        }
        QTRY_COMPARE(window.lblMessage->text(), Refusal(refusedAs));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(printed, QList<QByteArray>());
        QVERIFY(window.isVisible() && window.btnPosted->isEnabled());
    }

    // Closed while "Posted" is being checked, the run ends as the check turns out: never "not
    // posted" for an ad that was reported posted, nor posted for one refused.
    void closedWhilePostedIsChecked_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("posted") << "1490011225" << int(TAssistantWindow::EXIT_POSTED);
        QTest::newRow("refused") << "1490011223" << int(TAssistantWindow::EXIT_NOT_POSTED);
    }

    void closedWhilePostedIsChecked()
    {
        QFETCH(QString, pasted);
        QFETCH(int, exitCode);
        QTemporaryDir reports;
        sReportPNE = reports.filePath("report.txt");
        qputenv("QUANDLE_REPORT_PNE", sReportPNE.toUtf8());
        qputenv("QUANDLE_REGISTER_PNE", QUANDLE_TEST_DATA "/register/facebook-sales.xml");
        TAssistantWindow window(ParseArguments("VovizodiZede", FacebookArguments()));
        window.show();
        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        window.edtLink->setText(pasted);
        window.btnPosted->click();
        window.close();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished[0][1].toInt(), exitCode);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(ReadBytes(sReportPNE),
                 exitCode == TAssistantWindow::EXIT_POSTED ? printed[0] : QByteArray());
        QTRY_VERIFY(!window.isVisible());
    }

    // The report file holds what is printed before it is printed, so that a Quandle that has
    // gone records the sale at its next start; the window says what became of the sale when
    // that is in doubt.
    void postedIsReported_data()
    {
        QTest::addColumn<QString>("report"); // "": not asked for
        QTest::addColumn<bool>("quandleGone");
        QTest::addColumn<QString>("told"); // empty: the window closes
        QTest::newRow("told and reported") << "new/folder/report.txt" << false << "";
        QTest::newRow("Quandle gone, reported")
            << "new/folder/report.txt" << true
            << "Quandle has closed: it records this sale when it next starts.";
        QTest::newRow("the report cannot be written")
            << "front.jpg/report.txt" << false
            << "The ad is posted, but its report file could not be written: the sale is "
               "recorded only if Quandle is still open.";
        QTest::newRow("Quandle gone, the report cannot be written")
            << "front.jpg/report.txt" << true
            << "Quandle has closed: it will not record this sale.";
        QTest::newRow("no report asked for") << "" << false << "";
        QTest::newRow("Quandle gone, no report asked for")
            << "" << true << "Quandle has closed: it will not record this sale.";
    }

    void postedIsReported()
    {
        QFETCH(QString, report);
        QFETCH(bool, quandleGone);
        QFETCH(QString, told);
        QTemporaryDir reports;
        QVERIFY(QFile::copy(Photo("front.jpg"), reports.filePath("front.jpg")));
        sReportPNE = reports.filePath(report.isEmpty() ? "unasked/report.txt" : report);
        if (!report.isEmpty())
            qputenv("QUANDLE_REPORT_PNE", sReportPNE.toUtf8());
        bQuandleGone = quandleGone;
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments()));
        window.show();
        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        window.edtLink->setText("1490011223");
        window.btnPosted->click();
        QTRY_COMPARE(finished.count(), 1);
        const QByteArray lines("GumTree_Listing_Start:[1490011223] GumTree_Listing_Complete\r\n");
        QCOMPARE(printed, QList<QByteArray>{lines});
        const bool bWritable = report.startsWith("new/");
        QCOMPARE(reportWhenPrinted, bWritable ? lines : QByteArray());
        QCOMPARE(ReadBytes(sReportPNE), bWritable ? lines : QByteArray());
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_POSTED);
        if (told.isEmpty()) {
            QVERIFY(!window.isVisible());
            return;
        }
        QCOMPARE(window.lblMessage->text(), told);
        QVERIFY(window.isVisible() && !window.btnPosted->isVisible());
        window.btnNotPosted->click(); // now "Close"
        QVERIFY(!window.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(printed.size(), 1);
    }

    // "Open <marketplace>" without a browser to open it says so, when pressed and when the run
    // opens it at once; so does the real opener where it finds no browser: none on the path,
    // and on Windows none in the folders of programs and no shell to hand the page to.
    void noBrowserIsSaid_data()
    {
        QTest::addColumn<bool>("realOpener");
        QTest::addColumn<QString>("wait");
        QTest::newRow("pressed") << false << "WAIT";
        QTest::newRow("at once") << false << "JUSTGO";
        QTest::newRow("the real opener, no browser on the path") << true << "WAIT";
    }

    void noBrowserIsSaid()
    {
        QFETCH(bool, realOpener);
        QFETCH(QString, wait);
        QTemporaryDir empty;
        if (realOpener) {
            SetForTheTest("PATH", "");
#ifdef Q_OS_WIN
            for (const char *name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"})
                SetForTheTest(name, empty.path().toUtf8());
            TAssistantWindow::SetSystemFolder(empty.path());
#endif
            TAssistantWindow::SetPageOpener({});
        } else {
            TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) { return false; });
        }
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments(wait)));
        window.show();
        if (wait == "WAIT")
            window.btnOpen->click();
        QCOMPARE(window.lblMessage->text(),
                 QString("No web browser could be found to open Gumtree Australia. Open "
                         "https://www.gumtree.com.au/p-post-ad.html in your browser yourself."));
    }

    // The real opener starts the browser the run names with the page: found on the path, and on
    // Windows where its installer puts it, Chrome installed for one user alone too.
    void namedBrowserIsStarted_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("program"); // on Windows under the folder the variable names
        QTest::addColumn<QByteArray>("folder");
        QTest::newRow("Chrome for one user")
            << "Chrome"
            << "Google/Chrome/Application/chrome" << QByteArray("LOCALAPPDATA");
        QTest::newRow("Edge") << "Edge"
                              << "Microsoft/Edge/Application/msedge"
                              << QByteArray("ProgramFiles(x86)");
    }

    void namedBrowserIsStarted()
    {
        QFETCH(QString, browser);
        QFETCH(QString, program);
        QFETCH(QByteArray, folder);
        QTemporaryDir installed;
        const QString sName = InstallBrowser(installed.path(), program, folder);
        QVERIFY(!sName.isEmpty());
        TAssistantWindow::SetPageOpener({});
        QVERIFY(TAssistantWindow::OpenPage(QUrl("https://www.gumtree.com/postad"), browser));
        QTRY_COMPARE(FakeRunArguments(installed.path(), sName),
                     QStringList{"https://www.gumtree.com/postad"});
        QTRY_VERIFY(installed.remove()); // once the browser has ended
    }

    void badArgumentsAreSaidInTheWindow()
    {
        TAssistantWindow window(ParseArguments("VovizodiZede", {"only", "two"}));
        window.show();
        QVERIFY(window.lblMessage->text().contains("with 2 arguments; it takes 8"));
        QVERIFY(!window.btnPosted->isVisible());
        QSignalSpy finished(&window, &TAssistantWindow::Finished);
        window.btnNotPosted->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_BAD_ARGUMENTS);
    }

    // "I Press The Button" unticked (JUSTGO) opens the marketplace at once, in the browser named.
    void justGoOpensTheMarketplace_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("opened");
        QTest::newRow("WAIT") << "WAIT" << 0;
        QTest::newRow("JUSTGO") << "JUSTGO" << 1;
    }

    void justGoOpensTheMarketplace()
    {
        QFETCH(QString, wait);
        QFETCH(int, opened);
        QList<QPair<QUrl, QString>> pages;
        TAssistantWindow::SetPageOpener([&pages](const QUrl &url, const QString &sBrowser) {
            pages << qMakePair(url, sBrowser);
            return true;
        });
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments(wait)));
        QCOMPARE(pages.size(), opened);
        window.btnOpen->click();
        QCOMPARE(pages.size(), opened + 1);
        QCOMPARE(pages.last(), qMakePair(QUrl(AustraliasNewListing()), QString("Chrome")));
        QVERIFY(!window.lblMessage->text().contains("browser"));
        TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) { return true; });
    }

    // The Gumtree of the country Quandle names in the environment, Australia's when it names
    // none it has: the window says which, and opens that one's pages. Facebook is the same
    // everywhere.
    void gumtreeOfTheCountry_data()
    {
        QTest::addColumn<QByteArray>("country"); // null: not given
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("newListing");
        QTest::addColumn<QString>("ownListings");
        const QString sAustralia = "Gumtree Australia";
        const QString sAustraliasOwn = "https://www.gumtree.com.au/m-my-ads.html";
        const QString sUK = "Gumtree UK";
        const QString sUKNew = "https://www.gumtree.com/postad";
        const QString sUKOwn = "https://my.gumtree.com/manage/ads";
        QTest::newRow("not given")
            << QByteArray() << sAustralia << AustraliasNewListing() << sAustraliasOwn;
        QTest::newRow("empty") << QByteArray("") << sAustralia << AustraliasNewListing()
                               << sAustraliasOwn;
        QTest::newRow("Australia")
            << QByteArray("AU") << sAustralia << AustraliasNewListing() << sAustraliasOwn;
        QTest::newRow("United Kingdom") << QByteArray("GB") << sUK << sUKNew << sUKOwn;
        QTest::newRow("in small letters") << QByteArray("gb") << sUK << sUKNew << sUKOwn;
        QTest::newRow("a country without a Gumtree here")
            << QByteArray("ZA") << sAustralia << AustraliasNewListing() << sAustraliasOwn;
    }

    void gumtreeOfTheCountry()
    {
        QFETCH(QByteArray, country);
        QFETCH(QString, name);
        QFETCH(QString, newListing);
        QFETCH(QString, ownListings);
        SetForTheTest("QUANDLE_GUMTREE_COUNTRY", country);
        QList<QPair<QUrl, QString>> pages;
        TAssistantWindow::SetPageOpener([&pages](const QUrl &url, const QString &sBrowser) {
            pages << qMakePair(url, sBrowser);
            return true;
        });
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments()));
        window.show();
        QCOMPARE(window.lblMarketplace->text(), name);
        QCOMPARE(window.windowTitle(), name + " - Quandle posting assistant");
        QCOMPARE(window.btnOpen->text(), "Open " + name);
        window.btnOpen->click();
        QCOMPARE(pages, (QList<QPair<QUrl, QString>>{{QUrl(newListing), "Chrome"}}));
        // What a reading opens.
        QCOMPARE(TAssistantWindow::OwnListingsPage(TMarketplace::Gumtree), QUrl(ownListings));
        QCOMPARE(TAssistantWindow::NewListingPage(TMarketplace::Facebook),
                 QUrl("https://www.facebook.com/marketplace/create/item"));
        QCOMPARE(TAssistantWindow::OwnListingsPage(TMarketplace::Facebook),
                 QUrl("https://www.facebook.com/marketplace/you/selling"));
    }

    // The program started as Quandle starts it reads the country from its environment: with
    // "I Press The Button" unticked it opens that country's Gumtree in the browser named.
    void theProgramOpensTheCountrysGumtree_data()
    {
        QTest::addColumn<QByteArray>("country"); // null: not given
        QTest::addColumn<QString>("opened");
        QTest::newRow("not given") << QByteArray() << AustraliasNewListing();
        QTest::newRow("United Kingdom") << QByteArray("GB") << "https://www.gumtree.com/postad";
    }

    void theProgramOpensTheCountrysGumtree()
    {
        QFETCH(QByteArray, country);
        QFETCH(QString, opened);
        QTemporaryDir installed;
        const QString sName =
            InstallBrowser(installed.path(), "Google/Chrome/Application/chrome", "LOCALAPPDATA");
        QVERIFY(!sName.isEmpty());
        SetForTheTest("QUANDLE_GUMTREE_COUNTRY", country);
        QTemporaryDir reports;
        QProcess program;
        StartTheProgram(program, "DozidozAzad", GumtreeArguments("JUSTGO"), "not posted",
                        reports.filePath("launch.txt"));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), int(TAssistantWindow::EXIT_NOT_POSTED));
        QTRY_COMPARE(FakeRunArguments(installed.path(), sName), QStringList{opened});
        QTRY_VERIFY(installed.remove()); // once the browser has ended
    }

    // The program as Quandle starts it: the exact lines on standard output, in the report file
    // when posted, and the exit code.
    void theProgram_data()
    {
        QTest::addColumn<QString>("companion");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("Gumtree, posted")
            << "DozidozAzad" << GumtreeArguments()
            << "posted https://www.gumtree.com/p/desks/oak/1490011223"
            << QByteArray("GumTree_Listing_Start:[1490011223] GumTree_Listing_Complete\r\n") << 0;
        QTest::newRow("Facebook, not posted")
            << "VovizodiZede" << FacebookArguments() << "not posted"
            << QByteArray("PostAssistant_Not_Posted\r\n") << 1;
        QTest::newRow("bad arguments")
            << "VovizodiZede" << QStringList{"x"} << "not posted" << QByteArray() << 2;
    }

    void theProgram()
    {
        QFETCH(QString, companion);
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QTemporaryDir reports;
        const QString sReport = reports.filePath("Reports/launch.txt");
        QProcess program;
        StartTheProgram(program, companion, arguments, answer, sReport);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.readAllStandardOutput(), output);
        QCOMPARE(ReadBytes(sReport), exitCode == 0 ? output : QByteArray());
        QCOMPARE(program.exitCode(), exitCode);
    }

    // Standard output a pipe that nobody reads any more, as when Quandle has closed: the
    // assistant keeps the sale in its report file, is not ended by the write, and says so.
    void theProgramWithQuandleGone()
    {
        QTemporaryDir reports;
        const QString sReport = reports.filePath("Reports/launch.txt");
        QProcess program;
#ifdef Q_OS_WIN
        HANDLE hRead = nullptr;
        HANDLE hWrite = nullptr;
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        QVERIFY(CreatePipe(&hRead, &hWrite, &inherited, 0));
        CloseHandle(hRead);
        program.setCreateProcessArgumentsModifier(
            [hWrite](QProcess::CreateProcessArguments *create) {
                create->startupInfo->hStdOutput = hWrite;
            });
#else
        program.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
            }
        });
#endif
        StartTheProgram(program, "DozidozAzad", GumtreeArguments(), "posted 1490011223", sReport);
#ifdef Q_OS_WIN
        CloseHandle(hWrite);
#endif
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), int(TAssistantWindow::EXIT_POSTED));
        QCOMPARE(ReadBytes(sReport),
                 QByteArray("GumTree_Listing_Start:[1490011223] GumTree_Listing_Complete\r\n"));
        const QString sSaid = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(sSaid.contains("Quandle has closed: it records this sale when it next starts."),
                 qPrintable(sSaid));
    }

    // MY-ADS as Quandle and a person start it: under each name it opens the marketplace's page
    // of the seller's ads in the default browser, says which, and ends without a window; without
    // a browser to start, or with words it cannot use, it says why on standard error.
    void theProgramOpensMyAds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("browser"); // as InstallDefaultBrowser puts it
        QTest::addColumn<QString>("opened");  // empty: no page
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // all it printed when it opened one, else a part of
                                           // its error output
        const QStringList myAds{"MY-ADS"};
        const QString sOpened = "Opened your ads on %1: %2\n";
        QTest::newRow("Facebook") << "VovizodiZede" << myAds << "installed" << FacebookAds() << 0
                                  << sOpened.arg("Facebook Marketplace", FacebookAds());
        QTest::newRow("Gumtree, no country")
            << "DozidozAzad" << myAds << "installed" << AustraliasAds() << 0
            << sOpened.arg("Gumtree Australia", AustraliasAds());
        QTest::newRow("Gumtree Australia")
            << "DozidozAzad" << myAds + QStringList{"AU"} << "installed" << AustraliasAds() << 0
            << sOpened.arg("Gumtree Australia", AustraliasAds());
        QTest::newRow("Gumtree UK") << "DozidozAzad" << myAds + QStringList{"GB"} << "installed"
                                    << UKAds() << 0 << sOpened.arg("Gumtree UK", UKAds());
        QTest::newRow("Gumtree UK in small letters")
            << "DozidozAzad" << myAds + QStringList{"gb"} << "installed" << UKAds() << 0
            << sOpened.arg("Gumtree UK", UKAds());
        QTest::newRow("own name, Facebook")
            << "quandle-post-assistant" << myAds + QStringList{"facebook"} << "installed"
            << FacebookAds() << 0 << sOpened.arg("Facebook Marketplace", FacebookAds());
        QTest::newRow("own name, Gumtree")
            << "quandle-post-assistant" << myAds + QStringList{"gumtree"} << "installed"
            << AustraliasAds() << 0 << sOpened.arg("Gumtree Australia", AustraliasAds());
        QTest::newRow("own name, Gumtree UK")
            << "quandle-post-assistant" << myAds + QStringList{"Gumtree", "GB"} << "installed"
            << UKAds() << 0 << sOpened.arg("Gumtree UK", UKAds());
        QTest::newRow("no browser")
            << "VovizodiZede" << myAds << "missing"
            << "" << 1
            << "No web browser could be started to open your ads on Facebook Marketplace; open "
               "https://www.facebook.com/marketplace/you/selling in your browser yourself.";
        QTest::newRow("a browser that cannot start")
            << "DozidozAzad" << myAds + QStringList{"GB"} << "broken"
            << "" << 1
            << "No web browser could be started to open your ads on Gumtree UK; open "
               "https://my.gumtree.com/manage/ads in your browser yourself.";
        QTest::newRow("own name, no marketplace")
            << "quandle-post-assistant" << myAds << "installed"
            << "" << 2 << "Say which marketplace's ads to open";
        QTest::newRow("own name, a country alone")
            << "quandle-post-assistant" << myAds + QStringList{"GB"} << "installed"
            << "" << 2 << "Say which marketplace's ads to open";
        QTest::newRow("Facebook given a country")
            << "VovizodiZede" << myAds + QStringList{"GB"} << "installed"
            << "" << 2 << "MY-ADS takes nothing after it, but was given \"GB\"";
        QTest::newRow("own name, Facebook given a country")
            << "quandle-post-assistant" << myAds + QStringList{"facebook", "AU"} << "installed"
            << "" << 2 << "MY-ADS takes nothing after it, but was given \"AU\"";
        QTest::newRow("Gumtree given two countries")
            << "DozidozAzad" << myAds + QStringList{"AU", "GB"} << "installed"
            << "" << 2
            << "MY-ADS takes one country for Gumtree (AU or GB), but was given \"AU GB\"";
    }

    void theProgramOpensMyAds()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, browser);
        QFETCH(QString, opened);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QTemporaryDir installed;
        const QString sBrowser = InstallDefaultBrowser(installed.path(), browser);
        QVERIFY(!sBrowser.isEmpty());
        SetForTheTest("QUANDLE_GUMTREE_COUNTRY", QByteArray()); // the words alone say which
        QProcess program;
        // No answer is given: a window would keep it running.
        StartTheProgram(program, name, arguments, "", "");
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString sOutput = QString::fromUtf8(program.readAllStandardOutput());
        const QString sErrors = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitCode(), exitCode);
        if (exitCode == 0) {
            QCOMPARE(sOutput, said);
        } else {
            QCOMPARE(sOutput, QString());
            QVERIFY2(sErrors.contains(said), qPrintable(sErrors));
        }
        CheckOpened(installed.path(), sBrowser, opened);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(installed.remove()); // once the browser has ended
    }

    void theProgramsHelpTellsOfMyAds()
    {
        QProcess program;
        StartTheProgram(program, "quandle-post-assistant", {"--help"}, "", "");
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        const QString sHelp = QString::fromUtf8(program.readAllStandardOutput());
        for (const char *sRun : {"VovizodiZede MY-ADS\n", "DozidozAzad MY-ADS [AU|GB]\n",
                                 "quandle-post-assistant MY-ADS facebook\n",
                                 "quandle-post-assistant MY-ADS gumtree [AU|GB]\n"})
            QVERIFY2(sHelp.contains(sRun), qPrintable(sHelp));
    }

    // The window's "my ads" through the companion: the real assistant opens the page in the
    // default browser; any other end is told in words, the companion's last word included, and
    // one that hangs is ended at the time limit. done is called once, never before OpenMyAds
    // returns.
    void openMyAds_data()
    {
        QTest::addColumn<bool>("facebook");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("companion"); // "assistant", "stand-in" (following the
                                                // script), "missing" or "unset"
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("browser");     // as InstallDefaultBrowser puts it
        QTest::addColumn<QString>("opened");      // empty: no page
        QTest::addColumn<QStringList>("failure"); // parts of what done is told; empty: success
        const QString sGumtree = "The posting assistant could not open your Gumtree ads: ";
        QTest::newRow("Facebook") << true << ""
                                  << "assistant"
                                  << ""
                                  << "installed" << FacebookAds() << QStringList{};
        QTest::newRow("Facebook, whatever the country")
            << true << "GB"
            << "assistant"
            << ""
            << "installed" << FacebookAds() << QStringList{};
        QTest::newRow("Gumtree UK") << false << "GB"
                                    << "assistant"
                                    << ""
                                    << "installed" << UKAds() << QStringList{};
        QTest::newRow("Gumtree, no country") << false << ""
                                             << "assistant"
                                             << ""
                                             << "installed" << AustraliasAds() << QStringList{};
        QTest::newRow("the assistant finds no browser")
            << false << "GB"
            << "assistant"
            << ""
            << "missing"
            << ""
            << QStringList{sGumtree + "No web browser could be started to open your ads on "
                                      "Gumtree UK; open https://my.gumtree.com/manage/ads in "
                                      "your browser yourself."};
        QTest::newRow("a companion that fails and says why")
            << false << "AU"
            << "stand-in"
            << "errout Starting\\n\nerrout This is not the assistant\\r\\n\nexit 1\n"
            << "installed"
            << "" << QStringList{sGumtree + "This is not the assistant"};
        QTest::newRow("a companion that fails without a word")
            << true << ""
            << "stand-in"
            << "exit 3\n"
            << "installed"
            << ""
            << QStringList{"The posting assistant could not open your Facebook Marketplace ads: ",
                           "ended without opening them (exit code 3)"};
        QTest::newRow("a companion that hangs")
            << false << "GB"
            << "stand-in"
            << "errout Waiting for the browser\nsleep 60000\n"
            << "installed"
            << ""
            << QStringList{sGumtree, "was still running after 2 seconds, so it was stopped.",
                           "It said: \"Waiting for the browser\""};
        QTest::newRow("no companion there")
            << false << "GB"
            << "missing"
            << ""
            << "installed"
            << "" << QStringList{sGumtree + "there is no program at "};
        QTest::newRow("no companion set")
            << false << "GB"
            << "unset"
            << ""
            << "installed"
            << "" << QStringList{sGumtree + "no posting program is set for it."};
    }

    void openMyAds()
    {
        QFETCH(QString, browser);
        QTemporaryDir installed;
        const QString sBrowser = InstallDefaultBrowser(installed.path(), browser);
        QVERIFY(!sBrowser.isEmpty());
        QFETCH(bool, facebook);
        QFETCH(QString, country);
        QFETCH(QString, companion);
        QFETCH(QString, script);
        QFETCH(QString, opened);
        QFETCH(QStringList, failure);
        const QString sName = facebook ? "VovizodiZede" : "DozidozAzad";
        QString &sPath = facebook ? gsFaceBookPath : gsGumTreePath;
        if (companion == "assistant")
            sPath = Program(sName);
        else if (companion == "stand-in")
            sPath =
                QCoreApplication::applicationDirPath() + "/" + sName + "/" + sName + ExeSuffix();
        else if (companion == "missing")
            sPath = installed.filePath("gone/" + sName + ExeSuffix());
        QVERIFY(WriteBytes(installed.filePath(sName + ".script"), script.toUtf8()));
        SetMyAdsTimeLimit(2);

        auto answers = std::make_shared<QStringList>();
        OpenMyAds(facebook ? TMarketplace::Facebook : TMarketplace::Gumtree, country,
                  [answers](const QString &sFailure) { *answers << sFailure; });
        QCOMPARE(answers->size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers->size(), 1, 30000);
        const QString sFailure = answers->first();
        if (failure.isEmpty())
            QCOMPARE(sFailure, QString());
        for (const QString &sPart : failure)
            QVERIFY2(sFailure.contains(sPart), qPrintable(sFailure));
        // Kept for whoever looks into it later.
        if (!failure.isEmpty())
            QVERIFY(QString::fromUtf8(ReadBytes(DravoLib_WorkspacePath() + "Log.txt"))
                        .contains(sFailure));
        if (companion == "stand-in") {
            const QStringList asked =
                facebook ? QStringList{"MY-ADS"} : QStringList{"MY-ADS", country};
            QCOMPARE(FakeRunArguments(installed.path(), sName), asked);
        }
        CheckOpened(installed.path(), sBrowser, opened);
        if (QTest::currentTestFailed())
            return;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(answers->size(), 1);
        QTRY_VERIFY(installed.remove()); // once the programs have ended
    }
};

QUANDLE_TEST_MAIN(TestAssistant)
#include "tst_assistant.moc"
