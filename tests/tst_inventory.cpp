// The "Listed" page as an inventory: what the search, the filters and a click on a column's title
// show, the sold state kept beside the register, the pictures, the totals and the CSV export;
// the rules behind them (folded text, natural order, dates, prices, CSV quoting) as tables.
#include "app/stringgrid.h"
#include "app/thumbnails.h"
#include "app/unit1.h"
#include "fixtures.h"
#include "heldfile.h"
#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/inventoryactions.h"
#include "register/items.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"
#include "register/registermodel.h"
#include "testmain.h"

#include <QBrush>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Five sales, each telling apart what a case looks at: letter case and accents, numbers inside
// titles, prices and dates in the forms that reach the register, one marketplace or both.
TGridRows FiveSales()
{
    return {QStringList(11),
            {"Lamp 10", "Brass lamp", "35", "2 Dec 2026", "Used - Good", "1", "1", "", "Household",
             "lamp, brass", "AAAA000000000001"},
            {"Café table", "Round, oak", "120", "16/12/2026", "Used - Fair", "1", "0", "",
             "Furniture", "table", "AAAA000000000002"},
            {"lamp 9", "Desk lamp", "£8", "1 Jan 2025", "Used - Good", "0", "1", "", "Household",
             "desk", "AAAA000000000003"},
            {"Road bike", "54 cm frame, cafe racer bars", "Free", "yesterday", "Used - Good", "",
             "1", "", "Bicycles", "bike", "BIKE000000000004"},
            {"Chair", "Pine", "12", "", "New", "0", "1", "", "Furniture", "", "CHAIR00000000005"}};
}

} // namespace

// Takes the pages the program opens, instead of a web browser.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit TUrlCatcher(QStringList *opened)
        : opened(opened)
    {}

public slots:
    void Open(const QUrl &url) { *opened << url.toString(); }

private:
    QStringList *opened;
};

