// What an item shows (its marks on the marketplaces, its price, its listings' prices and links)
// as tables, and the inventory exported by item: two CSV files byte for byte from a small store,
// and a failure in either that leaves neither behind.
#include "fixtures.h"
#include "register/inventory.h"
#include "register/itemfacts.h"
#include "register/itemsexport.h"
#include "register/itemstore.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Every mark and date text is worked out against this fixed day, so the expected strings don't
// change with the clock: a listing of 2026-12-25 is 10 days old, and 2027 is the year that price
// histories leave out.
const QDate TODAY(2027, 1, 4);

// Takes ISO dates such as "2026-12-20". A mistyped one gives an invalid QDate and no error here,
// so it shows up only in the results that use it.
QDate Day(const char *sDate)
{
    return QDate::fromString(QLatin1String(sDate), Qt::ISODate);
}

// Turns a word back into its enumerator by asking the word function for each value from 0 to
// iCount - 1. The enumerators must therefore run from 0 without gaps, and iCount has to grow when
// one is added at the end.
template<typename TEnum>
TEnum FromWord(QString (*word)(TEnum), const QString &sWord, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        if (word(TEnum(i)) == sWord)
            return TEnum(i);
    // A misspelt word in a test row stops the whole run here instead of passing as some other
    // value. qFatal does not return, so the function needs no value after the loop.
    qFatal("No such word: %s", qPrintable(sWord));
}

TMarketplace Marketplace(const QString &sWord)
{
    return FromWord(&MarketplaceWord, sWord, 2);
}

// Listings written "facebook:taken down:2026-12-01;gumtree:listed:2027-01-02", each of a row of
// its own.
std::vector<TItemListing> Listings(const QString &sListings)
{
    // Each listing gets its UID from the number already held, counted across both marketplaces:
    // the first is ROW0, the second ROW1. listingsToTakeDown names its expected keys by this
    // numbering.
    std::vector<TItemListing> listings;
    // Skipping empty parts makes "" an item without listings. Otherwise the split would give one
    // empty piece, and its empty marketplace word would go to FromWord.
    for (const QString &sListing : sListings.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Colons can separate the parts because neither the state words, such as "taken down", nor
        // ISO dates contain one.
        const QStringList parts = sListing.split(QLatin1Char(':'));
        TItemListing listing;
        listing.key = {QStringLiteral("ROW%1").arg(listings.size()), Marketplace(parts.value(0))};
        listing.state = FromWord(&ListingStateWord, parts.value(1), 5);
        listing.listed = QDate::fromString(parts.value(2), Qt::ISODate);
        listings.push_back(listing);
    }
    return listings;
}

// Price points written "2027-01-03 40 listed;2027-01-17 36 re-listed".
std::vector<TPricePoint> Prices(const QString &sPrices)
{
    std::vector<TPricePoint> prices;
    for (const QString &sPoint : sPrices.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = sPoint.split(QLatin1Char(' '));
        // Only the first two spaces separate fields. The rest is joined again, so "2027-02-28 36
        // changed in the register" keeps its whole reason, and "2027-05-01 15" gets an empty one.
        prices.push_back({QDate::fromString(parts.value(0), Qt::ISODate),
                          parts.value(1).toLongLong(), parts.mid(2).join(QLatin1Char(' '))});
    }
    return prices;
}

// Fills only what these tests vary from listing to listing. The end date, end reason, re-list link
// and in-place count keep their defaults until the caller sets them.
TItemListing Listing(const char *sUID, TMarketplace marketplace, TListingState state,
                     const char *sListed, const char *sNumber, const QString &sPrices)
{
    TItemListing listing;
    listing.key = {QLatin1String(sUID), marketplace};
    listing.state = state;
    listing.listed = Day(sListed);
    listing.sNumber = QLatin1String(sNumber);
    listing.prices = Prices(sPrices);
    return listing;
}

