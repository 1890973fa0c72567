// The sold state of sales, "List/Items.json": its file byte for byte, what a later version adds
// surviving a rewrite, damaged files set aside and never overwritten, and safe saves.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "fixtures.h"
#include "heldfile.h"
#include "register/itemstates.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <limits>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// JSON written with ' for ", to read easily here.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

const QByteArray HEADER = J("{'format':'Quandle items','version':1,'items':[");
const QByteArray A = J("{'uid':'ABCDEF0123456789','sold':{'date':'2026-12-16','price':95}}");
const QByteArray B = J("{'uid':'ZZZZ000000000002','sold':{'date':'2026-11-02','price':120}}");

// A file as the program writes it: the header, an item a line, the end.
QByteArray Doc(const QByteArrayList &lines, const QByteArray &header = HEADER)
{
    return header + "\n" + (lines.isEmpty() ? QByteArray() : lines.join(",\n") + "\n") + "]}\n";
}

// An item whose "sold" is the given text.
QByteArray SoldItem(const QByteArray &sold)
{
    return J("{'uid':'BADBADBADBADBAD1','sold':") + sold + "}";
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

    int Errors() const { return int(ReadBytes(gsLogDataPath_Error).count(":ItemStates:")); }

    // "date price" of a sale, or "unsold".
    static QString SoldText(const TItemStates &states, const QString &sUID)
    {
        const std::optional<TSold> sold = states.Sold(sUID);
        if (!sold)
            return "unsold";
        return sold->date.toString(Qt::ISODate) + " " + QString::number(sold->iPrice);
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
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(!states.IsReadOnly());
        QCOMPARE(states.Document(), Doc({}));
        QVERIFY(states.SetSold("ABCDEF0123456789", {QDate(2026, 12, 16), 95}));
        QVERIFY(states.SetSold("ZZZZ000000000002", {QDate(2026, 11, 2), 120}));
        states.Save();
        states.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()),
                 "{\"format\":\"Quandle items\",\"version\":1,\"items\":[\n"
                 "{\"uid\":\"ABCDEF0123456789\",\"sold\":{\"date\":\"2026-12-16\",\"price\":95}},\n"
                 "{\"uid\":\"ZZZZ000000000002\",\"sold\":{\"date\":\"2026-11-02\",\"price\":120}}\n"
                 "]}\n");
        QCOMPARE(states.Document(), ReadBytes(ItemsPNE()));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("price");
        QTest::newRow("plain") << "ABCDEF0123456789" << QDate(2026, 12, 16) << qint64(95);
        QTest::newRow("given away") << "ABCDEF0123456789" << QDate(2026, 1, 1) << qint64(0);
        QTest::newRow("largest price")
            << "ABCDEF0123456789" << QDate(2026, 1, 1) << std::numeric_limits<qint64>::max();
        QTest::newRow("first day") << "X" << QDate(1, 1, 1) << qint64(1);
        QTest::newRow("last day") << "X" << QDate(9999, 12, 31) << qint64(1);
        QTest::newRow("quote and backslash") << "a\"b\\c" << QDate(2025, 6, 30) << qint64(7);
        QTest::newRow("line break, tab, U+0000")
            << QString("a\nb\tc") + QChar(0) << QDate(2025, 6, 30) << qint64(7);
        QTest::newRow("not ASCII") << "Ünïcödé €😀" << QDate(2025, 6, 30) << qint64(7);
    }

    void roundTrip()
    {
        QFETCH(QString, uid);
        QFETCH(QDate, date);
        QFETCH(qint64, price);
        {
            TItemStates states;
            QCOMPARE(states.Load(ItemsPNE()), QString());
            QVERIFY(states.SetSold("OTHER", {QDate(2024, 3, 5), 12}));
            QVERIFY(states.SetSold(uid, {date, price}));
            states.Save();
        } // closing waits for the write
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(!states.IsReadOnly());
        QVERIFY(states.Sold(uid));
        QCOMPARE(states.Sold(uid)->date, date);
        QCOMPARE(states.Sold(uid)->iPrice, price);
        QCOMPARE(SoldText(states, "OTHER"), "2024-03-05 12");
        QCOMPARE(SoldText(states, "NOSUCHSALE"), "unsold");
        QCOMPARE(states.Document(), ReadBytes(ItemsPNE()));
        QVERIFY(SetAside().isEmpty());
    }

    void setSoldRefuses_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("price");
        QTest::newRow("no UID") << "" << QDate(2026, 1, 1) << qint64(1);
        QTest::newRow("no date") << "X" << QDate() << qint64(1);
        QTest::newRow("year 10000") << "X" << QDate(10000, 1, 1) << qint64(1);
        QTest::newRow("year before 1") << "X" << QDate(-5, 1, 1) << qint64(1);
        QTest::newRow("negative price") << "X" << QDate(2026, 1, 1) << qint64(-1);
    }

    void setSoldRefuses()
    {
        QFETCH(QString, uid);
        QFETCH(QDate, date);
        QFETCH(qint64, price);
        QVERIFY(WriteBytes(ItemsPNE(), Doc({A})));
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(!states.SetSold(uid, {date, price}));
        QCOMPARE(states.Document(), Doc({A}));
    }

    // Items keep the order they were read in, new ones come last, and an item with nothing left
    // to say leaves the file.
    void changesKeepTheOrder()
    {
        const QByteArray c = J("{'uid':'C','sold':{'date':'2024-01-03','price':3}}");
        const QByteArray d = J("{'uid':'D','sold':{'date':'2024-01-04','price':4}}");
        const QByteArray e = J("{'uid':'E','sold':{'date':'2024-01-05','price':5}}");
        QVERIFY(WriteBytes(ItemsPNE(), Doc({B, A, c, d})));
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(states.SetSold("ABCDEF0123456789", {QDate(2027, 2, 3), 80}));
        states.ClearSold("ZZZZ000000000002");
        states.Remove("C");
        QVERIFY(states.SetSold("E", {QDate(2024, 1, 5), 5}));
        states.Remove("D");
        QVERIFY(states.SetSold("D", {QDate(2024, 1, 4), 4})); // back after its row was deleted
        states.ClearSold("NOSUCHSALE");
        states.Remove("NOSUCHSALE");
        QCOMPARE(SoldText(states, "ZZZZ000000000002"), "unsold");
        QCOMPARE(SoldText(states, "C"), "unsold");
        states.Save();
        states.WaitForWrites();
        QCOMPARE(
            ReadBytes(ItemsPNE()),
            Doc({J("{'uid':'ABCDEF0123456789','sold':{'date':'2027-02-03','price':80}}"), e, d}));
    }

    // What a later version writes survives this one rewriting the file.
    void unknownFieldsSurviveARewrite()
    {
        const QJsonObject top{
            {"future", QJsonArray{1, "two", QJsonObject{{"three", QJsonValue()}}}}, {"zeta", true}};
        const QByteArray file =
            J("{'format':'Quandle items','version':1,'future':[1,'two',{'three':null}],'items':[\n"
              "{'listings':{'facebook':{'state':'sold'}},'uid':'K1','sold':{'date':'2026-01-02',"
              "'price':10,'where':'gumtree','fees':[1.5,2]}},\n"
              "{'uid':'K2','history':[{'price':9007199254740993,'note':'é\\n\\'q\\''}]},\n"
              "{'uid':'K3','sold':{'date':'2026-01-03','price':30,'where':'ebay'},'x':{}},\n"
              "{'uid':'K4'}\n"
              "],'zeta':true}\n");
        const QJsonArray before = QJsonDocument::fromJson(file).object()["items"].toArray();
        QVERIFY(!before.isEmpty());
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(SetAside().isEmpty());
        QCOMPARE(SoldText(states, "K1"), "2026-01-02 10");
        QCOMPARE(SoldText(states, "K2"), "unsold");
        QVERIFY(states.SetSold("K1", {QDate(2026, 1, 5), 12}));
        states.ClearSold("K3");
        states.Save();
        states.WaitForWrites();

        const QByteArray written = ReadBytes(ItemsPNE());
        const QJsonObject after = QJsonDocument::fromJson(written).object();
        QCOMPARE(after["future"], top["future"]);
        QCOMPARE(after["zeta"], top["zeta"]);
        const QJsonArray items = after["items"].toArray();
        QCOMPARE(items.size(), 3); // K4 had nothing to keep
        QJsonObject k1 = before[0].toObject();
        QJsonObject k1Sold = k1["sold"].toObject();
        k1Sold["date"] = "2026-01-05";
        k1Sold["price"] = 12;
        k1["sold"] = k1Sold;
        QCOMPARE(items[0].toObject(), k1);
        QCOMPARE(items[1].toObject(), before[1].toObject());
        QCOMPARE(items[1]["history"][0]["price"].toInteger(), Q_INT64_C(9007199254740993));
        QCOMPARE(items[2].toObject(), (QJsonObject{{"uid", "K3"}, {"x", QJsonObject()}}));
        // Still one item a line, and a second rewrite changes nothing.
        QCOMPARE(written.count('\n'), 5);
        QVERIFY(written.startsWith(J("{'format':'Quandle items','version':1,")));
        TItemStates again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), written);
    }

    void loadsWholeFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("loaded");
        QTest::newRow("as written") << Doc({A, B}) << Doc({A, B});
        QTest::newRow("no items") << Doc({}) << Doc({});
        QTest::newRow("on one line") << QByteArray(HEADER + A + "," + B + "]}") << Doc({A, B});
        QTest::newRow("laid out by hand")
            << QByteArray("{\r\n  \"version\": 1,\r\n  \"items\": [\r\n    {\r\n      \"sold\": "
                          "{\"price\": 120, \"date\": \"2026-11-02\"},\r\n      \"uid\": "
                          "\"ZZZZ000000000002\"\r\n    }\r\n  ],\r\n  \"format\": \"Quandle "
                          "items\"\r\n}")
            << Doc({B});
        QTest::newRow("price written as a whole decimal")
            << Doc({J("{'uid':'Q','sold':{'date':'2026-11-02','price':1.2e2}}")})
            << Doc({J("{'uid':'Q','sold':{'date':'2026-11-02','price':120}}")});
        QTest::newRow("an item with nothing to keep") << Doc({A, J("{'uid':'K'}")}) << Doc({A});
    }

    void loadsWholeFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, loaded);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(!states.IsReadOnly());
        QCOMPARE(states.Document(), loaded);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QVERIFY(SetAside().isEmpty());
    }

    void damagedFilesAreSetAside_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("bad");
        const QByteArray torn = J("{'uid':'CCCC000000000003','sold':{'da");
        QTest::newRow("torn last line")
            << HEADER + "\n" + A + ",\n" + B + ",\n" + torn << Doc({A, B}) << 2 << 1;
        QTest::newRow("end lost") << HEADER + "\n" + A + ",\n" + B + "\n" << Doc({A, B}) << 2 << 0;
        QTest::newRow("torn, CR LF") << HEADER + "\r\n" + A + ",\r\n" + torn << Doc({A}) << 1 << 1;
        QTest::newRow("garbage line in the middle")
            << HEADER + "\n" + A + ",\n#!garbage{\n" + B + "\n]}\n"
            << Doc({A, B}) << 2 << 1;
        QTest::newRow("header lost") << A + ",\n" + B + "\n]}\n" << Doc({A, B}) << 2 << 0;
        QTest::newRow("duplicate UID")
            << Doc({A, J("{'uid':'ABCDEF0123456789','sold':{'date':'2026-12-17','price':50}}"), B})
            << Doc({A, B}) << 2 << 1;
        QTest::newRow("impossible date")
            << Doc({A, SoldItem(J("{'date':'2026-02-30','price':5}"))}) << Doc({A}) << 1 << 1;
        QTest::newRow("date with a time")
            << Doc({SoldItem(J("{'date':'2026-12-16T10:00:00','price':5}")), B}) << Doc({B}) << 1
            << 1;
        QTest::newRow("date not ISO")
            << Doc({SoldItem(J("{'date':'16/12/2026','price':5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("date a number")
            << Doc({SoldItem(J("{'date':20261216,'price':5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("negative price")
            << Doc({SoldItem(J("{'date':'2026-12-16','price':-1}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("fractional price")
            << Doc({SoldItem(J("{'date':'2026-12-16','price':9.5}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("price as text")
            << Doc({SoldItem(J("{'date':'2026-12-16','price':'95'}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("price too large")
            << Doc({SoldItem(J("{'date':'2026-12-16','price':1e30}")), B}) << Doc({B}) << 1 << 1;
        QTest::newRow("no price") << Doc({SoldItem(J("{'date':'2026-12-16'}")), B}) << Doc({B}) << 1
                                  << 1;
        QTest::newRow("sold not an object")
            << Doc({SoldItem("true"), SoldItem("null"), B}) << Doc({B}) << 1 << 2;
        QTest::newRow("no UID, empty UID, UID a number")
            << Doc({J("{'sold':{'date':'2026-12-16','price':1}}"),
                    J("{'uid':'','sold':{'date':'2026-12-16','price':1}}"),
                    J("{'uid':7,'sold':{'date':'2026-12-16','price':1}}"), B})
            << Doc({B}) << 1 << 3;
        QTest::newRow("item not an object") << Doc({"42", A, "[]"}) << Doc({A}) << 1 << 2;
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
    }

    void damagedFilesAreSetAside()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, loaded);
        QFETCH(int, read);
        QFETCH(int, bad);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemStates states;
        const QString sMessage = states.Load(ItemsPNE());
        QVERIFY(!states.IsReadOnly());
        QCOMPARE(states.Document(), loaded);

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
        TItemStates again;
        QCOMPARE(again.Load(ItemsPNE()), QString());
        QCOMPARE(again.Document(), loaded);
        QCOMPARE(SetAside().size(), 1);
    }

    // A newer Quandle's file is read as far as this one can and never written over.
    void newerVersionIsReadOnly_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray header = J("{'format':'Quandle items','version':2,'items':[");
        const QByteArray newShape =
            J("{'uid':'NEW','states':{'facebook':'sold'},'sold':{'date':'2027-01-01','price':1}}");
        QTest::newRow("every item good") << Doc({A, newShape}, header);
        QTest::newRow("every item good, laid out by hand")
            << J("{\n  'format': 'Quandle items',\n  'version': 2,\n  'items': [\n    ") + A +
                   ",\n    " + newShape + "\n  ]\n}\n";
        QTest::newRow("a damaged item")
            << Doc({A, newShape, J("{'uid':'N2','sold':'yes'}")}, header);
        QTest::newRow("torn") << header + "\n" + A + ",\n" + newShape + ",\n{\"uid\":\"N";
    }

    void newerVersionIsReadOnly()
    {
        QFETCH(QByteArray, file);
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemStates states;
        QSignalSpy failed(&states, &TItemStates::SaveFailed);
        const QString sMessage = states.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("newer version") && sMessage.contains("file version 2") &&
                     sMessage.contains("2 item(s) read"),
                 qPrintable(sMessage));
        QVERIFY(states.IsReadOnly());
        QVERIFY(states.ReadOnlyReason().contains("newer version"));
        QCOMPARE(SoldText(states, "ABCDEF0123456789"), "2026-12-16 95");
        QCOMPARE(SoldText(states, "NEW"), "2027-01-01 1");

        QVERIFY(states.SetSold("ABCDEF0123456789", {QDate(2027, 1, 1), 1}));
        states.Save();
        states.WaitForWrites();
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
        const QByteArray file = HEADER + "\n" + A + ",\n" + B + ",\n{\"uid\":\"CC";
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

        TItemStates states;
        QSignalSpy failed(&states, &TItemStates::SaveFailed);
        const QString sMessage = states.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("2 item(s) read, 1 could not be") &&
                     sMessage.contains("could not be set aside"),
                 qPrintable(sMessage));
        QVERIFY(states.IsReadOnly());
        QVERIFY(states.ReadOnlyReason().contains("set aside"));
        QCOMPARE(SoldText(states, "ZZZZ000000000002"), "2026-11-02 120");

        QVERIFY(states.SetSold("NEWSALE", {QDate(2027, 1, 1), 1}));
        states.Save();
        states.Save();
        states.WaitForWrites();
        QTRY_COMPARE(failed.count(), 2);
        QVERIFY(failed[0][0].toString().contains("set aside"));
        QCOMPARE(Errors(), 2);
        QCOMPARE(ReadBytes(ItemsPNE()), file);
        QCOMPARE(QDir(ListPath()).entryList(QDir::Files), before);
    }

    void failedSaveKeepsTheOldFile()
    {
        TItemStates states;
        QSignalSpy failed(&states, &TItemStates::SaveFailed);
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QVERIFY(states.SetSold("ABCDEF0123456789", {QDate(2026, 12, 16), 95}));
        states.Save();
        states.WaitForWrites();
        const QByteArray previous = ReadBytes(ItemsPNE());
        QCOMPARE(previous, Doc({A}));

        QVERIFY(states.SetSold("ZZZZ000000000002", {QDate(2026, 11, 2), 120}));
        int iFailures = 0;
        for (const qint64 iFailAfter :
             {qint64(0), qint64(1), previous.size() / 2, states.Document().size() - 1}) {
            states.SetSaveFileFactory(FailingAfter(iFailAfter));
            states.Save();
            states.WaitForWrites();
            ++iFailures;
            QTRY_COMPARE(failed.count(), iFailures);
            QVERIFY(failed.last()[0].toString().contains("No space left on device"));
            QCOMPARE(Errors(), iFailures);
            QCOMPARE(ReadBytes(ItemsPNE()), previous);
            QCOMPARE(QDir(ListPath()).entryList(QDir::Files), QStringList{"Items.json"});
        }
        states.SetSaveFileFactory({});
        states.Save();
        states.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), Doc({A, B}));
        QCOMPARE(failed.count(), iFailures);
    }

    // The set-aside file is never lost when the fresh one cannot be written; the next save
    // writes it.
    void freshFileThatCannotBeWritten()
    {
        const QByteArray file = HEADER + "\n" + A + ",\n{\"uid\":";
        QVERIFY(WriteBytes(ItemsPNE(), file));
        TItemStates states;
        states.SetSaveFileFactory(FailingAfter(10));
        const QString sMessage = states.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("1 item(s) read, 1 could not be") &&
                     sMessage.contains("A fresh file could not be written: No space left"),
                 qPrintable(sMessage));
        QCOMPARE(SetAside().size(), 1);
        QCOMPARE(ReadBytes(ListPath() + SetAside()[0]), file);
        QVERIFY(!QFile::exists(ItemsPNE()));
        QCOMPARE(Errors(), 1);
        QVERIFY(!states.IsReadOnly());

        states.SetSaveFileFactory({});
        states.Save();
        states.WaitForWrites();
        QCOMPARE(ReadBytes(ItemsPNE()), Doc({A}));
    }

    void fileThatCannotBeOpened()
    {
        QVERIFY(QDir().mkpath(ItemsPNE())); // a folder where the file should be
        TItemStates states;
        QSignalSpy failed(&states, &TItemStates::SaveFailed);
        const QString sMessage = states.Load(ItemsPNE());
        QVERIFY2(sMessage.contains("could not be read"), qPrintable(sMessage));
        QVERIFY(states.IsReadOnly());
        states.Save();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(QFileInfo(ItemsPNE()).isDir());
        QVERIFY(SetAside().isEmpty());
    }

    void writesLandInOrder()
    {
        {
            TItemStates states;
            QCOMPARE(states.Load(ItemsPNE()), QString());
            for (int i = 1; i <= 40; ++i) {
                QVERIFY(states.SetSold(QString("SALE%1").arg(i), {QDate(2026, 1, 1), i}));
                states.Save();
            }
        } // closing waits for every write
        TItemStates states;
        QCOMPARE(states.Load(ItemsPNE()), QString());
        QCOMPARE(SoldText(states, "SALE40"), "2026-01-01 40");
        QCOMPARE(SoldText(states, "SALE1"), "2026-01-01 1");
        QCOMPARE(states.Document().count('\n'), 42);
    }

    void saveBeforeLoadWritesNothing()
    {
        TItemStates states;
        QSignalSpy failed(&states, &TItemStates::SaveFailed);
        QVERIFY(states.IsReadOnly());
        QVERIFY(states.SetSold("A", {QDate(2026, 1, 1), 1}));
        states.Save();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(QDir(ListPath()).entryList(QDir::Files).isEmpty());
    }
};

QUANDLE_TEST_MAIN(TestItems)
#include "tst_items.moc"
