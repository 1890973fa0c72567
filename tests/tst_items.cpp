// The items file, "List/Items.json" version 2, as the window keeps it: its bytes, sales and their
// refusals through the window's items, what a later version adds surviving a rewrite, version 1's
// sold states read and written back until their rows take them in, damaged files set aside and
// never overwritten, and safe saves.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "fixtures.h"
#include "heldfile.h"
#include "register/gridfile.h"
#include "register/inventoryactions.h"
#include "register/items.h"
#include "register/itemstore.h"
#include "register/itemsview.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// This program is also the window that gets killed: its first argument then says so, its second
// what the window does until then.
const char KILLED_WINDOW_MODE[] = "--window-until-killed";
const QString FIRST_MIGRATION = QStringLiteral("the first migration");
const QString MARK_SOLD = QStringLiteral("Mark sold");

const QDate TODAY(2027, 1, 4);
const int COLUMNS = 11; // the register's, the UID last

// JSON written with ' for ", to read easily here.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

const QByteArray HEADER = J("{'format':'Quandle items','version':2,'items':[");
const QByteArray HEADER_1 = J("{'format':'Quandle items','version':1,'items':[");
// Version 1's sold states; version 2 keeps them in the same shape until their rows are taken in.
const QByteArray A = J("{'uid':'ABCDEF0123456789','sold':{'date':'2026-12-16','price':95}}");
const QByteArray B = J("{'uid':'ZZZZ000000000002','sold':{'date':'2026-11-02','price':120}}");

// A file as the program writes it: the header, an item a line, the end.
QByteArray Doc(const QByteArrayList &lines, const QByteArray &header = HEADER)
{
    return header + "\n" + (lines.isEmpty() ? QByteArray() : lines.join(",\n") + "\n") + "]}\n";
}

QByteArray Doc1(const QByteArrayList &lines)
{
    return Doc(lines, HEADER_1);
}

// A version-1 line whose "sold" is the given text.
QByteArray SoldLine(const QByteArray &sold)
{
    return J("{'uid':'BADBADBADBADBAD1','sold':") + sold + "}";
}

// An item for sale with one Facebook listing of the row sUID, listed the day it was made.
QByteArray ListedItem(const QByteArray &id, const QByteArray &uid,
                      const QByteArray &listed = "2026-12-01")
{
    return J("{'id':'") + id + J("','created':'") + listed +
           J("','state':'for sale','listings':[{'uid':'") + uid +
           J("','marketplace':'facebook','state':'listed','listed':'") + listed + J("'}]}");
}

// The same item sold on Facebook, as a sale marked in the window leaves it.
QByteArray SoldItem(const QByteArray &id, const QByteArray &uid, const QByteArray &listed,
                    const QByteArray &date, qint64 iPrice)
{
    return J("{'id':'") + id + J("','created':'") + listed +
           J("','state':'sold','sold':{'date':'") + date + J("','price':") +
           QByteArray::number(iPrice) + J(",'marketplace':'facebook'},'listings':[{'uid':'") + uid +
           J("','marketplace':'facebook','state':'sold','listed':'") + listed + J("','ended':'") +
           date + J("','endReason':'sold'}]}");
}

const QByteArray ITEM_A = ListedItem("M-ABCDEF0123456789", "ABCDEF0123456789");
const QByteArray ITEM_B =
    SoldItem("M-ZZZZ000000000002", "ZZZZ000000000002", "2026-11-01", "2026-11-02", 120);

TItemListing FacebookListing(const QString &sUID, const QDate &listed, qint64 iPrice)
{
    TItemListing listing;
    listing.key = {sUID, TMarketplace::Facebook};
    listing.listed = listed;
    listing.prices = {{listed, iPrice, "listed"}};
    return listing;
}

TItemSale Sale(const QDate &date, qint64 iPrice)
{
    return {date, iPrice, "facebook", {}, {}};
}

// The register: its title row, then a row listed on Facebook on 1 Dec 2026 for each UID.
TGridRows Register(const QStringList &uids)
{
    TGridRows rows{QStringList(COLUMNS)};
    for (const QString &sUID : uids) {
        QStringList cells(COLUMNS);
        cells[SG_LISTED] = "2026-12-01";
        cells[SG_FACEBOOK] = "1";
        cells[COLUMNS - 1] = sUID;
        rows.push_back(cells);
    }
    return rows;
}

TSaveFileFactory FailingAfter(qint64 iFailAfter)
{
    return [iFailAfter](const QString &sPNE) {
        return std::make_unique<TFailingSaveFile>(sPNE, iFailAfter);
    };
}

#ifdef Q_OS_UNIX
bool RunningAsRoot()
{
    return geteuid() == 0;
}
#endif

// A register of iRows sales, each an item of its own: every one on Facebook, every third on
// Gumtree too. Large enough that taking it in takes a moment, and each save of its items more.
TGridRows LargeRegister(int iRows)
{
    TGridRows rows{QStringList(COLUMNS)};
    rows.reserve(size_t(iRows) + 1);
    for (int i = 0; i < iRows; ++i) {
        QStringList cells(COLUMNS);
        cells[SG_ITEM] = QStringLiteral("Reading lamp %1").arg(i);
        cells[SG_PRICE] = QString::number(10 + i % 90);
        cells[SG_LISTED] = "1 Dec 2026";
        cells[SG_FACEBOOK] = "1";
        cells[SG_GUMTREE] = i % 3 == 0 ? "1" : "0";
        cells[COLUMNS - 1] = QStringLiteral("KILL%1").arg(i, 12, 10, QLatin1Char('0'));
        rows.push_back(cells);
    }
    return rows;
}

// Each ticked marketplace of each row with a UID that the store holds no listing for.
QStringList MissingListings(const TItemStore &store, const TGridRows &rows)
{
    const TListingIndex index(store);
    QStringList missing;
    for (size_t r = 1; r < rows.size(); ++r) {
        const QString &sUID = rows[r][COLUMNS - 1];
        for (const auto &[iCol, marketplace] : {std::pair(SG_FACEBOOK, TMarketplace::Facebook),
                                                std::pair(SG_GUMTREE, TMarketplace::Gumtree)})
            if (!sUID.isEmpty() && rows[r][iCol] == "1" && !index.Listing({sUID, marketplace}))
                missing << sUID + " on " + MarketplaceWord(marketplace);
    }
    return missing;
}

QByteArray Sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

int SoldCount(const TItemStore &store)
{
    return int(std::count_if(store.items.begin(), store.items.end(),
                             [](const TItem &item) { return item.sold.has_value(); }));
}