// Three items: a desk on both marketplaces, a chair sold on Facebook and still up on Gumtree, and
// a lamp re-listed twice on Facebook, its title a formula, its description quoted over two lines,
// its last Gumtree post never known to have ended.
TItemsExport SmallStore()
{
    const auto F = TMarketplace::Facebook, G = TMarketplace::Gumtree;
    // The golden files items.csv and items-listings.csv spell out what this store exports, so a
    // change to any value here that reaches the export needs the same change there.
    TItemsExport shown;
    shown.today = TODAY;

    TItem desk;
    desk.sId = "M-AB12CD34EF56GH78";
    desk.created = Day("2026-12-20");
    desk.iCost = 10;
    desk.sNote = "from the loft";
    // The Facebook listing holds a bare number and the Gumtree one a full link, the two forms from
    // which ListingUrl gives a page address.
    desk.listings = {Listing("AB12CD34EF56GH78", F, TListingState::Listed, "2026-12-20",
                             "1234567890123456", "2026-12-20 40 listed"),
                     Listing("AB12CD34EF56GH78", G, TListingState::Listed, "2026-12-28",
                             "https://www.gumtree.com/p/desks/oak-desk/1490000001",
                             "2026-12-28 45 listed;2027-01-02 42 re-listed")};
    // Goes with the second price point, 42 on 2 January: this re-listing kept the same listing,
    // unlike the lamp's, where each re-listing is a listing of its own.
    desk.listings[1].iReListsInPlace = 1;
    // The row holds its own copy of the item, so it has to be complete by now; later changes to
    // desk would not reach it. The strings beside it are given ready-made and not worked out from
    // the item: the price reads 40 although the newest price point is 42.
    shown.rows.push_back(
        {std::make_shared<const TItem>(desk),
         {"Oak desk", "Solid oak, two drawers", "40", "20 Dec 2026", "Used - Good", "1", "1",
          "/p/desk1.jpg,/p/desk2.jpg", "Furniture", "desk", "AB12CD34EF56GH78"}});

    TItem chair;
    chair.sId = "M-CH41R00000000002";
    chair.state = TItemState::Sold;
    chair.sold = TItemSale{Day("2027-01-03"), 25, "facebook", "collected", {}};
    // Sold on one marketplace and still listed on the other is the case that marketplaceMark
    // expects to read "to take down". Neither listing has a price point, and the Gumtree one has a
    // bare number, from which ListingUrl makes no link.
    chair.listings = {
        Listing("CH41R00000000002", F, TListingState::Sold, "2026-12-01", "", ""),
        Listing("CH41R00000000002", G, TListingState::Listed, "2026-12-02", "1490000002", "")};
    chair.listings[0].ended = Day("2027-01-03");
    chair.listings[0].sEndReason = "sold";
    // The pound sign puts a non-ASCII character into the export, so the byte comparison covers the
    // text encoding as well.
    shown.rows.push_back({std::make_shared<const TItem>(chair),
                          {"Pine chair", "Pine", "£30", "1 Dec 2026", "Used - Fair", "1", "1", "",
                           "Furniture", "", "CH41R00000000002"}});

    TItem lamp;
    lamp.sId = "M-LAMP000000000001";
    lamp.sNote = "needs a bulb";
    lamp.listings = {Listing("LAMP000000000001", F, TListingState::TakenDown, "2026-11-01",
                             "1111111111", "2026-11-01 20 listed"),
                     Listing("LAMP000000000002", F, TListingState::TakenDown, "2026-11-15",
                             "2222222222", "2026-11-15 18 re-listed"),
                     Listing("1490011003", F, TListingState::Listed, "2026-12-01", "3333333333",
                             "2026-12-01 15 re-listed")};
    // Each listing ends on the day its successor is listed, 15 November and 1 December, so the
    // three follow one another without a gap.
    lamp.listings[0].ended = Day("2026-11-15");
    lamp.listings[1].ended = Day("2026-12-01");
    lamp.listings[0].sEndReason = lamp.listings[1].sEndReason = "re-listed";
    // The links point backwards, each listing naming the key of the one it replaced: the third
    // names the second, the second the first. The keys were set by Listing above, so they can be
    // copied here.
    lamp.listings[1].reLists = lamp.listings[0].key;
    lamp.listings[2].reLists = lamp.listings[1].key;
    // The description has a comma, double quotes and a line break in one field, the characters
    // that make a CSV field need quoting. The title begins with an equals sign, which a
    // spreadsheet would take as a formula.
    TItemsExport::TRow lampRow{std::make_shared<const TItem>(lamp),
                               {"=1+1", "Brass, \"anglepoise\"\nworks", "15", "1 Dec 2026",
                                "Used - Good", "1", "0", "/p/lamp.jpg", "Household", "lamp",
                                "1490011003"}};
    // The doubt is kept on the row, not on the item, and the lamp holds no Gumtree listing at all.
    // As in the "none, uncertain" row below, the flag alone is enough for a mark.
    lampRow.bGumtreeUncertain = true;
    shown.rows.push_back(lampRow);
    return shown;
}

