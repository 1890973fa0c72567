/*
 * Writes the items shown and their listings as two CSV tables, through a given writer or into two
 * files. A row pairs an item with the register's cells for it. Both record routines work on a
 * range of rows, so that a large export can be made in blocks on several threads and joined in
 * order. The item id in the first column ties the tables together. Both files are written in full
 * before either is committed, so a failure while writing leaves what stood there before.
 */
#include "register/itemsexport.h"

#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/itemfacts.h"

#include <QBuffer>
#include <QDir>
#include <QSaveFile>
#include <QThread>

#include <deque>
#include <functional>
#include <future>
#include <memory>

namespace {

// Fewer items are written on the one thread; more, a block of them at a time on a few.
const size_t EXPORT_APART_ROWS = 20000;
const size_t EXPORT_BLOCK_ROWS = 2000;

// These stand in the order in which WriteItemRecords writes its 15 fields; a column added or moved
// here has to be added or moved there.
const char *const ITEM_TITLES[] = {"Item id",    "Title",   "Description", "Price",  "State",
                                   "Facebook",   "Gumtree", "Photos",      "Listed", "Sold date",
                                   "Sold price", "Sold on", "Cost",        "Note",   "UIDs"};
// Tied to the 10 fields of WriteListingRecords in the same way.
const char *const LISTING_TITLES[] = {"Item id", "UID",   "Marketplace", "Number",   "State",
                                      "Listed",  "Ended", "End reason",  "Re-lists", "Prices"};

template<size_t N>
void WriteTitles(const char *const (&titles)[N], TCsvWriter &csv)
{
    for (const char *sTitle : titles)
        csv.Field(QLatin1StringView(sTitle));
    csv.EndRecord();
}

// "2026-12-20": written out by hand, as 100,000 items and their listings ask for it; the
// general format is read anew at every call.
QString DateText(const QDate &date)
{
    if (!date.isValid())
        return {};
    int iYear = 0, iMonth = 0, iDay = 0;
    date.getDate(&iYear, &iMonth, &iDay);
    // The array below has four places for the year, so other years go through Qt's format.
    if (iYear < 0 || iYear > 9999)
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    // Each division brings one digit to the end and % 10 cuts it off: 2026 gives 2, 0, 2 and 6.
    const char16_t text[10] = {char16_t(u'0' + iYear / 1000),
                               char16_t(u'0' + iYear / 100 % 10),
                               char16_t(u'0' + iYear / 10 % 10),
                               char16_t(u'0' + iYear % 10),
                               u'-',
                               char16_t(u'0' + iMonth / 10),
                               char16_t(u'0' + iMonth % 10),
                               u'-',
                               char16_t(u'0' + iDay / 10),
                               char16_t(u'0' + iDay % 10)};
    // QString copies the ten characters, so the local array may go.
    return QString(reinterpret_cast<const QChar *>(text), 10);
}

QString MarketplaceName(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Facebook ? QStringLiteral("Facebook")
                                                 : QStringLiteral("Gumtree");
}

// Where the item went as the seller reads it: the marketplaces by name, any other place as given.
QString SoldOnText(const QString &sMarketplace)
{
    // Compared with the stored word, not the name shown to the seller.
    for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
        if (sMarketplace == MarketplaceWord(marketplace))
            return MarketplaceName(marketplace);
    return sMarketplace;
}

// The earliest date over both marketplaces, ended listings included. Undated listings are passed
// over; when none has a date the result is invalid and DateText leaves the field empty.
QDate FirstListed(const TItem &item)
{
    QDate first;
    for (const TItemListing &listing : item.listings)
        if (listing.listed.isValid() && (!first.isValid() || listing.listed < first))
            first = listing.listed;
    return first;
}

// A row listed on both marketplaces has two listings with one UID, which is named once.
QString RowUIDs(const TItem &item)
{
    QStringList uids;
    for (const TItemListing &listing : item.listings)
        if (!listing.key.sUID.isEmpty() && !uids.contains(listing.key.sUID))
            uids << listing.key.sUID;
    return uids.join(QStringLiteral(", "));
}

// "2026-12-20 40 listed; 2027-01-02 42 re-listed", what a point lacks left out.
QString PricesText(const TItemListing &listing)
{
    QString sText;
    for (const TPricePoint &point : listing.prices) {
        if (!sText.isEmpty())
            sText += QLatin1String("; ");
        // Marks where this point begins: a space goes in only once the point has text of its own,
        // so an undated point reads "40 listed" with no space before it.
        const qsizetype iStart = sText.size();
        for (const QString &sPart :
             {DateText(point.date), QString::number(point.iAmount), point.sWhy}) {
            if (sPart.isEmpty())
                continue;
            if (sText.size() > iStart)
                sText += QLatin1Char(' ');
            sText += sPart;
        }
    }
    return sText;
}

QString NotWritten(const QSaveFile &file)
{
    return QStringLiteral("\"%1\" could not be written: %2")
        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
}

} // namespace