// What the parent waits for, a line at a time on standard output.
void Tell(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The child: the real window on the parent's workspace, through its start-up (the register, then
// its items taken in and saved); then, for MARK_SOLD, one item after another marked sold, each
// told once its save has landed. It runs until it is killed.
int WindowUntilKilled(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool bMarkSold = QString::fromLocal8Bit(argv[2]) == MARK_SOLD;
    // Nobody is there to answer: a question is told, and declined.
    DravoLib_SetMessageBoxAnswerer(
        [](QMessageBox::Icon, const QString &, const QString &sMsg, QMessageBox::StandardButtons) {
            Tell("asked: " + sMsg.toUtf8());
            return QMessageBox::NoButton;
        });
    SetSoldAnswerer([](const TSoldQuestion &question) -> std::optional<TSoldAnswer> {
        TSoldAnswer answer = question.defaults;
        for (qint64 &iPrice : answer.prices)
            iPrice = qMax(iPrice, qint64(1));
        return answer;
    });
    // Killed by the parent long before this.
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(3); });
    Tell("starting");
    TformMain window;
    // A large register's rows are taken in apart from the window, then saved.
    while (window.items->IsPreparing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.items->WaitForWrites();
    Tell("started");
    if (bMarkSold) {
        Tell("marking");
        const int iItems = int(window.items->Store().items.size());
        for (int iLine = 0; iLine < iItems; ++iLine) {
            window.tblItems->SelectLines({iLine}, iLine);
            window.btnMarkSold->click();
            window.items->WaitForWrites();
            Tell("sold " + QByteArray::number(SoldCount(window.items->Store())));
            QCoreApplication::processEvents();
        }
    }
    return app.exec();
}

} // namespace

class TestItems : public QObject
{
    Q_OBJECT

    QString sWorkspace;

    QString ListPath() const { return gsTempDataPath + "List/"; }
    QString ItemsPNE() const { return ListPath() + "Items.json"; }

    QStringList SetAside() const
    {
        return QDir(ListPath()).entryList({"Items.json.unreadable-*"}, QDir::Files);
    }

    int Errors() const { return int(ReadBytes(gsLogDataPath_Error).count(":ItemStore:")); }

    // "date price" of the item holding a listing of the row sUID, or "unsold"; "pending date
    // price" for a version-1 sold state still waiting for its row; "none" when neither is there.
    static QString SoldText(const TItemStore &store, const QString &sUID)
    {
        auto text = [](const QDate &date, qint64 iPrice) {
            return date.toString(Qt::ISODate) + " " + QString::number(iPrice);
        };
        for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
            if (const TItem *item = store.ItemOf({sUID, marketplace}))
                return item->sold ? text(item->sold->date, item->sold->iPrice) : "unsold";
        for (const TPendingSold &pending : store.pendingSold)
            if (pending.sUID == sUID)
                return "pending " + text(pending.date, pending.iPrice);
        return "none";
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        FailOnMessageBoxes();
    }

    void init()
    {
        FreshWorkspace(sWorkspace);
        gsTempDataPath = sWorkspace + "Temp/";
        gsLogDataPath_Error = gsTempDataPath + "Logs/GUIErrorLog.txt";
        QVERIFY(QDir().mkpath(ListPath()));
        QVERIFY(QDir().mkpath(gsTempDataPath + "Logs"));
    }