class TestInventory : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    std::unique_ptr<TformMain> window;
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    TformMain *Start()
    {
        window.reset();
        window = std::make_unique<TformMain>();
        return window.get();
    }

    // A window over these sales in the register, with this sold state beside them, as at
    // start-up.
    void StartWithSales(const QByteArray &items = {}, const TGridRows &rows = FiveSales())
    {
        {
            TformMain first;
            first.sgListings->SetRows(rows);
            SaveGrid();
        }
        if (!items.isEmpty())
            QVERIFY(WriteBytes(ItemsPNE(), items));
        Start();
    }

    static bool IsRoot()
    {
#ifdef Q_OS_UNIX
        return geteuid() == 0;
#else
        return false;
#endif
    }

    // The titles in the rows the view shows, in its order.
    QStringList Shown() const
    {
        QStringList titles;
        const QAbstractItemModel *view = window->tblItems->model();
        for (int iRow = 0; iRow < view->rowCount(); ++iRow)
            titles << view->index(iRow, SG_ITEM).data().toString();
        return titles;
    }

    // The titles of the sales selected, in the view's order.
    QStringList Selected() const
    {
        QStringList titles;
        for (const int iLine : window->tblItems->SelectedLines())
            titles << window->registerModel->Cell(iLine, SG_ITEM);
        return titles;
    }

    // Selects the view's rows with the mouse, the first by a click, the others with Ctrl.
    void ClickRows(const QList<int> &viewRows)
    {
        TItemsView *grid = window->tblItems;
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (qsizetype i = 0; i < viewRows.size(); ++i) {
            const QRect cell = grid->visualRect(grid->model()->index(viewRows[i], SG_DESC));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton,
                              i == 0 ? Qt::NoModifier : Qt::ControlModifier, cell.center());
        }
    }

    void ClickColumnTitle(int iCol)
    {
        QHeaderView *header = window->tblItems->horizontalHeader();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QPoint at(header->sectionViewportPosition(iCol) + header->sectionSize(iCol) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    QString Status() const
    {
        return window->lblListedStatus->toolTip();
    }

    QString GridPNE() const
    {
        return gsTempDataPath + "List/Grid.txt";
    }

    static QByteArray SoldItems(const QList<QByteArray> &items)
    {
        QByteArray file = "{\"format\":\"Quandle items\",\"version\":1,\"items\":[\n";
        for (qsizetype i = 0; i < items.size(); ++i)
            file += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
        return file + "]}\n";
    }
    // The sale kept in the items file for the item that lists this UID's row, as "yyyy-MM-dd
    // price"; empty when it is not sold, "(no item)" when no item lists the row.
    QString SavedSale(const QString &sUID) const
    {
        window->items->WaitForWrites();
        const TItemsRead read = ReadItemsDocument(ReadBytes(ItemsPNE()));
        for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
            if (const TItem *item = read.store.ItemOf({sUID, marketplace}))
                return item->sold ? item->sold->date.toString(Qt::ISODate) + " " +
                                        QString::number(item->sold->iPrice)
                                  : QString();
        return QStringLiteral("(no item)");
    }
    static QByteArray Sold(const char *sUID, const char *sDate, int iPrice)
    {
        return QByteArray("{\"uid\":\"") + sUID + "\",\"sold\":{\"date\":\"" + sDate +
               "\",\"price\":" + QByteArray::number(iPrice) + "}}";
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        FailOnMessageBoxes();
    }

    void init()
    {
        window.reset();
        QDir(sWorkspace).removeRecursively();
        asked.clear();
        answer = QMessageBox::Yes;
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            asked << sMsg;
            return answer;
        });
    }

    void cleanup()
    {
        WaitForExport();
        window.reset();
        SetSoldAnswerer({});
        SetExportFileFactory({});
    }

    // The rules, as tables.

    void foldedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("folded");
        QTest::newRow("letter case") << "Oak DESK" << QByteArray("oak desk");
        QTest::newRow("accents") << "Café Crème, Ångström" << QByteArray("cafe creme, angstrom");
        QTest::newRow("capital accented") << "ÉCOLE" << QByteArray("ecole");
        QTest::newRow("letters without a mark of their own")
            << "Straße, Æble, Łódź, Øre" << QByteArray("strasse, aeble, lodz, ore");
        QTest::newRow("a ligature") << "ﬁne" << QByteArray("fine");
        QTest::newRow("a combining accent") << "cafe\u0301" << QByteArray("cafe");
        QTest::newRow("other scripts stay") << "Стол 🪑" << QByteArray("стол 🪑");
    }

    void foldedText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, folded);
        QCOMPARE(FoldText(text), folded);
    }

    void naturalOrder_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numbers by value") << QByteArray("lamp 9") << QByteArray("lamp 10") << -1;
        QTest::newRow("inside words") << QByteArray("a2b") << QByteArray("a10b") << -1;
        QTest::newRow("a longer run that one side continues")
            << QByteArray("a12") << QByteArray("a1b") << 1;
        QTest::newRow("text after equal numbers") << QByteArray("a01b") << QByteArray("a1c") << -1;
        QTest::newRow("bytes") << QByteArray("abc") << QByteArray("abd") << -1;
        QTest::newRow("a start") << QByteArray("desk") << QByteArray("desk lamp") << -1;
        QTest::newRow("the same") << QByteArray("oak 42") << QByteArray("oak 42") << 0;
        QTest::newRow("long openings")
            << QByteArray("a sturdy oak desk in good order, sale 12")
            << QByteArray("a sturdy oak desk in good order, sale 9") << 1;
        QTest::newRow("only leading zeros differ") << QByteArray("x007") << QByteArray("x7") << -1;
    }

    void naturalOrder()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(int, order);
        QCOMPARE(NaturalCompare(a, b), order);
        QCOMPARE(NaturalCompare(b, a), -order);
    }

    void listedDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("as the program writes it") << "16 Dec 2026" << QDate(2026, 12, 16);
        QTest::newRow("one-digit day") << "1 Jan 2025" << QDate(2025, 1, 1);
        QTest::newRow("day first, slashes") << "16/12/2026" << QDate(2026, 12, 16);
        QTest::newRow("day first, not month") << "3/4/2026" << QDate(2026, 4, 3);
        QTest::newRow("two-digit year") << "3/4/26" << QDate(2026, 4, 3);
        QTest::newRow("ISO") << "2026-12-16" << QDate(2026, 12, 16);
        QTest::newRow("month first in words") << "December 16, 2026" << QDate(2026, 12, 16);
        QTest::newRow("short month first") << "Sept 3, 2025" << QDate(2025, 9, 3);
        QTest::newRow("a word that starts like a month")
            << "Marketplace 3/4/2026" << QDate(2026, 4, 3);
        QTest::newRow("empty") << "" << QDate();
        QTest::newRow("words") << "yesterday" << QDate();
        QTest::newRow("no such day") << "31/02/2026" << QDate();
        QTest::newRow("no such month") << "13/13/2026" << QDate();
        QTest::newRow("a year alone") << "2026" << QDate();
        QTest::newRow("a three-digit year") << "16 Dec 202" << QDate();
        QTest::newRow("a one-digit year") << "3/4/6" << QDate();
    }

    void listedDates()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(ParseListedDate(text).value_or(QDate()), date);
    }

    void prices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("amount"); // -1: none
        QTest::newRow("whole") << "120" << 120.0;
        QTest::newRow("currency and thousands") << "£1,200" << 1200.0;
        QTest::newRow("pence") << "12.50" << 12.5;
        QTest::newRow("a comma after") << "15, or near offer" << 15.0;
        QTest::newRow("pence alone") << "£.99" << 0.99;
        QTest::newRow("spaced thousands") << "1 200 €" << 1200.0;
        QTest::newRow("a comma that groups nothing") << "1,2" << 1.0;
        QTest::newRow("words") << "Free" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
        QTest::newRow("Arabic-Indic digits") << "١٢" << -1.0;
        QTest::newRow("full-width digits") << "１２" << -1.0;
        QTest::newRow("full-width digits after ASCII ones") << "1２" << 1.0;
    }

    void prices()
    {
        QFETCH(QString, text);
        QFETCH(double, amount);
        QCOMPARE(ParsePrice(text).value_or(-1.0), amount);
    }

    void csvFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << "Oak desk" << QByteArray("Oak desk");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("comma") << "Round, oak" << QByteArray("\"Round, oak\"");
        QTest::newRow("quotes, past the first eight")
            << "A sturdy \"oak\" desk" << QByteArray("\"A sturdy \"\"oak\"\" desk\"");
        QTest::newRow("a quote alone") << "\"" << QByteArray("\"\"\"\"");
        QTest::newRow("line breaks") << "one\r\ntwo\nthree" << QByteArray("\"one\r\ntwo\nthree\"");
        QTest::newRow("a line break after an accent")
            << QString::fromUtf8("Café\r\nx") << QByteArray("\"Caf\xC3\xA9\r\nx\"");
        QTest::newRow("accents and beyond")
            << QString::fromUtf8("Café 🪑 Ωmega") << QByteArray("Café 🪑 Ωmega");
        QTest::newRow("half a surrogate pair")
            << QString(QChar(0xD800)) + "x" << QByteArray("\xEF\xBF\xBDx");
        QTest::newRow("many quotes") << QString(70, '"') + ","
                                     << "\"" + QByteArray(140, '"') + ",\"";
        QTest::newRow("long plain text") << QString(1000, 'x') << QByteArray(1000, 'x');
        // What a spreadsheet would take for a formula is marked as text.
        QTest::newRow("a formula") << "=SUM(A1)" << QByteArray("'=SUM(A1)");
        QTest::newRow("a minus before words") << "-20% off" << QByteArray("'-20% off");
        QTest::newRow("a plus") << "+44 7700 900123" << QByteArray("'+44 7700 900123");
        QTest::newRow("an at") << "@home" << QByteArray("'@home");
        QTest::newRow("a tab") << "\t=1+2" << QByteArray("'\t=1+2");
        QTest::newRow("a carriage return") << "\r=1+2" << QByteArray("\"'\r=1+2\"");
        QTest::newRow("a line feed") << "\n=1+2" << QByteArray("\"'\n=1+2\"");
        QTest::newRow("a full-width equals sign") << QString::fromUtf8("＝1+2")
                                                  << QByteArray("'\xEF\xBC\x9D"
                                                                "1+2");
        QTest::newRow("a formula and a quote") << "=\"a\",1" << QByteArray("\"'=\"\"a\"\",1\"");
        QTest::newRow("a minus alone") << "-" << QByteArray("'-");
        QTest::newRow("a minus and a point") << "-.5" << QByteArray("'-.5");
        QTest::newRow("a minus between numbers") << "-1-2" << QByteArray("'-1-2");
        // A plain number computes nothing, and stays a number that sums.
        QTest::newRow("a negative number") << "-12" << QByteArray("-12");
        QTest::newRow("a negative amount") << "-12.50" << QByteArray("-12.50");
        QTest::newRow("a formula further in") << "total =1+2" << QByteArray("total =1+2");
    }

    void csvFields()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, written);
        QCOMPARE(CsvDocument({{field, "next"}}),
                 QByteArray("\xEF\xBB\xBF") + written + QByteArray(",next\r\n"));
        // A register cell, written from the UTF-8 it is held in, comes out the same.
        QBuffer cell;
        cell.open(QIODevice::WriteOnly);
        TCsvWriter csv(&cell, false);
        const QByteArray utf8 = TGridRow::Utf8Of(field);
        csv.Field(QUtf8StringView(utf8));
        csv.Field(QLatin1StringView("next"));
        csv.EndRecord();
        QVERIFY(csv.Flush());
        QCOMPARE(cell.data(), written + ",next\r\n");
    }

    // A UID of digits is a name, not an amount: a spreadsheet would show a Facebook number of 15
    // digits as 1.23457E+14 and keep only 15 digits of a longer one.
    void csvUIDs_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("15 digits") << "123456789012345" << QByteArray("'123456789012345");
        QTest::newRow("16 digits") << "1234567890123456" << QByteArray("'1234567890123456");
        QTest::newRow("a number with an exponent")
            << "12345678901234E5" << QByteArray("'12345678901234E5");
        QTest::newRow("letters first") << "AAAA000000000001" << QByteArray("AAAA000000000001");
        QTest::newRow("a formula") << "=1+2" << QByteArray("'=1+2");
        QTest::newRow("none") << "" << QByteArray();
    }

    void csvUIDs()
    {
        QFETCH(QString, uid);
        QFETCH(QByteArray, written);
        QBuffer document;
        document.open(QIODevice::WriteOnly);
        TCsvWriter csv(&document, false);
        csv.TextField(uid);
        csv.EndRecord();
        QVERIFY(csv.Flush());
        QCOMPARE(document.data(), written + "\r\n");
    }

    // The window.

    void searchFindsRows_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"Lamp 10", "Café table", "lamp 9", "Road bike", "Chair"};
        QTest::newRow("nothing typed") << "" << all;
        QTest::newRow("letter case") << "LAMP" << QStringList{"Lamp 10", "lamp 9"};
        QTest::newRow("without the accent")
            << "cafe" << QStringList{"Café table", "Road bike"}; // the bike's description
        QTest::newRow("with it, in capitals") << "CAFÉ" << QStringList{"Café table", "Road bike"};
        QTest::newRow("every word") << "lamp brass" << QStringList{"Lamp 10"};
        QTest::newRow("words in any field") << "household desk" << QStringList{"lamp 9"};
        QTest::newRow("not across sales") << "table brass" << QStringList{};
        QTest::newRow("the UID") << "aaaa000000000002" << QStringList{"Café table"};
        QTest::newRow("part of UIDs")
            << "AAAA00000000000" << QStringList{"Lamp 10", "Café table", "lamp 9"};
        QTest::newRow("the category") << "furniture" << QStringList{"Café table", "Chair"};
        QTest::newRow("not the condition") << "used" << QStringList{};
        QTest::newRow("spaces around") << "  bike   54 " << QStringList{"Road bike"};
    }

    void searchFindsRows()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        StartWithSales();
        // Typed a key at a time, as the search narrows, then taken back to the start.
        window->edtSearch->setFocus();
        for (const QChar c : typed)
            window->edtSearch->insert(QString(c));
        QCOMPARE(Shown(), shown);
        QTest::keyClick(window->edtSearch, Qt::Key_Escape);
        QCOMPARE(window->edtSearch->text(), QString());
        QCOMPARE(Shown().size(), 5);
        window->edtSearch->setText(typed); // all at once: the same rows
        QCOMPARE(Shown(), shown);
    }

    // The listings shown are of an item the page shows: one the search hides goes with it.
    void detailFollowsTheSearch()
    {
        StartWithSales();
        ClickRows({1});
        const QString sChosen = window->lblDetail->text();
        QVERIFY2(sChosen.contains(Shown()[1]), qPrintable(sChosen));
        window->edtSearch->setText("road bike");
        QCOMPARE(Shown(), QStringList({"Road bike"}));
        QTRY_VERIFY2(window->lblDetail->text().contains("Road bike"),
                     qPrintable(window->lblDetail->text()));
        window->edtSearch->setText("nothing like it");
        QTRY_COMPARE(window->lblDetail->text(), QString("Choose an item to see its listings."));
        QCOMPARE(window->tblListings->model()->rowCount(), 0);
    }

    void ctrlFGoesToTheSearch()
    {
        StartWithSales();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->PageControl1->setCurrentWidget(window->tabMain);
        window->activateWindow();
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(window->PageControl1->currentWidget(), window->tabCurrentSales);
        QTRY_VERIFY(window->edtSearch->hasFocus());
    }

    void filtersSelectRows_data()
    {
        QTest::addColumn<int>("marketplace"); // Any, Facebook, Gumtree
        QTest::addColumn<int>("state");       // All, For sale, Sold
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("everything")
            << 0 << 0 << QStringList{"Lamp 10", "Café table", "lamp 9", "Road bike", "Chair"};
        QTest::newRow("Facebook") << 1 << 0 << QStringList{"Lamp 10", "Café table"};
        QTest::newRow("Gumtree, an empty Facebook cell among them")
            << 2 << 0 << QStringList{"Lamp 10", "lamp 9", "Road bike", "Chair"};
        QTest::newRow("sold") << 0 << 2 << QStringList{"Café table", "Chair"};
        QTest::newRow("for sale") << 0 << 1 << QStringList{"Lamp 10", "lamp 9", "Road bike"};
        QTest::newRow("for sale on Gumtree")
            << 2 << 1 << QStringList{"Lamp 10", "lamp 9", "Road bike"};
        QTest::newRow("sold on Facebook") << 1 << 2 << QStringList{"Café table"};
    }

    void filtersSelectRows()
    {
        QFETCH(int, marketplace);
        QFETCH(int, state);
        QFETCH(QStringList, shown);
        StartWithSales(SoldItems({Sold("AAAA000000000002", "2026-12-10", 100),
                                  Sold("CHAIR00000000005", "2026-12-11", 10)}));
        window->cmbMarketplace->setCurrentIndex(marketplace);
        window->cmbState->setCurrentIndex(state);
        QCOMPARE(Shown(), shown);
    }

    // A sale that two rows carry (a listing line reported again, at another price) is one item:
    // one line, sold once, listed at the price of its latest row and found by that row's words.
    void totalsCountEachSaleOnce_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("marketplace");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("totals");
        QTest::newRow("everything")
            << "" << 0 << 0 << "5 items · listed value 165 · 2 sold · revenue 110";
        QTest::newRow("the sale found")
            << "café" << 0 << 0 << "2 of 5 items shown · listed value 110 · 1 sold · revenue 100";
        QTest::newRow("words of its older row only")
            << "furniture" << 0 << 0
            << "1 of 5 items shown · listed value 12 · 1 sold · revenue 10";
        QTest::newRow("sold") << "" << 0 << 2
                              << "2 of 5 items shown · listed value 122 · 2 sold · revenue 110";
        QTest::newRow("Facebook") << "" << 1 << 0
                                  << "2 of 5 items shown · listed value 145 · 1 sold · revenue 100";
    }

    void totalsCountEachSaleOnce()
    {
        QFETCH(QString, search);
        QFETCH(int, marketplace);
        QFETCH(int, state);
        QFETCH(QString, totals);
        TGridRows rows = FiveSales();
        rows.push_back({"Café table", "Round, oak", "110", "20/12/2026", "", "1", "", "", "", "",
                        "AAAA000000000002"});
        StartWithSales(SoldItems({Sold("AAAA000000000002", "2026-12-10", 100),
                                  Sold("CHAIR00000000005", "2026-12-11", 10)}),
                       rows);
        window->edtSearch->setText(search);
        window->cmbMarketplace->setCurrentIndex(marketplace);
        window->cmbState->setCurrentIndex(state);
        QTRY_COMPARE(window->lblTotals->text(), totals);
    }

    // A click on a column's title sorts the view by it, a second click the other way; rows with
    // nothing to order by go last both ways. The register keeps its own order.
    void sortByClickingAColumnTitle_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("title, natural order")
            << SG_ITEM << QStringList{"Café table", "Chair", "lamp 9", "Lamp 10", "Road bike"}
            << QStringList{"Road bike", "Lamp 10", "lamp 9", "Chair", "Café table"};
        QTest::newRow("price as a number")
            << SG_PRICE << QStringList{"lamp 9", "Chair", "Lamp 10", "Café table", "Road bike"}
            << QStringList{"Café table", "Lamp 10", "Chair", "lamp 9", "Road bike"};
        QTest::newRow("listed as a date, both forms")
            << SG_LISTED << QStringList{"lamp 9", "Lamp 10", "Café table", "Road bike", "Chair"}
            << QStringList{"Café table", "Lamp 10", "lamp 9", "Road bike", "Chair"};
        QTest::newRow("category, ties in the register's order")
            << SG_CATEGORY << QStringList{"Road bike", "Café table", "Chair", "Lamp 10", "lamp 9"}
            << QStringList{"Lamp 10", "lamp 9", "Café table", "Chair", "Road bike"};
    }

    void sortByClickingAColumnTitle()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        StartWithSales();
        const QByteArray before = ReadBytes(GridPNE());
        ClickColumnTitle(column);
        QCOMPARE(Shown(), ascending);
        ClickColumnTitle(column);
        QCOMPARE(Shown(), descending);
        // Searching a sorted view keeps its order.
        window->edtSearch->setText("o"); // in all but the chair
        QStringList searched = descending;
        searched.removeAll("Chair");
        QCOMPARE(Shown(), searched);
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), before);
        QCOMPARE(window->sgListings->Cells(SG_ITEM, 2), QString("Café table"));
    }

    // Sales recorded while the view is sorted and searched take the places a sort of the whole
    // register gives them, ties in the register's order, without the view being laid out anew;
    // the selection stays on the sale it was on.
    void aNewRowTakesItsPlace_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("the register's order") << -1 << Qt::AscendingOrder;
        QTest::newRow("price") << SG_PRICE << Qt::AscendingOrder;
        QTest::newRow("price, dearest first") << SG_PRICE << Qt::DescendingOrder;
        QTest::newRow("title") << SG_ITEM << Qt::AscendingOrder;
        QTest::newRow("title, descending") << SG_ITEM << Qt::DescendingOrder;
        QTest::newRow("listed, latest first") << SG_LISTED << Qt::DescendingOrder;
    }

    void aNewRowTakesItsPlace()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        StartWithSales();
        TStringGrid *grid = window->sgListings;
        window->itemsProxy->sort(column, order);
        window->edtSearch->setText("lamp");
        ClickRows({int(Shown().indexOf("Lamp 10"))});
        QSignalSpy laidOut(window->tblItems->model(), &QAbstractItemModel::layoutChanged);
        // As output records them: a row, then its cells one by one.
        const QList<QStringList> added{{"Floor lamp", "20", "3 Jan 2026"},
                                       {"lamp 9", "£8", "1 Jan 2025"}, // the same as a row before
                                       {"Lamp shade", "", ""},
                                       {"Desk", "30", "2 Jan 2026"}, // not found
                                       {"lamp 100", "40", "yesterday"}};
        for (const QStringList &sale : added) {
            grid->SetRowCount(grid->RowCount() + 1);
            const int iRow = grid->RowCount() - 1;
            grid->SetCells(SG_ITEM, iRow, sale[0]);
            grid->SetCells(SG_PRICE, iRow, sale[1]);
            grid->SetCells(SG_LISTED, iRow, sale[2]);
            grid->SetCells(grid->ColCount() - 1, iRow,
                           QString("NEW%1").arg(iRow, 13, 10, QChar('0')));
        }
        QTRY_COMPARE(Shown().size(), 6);
        const QStringList placed = Shown();
        QCOMPARE(laidOut.count(), 0);
        QCOMPARE(Selected(), QStringList{"Lamp 10"});
        window->itemsProxy->sort(column, order);
        QCOMPARE(Shown(), placed);
        QTRY_COMPARE(window->lblTotals->text(),
                     QString("6 of 10 items shown · listed value 111 · 0 sold · revenue 0"));
    }

    // A sale that changes while the view is sorted takes its new place, even when the search or a
    // filter changes before the window is idle again.
    void aChangedRowTakesItsPlace()
    {
        StartWithSales();
        ClickColumnTitle(SG_PRICE);
        window->sgListings->SetCells(SG_PRICE, 2, "3"); // "Café table", from 120
        window->cmbMarketplace->setCurrentIndex(1);
        QCOMPARE(Shown(), (QStringList{"Café table", "Lamp 10"}));
        window->cmbMarketplace->setCurrentIndex(0);
        QTRY_COMPARE(Shown(),
                     (QStringList{"Café table", "lamp 9", "Chair", "Lamp 10", "Road bike"}));
    }

    // Rows added, changed, put in and deleted one by one, between changes of the sort, the search
    // and the filter: the view shows what a view made afresh over the same rows shows, and the
    // selection stays on the same sales, less those that are hidden or gone.
    void theViewFollowsTheRowsAsTheyCome()
    {
        StartWithSales();
        TStringGrid *grid = window->sgListings;
        TItemsProxy *view = window->itemsProxy;
        TItemsProxy fresh(nullptr, nullptr);
        QRandomGenerator random(7);
        const QStringList words{"lamp", "desk 9", "desk 10", "Café", "", "table"};
        const auto word = [&] { return words[random.bounded(int(words.size()))]; };
        const auto selected = [&] {
            QStringList uids;
            for (const int iLine : window->tblItems->SelectedLines())
                uids << window->registerModel->UIDAt(iLine);
            uids.sort();
            return uids;
        };
        for (int iStep = 0; iStep < 600; ++iStep) {
            const int iRows = grid->RowCount();
            const int iRow = 1 + random.bounded(iRows - 1);
            const QStringList before = selected();
            switch (random.bounded(9)) {
            case 0:
            case 1:
                grid->SetRowCount(iRows + 1);
                grid->SetCells(SG_ITEM, iRows, word() + QString::number(random.bounded(20)));
                grid->SetCells(SG_PRICE, iRows, QString::number(random.bounded(50)));
                grid->SetCells(SG_FACEBOOK, iRows, random.bounded(2) ? "1" : "0");
                grid->SetCells(10, iRows, QString("ADDED%1").arg(iStep));
                break;
            case 2:
                grid->InsertRow(iRow, {word(), "", QString::number(random.bounded(50)), "", "", "1",
                                       "1", "", "", "", QString("PUT%1").arg(iStep)});
                break;
            case 3:
                grid->SetCells(SG_PRICE, iRow, QString::number(random.bounded(50)));
                grid->SetCells(SG_ITEM, iRow, word());
                break;
            case 4:
                if (iRows > 5)
                    grid->DeleteRow(iRow);
                break;
            case 5: {
                const int iColumn = random.bounded(4) - 1; // the register's order, or a column
                const Qt::SortOrder order =
                    random.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
                view->sort(iColumn, order);
                fresh.sort(iColumn, order);
                break;
            }
            case 6: {
                const QString sSearch = random.bounded(2) ? QString() : word();
                view->SetSearch(sSearch);
                fresh.SetSearch(sSearch);
                break;
            }
            case 7: {
                const auto marketplace = TMarketplaceFilter(random.bounded(3));
                view->SetMarketplace(marketplace);
                fresh.SetMarketplace(marketplace);
                break;
            }
            default: {
                QItemSelection selection;
                for (int iShown = 0; iShown < view->rowCount(); ++iShown)
                    if (random.bounded(3) == 0)
                        selection.select(view->index(iShown, 0), view->index(iShown, 10));
                window->tblItems->selectionModel()->select(selection,
                                                           QItemSelectionModel::ClearAndSelect);
                continue;
            }
            }
            QCoreApplication::processEvents();
            fresh.setSourceModel(view->sourceModel());
            QCOMPARE(view->rowCount(), fresh.rowCount());
            for (int iShown = 0; iShown < view->rowCount(); ++iShown) {
                QCOMPARE(view->SourceRow(iShown), fresh.SourceRow(iShown));
                QCOMPARE(view->ViewRow(view->SourceRow(iShown)), iShown);
            }
            const QStringList after = selected();
            for (const QString &sUID : after)
                QVERIFY2(before.contains(sUID), qPrintable(sUID));
            const bool bAdded = iRows < grid->RowCount();
            if (bAdded)
                QCOMPARE(after, before);
        }
    }

    // A large register: searched before its text is all made, sorted in natural order (on two
    // threads), and a selection of everything that a search narrows stays on the sales shown.
    void aLargeRegister()
    {
        TGridRows rows(1, QStringList(11));
        const int iSales = 25000;
        for (int i = 0; i < iSales; ++i)
            rows.push_back({QString("Sale %1").arg((i * 7919) % iSales), "", "1", "", "", "0", "1",
                            "", "", i % 2 ? "odd" : "even",
                            QString("L%1").arg(i, 15, 10, QLatin1Char('0'))});
        {
            TformMain first;
            first.sgListings->SetRows(rows);
            SaveGrid();
        }
        Start();
        // Taken in apart from the window, telling how far.
        QVERIFY(window->items->IsPreparing());
        QVERIFY2(window->lblTotals->text().startsWith("Preparing your items: "),
                 qPrintable(window->lblTotals->text()));
        // Mark sold waits for it, and says so.
        window->tblItems->selectAll();
        window->btnMarkSold->click();
        QVERIFY2(Status().contains("Mark sold: your items are still being prepared"),
                 qPrintable(Status()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->items->IsPreparing(), 20000);
        QVERIFY(window->items->ItemOfRow("L000000000000007"));
        window->tblItems->clearSelection();
        window->edtSearch->setText("odd");
        QCOMPARE(Shown().size(), iSales / 2);
        window->edtSearch->clear();
        window->tblItems->sortByColumn(SG_ITEM, Qt::DescendingOrder);
        const QStringList shown = Shown();
        QCOMPARE(shown.size(), iSales);
        for (int i = 1; i < iSales; ++i)
            QVERIFY2(NaturalCompare(FoldText(shown[i - 1]), FoldText(shown[i])) > 0,
                     qPrintable(shown[i - 1] + " before " + shown[i]));

        window->tblItems->selectAll();
        window->edtSearch->setText("odd");
        std::optional<TSoldQuestion> question;
        SetSoldAnswerer([&](const TSoldQuestion &asked) -> std::optional<TSoldAnswer> {
            question = asked;
            return std::nullopt;
        });
        window->btnMarkSold->click();
        QVERIFY(question);
        QCOMPARE(question->titles, Shown());
    }

    // Delete takes exactly the sales selected in the sorted, filtered view, asked once, and leaves
    // nothing selected that the seller did not choose. The selection stays on its sales while the
    // search and the filters change; a sale they hide leaves it, and rows hidden are never
    // touched, even when they were selected before they were hidden.
    void deleteActsOnTheSelectedSalesShown()
    {
        StartWithSales(SoldItems({Sold("AAAA000000000002", "2026-12-10", 100)}));
        ClickColumnTitle(SG_PRICE);
        ClickColumnTitle(SG_PRICE);                 // dearest first
        window->cmbMarketplace->setCurrentIndex(2); // Gumtree
        QCOMPARE(Shown(), (QStringList{"Lamp 10", "Chair", "lamp 9", "Road bike"}));
        ClickRows({0, 2});
        window->edtSearch->setText("lamp");
        QCOMPARE(Shown(), (QStringList{"Lamp 10", "lamp 9"}));
        QCOMPARE(Selected(), (QStringList{"Lamp 10", "lamp 9"}));
        window->edtSearch->clear();
        window->cmbMarketplace->setCurrentIndex(0); // "Café table" comes in first
        QCOMPARE(Shown(), (QStringList{"Café table", "Lamp 10", "Chair", "lamp 9", "Road bike"}));
        QCOMPARE(Selected(), (QStringList{"Lamp 10", "lamp 9"}));
        window->cmbMarketplace->setCurrentIndex(2);
        window->btnDeleteListing->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains("Delete these 2 sales") &&
                     asked[0].contains("\"Lamp 10\"\n\"lamp 9\""),
                 qPrintable(asked[0]));
        QCOMPARE(Shown(), (QStringList{"Chair", "Road bike"}));
        QCOMPARE(Selected(), QStringList());
        window->btnReSell->click();
        QVERIFY2(Status().endsWith("Re-Sell: choose the sales to list again first."),
                 qPrintable(Status()));
        const QByteArray saved = ReadBytes(GridPNE());
        QVERIFY(!saved.contains("Lamp 10") && !saved.contains("lamp 9"));
        QVERIFY(saved.contains("Café table") && saved.contains("Chair"));

        // A selected sale that a search hides is not selected when it shows again.
        ClickRows({0, 1});
        window->edtSearch->setText("bike");
        window->edtSearch->clear();
        QCOMPARE(Selected(), QStringList{"Road bike"});
        answer = QMessageBox::No;
        window->btnDeleteListing->click();
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[1].startsWith("Delete \"Road bike\" from the register?"),
                 qPrintable(asked[1]));
        answer = QMessageBox::Yes;

        // Everything selected, then a search hides one: only the rows shown go.
        window->cmbMarketplace->setCurrentIndex(0);
        window->tblItems->selectAll();
        window->edtSearch->setText("chair");
        window->btnDeleteListing->click();
        QCOMPARE(asked.size(), 3);
        window->edtSearch->clear();
        QCOMPARE(Shown(), (QStringList{"Café table", "Road bike"}));
    }

    // Marked sold with the date and price asked for, drawn muted with both, filtered as sold,
    // read again at the next start; marked unsold after a question.
    void soldStateSurvivesARestart()
    {
        StartWithSales();
        ClickColumnTitle(SG_PRICE);
        ClickRows({0, 2}); // "lamp 9" at £8, "Lamp 10" at 35
        std::optional<TSoldQuestion> question;
        SetSoldAnswerer([&](const TSoldQuestion &asked) -> std::optional<TSoldAnswer> {
            question = asked;
            return TSoldAnswer{QDate(2026, 12, 10), {8, 30}};
        });
        window->btnMarkSold->click();
        QVERIFY(question);
        QCOMPARE(question->titles, (QStringList{"lamp 9", "Lamp 10"}));
        QCOMPARE(question->defaults.date, QDate::currentDate());
        QCOMPARE(question->defaults.prices, (QList<qint64>{8, 35}));
        // "Lamp 10" was up on both marketplaces and sold on neither of them: both its ads are up.
        QVERIFY2(Status().endsWith("Marked 2 items sold on 10 Dec 2026, for 38 in all. 2 ads "
                                   "are still up: take them down."),
                 qPrintable(Status()));
        QCOMPARE(SavedSale("AAAA000000000001"), QString("2026-12-10 30"));
        QCOMPARE(SavedSale("AAAA000000000003"), QString("2026-12-10 8"));

        const QAbstractItemModel *view = window->tblItems->model();
        QCOMPARE(view->index(2, SG_PRICE).data().toString(), QString("35, sold for 30"));
        QCOMPARE(view->index(2, SG_LISTED).data().toString(),
                 QString("2 Dec 2026, sold 10 Dec 2026"));
        QVERIFY(view->index(2, SG_ITEM).data(Qt::ForegroundRole).isValid());
        QVERIFY(!view->index(1, SG_ITEM).data(Qt::ForegroundRole).isValid());
        QCOMPARE(window->lblTotals->text(),
                 QString("5 items · listed value 175 · 2 sold · revenue 38"));

        Start(); // the next start reads it
        window->cmbState->setCurrentIndex(2);
        QCOMPARE(Shown(), (QStringList{"Lamp 10", "lamp 9"}));
        QCOMPARE(window->lblTotals->text(),
                 QString("2 of 5 items shown · listed value 43 · 2 sold · revenue 38"));

        ClickRows({1});
        answer = QMessageBox::No;
        window->btnMarkUnsold->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains("Mark \"lamp 9\" as not sold?"));
        QCOMPARE(Shown().size(), 2);
        answer = QMessageBox::Yes;
        window->btnMarkUnsold->click();
        QCOMPARE(Shown(), QStringList{"Lamp 10"});
        QCOMPARE(SavedSale("AAAA000000000003"), QString());
        QCOMPARE(SavedSale("AAAA000000000001"), QString("2026-12-10 30"));
    }

    // Sold on Gumtree: its Facebook ad is left to take down, in a window of its own with "Open"
    // (the ad's page) and a "Taken down" tick, and on a bar above the items until it is ticked.
    // The tick is kept at once and at the next start; Mark unsold puts the sold ad back up and
    // leaves the one taken down as it is.
    void markSoldListsTheOtherListings()
    {
        TGridRows rows = FiveSales();
        rows[1].Set(SG_UID, "1490011001"); // "Lamp 10", on both, its Facebook number for a UID
        StartWithSales({}, rows);
        QVERIFY(window->pnlTakeDown->isHidden());
        QStringList opened;
        TUrlCatcher catcher(&opened);
        QDesktopServices::setUrlHandler("https", &catcher, "Open");
        auto unhandle = qScopeGuard([] { QDesktopServices::unsetUrlHandler("https"); });
        SetSoldAnswerer([&](const TSoldQuestion &asked) -> std::optional<TSoldAnswer> {
            // One item listed on two marketplaces: where it sold is not guessed.
            return asked.defaults.sPlace.isEmpty()
                       ? std::optional<TSoldAnswer>(TSoldAnswer{QDate(2027, 1, 3), {30}, "gumtree"})
                       : std::nullopt;
        });
        ClickRows({0});
        window->btnMarkSold->click();
        QVERIFY2(Status().endsWith("1 ad is still up: take it down."), qPrintable(Status()));
        auto *takeDown = window->findChild<QDialog *>("dlgTakeDown");
        QVERIFY(takeDown && takeDown->isVisible());
        QCOMPARE(takeDown->findChildren<QCheckBox *>().size(), 1);
        QVERIFY(takeDown->findChild<QLabel *>() != nullptr);
        QVERIFY(!window->pnlTakeDown->isHidden());
        QVERIFY2(window->lblTakeDown->text().contains("1 ad to take down, as sold: \"Lamp 10\" on "
                                                      "Facebook (listing 1490011001)"),
                 qPrintable(window->lblTakeDown->text()));
        window->cmbState->setCurrentIndex(3); // to take down
        QCOMPARE(Shown(), QStringList{"Lamp 10"});
        window->cmbState->setCurrentIndex(0);
        QCOMPARE(window->tblItems->model()->index(0, SG_FACEBOOK).data().toString(),
                 QString("to take down"));
        QCOMPARE(window->tblItems->model()->index(0, SG_GUMTREE).data().toString(),
                 QString("sold"));

        takeDown->findChild<QPushButton *>("btnOpen0")->click();
        QCOMPARE(opened, QStringList{"https://www.facebook.com/marketplace/item/1490011001/"});
        takeDown->findChild<QCheckBox *>("chkTakenDown0")->click();
        QVERIFY(window->pnlTakeDown->isHidden());
        QCOMPARE(takeDown->findChild<QLabel *>()->text(),
                 QString("Every ad of these items is taken down now."));
        QCOMPARE(window->tblItems->model()->index(0, SG_FACEBOOK).data().toString(),
                 QString("taken down"));
        window->items->WaitForWrites();
        const TItemStore saved = ReadItemsDocument(ReadBytes(ItemsPNE())).store;
        QCOMPARE(saved.Listing({"1490011001", TMarketplace::Facebook})->state,
                 TListingState::TakenDown);
        QCOMPARE(saved.Listing({"1490011001", TMarketplace::Gumtree})->state, TListingState::Sold);
        QCOMPARE(saved.ItemOf({"1490011001", TMarketplace::Gumtree})->sold->sMarketplace,
                 QString("gumtree"));

        Start(); // kept
        QVERIFY(window->pnlTakeDown->isHidden());
        ClickRows({0});
        window->btnMarkUnsold->click();
        QVERIFY2(asked.value(0).contains("Ads taken down after the sale stay marked as taken down"),
                 qPrintable(asked.value(0)));
        QCOMPARE(window->tblItems->model()->index(0, SG_FACEBOOK).data().toString(),
                 QString("taken down"));
        QVERIFY(
            window->tblItems->model()->index(0, SG_GUMTREE).data().toString().startsWith("listed"));
        QCOMPARE(SavedSale("1490011001"), QString());
    }

    // Rows of one title at about one price but other descriptions are proposed as one item, never
    // joined unasked. Kept apart, they are not proposed again; joined, they are one line, and a
    // listing split off is an item of its own again, not proposed again either.
    void proposalsJoinSplitAndKeepApart()
    {
        TGridRows rows(1, QStringList(11));
        rows.push_back({"Oak desk", "Solid oak", "40", "1 Dec 2026", "", "0", "1", "", "", "",
                        "DESK000000000001"});
        rows.push_back({"Oak desk", "Two drawers", "42", "3 Dec 2026", "", "0", "1", "", "", "",
                        "DESK000000000002"});
        rows.push_back({"Pine chair", "Pine", "20", "1 Dec 2026", "", "0", "1", "", "", "",
                        "CHAIR0000000001A"});
        rows.push_back({"Pine chair", "Painted", "21", "2 Dec 2026", "", "0", "1", "", "", "",
                        "CHAIR0000000002A"});
        StartWithSales({}, rows);
        QVERIFY(!window->pnlProposals->isHidden());
        QCOMPARE(window->items->Proposals().size(), size_t(2));
        QCOMPARE(Shown().size(), 4); // nothing joined unasked
        const auto review = [&](const QString &sButton) {
            QTimer::singleShot(0, [&, sButton] {
                auto *dialog = window->findChild<QDialog *>("dlgProposals");
                QVERIFY(dialog);
                auto *button = dialog->findChild<QPushButton *>(sButton);
                QVERIFY(button);
                button->click();
                QVERIFY(!button->isEnabled());
                dialog->reject();
            });
            window->btnReviewProposals->click();
        };
        review("btnKeepApart0"); // the desks
        QCOMPARE(window->items->Proposals().size(), size_t(1));
        review("btnJoin0"); // the chairs
        QVERIFY(window->pnlProposals->isHidden());
        QCOMPARE(Shown(), (QStringList{"Oak desk", "Oak desk", "Pine chair"}));
        Start();
        QVERIFY(window->pnlProposals->isHidden()); // decided for good
        QCOMPARE(Shown().size(), 3);

        ClickRows({2});
        QCOMPARE(window->tblListings->model()->rowCount(), 2);
        QVERIFY(window->btnSplitListing->isEnabled());
        window->tblListings->setCurrentIndex(window->tblListings->model()->index(1, 0));
        window->btnSplitListing->click();
        QVERIFY2(Status().endsWith("Split off: its Gumtree listing is an item of its own now."),
                 qPrintable(Status()));
        QCOMPARE(Shown(), (QStringList{"Oak desk", "Oak desk", "Pine chair", "Pine chair"}));
        Start();
        QVERIFY(window->pnlProposals->isHidden());
        QCOMPARE(Shown().size(), 4);
    }

    // A column the seller drags wider keeps its width at the next start; the widths the page
    // works out itself are never written.
    void columnWidthsTheSellerSetsAreKept()
    {
        StartWithSales();
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString sOptionsPNE = gsSettingsPath + "Options.txt";
        QVERIFY(!ReadBytes(sOptionsPNE).contains("ListedColumnWidths"));
        QHeaderView *header = window->tblItems->horizontalHeader();
        const int iBefore = header->sectionSize(SG_PRICE);
        const int iEdge = header->sectionViewportPosition(SG_PRICE) + iBefore - 1;
        const int iY = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(iEdge, iY));
        QTest::mouseMove(header->viewport(), QPoint(iEdge + 30, iY));
        QTest::mouseMove(header->viewport(), QPoint(iEdge + 60, iY));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(iEdge + 60, iY));
        const int iDragged = header->sectionSize(SG_PRICE);
        QVERIFY2(iDragged > iBefore + 40,
                 qPrintable(QString("%1 -> %2").arg(iBefore).arg(iDragged)));
        QVERIFY2(
            ReadBytes(sOptionsPNE)
                .contains(QString("ListedColumnWidths=%1:%2").arg(SG_PRICE).arg(iDragged).toUtf8()),
            ReadBytes(sOptionsPNE).constData());
        const int iOther = header->sectionSize(SG_CONDITION);
        Start();
        header = window->tblItems->horizontalHeader();
        QCOMPARE(header->sectionSize(SG_PRICE), iDragged);
        QCOMPARE(header->sectionSize(SG_CONDITION), iOther);
        QCOMPARE(window->tblItems->model()->headerData(SG_IMGPNE, Qt::Horizontal).toString(),
                 QString("Photos"));
    }

    // The split between the items and their listings, dragged, is where the next start puts it.
    void theSplitTheSellerSetsIsKept()
    {
        StartWithSales();
        window->resize(1000, 700);
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QSplitterHandle *handle = window->splItems->handle(1);
        const QList<int> before = window->splItems->sizes();
        const QPoint middle = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, middle);
        QTest::mouseMove(handle, middle + QPoint(0, -40));
        QTest::mouseMove(handle, middle + QPoint(0, -80));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(0, -80));
        const QList<int> dragged = window->splItems->sizes();
        QVERIFY2(dragged[0] < before[0] - 40,
                 qPrintable(QString("%1 -> %2").arg(before[0]).arg(dragged[0])));
        Start();
        window->resize(1000, 700);
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->splItems->sizes(), dragged);
    }

    // Sold all at once beyond a screenful, each at its listed price: one price is asked, for the
    // sales that list none, not a field per sale.
    void markingManySold()
    {
        TGridRows rows(1, QStringList(11));
        for (int i = 0; i < 60; ++i)
            rows.push_back({QString("Sale %1").arg(i), "", i == 7 ? "Free" : QString::number(i), "",
                            "", "0", "1", "", "", "",
                            QString("MANY%1").arg(i, 12, 10, QChar('0'))});
        {
            TformMain first;
            first.sgListings->SetRows(rows);
            SaveGrid();
        }
        Start();
        window->tblItems->selectAll();
        int iFields = -1;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
            // The date's and the place's own fields are not prices.
            fields.removeIf([](QLineEdit *field) {
                return qobject_cast<QComboBox *>(field->parentWidget()) != nullptr;
            });
            iFields = int(fields.size()) - 1; // the date's own field too
            for (QLineEdit *field : fields)
                if (!qobject_cast<QDateEdit *>(field->parentWidget()))
                    field->setText("3");
            dialog->accept();
        });
        window->btnMarkSold->click();
        QCOMPARE(iFields, 1);
        const QString sToday = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(SavedSale("MANY000000000059"), sToday + " 59");
        QCOMPARE(SavedSale("MANY000000000007"), sToday + " 3");
    }

    // A deleted sale's row goes, and its item stays with its sale and history: its listing ends
    // as deleted. A sold state of an older version whose sale is not in the register is kept, as
    // the sale may come back.
    void deletingASaleKeepsItsItem()
    {
        StartWithSales(SoldItems({Sold("AAAA000000000002", "2026-12-10", 100),
                                  Sold("ELSEWHERE0000001", "2026-11-01", 5)}));
        QCOMPARE(window->lblTotals->text(),
                 QString("5 items · listed value 175 · 1 sold · revenue 100"));
        window->edtSearch->setText("café");
        ClickRows({0});
        window->btnDeleteListing->click();
        QCOMPARE(SavedSale("AAAA000000000002"), QString("2026-12-10 100"));
        const TItemsRead read = ReadItemsDocument(ReadBytes(ItemsPNE()));
        const TItemListing *listing =
            read.store.Listing({"AAAA000000000002", TMarketplace::Facebook});
        QVERIFY(listing);
        QCOMPARE(listing->state, TListingState::Sold); // it sold before it was deleted
        const TItemListing *lamp = read.store.Listing({"AAAA000000000003", TMarketplace::Gumtree});
        QVERIFY(lamp && lamp->state == TListingState::Listed);
        QCOMPARE(read.store.pendingSold.size(), size_t(1));
        QCOMPARE(read.store.pendingSold[0].sUID, QString("ELSEWHERE0000001"));
        // An unsold sale deleted: its listing ends as deleted.
        window->edtSearch->setText("lamp 9");
        ClickRows({0});
        window->btnDeleteListing->click();
        QCOMPARE(SavedSale("AAAA000000000003"), QString());
        const TItemListing *deleted =
            ReadItemsDocument(ReadBytes(ItemsPNE()))
                .store.Listing({"AAAA000000000003", TMarketplace::Gumtree});
        QVERIFY(deleted);
        QCOMPARE(deleted->state, TListingState::Deleted);
        QCOMPARE(deleted->sEndReason, END_ROW_DELETED);
        QVERIFY2(asked.last().contains("unless you forget the item too"), qPrintable(asked.last()));
        // Asked to forget it too: the item goes with its history.
        answer = QMessageBox::YesToAll;
        window->edtSearch->setText("chair");
        ClickRows({0});
        window->btnDeleteListing->click();
        QCOMPARE(SavedSale("CHAIR00000000005"), QString("(no item)"));
        QVERIFY(!ReadBytes(GridPNE()).contains("CHAIR00000000005"));
        QCOMPARE(SavedSale("AAAA000000000002"), QString("2026-12-10 100"));
    }

    void itemSavesLeaveTheRegister_data()
    {
        QTest::addColumn<QString>("edit");
        for (const char *edit :
             {"start-up", "Mark sold", "Mark unsold", "a take-down tick", "a price rule", "Delete"})
            QTest::newRow(edit) << QString(edit);
    }

    // The items are kept beside the register, never in it: every save of them leaves the
    // register file byte for byte as it was. Delete alone rewrites it, without the sale deleted
    // and with every other row as it was.
    void itemSavesLeaveTheRegister()
    {
        QFETCH(QString, edit);
        const QString sList = sWorkspace + "Temp/List";
        QVERIFY(QDir().mkpath(sList));
        const QByteArray grid = GridDocument(FiveSales(), SG_UID + 1);
        QVERIFY(WriteBytes(sList + "/Grid.txt", grid));
        Start();
        window->items->WaitForWrites();
        QCOMPARE(ReadBytes(GridPNE()), grid);
        QByteArray saved = ReadBytes(ItemsPNE());
        QVERIFY(!saved.isEmpty());                // the rows taken in at the start
        const QString sLamp = "AAAA000000000001"; // "Lamp 10", on both marketplaces
        const TItem *lamp = window->items->ItemOfRow(sLamp);
        QVERIFY(lamp);
        const QString sLampId = lamp->sId;
        SetSoldAnswerer([](const TSoldQuestion &) -> std::optional<TSoldAnswer> {
            return TSoldAnswer{QDate(2026, 12, 10), {30}, "facebook"};
        });
        const auto markLampSold = [&] {
            ClickRows({0});
            QCOMPARE(Selected(), QStringList{"Lamp 10"});
            window->btnMarkSold->click();
        };
        // Waits for the saves, and takes in what the items file holds now.
        const auto itemsSaved = [&] {
            window->items->WaitForWrites();
            SaveGridPending();
            const QByteArray now = ReadBytes(ItemsPNE());
            const bool bChanged = now != saved;
            saved = now;
            return bChanged;
        };
        if (edit == "Mark unsold" || edit == "a take-down tick") {
            markLampSold();
            QVERIFY(itemsSaved());
            QCOMPARE(ReadBytes(GridPNE()), grid);
        }

        TGridRows left = FiveSales();
        if (edit == "Mark sold") {
            markLampSold();
        } else if (edit == "Mark unsold") {
            window->btnMarkUnsold->click();
            QCOMPARE(asked.size(), 1);
        } else if (edit == "a take-down tick") {
            QVERIFY(window->items->SetTakenDown({sLamp, TMarketplace::Gumtree}, true,
                                                QDate(2026, 12, 11)));
        } else if (edit == "a price rule") {
            QVERIFY(window->items->SetPriceRule(sLampId, TPriceRule{true, 10, true, 7, 20, {}}));
        } else if (edit == "Delete") {
            window->edtSearch->setText("café");
            ClickRows({0});
            window->btnDeleteListing->click();
            QCOMPARE(asked.size(), 1);
            left.erase(left.begin() + 2);
        }
        if (edit != "start-up")
            QVERIFY(itemsSaved());
        QCOMPARE(ReadBytes(GridPNE()), GridDocument(left, SG_UID + 1));
        QCOMPARE(ReadGridDocument(ReadBytes(GridPNE()), SG_UID + 1), left);
    }

    // A register that could not be saved without the sales chosen deletes nothing: the rows come
    // back where they were, selected as they were, with their photos and their sold state, and
    // the bottom bar says so.
    void aFailedSaveDeletesNothing()
    {
        StartWithSales(SoldItems({Sold("AAAA000000000002", "2026-12-10", 100)}));
        const QString sFolder = SaleFolder("AAAA000000000002");
        QVERIFY(QDir().mkpath(sFolder));
        QVERIFY(WriteBytes(sFolder + "/0.jpg", "photo"));
        SetSaveFileFactory(
            [](const QString &sPNE) { return std::make_unique<TFailingSaveFile>(sPNE, 10); });
        auto restore = qScopeGuard([] {
            SetSaveFileFactory(
                [](const QString &sPNE) { return std::make_unique<QSaveFile>(sPNE); });
        });
        ClickColumnTitle(SG_PRICE);
        ClickRows({1, 3});
        QCOMPARE(Selected(), (QStringList{"Chair", "Café table"}));
        const QStringList shown = Shown();
        window->btnDeleteListing->click();
        QCOMPARE(window->sgListings->Rows(), FiveSales());
        QCOMPARE(Shown(), shown);
        QCOMPARE(Selected(), (QStringList{"Chair", "Café table"}));
        QCOMPARE(ReadBytes(sFolder + "/0.jpg"), QByteArray("photo"));
        QVERIFY2(Status().endsWith("Delete: the register could not be saved, so nothing was "
                                   "deleted (Temp/Logs/GUIErrorLog.txt says why)."),
                 qPrintable(Status()));
        QVERIFY(ReadBytes(GridPNE()).contains("Café table"));
        QCOMPARE(SavedSale("AAAA000000000002"), QString("2026-12-10 100"));
    }

    // Many sales deleted at once go in one pass, and come back the same way when the register
    // cannot be saved: in their places, selected as they were.
    void deletingManySalesAtOnce()
    {
        TGridRows rows(1, QStringList(11));
        for (int i = 0; i < 60; ++i)
            rows.push_back({QString("Sale %1").arg(i), "", QString::number(i % 7), "", "", "0", "1",
                            "", "", "", QString("MANY%1").arg(i, 12, 10, QChar('0'))});
        StartWithSales({}, rows);
        TStringGrid *grid = window->sgListings;
        window->itemsProxy->sort(SG_PRICE, Qt::DescendingOrder);
        window->tblItems->selectionModel()->select(
            QItemSelection(window->tblItems->model()->index(5, 0),
                           window->tblItems->model()->index(59, 10)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QStringList chosen = Selected();
        QCOMPARE(chosen.size(), 55);
        const QStringList kept = Shown().mid(0, 5);

        const auto realFiles = [](const QString &sPNE) {
            return std::make_unique<QSaveFile>(sPNE);
        };
        auto restore = qScopeGuard([&] { SetSaveFileFactory(realFiles); });
        SetSaveFileFactory(
            [](const QString &sPNE) { return std::make_unique<TFailingSaveFile>(sPNE, 10); });
        window->btnDeleteListing->click();
        SetSaveFileFactory(realFiles);
        QCOMPARE(grid->Rows(), rows);
        QCOMPARE(Selected(), chosen);

        window->btnDeleteListing->click();
        QCOMPARE(Shown(), kept);
        QCOMPARE(Selected(), QStringList());
        QVERIFY2(Status().endsWith("Deleted 55 sales from the register."), qPrintable(Status()));
    }

    // An unreadable sold state is set aside and told; the register's rows all load.
    void anUnreadableSoldStateIsSetAside()
    {
        StartWithSales(
            "{\"format\":\"Quandle items\",\"version\":1,\"items\":[\n"
            "{\"uid\":\"AAAA000000000002\",\"sold\":{\"date\":\"2026-12-10\",\"price\":9}},"
            "\n{\"uid\":\"CHAIR0000");
        QCOMPARE(Shown().size(), 5);
        QVERIFY2(Status().contains("set aside"), qPrintable(Status()));
        const QStringList aside =
            QDir(gsTempDataPath + "List").entryList({"Items.json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
        window->cmbState->setCurrentIndex(2);
        QCOMPARE(Shown(), QStringList{"Café table"}); // what could be read
    }

    // The rows shown, in the view's order, with the columns seen and what the view knows of each
    // sale: the expected bytes, a byte-order mark first.
    void exportWritesTheRowsShown()
    {
        StartWithSales(SoldItems({Sold("AAAA000000000001", "2026-12-10", 30)}));
        window->sgListings->SetCells(SG_IMGPNE, 1, "/photos/a.jpg,/photos/b.jpg");
        window->sgListings->SetCells(SG_DESC, 3, "Desk lamp, \"anglepoise\"\r\nworks");
        // A Facebook number for a UID, and a title a spreadsheet would compute.
        window->sgListings->SetCells(SG_ITEM, 5, "=SUM(A1)");
        window->sgListings->SetCells(window->sgListings->ColCount() - 1, 5, "123456789012345");
        ClickColumnTitle(SG_PRICE);
        window->cmbMarketplace->setCurrentIndex(2);
        const QString sPNE = gsTempDataPath + "export.csv";
        SetNextExportAnswer(sPNE);
        window->btnExportCsv->click();
        WaitForExport();
        // Written, the export holds none of the items: an edit then changes them where they are.
        QCOMPARE(window->items->Shared().use_count(), 2); // the file's, and this one
        const QString sListingsPNE = gsTempDataPath + "export-listings.csv";
        QTRY_VERIFY2(Status().endsWith(QString("Exported 4 items to \"%1\", and their listings to "
                                               "\"%2\".")
                                           .arg(sPNE, sListingsPNE)),
                     qPrintable(Status()));
        // What was written, beside the golden files' names in the temporary folder, to compare.
        if (ReadBytes(sPNE) != ReadBytes(QUANDLE_TEST_DATA "/register/export.csv") ||
            ReadBytes(sListingsPNE) !=
                ReadBytes(QUANDLE_TEST_DATA "/register/export-listings.csv")) {
            WriteBytes(QDir::temp().filePath("export.actual.csv"), ReadBytes(sPNE));
            WriteBytes(QDir::temp().filePath("export-listings.actual.csv"),
                       ReadBytes(sListingsPNE));
        }
        QCOMPARE(ReadBytes(sPNE), ReadBytes(QUANDLE_TEST_DATA "/register/export.csv"));
        QCOMPARE(ReadBytes(sListingsPNE),
                 ReadBytes(QUANDLE_TEST_DATA "/register/export-listings.csv"));
        QVERIFY(window->btnExportCsv->isEnabled());
    }

    // A folder that cannot be written, a file held open or a disk that fills: told, and nothing
    // left under the name or beside it but what was there.
    void aFailedExportLeavesNoFile_data()
    {
        QTest::addColumn<QString>("failure");
#ifdef Q_OS_WIN
        // A read-only folder stops no write on Windows; a file held open stops the rename onto it.
        QTest::newRow("the file held open") << "held";
#else
        QTest::newRow("read-only folder") << "read-only";
#endif
        QTest::newRow("full disk") << "full";
    }

    void aFailedExportLeavesNoFile()
    {
        QFETCH(QString, failure);
        StartWithSales();
        const QString sFolder = gsTempDataPath + "out";
        QVERIFY(QDir().mkpath(sFolder));
        const QString sPNE = sFolder + "/sales.csv";
        // An earlier export, held open by another program where that is the failure.
        const QByteArray earlier = failure == "held" ? "an earlier export" : "";
#ifdef Q_OS_WIN
        std::optional<THeldFile> held;
        if (failure == "held") {
            QVERIFY(WriteBytes(sPNE, earlier));
            held.emplace(sPNE);
            QVERIFY(held->IsHeld());
        }
#else
        auto unlock = qScopeGuard([&] {
            QProcess::execute("chattr", {"-i", sFolder});
            QFile::setPermissions(sFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (failure == "read-only") {
            if (!IsRoot())
                QVERIFY(QFile::setPermissions(sFolder, QFile::ReadOwner | QFile::ExeOwner));
            else if (QProcess::execute("chattr", {"+i", sFolder}) != 0)
                QSKIP("No way to make a folder that root cannot write here (chattr +i)");
        }
#endif
        if (failure == "full") {
            SetExportFileFactory([](const QString &sName) {
                return std::make_unique<TFailingSaveFile>(sName, 100);
            });
        }
        const QStringList before =
            QDir(sFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        SetNextExportAnswer(sPNE);
        window->btnExportCsv->click();
        WaitForExport();
        QTRY_VERIFY2(
            Status().contains(QString("Export failed, nothing was written to \"%1\"").arg(sPNE)),
            qPrintable(Status()));
        QCOMPARE(QDir(sFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 before);
        QCOMPARE(ReadBytes(sPNE), earlier);
        QVERIFY(window->btnExportCsv->isEnabled());
    }

    // Each row's picture is its own first photo, whatever UID it has or shares, and before the
    // photo its sale's folder keeps.
    void rowsShowTheirOwnPhoto_data()
    {
        QTest::addColumn<QString>("uid"); // of both rows
        QTest::newRow("rows without a UID") << "";
        QTest::newRow("rows of one UID") << "AAAA000000000001";
    }

    void rowsShowTheirOwnPhoto()
    {
        QFETCH(QString, uid);
        StartWithSales();
        const auto save = [](QColor colour, const QString &sPNE) {
            QImage photo(80, 60, QImage::Format_RGB32);
            photo.fill(colour);
            return QDir().mkpath(QFileInfo(sPNE).path()) && photo.save(sPNE, "JPEG", 95);
        };
        if (!uid.isEmpty())
            QVERIFY(save(Qt::green, SaleFolder(uid) + "/0.jpg"));
        TStringGrid *grid = window->sgListings;
        const QList<QColor> colours{Qt::red, Qt::blue};
        for (int iRow = 1; iRow <= 2; ++iRow) {
            const QString sPNE = gsTempDataPath + QString("photos/%1.jpg").arg(iRow);
            QVERIFY(save(colours[iRow - 1], sPNE));
            grid->SetCells(grid->ColCount() - 1, iRow, uid);
            grid->SetCells(SG_IMGPNE, iRow, sPNE);
        }
        const QAbstractItemModel *view = window->tblItems->model();
        const auto middle = [&](int iRow) {
            const QImage picture =
                view->index(iRow, SG_ITEM).data(Qt::DecorationRole).value<QImage>();
            return picture.pixelColor(picture.width() / 2, picture.height() / 2);
        };
        if (!uid.isEmpty()) {
            // Both rows are one item's now: its line shows its latest row, and that row's photo.
            QTRY_VERIFY(middle(0).alpha() == 255);
            QCOMPARE(Shown().size(), 4);
            QCOMPARE(Shown().value(0), QString("Café table"));
            QVERIFY2(middle(0).blue() > 200 && middle(0).green() < 60,
                     qPrintable(middle(0).name()));
            return;
        }
        QTRY_VERIFY(middle(0).alpha() == 255 && middle(1).alpha() == 255);
        QVERIFY2(middle(0).red() > 200 && middle(0).green() < 60, qPrintable(middle(0).name()));
        QVERIFY2(middle(1).blue() > 200 && middle(1).green() < 60, qPrintable(middle(1).name()));
    }

    // Mark sold takes prices in the digits 0 to 9 alone: those of other scripts would be read
    // as no amount at all.
    void markSoldTakesPlainDigits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::newRow("digits") << "95" << true;
        QTest::newRow("Arabic-Indic digits") << "١٢" << false;
        QTest::newRow("full-width digits") << "１２" << false;
        QTest::newRow("a point") << "9.5" << false;
    }

    void markSoldTakesPlainDigits()
    {
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        StartWithSales();
        window->sgListings->SetCells(SG_PRICE, 1, ""); // no listed price to start with
        ClickRows({0});
        bool bOk = !taken;
        QString sShown;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
                if (!qobject_cast<QDateEdit *>(field->parentWidget()) &&
                    !qobject_cast<QComboBox *>(field->parentWidget())) {
                    field->clear(); // the price its listings had is offered
                    field->insert(typed);
                    sShown = field->text();
                }
            bOk =
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
            dialog->reject();
        });
        window->btnMarkSold->click();
        QCOMPARE(sShown, taken ? typed : QString());
        QCOMPARE(bOk, taken);
    }

    // The Item cell starts with the sale's first photo, made small off the window's thread; the
    // photo cell shows the count, with the paths in its tooltip.
    void picturesAndPhotoCounts()
    {
        StartWithSales();
        const QString sFolder = SaleFolder("AAAA000000000001");
        QVERIFY(QDir().mkpath(sFolder));
        QImage red(80, 60, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(sFolder + "/0.jpg", "JPEG", 95));
        window->sgListings->SetCells(SG_IMGPNE, 1, sFolder + "/0.jpg," + sFolder + "/1.jpg");
        const QAbstractItemModel *view = window->tblItems->model();
        QCOMPARE(view->index(0, SG_IMGPNE).data().toString(), QString("2 photos"));
        QCOMPARE(view->index(0, SG_IMGPNE).data(Qt::ToolTipRole).toString(),
                 sFolder + "/0.jpg\n" + sFolder + "/1.jpg");
        QCOMPARE(view->index(1, SG_IMGPNE).data().toString(), QString());
        // A blank of the same size until the picture is ready, so that titles stay in line.
        const int iSide = window->tblItems->iconSize().width();
        QTRY_VERIFY(view->index(0, SG_ITEM)
                        .data(Qt::DecorationRole)
                        .value<QImage>()
                        .pixelColor(iSide / 2, iSide / 2) != QColor(Qt::transparent));
        const QImage picture = view->index(0, SG_ITEM).data(Qt::DecorationRole).value<QImage>();
        const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        QVERIFY2(middle.red() > 200 && middle.green() < 60, qPrintable(middle.name()));
        const QImage blank = view->index(1, SG_ITEM).data(Qt::DecorationRole).value<QImage>();
        QCOMPARE(blank.size(), picture.size());
        QCOMPARE(blank.pixelColor(0, 0).alpha(), 0);
    }
};

QUANDLE_TEST_MAIN(TestInventory)
#include "tst_inventory.moc"