QString DataPNE(const char *sName)
{
    // The macro is joined to the text beside it by the compiler, so it must be defined as a string
    // literal.
    return QStringLiteral(QUANDLE_TEST_DATA "/register/") + QLatin1String(sName);
}

QStringList Entries(const QString &sFolder)
{
    // Hidden entries and folders are included so that a leftover temporary file cannot go
    // unnoticed. Sorting by name gives lists that can be compared directly: "stock-listings.csv"
    // comes before "stock.csv".
    return QDir(sFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                   QDir::Name);
}

} // namespace

class TestItemsExport : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;

private slots:
    // Qt Test calls this before each test function and again before each of its data rows, so no
    // row sees files left by another.
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which deletes its folder and
        // contents.
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
    }

    // Every mark, and each one winning over those after it.
    void marketplaceMark_data()
    {
        // The rows fix this order of precedence: sold, to take down, uncertain, listed, taken
        // down, and last an empty mark.
        QTest::addColumn<QString>("itemState");
        QTest::addColumn<QString>("listings");
        QTest::addColumn<QString>("marketplace");
        QTest::addColumn<bool>("uncertain");
        QTest::addColumn<QString>("mark");
        QTest::newRow("no listing") << "for sale"
                                    << ""
                                    << "facebook" << false << "";
        QTest::newRow("listed on the other marketplace only") << "for sale"
                                                              << "gumtree:listed:2027-01-01"
                                                              << "facebook" << false << "";
        // A deleted listing counts as if it had never been there, so the mark is empty and not
        // "taken down".
        QTest::newRow("only deleted") << "for sale"
                                      << "facebook:deleted:2026-12-01"
                                      << "facebook" << false << "";
        QTest::newRow("only deleted, uncertain") << "for sale"
                                                 << "facebook:deleted:2026-12-01"
                                                 << "facebook" << true << "uncertain";
        QTest::newRow("none, uncertain") << "for sale"
                                         << ""
                                         << "gumtree" << true << "uncertain";
        QTest::newRow("sold") << "sold"
                              << "facebook:sold:2026-12-01"
                              << "facebook" << false << "sold";
        // All three leading marks could apply here: a sold listing, a newer one still up on a sold
        // item, and doubt. The sold listing wins although it is the older.
        QTest::newRow("sold before to take down")
            << "sold"
            << "facebook:listed:2026-12-20;facebook:sold:2026-12-01"
            << "facebook" << true << "sold";
        QTest::newRow("to take down") << "sold"
                                      << "facebook:listed:2026-12-20"
                                      << "facebook" << false << "to take down";
        QTest::newRow("reserved to take down before uncertain")
            << "sold"
            << "facebook:reserved:2026-12-20"
            << "facebook" << true << "to take down";
        // A sale on Facebook does not make the Gumtree mark "sold"; it only turns the listing
        // still up there into one to take down.
        QTest::newRow("sold on one, to take down on the other")
            << "sold"
            << "facebook:sold:2026-12-01;gumtree:listed:2026-12-20"
            << "gumtree" << false << "to take down";
        // The item is sold, but on this marketplace nothing was sold and nothing is up, so the
        // mark tells only how the listing ended.
        QTest::newRow("sold elsewhere, only ended here")
            << "sold"
            << "gumtree:sold:2026-12-01;facebook:taken down:2026-11-20"
            << "facebook" << false << "taken down";
        QTest::newRow("uncertain before listed") << "for sale"
                                                 << "facebook:listed:2026-12-20"
                                                 << "facebook" << true << "uncertain";
        QTest::newRow("listed today") << "for sale"
                                      << "gumtree:listed:2027-01-04"
                                      << "gumtree" << false << "listed today";
        // Of the four listings only two count: the one taken down on 2 January is no longer live,
        // and that of 3 January is on Gumtree. The newer of the two left is from 25 December, 10
        // days before TODAY.
        QTest::newRow("days since the newest live one")
            << "for sale"
            << "facebook:listed:2026-12-01;facebook:reserved:2026-12-25;"
               "facebook:taken down:2027-01-02;gumtree:listed:2027-01-03"
            << "facebook" << false << "listed 10 d";
        QTest::newRow("reserved is live") << "reserved"
                                          << "facebook:reserved:2027-01-03"
                                          << "facebook" << false << "listed 1 d";
        // Only a sold item gives "to take down". A withdrawn one still counts its days, here 30
        // December to 4 January.
        QTest::newRow("withdrawn item still up is no sale") << "withdrawn"
                                                            << "gumtree:listed:2026-12-30"
                                                            << "gumtree" << false << "listed 5 d";
        // The newer deleted listing is passed over and does not hide the older one that was taken
        // down.
        QTest::newRow("taken down, a deleted one after")
            << "for sale"
            << "facebook:taken down:2026-12-01;facebook:deleted:2026-12-20"
            << "facebook" << false << "taken down";
    }

    void marketplaceMark()
    {
        QFETCH(QString, itemState);
        QFETCH(QString, listings);
        QFETCH(QString, marketplace);
        QFETCH(bool, uncertain);
        QFETCH(QString, mark);
        TItem item;
        // The item's state and its listings' states are set separately, since the mark depends on
        // both: a listed one reads "listed" or "to take down" according to the item.
        item.state = FromWord(&ItemStateWord, itemState, 4);
        item.listings = Listings(listings);
        QCOMPARE(MarketplaceMark(item, Marketplace(marketplace), TODAY, uncertain), mark);
    }

    void priceHistoryText_data()
    {
        QTest::addColumn<QString>("prices");
        QTest::addColumn<QString>("text");
        QTest::newRow("this year") << "2027-01-03 40 listed;2027-01-17 36 re-listed"
                                   << "3 Jan 40 listed · 17 Jan 36 re-listed";
        // The year is written only where it differs from TODAY's, so December 2026 has one and
        // February 2027 has none, although that date is still to come.
        QTest::newRow("another year")
            << "2026-12-03 40 listed;2027-02-28 36 changed in the register"
            << "3 Dec 2026 40 listed · 28 Feb 36 changed in the register";
        // Without a reason the text ends at the price, with no space after it.
        QTest::newRow("no reason") << "2027-05-01 15"
                                   << "1 May 15";
        QTest::newRow("no price point") << ""
                                        << "";
    }

    void priceHistoryText()
    {
        QFETCH(QString, prices);
        QFETCH(QString, text);
        TItemListing listing;
        listing.prices = Prices(prices);
        QCOMPARE(PriceHistoryText(listing, TODAY), text);
    }

    void listingUrl_data()
    {
        QTest::addColumn<QString>("marketplace");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("url");
        const QString sFacebookPage = "https://www.facebook.com/marketplace/item/1234567890123456/";
        QTest::newRow("Facebook number") << "facebook"
                                         << "1234567890123456" << sFacebookPage;
        // Space and line breaks around a number are dropped before it goes into the address.
        QTest::newRow("Facebook number, spaces around") << "facebook"
                                                        << " 1234567890123456\n"
                                                        << sFacebookPage;
        QTest::newRow("Facebook link") << "facebook" << sFacebookPage << sFacebookPage;
        QTest::newRow("Gumtree link") << "gumtree"
                                      << "https://www.gumtree.com/p/desks/1490000001"
                                      << "https://www.gumtree.com/p/desks/1490000001";
        // The scheme is recognised whatever its case, and the link comes back as it was written,
        // not in lower case.
        QTest::newRow("plain http, capitals") << "gumtree"
                                              << "HTTP://www.gumtree.com/p/1"
                                              << "HTTP://www.gumtree.com/p/1";
        // Digits alone make a link for Facebook only; for Gumtree they give an empty string.
        QTest::newRow("Gumtree number") << "gumtree"
                                        << "1490000001"
                                        << "";
        QTest::newRow("Facebook number with letters") << "facebook"
                                                      << "12345abc"
                                                      << "";
        // These are Arabic-Indic digits, which QChar::isDigit accepts. The number must be limited
        // to 0 to 9, or they would end up in the address.
        QTest::newRow("Facebook number in other digits") << "facebook"
                                                         << "١٢٣٤"
                                                         << "";
        QTest::newRow("another scheme") << "facebook"
                                        << "ftp://example.com/1"
                                        << "";
        QTest::newRow("a link without a host") << "gumtree"
                                               << "https://"
                                               << "";
        QTest::newRow("no number") << "facebook"
                                   << ""
                                   << "";
    }

    void listingUrl()
    {
        QFETCH(QString, marketplace);
        QFETCH(QString, number);
        QFETCH(QString, url);
        TItemListing listing;
        listing.key = {"AB12CD34EF56GH78", Marketplace(marketplace)};
        listing.sNumber = number;
        QCOMPARE(ListingUrl(listing), url);
    }

    // The latest price point and the newest listing, a tie going to the one held later.
    void latestPriceAndListing()
    {
        TItem item;
        // An item without listings has neither a price nor a latest listing, and both functions
        // must say so in a way that tests as false.
        QVERIFY(!CurrentPrice(item));
        QVERIFY(!LatestListing(item));
        const auto F = TMarketplace::Facebook, G = TMarketplace::Gumtree;
        // The latest price points are A's 30 and B's 35, both of 20 December; B is held later, so
        // 35 wins. B and C tie as newest listing and C wins, though it has no price. D is held
        // last but is older, so position decides only between equal dates.
        item.listings = {
            Listing("A", F, TListingState::TakenDown, "2026-12-01", "",
                    "2026-12-01 40 listed;2026-12-20 30 changed in the register"),
            Listing("B", G, TListingState::Listed, "2026-12-20", "", "2026-12-20 35 listed"),
            Listing("C", F, TListingState::Listed, "2026-12-20", "", ""),
            Listing("D", G, TListingState::Listed, "2026-12-05", "", "2026-12-05 50 listed")};
        // The fallback of -1 turns a missing price into an ordinary failed comparison.
        QCOMPARE(CurrentPrice(item).value_or(-1), qint64(35));
        QCOMPARE(LatestListing(item)->key.sUID, QString("C"));
    }

    void listingsToTakeDown()
    {
        TItem item;
        // Only the first two, listed and reserved, are still up. The sold, taken down and deleted
        // ones have ended and must not appear in the result.
        item.listings = Listings("facebook:listed:2026-12-01;gumtree:reserved:2026-12-02;"
                                 "facebook:sold:2026-12-03;gumtree:taken down:2026-11-01;"
                                 "facebook:deleted:2026-11-02");
        QVERIFY(ListingsToTakeDown(item).empty()); // for sale: they stay up
        item.state = TItemState::Sold;
        // The comparison includes order: the keys come in the order in which the item holds its
        // listings.
        const std::vector<TListingKey> expected{{"ROW0", TMarketplace::Facebook},
                                                {"ROW1", TMarketplace::Gumtree}};
        QVERIFY(ListingsToTakeDown(item) == expected);
    }

    void listingsFileName_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("listings");
        // The addition goes before a final ".csv", whose capitals are kept. A name that ends
        // otherwise gets "-listings.csv" after the whole of it.
        QTest::newRow("csv") << "a/b/stock.csv"
                             << "a/b/stock-listings.csv";
        QTest::newRow("capitals kept") << "a/b/Stock.CSV"
                                       << "a/b/Stock-listings.CSV";
        QTest::newRow("no suffix") << "a/b/stock"
                                   << "a/b/stock-listings.csv";
        // Only the end of the name counts, so the ".csv" in the folder must not be split.
        QTest::newRow("csv in the folder only") << "a.csv/stock"
                                                << "a.csv/stock-listings.csv";
        QTest::newRow("another suffix") << "stock.csv.bak"
                                        << "stock.csv.bak-listings.csv";
    }

    void listingsFileName()
    {
        QFETCH(QString, items);
        QFETCH(QString, listings);
        QCOMPARE(ListingsExportPNE(items), listings);
    }

    // Both files byte for byte, and nothing else left in the folder.
    void exportWritesBothFiles()
    {
        const QString sPNE = folder->filePath("stock.csv");
        // An empty string means success; on failure the function returns the reason, which
        // QCOMPARE then prints.
        QCOMPARE(WriteItemsExportFiles(SmallStore(), sPNE), QString());
        QCOMPARE(Entries(folder->path()), QStringList({"stock-listings.csv", "stock.csv"}));
        for (const auto &[sActual, sGolden] :
             {std::pair(sPNE, DataPNE("items.csv")),
              std::pair(folder->filePath("stock-listings.csv"), DataPNE("items-listings.csv"))}) {
            const QByteArray actual = ReadBytes(sActual);
            // The bytes are saved before the comparison because a failed QCOMPARE leaves the
            // function at once. The copy, such as "items.csv.actual" in the system's temporary
            // folder, outlives the test's own folder and can be compared with the golden file.
            if (actual != ReadBytes(sGolden))
                WriteBytes(QDir::temp().filePath(QFileInfo(sGolden).fileName() + ".actual"),
                           actual);
            QCOMPARE(actual, ReadBytes(sGolden));
        }
    }

    // A large export is made a block at a time on several threads: the files hold every record
    // once, in the order shown, as one writer would have written them.
    void aLargeExportKeepsItsOrder()
    {
        const TItemsExport small = SmallStore();
        TItemsExport large;
        large.today = small.today;
        // The three items repeat in turn. As 25001 is 3 × 8333 + 2, the last round stops after the
        // chair and the rows are not a whole number of rounds.
        for (int i = 0; i < 25001; ++i) {
            TItemsExport::TRow row = small.rows[size_t(i % 3)];
            // Rows share their items as const, so the item is copied before its id is changed;
            // small keeps its own for the next round.
            TItem item = *row.item;
            // The index makes each id different, so a block written twice or out of its place
            // changes the bytes.
            item.sId += QString::number(i);
            row.item = std::make_shared<const TItem>(item);
            large.rows.push_back(row);
        }
        const QString sPNE = folder->filePath("large.csv");
        QCOMPARE(WriteItemsExportFiles(large, sPNE), QString());
        // Pairs each exported file with the function that writes the same table through a single
        // writer. That output, made in memory, is what the threaded export must match.
        for (const auto &[sFile, write] : {std::pair(sPNE, &WriteItemsCsv),
                                           std::pair(ListingsExportPNE(sPNE), &WriteListingsCsv)}) {
            QByteArray expected;
            QBuffer buffer(&expected);
            buffer.open(QIODevice::WriteOnly);
            TCsvWriter csv(&buffer);
            write(large, csv);
            // Flushed before expected is read, so that nothing is still held in the writer, and
            // checked so that a failed write is not taken for the right answer.
            QVERIFY(csv.Flush());
            const QByteArray written = ReadBytes(sFile);
            // The sizes come first because a lost or repeated record then shows as two numbers,
            // where the check below can only say that the bytes differ.
            QCOMPARE(written.size(), expected.size());
            QVERIFY(written == expected);
        }
    }

    // A disk that fills while either file is written, or a name the listings cannot take: neither
    // file is written, what an earlier export left stays, and no part-written file is left beside.
    void aFailedExportLeavesNeither_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("items fill the disk") << "items" << false;
        QTest::newRow("listings fill the disk") << "listings" << false;
        QTest::newRow("listings fill the disk, an earlier export") << "listings" << true;
        QTest::newRow("listings name taken by a folder") << "folder" << false;
    }

    void aFailedExportLeavesNeither()
    {
        QFETCH(QString, failure);
        QFETCH(bool, earlier);
        const QString sPNE = folder->filePath("stock.csv");
        const QString sListingsPNE = folder->filePath("stock-listings.csv");
        // With no earlier export the expected bytes are empty, which is also what ReadBytes is
        // relied on to give for a file that isn't there. The comparison of folder entries is what
        // tells a missing file from an empty one.
        const QByteArray earlierItems = earlier ? "earlier items\r\n" : "";
        const QByteArray earlierListings = earlier ? "earlier listings\r\n" : "";
        if (earlier) {
            QVERIFY(WriteBytes(sPNE, earlierItems));
            QVERIFY(WriteBytes(sListingsPNE, earlierListings));
        }
        if (failure == "folder")
            QVERIFY(QDir().mkdir(sListingsPNE));
        // The name that must appear in the message. When a folder takes the listings' name, that
        // is again the listings' path.
        const QString sFailing = failure == "items" ? sPNE : sListingsPNE;
        // Taken after the setup, so an earlier export's files or the blocking folder belong to
        // what must still be there afterwards.
        const QStringList before = Entries(folder->path());
        const QString sWhy = WriteItemsExportFiles(
            SmallStore(), sPNE, [&](const QString &sName) -> std::unique_ptr<QSaveFile> {
                // The export asks this function for each file it saves, which lets one of the two
                // fail while the other is an ordinary QSaveFile. The paths are compared as text,
                // so the export must pass them spelt as they are here.
                if (sName == sFailing)
                    return std::make_unique<TFailingSaveFile>(sName, 100);
                return std::make_unique<QSaveFile>(sName);
            });
        // The message shows the path with the platform's separators, so the path is converted
        // before the search.
        QVERIFY2(sWhy.contains(QDir::toNativeSeparators(sFailing)), qPrintable(sWhy));
        if (failure != "folder")
            QVERIFY2(sWhy.contains("No space left on device"), qPrintable(sWhy));
        // Catches a new file under either name and a temporary one left beside them.
        QCOMPARE(Entries(folder->path()), before);
        // The items must be untouched even when it is the listings that fail: neither file may be
        // replaced until both have been written out.
        QCOMPARE(ReadBytes(sPNE), earlierItems);
        if (failure == "folder")
            QVERIFY(QFileInfo(sListingsPNE).isDir());
        else
            QCOMPARE(ReadBytes(sListingsPNE), earlierListings);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the code moc makes for it is included
// below, after the class; without it the program would not link.
QUANDLE_TEST_MAIN(TestItemsExport)
#include "tst_itemsexport.moc"