namespace {

// A mark as a kept file says it: a day rather than an age, which would be wrong tomorrow.
QString ExportedMark(const TItem &item, TMarketplace marketplace, const QDate &today,
                     bool bUncertain)
{
    // Leans on the words of MarketplaceMark: "listed", "listed today" and "listed 5 d" share the
    // start tested here, and its other marks do not. On 2026-12-20, "listed 5 d" becomes "listed
    // since 2026-12-15".
    const QString sMark = MarketplaceMark(item, marketplace, today, bUncertain);
    if (!sMark.startsWith(QLatin1String("listed")))
        return sMark;
    QDate newest;
    for (const TItemListing &listing : item.listings)
        if (listing.key.marketplace == marketplace && IsLive(listing) && listing.listed.isValid() &&
            (!newest.isValid() || listing.listed > newest))
            newest = listing.listed;
    return newest.isValid() ? QStringLiteral("listed since ") + DateText(newest)
                            : QStringLiteral("listed");
}

} // namespace

namespace {

// The records of rows [iFirst, iEnd).
void WriteItemRecords(const TItemsExport &shown, size_t iFirst, size_t iEnd, TCsvWriter &csv)
{
    for (size_t iRow = iFirst; iRow < iEnd; ++iRow) {
        const TItemsExport::TRow &row = shown.rows[iRow];
        // A row has to carry an item, even when its cells are empty.
        const TItem &item = *row.item;
        csv.Field(item.sId);
        csv.Field(QUtf8StringView(row.cells.Utf8(SG_ITEM)));
        csv.Field(QUtf8StringView(row.cells.Utf8(SG_DESC)));
        // The price as the register has it now, as the page shows it; else the listings' last.
        const QByteArrayView price = row.cells.Utf8(SG_PRICE);
        // The listings are asked only when the cell is empty. If they have no price either, the
        // empty cell is written and the column keeps its place.
        if (const std::optional<qint64> iPrice =
                price.isEmpty() ? CurrentPrice(item) : std::nullopt)
            csv.Field(QString::number(*iPrice));
        else
            csv.Field(QUtf8StringView(price));
        csv.Field(ItemStateWord(item.state));
        csv.Field(ExportedMark(item, TMarketplace::Facebook, shown.today, row.bFacebookUncertain));
        csv.Field(ExportedMark(item, TMarketplace::Gumtree, shown.today, row.bGumtreeUncertain));
        // An item no row shows has no photos to count.
        csv.Field(row.cells.isEmpty() ? QString()
                                      : QString::number(PhotoCount(row.cells.value(SG_IMGPNE))));
        csv.Field(DateText(FirstListed(item)));
        // Goes by the sale held, not by the state. The three blanks stand for date, price and
        // place, so that Cost and the columns after it do not shift.
        if (item.sold) {
            csv.Field(DateText(item.sold->date));
            csv.Field(QString::number(item.sold->iPrice));
            csv.Field(SoldOnText(item.sold->sMarketplace));
        } else {
            for (int i = 0; i < 3; ++i)
                csv.Field(QLatin1StringView());
        }
        csv.Field(item.iCost ? QString::number(*item.iCost) : QString());
        csv.Field(item.sNote);
        csv.TextField(RowUIDs(item));
        csv.EndRecord();
    }
}

// Writes one record per listing, so an item without listings does not appear in this table.
void WriteListingRecords(const TItemsExport &shown, size_t iFirst, size_t iEnd, TCsvWriter &csv)
{
    for (size_t iRow = iFirst; iRow < iEnd; ++iRow) {
        const TItemsExport::TRow &row = shown.rows[iRow];
        for (const TItemListing &listing : row.item->listings) {
            csv.Field(row.item->sId);
            csv.TextField(listing.key.sUID);
            csv.Field(MarketplaceName(listing.key.marketplace));
            // A Facebook number has more digits than a spreadsheet keeps of a number.
            csv.TextField(listing.sNumber);
            csv.Field(ListingStateWord(listing.state));
            csv.Field(DateText(listing.listed));
            csv.Field(DateText(listing.ended));
            csv.Field(listing.sEndReason);
            // The row it lists again, else how often it was re-listed in its own row.
            if (listing.reLists)
                csv.TextField(listing.reLists->sUID);
            else
                csv.Field(listing.iReListsInPlace > 0 ? QString::number(listing.iReListsInPlace)
                                                      : QString());
            csv.Field(PricesText(listing));
            csv.EndRecord();
        }
    }
}

using TRecords = void (*)(const TItemsExport &, size_t, size_t, TCsvWriter &);

// Opens the file and writes the titles and records to it; false, with the file's error, when it
// could not. A large export's records are made a block of rows at a time on a few threads, and
// written in their order as each block is done: only the blocks under way are held.
template<size_t N>
bool WriteCsvFile(QSaveFile &file, const char *const (&titles)[N], const TItemsExport &shown,
                  TRecords records)
{
    if (!file.open(QIODevice::WriteOnly))
        return false;
    TCsvWriter csv(&file);
    WriteTitles(titles, csv);
    const size_t iRows = shown.rows.size();
    // The limit counts rows, not records: 19,999 rows are written right here, 20,000 in 10 blocks.
    if (iRows < EXPORT_APART_ROWS) {
        records(shown, 0, iRows, csv);
        return csv.Flush();
    }
    // The blocks go straight to the file, past this writer, so its titles have to be there first.
    if (!csv.Flush())
        return false;
    // Rounded up: 20,001 rows give 11 blocks, the last holding one row, where the qMin below stops
    // at the end of the rows.
    const size_t iBlocks = (iRows + EXPORT_BLOCK_ROWS - 1) / EXPORT_BLOCK_ROWS;
    // At least one, or no block would start; at most eight, which also bounds the finished text
    // held in memory.
    const size_t iAhead = size_t(qBound(1, QThread::idealThreadCount(), 8));
    // The threads read the rows by reference, so these must not change meanwhile. A future from
    // std::async waits in its destructor, so no thread outlives this call. Each block has a buffer
    // and writer of its own.
    const auto make = [&shown, records, iRows](size_t iBlock) {
        return std::async(std::launch::async, [&shown, records, iRows, iBlock] {
            QByteArray block;
            QBuffer buffer(&block);
            buffer.open(QIODevice::WriteOnly);
            TCsvWriter part(&buffer, false);
            records(shown, iBlock * EXPORT_BLOCK_ROWS,
                    qMin(iRows, (iBlock + 1) * EXPORT_BLOCK_ROWS), part);
            part.Flush();
            return block;
        });
    };
    // Blocks are taken from the front, so they are written in row order whichever thread ends
    // first.
    std::deque<std::future<QByteArray>> underWay;
    for (size_t i = 0; i < qMin(iAhead, iBlocks); ++i)
        underWay.push_back(make(i));
    bool bWritten = true;
    for (size_t iNext = underWay.size(); !underWay.empty();) {
        const QByteArray block = underWay.front().get();
        underWay.pop_front();
        // The next block starts before this one is written, so that its thread works during the
        // write. With four at a time, block 4 starts once block 0 is done. After a failure no more
        // are started, and those under way are just waited for.
        if (iNext < iBlocks && bWritten)
            underWay.push_back(make(iNext++));
        // A short write counts as a failure, and the blocks after it are skipped.
        bWritten = bWritten && file.write(block) == block.size();
    }
    return bWritten;
}

} // namespace

