// The posting assistant: what its arguments say, the listing's number from a link, the marker
// lines it prints, its window driven offscreen, and the program itself as Quandle starts it.
#include "assistant/assistant.h"
#include "assistant/assistantwindow.h"
#include "fixtures.h"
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

class TestAssistant : public QObject
{
    Q_OBJECT

    QTemporaryDir photos;

    QString Photo(const QString &sName) const { return photos.filePath(sName); }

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

    // Texts shown in the window's one-line and multi-line fields, in order.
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
        QVERIFY(PhotoLikeImage(60, 40).save(Photo("front.jpg")));
        QVERIFY(PhotoLikeImage(40, 60).save(Photo("back.jpg")));
        // No browser is ever started from here.
        TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) {});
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
        window.findChild<QPushButton *>("btnCopyPrice")->click();
        QCOMPARE(QApplication::clipboard()->text(), QString("40"));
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
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toByteArray(),
                 PostedLines(
                     std::get<TAssistantRun>(ParseArguments("VovizodiZede", FacebookArguments())),
                     "4455", QDate::currentDate()));
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_POSTED);
        QVERIFY(!window.isVisible());
    }

    void notPostedEndsWithoutAMarker_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("Not posted") << false;
        QTest::newRow("the window closed") << true;
    }

    void notPostedEndsWithoutAMarker()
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
        QCOMPARE(finished[0][0].toByteArray(), QByteArray());
        QCOMPARE(finished[0][1].toInt(), TAssistantWindow::EXIT_NOT_POSTED);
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
        });
        TAssistantWindow window(ParseArguments("DozidozAzad", GumtreeArguments(wait)));
        QCOMPARE(pages.size(), opened);
        window.btnOpen->click();
        QCOMPARE(pages.size(), opened + 1);
        QCOMPARE(pages.last(),
                 qMakePair(QUrl("https://www.gumtree.com/postad"), QString("Chrome")));
        TAssistantWindow::SetPageOpener([](const QUrl &, const QString &) {});
    }

    // The program as Quandle starts it: the exact lines on standard output and the exit code.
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
            << "VovizodiZede" << FacebookArguments() << "not posted" << QByteArray() << 1;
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
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_ASSISTANT_TEST_ANSWER", answer);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUANDLE_COMPANION_DIR) + "/" + companion + "/" + companion +
                          ExeSuffix(),
                      arguments);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.readAllStandardOutput(), output);
        QCOMPARE(program.exitCode(), exitCode);
    }
};

QUANDLE_TEST_MAIN(TestAssistant)
#include "tst_assistant.moc"