    void writesTheFileShape()
    {
        TItemsFile file;
        QCOMPARE(file.Load(ItemsPNE()), QString());
        QVERIFY(!file.IsReadOnly());
        QCOMPARE(file.Document(), Doc({}));

        TItemStore store;
        TItem sold;
        sold.sId = "M-ABCDEF0123456789";
        sold.created = QDate(2026, 12, 1);
        sold.state = TItemState::Sold;
        sold.sold = TItemSale{QDate(2026, 12, 16), 95, "gumtree", "collected", {}};
        sold.iCost = 40;
        sold.sNote = "from the loft";
        sold.priceRule = TPriceRule{true, 10, false, 2, 60, {}};
        TItemListing facebook = FacebookListing("ABCDEF0123456789", QDate(2026, 12, 1), 100);
        facebook.sNumber = "1490011001";
        facebook.state = TListingState::TakenDown;
        facebook.ended = QDate(2026, 12, 16);
        facebook.sEndReason = END_TAKEN_DOWN;
        TItemListing gumtree;
        gumtree.key = {"ABCDEF0123456789", TMarketplace::Gumtree};
        gumtree.sNumber = "4501234567";
        gumtree.state = TListingState::Sold;
        gumtree.listed = QDate(2026, 12, 2);
        gumtree.ended = QDate(2026, 12, 16);
        gumtree.sEndReason = END_SOLD;
        gumtree.iReListsInPlace = 1;
        gumtree.prices = {{QDate(2026, 12, 2), 100, "listed"},
                          {QDate(2026, 12, 9), 95, "re-listed"}};
        sold.listings = {facebook, gumtree};
        TItem split;
        split.sId = "I7Q2W3E4R5T6Y7U8";
        split.created = QDate(2026, 12, 20);
        split.state = TItemState::Reserved;
        split.priceRule = TPriceRule{false, 5, true, 7, 0, {}};
        split.sSplitFrom = sold.sId;
        TItemListing reList = FacebookListing("1490011002", QDate(2026, 12, 20), 30);
        reList.sNumber = "1490011002";
        reList.state = TListingState::Reserved;
        reList.reLists = TListingKey{"1490011001", TMarketplace::Facebook};
        reList.prices[0].sWhy = "re-listed";
        split.listings = {reList};
        TItem bare;
        bare.sId = "I0000000000000003";
        bare.state = TItemState::Withdrawn;
        store.items = {sold, split, bare};
        store.pendingSold = {{"ZZZZ000000000002", QDate(2026, 11, 2), 120, {}, {}}};
        file.SetStore(store);
        file.Save();
        file.WaitForWrites();
        QCOMPARE(
            ReadBytes(ItemsPNE()),
            "{\"format\":\"Quandle items\",\"version\":2,\"items\":[\n"
            "{\"id\":\"M-ABCDEF0123456789\",\"created\":\"2026-12-01\",\"state\":\"sold\","
            "\"sold\":{\"date\":\"2026-12-16\",\"price\":95,\"marketplace\":\"gumtree\","
            "\"note\":\"collected\"},\"cost\":40,\"note\":\"from the loft\","
            "\"priceRule\":{\"percent\":10,\"afterReLists\":2,\"floor\":60},\"listings\":["
            "{\"uid\":\"ABCDEF0123456789\",\"marketplace\":\"facebook\",\"number\":\"1490011001\","
            "\"state\":\"taken down\",\"listed\":\"2026-12-01\",\"ended\":\"2026-12-16\","
            "\"endReason\":\"taken down after the sale\","
            "\"prices\":[{\"date\":\"2026-12-01\",\"amount\":100,\"why\":\"listed\"}]},"
            "{\"uid\":\"ABCDEF0123456789\",\"marketplace\":\"gumtree\",\"number\":\"4501234567\","
            "\"state\":\"sold\",\"listed\":\"2026-12-02\",\"ended\":\"2026-12-16\","
            "\"endReason\":\"sold\",\"reListsInPlace\":1,"
            "\"prices\":[{\"date\":\"2026-12-02\",\"amount\":100,\"why\":\"listed\"},"
            "{\"date\":\"2026-12-09\",\"amount\":95,\"why\":\"re-listed\"}]}]},\n"
            "{\"id\":\"I7Q2W3E4R5T6Y7U8\",\"created\":\"2026-12-20\",\"state\":\"reserved\","
            "\"priceRule\":{\"amount\":5,\"afterDays\":7,\"floor\":0},"
            "\"splitFrom\":\"M-ABCDEF0123456789\",\"listings\":["
            "{\"uid\":\"1490011002\",\"marketplace\":\"facebook\",\"number\":\"1490011002\","
            "\"state\":\"reserved\",\"listed\":\"2026-12-20\","
            "\"reLists\":{\"uid\":\"1490011001\",\"marketplace\":\"facebook\"},"
            "\"prices\":[{\"date\":\"2026-12-20\",\"amount\":30,\"why\":\"re-listed\"}]}]},\n"
            "{\"id\":\"I0000000000000003\",\"state\":\"withdrawn\",\"listings\":[]},\n"
            "{\"uid\":\"ZZZZ000000000002\",\"sold\":{\"date\":\"2026-11-02\",\"price\":120}}\n"
            "]}\n");
        QCOMPARE(file.Document(), ReadBytes(ItemsPNE()));
        // Every field reads back as it was.
        TItemsFile again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), ReadBytes(ItemsPNE()));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("price");
        QTest::newRow("plain") << "ABCDEF0123456789" << QDate(2026, 12, 16) << qint64(95);
        QTest::newRow("given away") << "ABCDEF0123456789" << QDate(2026, 1, 1) << qint64(0);
        // The file reads whole amounts up to 10^15.
        QTest::newRow("largest price")
            << "ABCDEF0123456789" << QDate(2026, 1, 1) << qint64(1'000'000'000'000'000);
        QTest::newRow("first day") << "X" << QDate(1, 1, 1) << qint64(1);
        QTest::newRow("last day") << "X" << QDate(9999, 12, 31) << qint64(1);
        QTest::newRow("quote and backslash") << "a\"b\\c" << QDate(2025, 6, 30) << qint64(7);
        QTest::newRow("line break, tab, U+0000")
            << QString("a\nb\tc") + QChar(0) << QDate(2025, 6, 30) << qint64(7);
        QTest::newRow("not ASCII") << "Ünïcödé €😀" << QDate(2025, 6, 30) << qint64(7);
    }

    // The UID also names the place it sold and the sale's note: every text the file holds.
    void roundTrip()
    {
        QFETCH(QString, uid);
        QFETCH(QDate, date);
        QFETCH(qint64, price);
        {
            TItemsFile file;
            QCOMPARE(file.Load(ItemsPNE()), QString());
            TItemStore store;
            const QString sOther =
                store.AddListing({}, FacebookListing("OTHER", QDate(2024, 3, 1), 15), TODAY);
            QVERIFY(store.MarkSold(sOther, Sale(QDate(2024, 3, 5), 12)));
            const QString sId = store.AddListing({}, FacebookListing(uid, date, price), TODAY);
            QVERIFY(!sId.isEmpty());
            QVERIFY(store.MarkSold(sId, {date, price, uid, uid, {}}));
            file.SetStore(store);
            file.Save();
        } // closing waits for the write
        TItemsFile file;
        QCOMPARE(file.Load(ItemsPNE()), QString());
        QVERIFY(!file.IsReadOnly());
        const TItem *item = file.Store().ItemOf({uid, TMarketplace::Facebook});
        QVERIFY(item);
        QVERIFY(item->sold);
        QCOMPARE(item->sold->date, date);
        QCOMPARE(item->sold->iPrice, price);
        QCOMPARE(item->sold->sMarketplace, uid);
        QCOMPARE(item->sold->sNote, uid);
        QCOMPARE(item->listings.size(), size_t(1));
        QCOMPARE(item->listings[0].key.sUID, uid);
        QCOMPARE(item->listings[0].listed, date);
        QCOMPARE(item->listings[0].prices.size(), size_t(1));
        QCOMPARE(item->listings[0].prices[0].date, date);
        QCOMPARE(item->listings[0].prices[0].iAmount, price);
        QCOMPARE(SoldText(file.Store(), "OTHER"), "2024-03-05 12");
        QCOMPARE(SoldText(file.Store(), "NOSUCHSALE"), "none");
        QCOMPARE(file.Document(), ReadBytes(ItemsPNE()));
        QVERIFY(SetAside().isEmpty());
    }

    void markSoldRefuses_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("price");
        const QString sItem = "M-ABCDEF0123456789";
        QTest::newRow("no item id") << "" << QDate(2026, 1, 1) << qint64(1);
        QTest::newRow("unknown item") << "NOSUCHITEM" << QDate(2026, 1, 1) << qint64(1);
        QTest::newRow("no date") << sItem << QDate() << qint64(1);
        QTest::newRow("year 10000") << sItem << QDate(10000, 1, 1) << qint64(1);
        QTest::newRow("year before 1") << sItem << QDate(-5, 1, 1) << qint64(1);
        QTest::newRow("negative price") << sItem << QDate(2026, 1, 1) << qint64(-1);
    }

    // Refused alone, and with a good sale before it: several sales are kept all or none.
    void markSoldRefuses()
    {
        QFETCH(QString, id);
        QFETCH(QDate, date);
        QFETCH(qint64, price);
        const QByteArray file = Doc({ITEM_A, ListedItem("M-OTHER000000001", "OTHER000000001")});
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItems items;
        QCOMPARE(items.Load(ItemsPNE(), {}, {}), QString());
        QSignalSpy changed(&items, &TItems::Changed);
        QVERIFY(!items.MarkSold({{id, Sale(date, price)}}));
        QVERIFY(!items.MarkSold(
            {{"M-OTHER000000001", Sale(QDate(2026, 1, 1), 5)}, {id, Sale(date, price)}}));
        items.WaitForWrites();
        QCOMPARE(SoldText(items.Store(), "OTHER000000001"), "unsold");
        QCOMPARE(items.File().Document(), file);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QCOMPARE(changed.count(), 0);
    }

    // Items keep the order they were read in, new ones come last before the sold states still
    // waiting for their rows, and a forgotten item leaves the file.
    void changesKeepTheOrder()
    {
        const QByteArray b = SoldItem("IB", "B", "2026-11-01", "2026-11-02", 120); // unsold below
        const QByteArray a = ListedItem("IA", "A");
        const QByteArray c = ListedItem("IC", "C");
        const QByteArray d = ListedItem("ID", "D");
        const QByteArray p = J("{'uid':'P','sold':{'date':'2024-01-16','price':16}}");
        QVERIFY(WriteBytes(ItemsPNE(), Doc({b, a, c, d, p})));
        TItems items;
        QCOMPARE(items.Load(ItemsPNE(), {}, {}), QString());
        const std::optional<std::vector<TListingKey>> left =
            items.MarkSold({{"IA", Sale(QDate(2027, 2, 3), 80)}});
        QVERIFY(left);
        QVERIFY(left->empty()); // its one listing is the one sold
        QVERIFY(items.MarkUnsold({"IB", "NOSUCHITEM"}));
        items.RowsDeleted({"C"}, true);
        items.RowsDeleted({"D", "NOSUCHROW"}, false);
        items.WaitForWrites();
        const QString sToday = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(SoldText(items.Store(), "B"), "unsold");
        QCOMPARE(SoldText(items.Store(), "C"), "none");
        QVERIFY(ReadBytes(ItemsPNE())
                    .contains(J("{'uid':'D','marketplace':'facebook','state':'deleted','listed':"
                                "'2026-12-01','ended':'") +
                              sToday.toLatin1() +
                              J("','endReason':'row deleted from the register'}")));
        // D's row is back, and a new row E comes in.
        items.Adopt(Register({"B", "A", "D", "E"}));
        items.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), Doc({ListedItem("IB", "B", "2026-11-01"),
                                             SoldItem("IA", "A", "2026-12-01", "2027-02-03", 80), d,
                                             ListedItem("M-E", "E"), p}));
    }

    // What a later version writes survives this one rewriting the file.
    void unknownFieldsSurviveARewrite()
    {
        const QJsonObject top{
            {"future", QJsonArray{1, "two", QJsonObject{{"three", QJsonValue()}}}}, {"zeta", true}};
        const QByteArray file =
            J("{'format':'Quandle items','version':2,'future':[1,'two',{'three':null}],'items':[\n"
              "{'colour':'red','id':'K1','created':'2026-01-01','state':'for sale','listings':[{"
              "'views':12,'uid':'K1','marketplace':'facebook','state':'listed'}],'priceRule':{"
              "'percent':10,'afterDays':7,'floor':1,'round':'up'}},\n"
              "{'id':'K2','state':'sold','sold':{'date':'2026-01-02','price':10,'where':'gumtree',"
              "'fees':[1.5,2]},'listings':[],'history':[{'price':9007199254740993,"
              "'note':'é\\n\\'q\\''}]},\n"
              "{'id':'K3','state':'sold','sold':{'date':'2026-01-03','price':30,'where':'ebay'},"
              "'listings':[],'x':{}},\n"
              "{'uid':'K4','from':'version 1','sold':{'date':'2026-01-04','price':40,'where':"
              "'market'}}\n"
              "],'zeta':true}\n");
        const QJsonArray before = QJsonDocument::fromJson(file).object()["items"].toArray();
        QCOMPARE(before.size(), 4);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItems items;
        QCOMPARE(items.Load(ItemsPNE(), {}, {}), QString());
        QVERIFY(SetAside().isEmpty());
        QCOMPARE(SoldText(items.Store(), "K1"), "unsold");
        QCOMPARE(SoldText(items.Store(), "K4"), "pending 2026-01-04 40");
        QVERIFY(items.MarkSold({{"K1", Sale(QDate(2026, 1, 5), 12)}}));
        QVERIFY(items.MarkUnsold({"K3"}));
        items.WaitForWrites();

        const QByteArray written = ReadBytes(ItemsPNE());
        const QJsonObject after = QJsonDocument::fromJson(written).object();
        QCOMPARE(after["future"], top["future"]);
        QCOMPARE(after["zeta"], top["zeta"]);
        const QJsonArray itemsAfter = after["items"].toArray();
        QCOMPARE(itemsAfter.size(), 4);
        QJsonObject k1 = before[0].toObject();
        k1["state"] = "sold";
        k1["sold"] =
            QJsonObject{{"date", "2026-01-05"}, {"price", 12}, {"marketplace", "facebook"}};
        QJsonObject k1Listing = k1["listings"][0].toObject();
        k1Listing["state"] = "sold";
        k1Listing["ended"] = "2026-01-05";
        k1Listing["endReason"] = "sold";
        k1["listings"] = QJsonArray{k1Listing};
        QCOMPARE(itemsAfter[0].toObject(), k1);
        QCOMPARE(itemsAfter[1].toObject(), before[1].toObject());
        QCOMPARE(itemsAfter[1]["history"][0]["price"].toInteger(), Q_INT64_C(9007199254740993));
        // The sale goes with what a later version said of it; the item keeps the rest.
        QCOMPARE(itemsAfter[2].toObject(), (QJsonObject{{"id", "K3"},
                                                        {"state", "for sale"},
                                                        {"listings", QJsonArray()},
                                                        {"x", QJsonObject()}}));
        QCOMPARE(itemsAfter[3].toObject(), before[3].toObject());
        // Still one item a line, and a second rewrite changes nothing.
        QCOMPARE(written.count('\n'), 6);
        QVERIFY(written.startsWith(J("{'format':'Quandle items','version':2,")));
        TItemsFile again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), written);
    }

    void loadsWholeFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("loaded");
        QTest::newRow("as written") << Doc1({A, B}) << Doc({A, B});
        QTest::newRow("no items") << Doc1({}) << Doc({});
        QTest::newRow("on one line") << QByteArray(HEADER_1 + A + "," + B + "]}") << Doc({A, B});
        QTest::newRow("laid out by hand")
            << QByteArray("{\r\n  \"version\": 1,\r\n  \"items\": [\r\n    {\r\n      \"sold\": "
                          "{\"price\": 120, \"date\": \"2026-11-02\"},\r\n      \"uid\": "
                          "\"ZZZZ000000000002\"\r\n    }\r\n  ],\r\n  \"format\": \"Quandle "
                          "items\"\r\n}")
            << Doc({B});
        QTest::newRow("price written as a whole decimal")
            << Doc1({J("{'uid':'Q','sold':{'date':'2026-11-02','price':1.2e2}}")})
            << Doc({J("{'uid':'Q','sold':{'date':'2026-11-02','price':120}}")});
        QTest::newRow("version 2 as written")
            << Doc({ITEM_A, ITEM_B, B}) << Doc({ITEM_A, ITEM_B, B});
        QTest::newRow("version 2, no items") << Doc({}) << Doc({});
        QTest::newRow("version 2 on one line")
            << QByteArray(HEADER + ITEM_A + "," + ITEM_B + "]}") << Doc({ITEM_A, ITEM_B});
        QTest::newRow("version 2 laid out by hand")
            << QByteArray("{\r\n  \"items\": [\r\n    {\r\n      \"listings\": [],\r\n      "
                          "\"state\": \"withdrawn\",\r\n      \"id\": \"IW\"\r\n    }\r\n  ],\r\n "
                          " \"version\": 2,\r\n  \"format\": \"Quandle items\"\r\n}")
            << Doc({J("{'id':'IW','state':'withdrawn','listings':[]}")});
        QTest::newRow("version 2 amounts written as whole decimals")
            << Doc({J("{'id':'Q','state':'sold','sold':{'date':'2026-11-02','price':1.2e2},"
                      "'cost':4e1,'listings':[{'uid':'Q','marketplace':'gumtree','state':'sold',"
                      "'prices':[{'date':'2026-11-01','amount':125.0}]}]}")})
            << Doc({J("{'id':'Q','state':'sold','sold':{'date':'2026-11-02','price':120},"
                      "'cost':40,'listings':[{'uid':'Q','marketplace':'gumtree','state':'sold',"
                      "'prices':[{'date':'2026-11-01','amount':125}]}]}")});
    }

    // Read as they are, left as they are until the next save, which writes version 2.
    void loadsWholeFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, loaded);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemsFile items;
        QCOMPARE(items.Load(ItemsPNE()), QString());
        QVERIFY(!items.IsReadOnly());
        QCOMPARE(items.Document(), loaded);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QVERIFY(SetAside().isEmpty());
        items.Save();
        items.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), loaded);
        TItemsFile again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), loaded);
    }

    void damagedFilesAreSetAside_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("bad");
        const QByteArray torn = J("{'uid':'CCCC000000000003','sold':{'da");
        QTest::newRow("torn last line")
            << HEADER_1 + "\n" + A + ",\n" + B + ",\n" + torn << Doc({A, B}) << 2 << 1;
        QTest::newRow("end lost") << HEADER_1 + "\n" + A + ",\n" + B + "\n"
                                  << Doc({A, B}) << 2 << 0;
        QTest::newRow("torn, CR LF")
            << HEADER_1 + "\r\n" + A + ",\r\n" + torn << Doc({A}) << 1 << 1;
        QTest::newRow("garbage line in the middle")
            << HEADER_1 + "\n" + A + ",\n#!garbage{\n" + B + "\n]}\n"
            << Doc({A, B}) << 2 << 1;
        QTest::newRow("header lost") << A + ",\n" + B + "\n]}\n" << Doc({A, B}) << 2 << 0;
        QTest::newRow("duplicate UID")
            << Doc1({A, J("{'uid':'ABCDEF0123456789','sold':{'date':'2026-12-17','price':50}}"), B})
            << Doc({A, B}) << 2 << 1;
        QTest::newRow("impossible date")
            << Doc1({A, SoldLine(J("{'date':'2026-02-30','price':5}"))}) << Doc({A}) << 1 << 1;
        QTest::newRow("date with a time")
            << Doc1({SoldLine(J("{'date':'2026-12-16T10:00:00','price':5}")), B}) << Doc({B}) << 1
            << 1;
        QTest::newRow("date not ISO")
            << Doc1({SoldLine(J("{'date':'16/12/2026','price':5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("date a number")
            << Doc1({SoldLine(J("{'date':20261216,'price':5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("negative price")
            << Doc1({SoldLine(J("{'date':'2026-12-16','price':-1}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("fractional price")
            << Doc1({SoldLine(J("{'date':'2026-12-16','price':9.5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("price as text")
            << Doc1({SoldLine(J("{'date':'2026-12-16','price':'95'}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("price too large")
            << Doc1({SoldLine(J("{'date':'2026-12-16','price':1e30}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("no price") << Doc1({SoldLine(J("{'date':'2026-12-16'}")), B}) << Doc({B})
                                  << 1 << 1;
        QTest::newRow("sold not an object")
            << Doc1({SoldLine("true"), SoldLine("null"), B}) << Doc({B}) << 1 << 2;
        QTest::newRow("no UID, empty UID, UID a number")
            << Doc1({J("{'sold':{'date':'2026-12-16','price':1}}"),
                     J("{'uid':'','sold':{'date':'2026-12-16','price':1}}"),
                     J("{'uid':7,'sold':{'date':'2026-12-16','price':1}}"), B})
            << Doc({B}) << 1 << 3;
        // Version 1 dropped such a line as saying nothing; version 2 holds no line without a sale.
        QTest::newRow("a UID and nothing else")
            << Doc1({A, J("{'uid':'K'}")}) << Doc({A}) << 1 << 1;
        QTest::newRow("item not an object") << Doc1({"42", A, "[]"}) << Doc({A}) << 1 << 2;
        QTest::newRow("not JSON at all")
            << QByteArray("This is not\nJSON at all\n") << Doc({}) << 0 << 2;
        QTest::newRow("binary") << QByteArray("\0\xff\xfe{\x01", 5) << Doc({}) << 0 << 1;
        QTest::newRow("empty") << QByteArray() << Doc({}) << 0 << 0;
        QTest::newRow("no version")
            << Doc({A}, J("{'format':'Quandle items','items':[")) << Doc({A}) << 1 << 0;
        QTest::newRow("version as text")
            << Doc({A}, J("{'format':'Quandle items','version':'1','items':[")) << Doc({A}) << 1
            << 0;
        QTest::newRow("version 0")
            << Doc({A}, J("{'format':'Quandle items','version':0,'items':[")) << Doc({A}) << 1 << 0;
        QTest::newRow("another format")
            << Doc({A}, J("{'format':'Other','version':1,'items':[")) << Doc({A}) << 1 << 0;
        QTest::newRow("items not a list")
            << QByteArray(J("{'format':'Quandle items','version':1,'items':{'uid':'A'}}"))
            << Doc({}) << 0 << 0;
        QTest::newRow("laid out by hand, one bad item")
            << QByteArray("{\n  \"format\": \"Quandle items\",\n  \"version\": 1,\n  \"items\": "
                          "[\n    {\"uid\": \"X\",\n     \"sold\": {\"date\": \"2026-13-01\", "
                          "\"price\": 1}},\n    " +
                          B + "\n  ]\n}\n")
            << Doc({B}) << 1 << 1;
        QTest::newRow("version 2, torn item line")
            << HEADER + "\n" + ITEM_A + ",\n" + ITEM_B.left(60) << Doc({ITEM_A}) << 1 << 1;
        QTest::newRow("version 2, a listing on no known marketplace")
            << Doc({ITEM_A, QByteArray(ITEM_B).replace("facebook", "ebay")}) << Doc({ITEM_A}) << 1
            << 1;
        QTest::newRow("version 2, a listing in no known state")
            << Doc({QByteArray(ITEM_A).replace("\"state\":\"listed\"", "\"state\":\"lost\""),
                    ITEM_B})
            << Doc({ITEM_B}) << 1 << 1;
        QTest::newRow("version 2, a listing held by two items")
            << Doc({ITEM_A, QByteArray(ITEM_A).replace("\"M-", "\"N-"), ITEM_B})
            << Doc({ITEM_A, ITEM_B}) << 2 << 1;
    }

    void damagedFilesAreSetAside()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, loaded);
        QFETCH(int, read);
        QFETCH(int, bad);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemsFile items;
        const QString sMessage = items.Load(ItemsPNE());
        QVERIFY(!items.IsReadOnly());
        QCOMPARE(items.Document(), loaded);

        const QStringList aside = SetAside();
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^Items\\.json\\.unreadable-\\d{8}-\\d{6}$")
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(ReadBytes(ListPath() + aside[0]), file);
        QVERIFY2(sMessage.contains(QString("%1 item(s) read, %2 could not be").arg(read).arg(bad)),
                 qPrintable(sMessage));
        QVERIFY2(sMessage.contains(ListPath() + aside[0]), qPrintable(sMessage));
        // A fresh file of what was read, which reads whole.
        QCOMPARE(ReadBytes(ItemsPNE()), loaded);
        TItemsFile again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), loaded);
        QCOMPARE(SetAside().size(), 1);
    }

    // A newer Quandle's file is read as far as this one can and never written over: the register's
    // rows are taken in to show, and no edit is taken.
    void newerVersionIsReadOnly_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray header = J("{'format':'Quandle items','version':3,'items':[");
        const QByteArray newShape =
            J("{'id':'NEW','state':'sold','sold':{'date':'2027-01-01','price':1},'listings':[],"
              "'states':{'facebook':'sold'}}");
        QTest::newRow("every item good") << Doc({A, newShape}, header);
        QTest::newRow("every item good, laid out by hand")
            << J("{\n  'format': 'Quandle items',\n  'version': 3,\n  'items': [\n    ") + A +
                   ",\n    " + newShape + "\n  ]\n}\n";
        QTest::newRow("a damaged item")
            << Doc({A, newShape, J("{'uid':'N2','sold':'yes'}")}, header);
        QTest::newRow("torn") << header + "\n" + A + ",\n" + newShape + ",\n{\"uid\":\"N";
    }

    void newerVersionIsReadOnly()
    {
        QFETCH(QByteArray, file);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItems items;
        QSignalSpy failed(&items, &TItems::SaveFailed);
        const QString sMessage =
            items.Load(ItemsPNE(), Register({"ABCDEF0123456789", "ROWNEW000000001"}), {});
        QVERIFY2(sMessage.contains("newer version") && sMessage.contains("file version 3") &&
                     sMessage.contains("2 item(s) read"),
                 qPrintable(sMessage));
        QVERIFY(items.IsReadOnly());
        QVERIFY(items.ReadOnlyReason().contains("newer version"));
        // The version-1 sold state went to its row's item, in memory only.
        const std::optional<TItemSale> sale = items.SoldOf("ABCDEF0123456789");
        QVERIFY(sale);
        QCOMPARE(sale->iPrice, qint64(95));
        QCOMPARE(sale->date, QDate(2026, 12, 16));
        QVERIFY(items.Item("NEW") && items.Item("NEW")->sold);
        QCOMPARE(items.Item("NEW")->sold->date, QDate(2027, 1, 1));
        QVERIFY(items.ItemOfRow("ROWNEW000000001"));

        QVERIFY(!items.MarkSold({{"NEW", Sale(QDate(2027, 1, 2), 2)}}));
        QVERIFY(!items.MarkUnsold({"NEW"}));
        QCOMPARE(items.Item("NEW")->sold->iPrice, qint64(1));
        items.File().Save();
        items.WaitForWrites();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed[0][0].toString().contains("newer version"));
        QCOMPARE(Errors(), 1);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QVERIFY(SetAside().isEmpty());
    }

    // A damaged file that cannot be renamed aside is the only copy of what it holds: it is read
    // as far as it goes and never written over during the run.
    void damagedFileThatCannotBeSetAside_data()
    {
        QTest::addColumn<bool>("renameRefused");
        QTest::newRow("every name it could take is taken") << false;
#ifdef Q_OS_WIN
        // A read-only folder stops no rename on Windows; a file held open does.
        QTest::newRow("the file held open") << true;
#else
        QTest::newRow("read-only folder") << true;
#endif
    }

    void damagedFileThatCannotBeSetAside()
    {
        QFETCH(bool, renameRefused);
        const QByteArray file = HEADER + "\n" + ITEM_A + ",\n" + B + ",\n{\"uid\":\"CC";
        QVERIFY(WriteBytes(ItemsPNE(), file));
        std::function<void()> restore = [] {};
        const auto restoreGuard = qScopeGuard([&] { restore(); });
#ifdef Q_OS_WIN
        std::optional<THeldFile> held;
#endif
        if (!renameRefused) {
            // Every name it could be set aside under for the next five minutes.
            const QDateTime now = QDateTime::currentDateTime();
            for (int i = 0; i < 300; ++i)
                QVERIFY(WriteBytes(ItemsPNE() + ".unreadable-" +
                                       now.addSecs(i).toString("yyyyMMdd-hhmmss"),
                                   "taken"));
        } else {
#ifdef Q_OS_WIN
            held.emplace(ItemsPNE());
            QVERIFY(held->IsHeld());
#elif defined(Q_OS_UNIX)
            if (RunningAsRoot()) {
                if (QProcess::execute("chattr", {"+i", ListPath()}) != 0)
                    QSKIP("No way to make a folder that root cannot write here (chattr +i)");
                restore = [this] { QProcess::execute("chattr", {"-i", ListPath()}); };
            } else {
                const QFile::Permissions permissions = QFile::permissions(ListPath());
                restore = [this, permissions] { QFile::setPermissions(ListPath(), permissions); };
                QVERIFY(QFile::setPermissions(ListPath(), QFile::ReadOwner | QFile::ExeOwner));
            }
#endif
        }
        const QStringList before = QDir(ListPath()).entryList(QDir::Files);

        TItemsFile items;
        QSignalSpy failed(&items, &TItemsFile::SaveFailed);
        const QString sMessage = items.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("2 item(s) read, 1 could not be") &&
                     sMessage.contains("could not be set aside"),
                 qPrintable(sMessage));
        QVERIFY(items.IsReadOnly());
        QVERIFY(items.ReadOnlyReason().contains("set aside"));
        QCOMPARE(SoldText(items.Store(), "ZZZZ000000000002"), "pending 2026-11-02 120");
        QCOMPARE(SoldText(items.Store(), "ABCDEF0123456789"), "unsold");

        TItemStore store = items.Store();
        QVERIFY(!store.AddListing({}, FacebookListing("NEWSALE", TODAY, 1), TODAY).isEmpty());
        items.SetStore(store);
        items.Save();
        items.Save();
        items.WaitForWrites();
        QTRY_COMPARE(failed.count(), 2);
        QVERIFY(failed[0][0].toString().contains("set aside"));
        QCOMPARE(Errors(), 2);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QCOMPARE(QDir(ListPath()).entryList(QDir::Files), before);
    }

    // Every sale marked in the window is saved; one whose save fails leaves the file before it.
    void failedSaveKeepsTheOldFile()
    {
        const QString sId = "M-ABCDEF0123456789";
        QVERIFY(WriteBytes(ItemsPNE(), Doc({ITEM_A})));
        TItems items;
        QSignalSpy failed(&items, &TItems::SaveFailed);
        QCOMPARE(items.Load(ItemsPNE(), {}, {}), QString());
        QVERIFY(items.MarkSold({{sId, Sale(QDate(2026, 12, 16), 95)}}));
        items.WaitForWrites();
        const QByteArray previous = ReadBytes(ItemsPNE());
        QCOMPARE(previous, Doc({SoldItem(sId.toLatin1(), "ABCDEF0123456789", "2026-12-01",
                                         "2026-12-16", 95)}));

        int iFailures = 0;
        // The price changes, its length does not: the last one fails on the document's last byte.
        for (const qint64 iFailAfter :
             {qint64(0), qint64(1), previous.size() / 2, previous.size() - 1}) {
            items.File().SetSaveFileFactory(FailingAfter(iFailAfter));
            QVERIFY(items.MarkSold({{sId, Sale(QDate(2026, 12, 16), 96 + iFailures)}}));
            items.WaitForWrites();
            ++iFailures;
            QTRY_COMPARE(failed.count(), iFailures);
            QVERIFY(failed.last()[0].toString().contains("No space left on device"));
            QCOMPARE(Errors(), iFailures);
            QCOMPARE(ReadBytes(ItemsPNE()), previous);
            QCOMPARE(QDir(ListPath()).entryList(QDir::Files), QStringList{"Items.json"});
        }
        items.File().SetSaveFileFactory({});
        QVERIFY(items.MarkSold({{sId, Sale(QDate(2026, 12, 17), 120)}}));
        items.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), Doc({SoldItem(sId.toLatin1(), "ABCDEF0123456789",
                                                      "2026-12-01", "2026-12-17", 120)}));
        QCOMPARE(failed.count(), iFailures);
    }

    // The set-aside file is never lost when the fresh one cannot be written; the next save
    // writes it.
    void freshFileThatCannotBeWritten()
    {
        const QByteArray file = HEADER_1 + "\n" + A + ",\n{\"uid\":";
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemsFile items;
        items.SetSaveFileFactory(FailingAfter(10));
        const QString sMessage = items.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("1 item(s) read, 1 could not be") &&
                     sMessage.contains("A fresh file could not be written: No space left"),
                 qPrintable(sMessage));
        QCOMPARE(SetAside().size(), 1);
        QCOMPARE(ReadBytes(ListPath() + SetAside()[0]), file);
        QVERIFY(!QFile::exists(ItemsPNE()));
        QCOMPARE(Errors(), 1);
        QVERIFY(!items.IsReadOnly());

        items.SetSaveFileFactory({});
        items.Save();
        items.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), Doc({A}));
    }

    void fileThatCannotBeOpened()
    {
        QVERIFY(QDir().mkpath(ItemsPNE())); // a folder where the file should be
        TItemsFile items;
        QSignalSpy failed(&items, &TItemsFile::SaveFailed);
        const QString sMessage = items.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("could not be read"), qPrintable(sMessage));
        QVERIFY(items.IsReadOnly());
        items.Save();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(QFileInfo(ItemsPNE()).isDir());
        QVERIFY(SetAside().isEmpty());
    }

    void writesLandInOrder()
    {
        {
            TItemsFile items;
            QCOMPARE(items.Load(ItemsPNE()), QString());
            TItemStore store;
            for (int i = 1; i <= 40; ++i) {
                TItem item;
                item.sId = QString("SALE%1").arg(i);
                item.state = TItemState::Sold;
                item.sold = TItemSale{QDate(2026, 1, 1), i, {}, {}, {}};
                store.items.push_back(item);
                items.SetStore(store);
                items.Save();
            }
        } // closing waits for every write
        TItemsFile items;
        QCOMPARE(items.Load(ItemsPNE()), QString());
        QCOMPARE(items.Store().items.size(), size_t(40));
        QCOMPARE(items.Store().Item("SALE40")->sold->iPrice, qint64(40));
        QCOMPARE(items.Store().Item("SALE1")->sold->iPrice, qint64(1));
        QCOMPARE(items.Document().count('\n'), 42);
    }

    void saveBeforeLoadWritesNothing()
    {
        TItemsFile items;
        QSignalSpy failed(&items, &TItemsFile::SaveFailed);
        QVERIFY(items.IsReadOnly());
        TItemStore store;
        QVERIFY(!store.AddListing({}, FacebookListing("A", TODAY, 1), TODAY).isEmpty());
        items.SetStore(store);
        items.Save();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(QDir(ListPath()).entryList(QDir::Files).isEmpty());
    }

    // Version 1's sold states go to the items of their rows at the first start; the file is
    // version 2 from then on, and a second start changes nothing.
    void versionOneIsMigratedOnce()
    {
        QVERIFY(WriteBytes(
            ItemsPNE(),
            Doc1({A,
                  J("{'uid':'ZZZZ000000000002','sold':{'date':'2026-11-02','price':120,"
                    "'where':'car boot'},'kept':1}"),
                  J("{'uid':'GONE000000000001','sold':{'date':'2026-10-01','price':5}}")})));
        TGridRows rows = Register({"ABCDEF0123456789", "ZZZZ000000000002"});
        rows[2].Set(SG_LISTED, "20 Oct 2026");
        rows[2].Set(SG_GUMTREE, "1");
        const QByteArray migrated = Doc(
            {J("{'id':'M-ABCDEF0123456789','created':'2026-12-01','state':'sold','sold':{'date':"
               "'2026-12-16','price':95,'marketplace':'facebook'},'listings':[{'uid':"
               "'ABCDEF0123456789','marketplace':'facebook','state':'sold','listed':'2026-12-01'}"
               "]}"),
             J("{'id':'M-ZZZZ000000000002','created':'2026-10-20','state':'sold','sold':{'date':"
               "'2026-11-02','price':120,'where':'car boot'},'listings':[{'uid':"
               "'ZZZZ000000000002','marketplace':'facebook','state':'sold','listed':'2026-10-20'},"
               "{'uid':'ZZZZ000000000002','marketplace':'gumtree','state':'sold','listed':"
               "'2026-10-20'}],'kept':1}"),
             J("{'uid':'GONE000000000001','sold':{'date':'2026-10-01','price':5}}")});
        {
            TItems items;
            QCOMPARE(items.Load(ItemsPNE(), rows, {}), QString());
            items.WaitForWrites();
            QVERIFY(!items.IsReadOnly());
            const std::optional<TItemSale> chair = items.SoldOf("ABCDEF0123456789");
            QVERIFY(chair);
            QCOMPARE(chair->date, QDate(2026, 12, 16));
            QCOMPARE(chair->iPrice, qint64(95));
            QCOMPARE(chair->sMarketplace, QString("facebook"));
            const std::optional<TItemSale> desk = items.SoldOf("ZZZZ000000000002");
            QVERIFY(desk);
            QCOMPARE(desk->date, QDate(2026, 11, 2));
            QCOMPARE(desk->iPrice, qint64(120));
            QCOMPARE(desk->sMarketplace, QString()); // it was on both
            QVERIFY(!items.SoldOf("GONE000000000001"));
            QCOMPARE(ReadBytes(ItemsPNE()), migrated);
        }
        TItems again;
        QSignalSpy failed(&again, &TItems::SaveFailed);
        QCOMPARE(again.Load(ItemsPNE(), rows, {}), QString());
        again.WaitForWrites();
        QCOMPARE(again.File().Document(), migrated);
        QCOMPARE(ReadBytes(ItemsPNE()), migrated);
        QVERIFY(SetAside().isEmpty());
        QCOMPARE(failed.count(), 0);
    }

    void bothFilesSurviveAKill_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<int>("killAfterMs"); // -1: as soon as a save shows in the folder
        for (const QString &sDuring : {FIRST_MIGRATION, MARK_SOLD}) {
            for (const int iMs : {50, 200, 500, 1000})
                QTest::addRow("during %s, after %d ms", qPrintable(sDuring), iMs) << sDuring << iMs;
            QTest::addRow("during %s, as a save starts", qPrintable(sDuring)) << sDuring << -1;
        }
    }

    // The window killed outright, while it takes a large register in or while items are marked
    // sold one after another: the register is as it was, and the items file is the last one
    // saved whole, or none before the first save; whatever a write left beside them, the next
    // start reads the two files themselves and finds every listing of the register's rows.
    void bothFilesSurviveAKill()
    {
        QFETCH(QString, during);
        QFETCH(int, killAfterMs);
        const bool bMarkSold = during == MARK_SOLD;
        static const TGridRows rows = LargeRegister(60000);
        static const QByteArray grid = GridDocument(rows, COLUMNS);
        const QString sGridPNE = ListPath() + "Grid.txt";
        QVERIFY(WriteBytes(sGridPNE, grid));
        if (bMarkSold) // the items of every row, none sold yet
            QVERIFY(WriteBytes(ItemsPNE(),
                               ItemsDocument(MigrateRows(rows, {}, QDate::currentDate()).store)));
        const auto folder = [this] {
            QStringList entries;
            for (const QFileInfo &entry :
                 QDir(ListPath())
                     .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                entries << entry.fileName() + " " + QString::number(entry.size()) + " " +
                               entry.lastModified().toString(Qt::ISODateWithMs);
            return entries;
        };

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {KILLED_WINDOW_MODE, during});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // What the child told, its lines ended by LF alone (Windows ends them by CR LF).
        QByteArray told;
        const auto hear = [&] {
            told += child.readAllStandardOutput();
            told.replace("\r\n", "\n");
        };
        const QByteArray cue = bMarkSold ? "marking\n" : "starting\n";
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         hear();
                         return told.contains(cue) || child.state() == QProcess::NotRunning;
                     },
                     120000) &&
                     told.contains(cue),
                 told + child.readAllStandardError());
        bool bSaveShown = true;
        if (killAfterMs >= 0) {
            QTest::qWait(killAfterMs);
        } else {
            // Looked at without a pause, so the kill comes while the file is being written.
            const QStringList before = folder();
            QElapsedTimer waited;
            waited.start();
            do
                bSaveShown = folder() != before;
            while (!bSaveShown && waited.elapsed() < 60000);
        }
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(bSaveShown, "No save showed in the folder within a minute");
        hear();
        QVERIFY2(child.exitStatus() == QProcess::CrashExit,
                 told + child.readAllStandardError()); // killed, not ended on its own
        QVERIFY2(!told.contains("asked: "), told);

        QCOMPARE(Sha256(ReadBytes(sGridPNE)), Sha256(grid));
        // The sales the window said were saved; one more may have landed before the kill.
        const QList<QByteArray> lines = told.split('\n');
        int iSaidSold = 0;
        for (const QByteArray &line : lines)
            if (line.startsWith("sold "))
                iSaidSold = line.mid(5).toInt();
        const bool bSaved = told.contains("started\n");
        const bool bItemsThere = QFile::exists(ItemsPNE());
        if (bMarkSold || bSaved)
            QVERIFY(bItemsThere);
        const QByteArray items = ReadBytes(ItemsPNE());
        if (bItemsThere) {
            const TItemsRead read = ReadItemsDocument(items);
            QVERIFY(read.bWhole);
            QCOMPARE(read.iBad, 0);
            QCOMPARE(read.iVersion, qint64(2));
            const QStringList missing = MissingListings(read.store, rows);
            QVERIFY2(missing.isEmpty(), qPrintable(QString("%1 listing(s) missing, %2 the first")
                                                       .arg(missing.size())
                                                       .arg(missing.value(0))));
            const int iSold = SoldCount(read.store);
            QVERIFY2(
                iSold == iSaidSold || iSold == iSaidSold + 1,
                qPrintable(QString("%1 sold in the file, %2 saved").arg(iSold).arg(iSaidSold)));
        }
        // What a write left beside the two files bears neither name, nor that of a file set
        // aside.
        QStringList leftOver =
            QDir(ListPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        leftOver.removeOne("Grid.txt");
        leftOver.removeOne("Items.json");
        for (const QString &sName : std::as_const(leftOver))
            QVERIFY2((sName.startsWith("Grid.txt.") || sName.startsWith("Items.json.")) &&
                         !sName.contains("unreadable"),
                     qPrintable(sName));

        // The next start: the file itself, read whole, and nothing to take in again.
        TItems again;
        QCOMPARE(again.Load(ItemsPNE(), ReadGridDocument(LoadBytes(sGridPNE), COLUMNS), {}),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(!again.IsPreparing(), 60000); // many rows: taken in apart
        again.WaitForWrites();
        if (bItemsThere)
            QCOMPARE(again.File().Document(), items);
        const QStringList missing = MissingListings(again.Store(), rows);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QString("%1 listing(s) missing").arg(missing.size())));
        QVERIFY(SetAside().isEmpty());
        QCOMPARE(Sha256(ReadBytes(sGridPNE)), Sha256(grid));
    }
};

#define main TestMain
QUANDLE_TEST_MAIN(TestItems)
#undef main

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], KILLED_WINDOW_MODE) == 0)
        return WindowUntilKilled(argc, argv);
    return TestMain(argc, argv);
}

#include "tst_items.moc"