// Runs on the calling thread whatever the number of rows, and leaves flushing to the caller.
void WriteItemsCsv(const TItemsExport &shown, TCsvWriter &csv)
{
    WriteTitles(ITEM_TITLES, csv);
    WriteItemRecords(shown, 0, shown.rows.size(), csv);
}

void WriteListingsCsv(const TItemsExport &shown, TCsvWriter &csv)
{
    WriteTitles(LISTING_TITLES, csv);
    WriteListingRecords(shown, 0, shown.rows.size(), csv);
}

// The ending keeps its case: "Stock.CSV" gives "Stock-listings.CSV", while "Stock" gives
// "Stock-listings.csv".
QString ListingsExportPNE(const QString &sItemsPNE)
{
    const QLatin1StringView csv(".csv");
    if (sItemsPNE.endsWith(csv, Qt::CaseInsensitive))
        return sItemsPNE.chopped(csv.size()) + QStringLiteral("-listings") +
               sItemsPNE.right(csv.size());
    return sItemsPNE + QStringLiteral("-listings.csv");
}

QString WriteItemsExportFiles(const TItemsExport &shown, const QString &sPNE,
                              const TSaveFileFactory &factory)
{
    // An empty factory falls back to a plain QSaveFile; either way the files belong to this call.
    const auto make = [&factory](const QString &sName) {
        return factory ? factory(sName) : std::make_unique<QSaveFile>(sName);
    };
    const std::unique_ptr<QSaveFile> items = make(sPNE);
    const std::unique_ptr<QSaveFile> listings = make(ListingsExportPNE(sPNE));
    const QSaveFile *failed = nullptr;
    if (!WriteCsvFile(*items, ITEM_TITLES, shown, WriteItemRecords))
        failed = items.get();
    else if (!WriteCsvFile(*listings, LISTING_TITLES, shown, WriteListingRecords))
        failed = listings.get();
    // QSaveFile replaces its target at commit, so this waits until the listings are written as
    // well.
    if (!failed && !items->commit())
        failed = items.get();
    if (failed) {
        // Read before cancelWriting, which sets an error of its own on an open file.
        const QString sWhy = NotWritten(*failed);
        items->cancelWriting();
        listings->cancelWriting();
        return sWhy;
    }
    // The items are in place by now and are not taken back, so the message tells which of the two
    // was written.
    if (!listings->commit())
        return QStringLiteral("The items were exported to \"%1\", but not their listings: %2")
            .arg(QDir::toNativeSeparators(sPNE), NotWritten(*listings));
    return {};
}
