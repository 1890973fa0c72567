/*
 * Holds the items file's reading and writing, the look-ups in its store, and the migration that
 * brings that store up to date from the register's rows. Bytes become parsed lines, large files on
 * several threads, and TReader takes those in file order, so the first holder of an id or UID
 * wins. The Put functions write what the Read functions take back, so a field added to one side
 * needs the other, and the reader's list of known names. TMigrator takes in the rows, ends
 * listings without a row, applies pending sales and proposes pairs, copying the store at its first
 * change. TItemsFile shares its store with snapshots and copies it before an edit while one still
 * holds it.
 */
#include "register/itemstore.h"

#include "register/gridfile.h"
#include "register/jsonlines.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace {

// Written in every document and handed to FinishLoad beside the version read. Entries of version
// 1, which have no "id", are still read, as pending sales.
const qint64 VERSION = 2;

// Taking the register in: the ids it makes, and the words it leaves in prices and ended listings.
const QString MIGRATED_PREFIX = QStringLiteral("M-");
// These texts are stored in the file. Revives compares an ended listing's reason with END_GONE and
// END_UNTICKED, so with other wording, listings ended under the old words would no longer come
// back with their rows.
const QString WHY_LISTED = QStringLiteral("listed");
const QString WHY_RELISTED = QStringLiteral("re-listed");
const QString WHY_CHANGED = QStringLiteral("changed in the register");
const QString END_RELISTED = QStringLiteral("re-listed");
const QString END_GONE = END_ROW_DELETED;
const QString END_UNTICKED = QStringLiteral("unticked in the register");
// Compared with a journal entry's marketplace letter for letter; an entry with any other text is
// passed over by ReadJournalFacts.
const QString FACEBOOK_JOURNAL = QStringLiteral("Facebook Marketplace");
const QString GUMTREE_JOURNAL = QStringLiteral("Gumtree");

// A word's position is its enum's value, in this list and the two below: the Word functions index
// by the enum and FromWord turns the position back into it. A word put in the middle would shift
// the meaning of those after it.
const QStringList MARKETPLACE_WORDS{QStringLiteral("facebook"), QStringLiteral("gumtree")};
const QStringList ITEM_STATE_WORDS{QStringLiteral("for sale"), QStringLiteral("reserved"),
                                   QStringLiteral("sold"), QStringLiteral("withdrawn")};
const QStringList LISTING_STATE_WORDS{QStringLiteral("listed"), QStringLiteral("reserved"),
                                      QStringLiteral("sold"), QStringLiteral("taken down"),
                                      QStringLiteral("deleted")};

// Smaller files are read on the one thread.
const qsizetype PARSE_APART_BYTES = 4 << 20;

// Tests turn it off to compare the quick way past unchanged rows with the long one.
std::atomic<bool> gbMigrationShortcut{true};

// One QString for each text that recurs on listing after listing ("listed", the reasons an ad
// ended), rather than one per listing.
class TTextPool
{
public:
    // The constants go in first, so a text read from the file that equals one of them ends up
    // sharing the constant's characters.
    TTextPool()
    {
        for (const QString &sText :
             {WHY_LISTED, WHY_RELISTED, WHY_CHANGED, END_RELISTED, END_GONE, END_UNTICKED})
            texts.insert(sText);
    }
    // Replaces the text by the pool's equal one. QString shares its characters between copies, so
    // the parsed duplicate is freed and the value stays the same; the first text of its kind
    // becomes the pool's.
    void Share(QString &sText)
    {
        if (sText.isEmpty())
            return;
        if (const auto it = texts.constFind(sText); it != texts.constEnd())
            sText = *it;
        else
            texts.insert(sText);
    }

private:
    QSet<QString> texts;
};

// One bit for each marketplace, so that a single uint tells where a UID is listed: value 0 gives
// 1, value 1 gives 2, and a UID on both holds 3.
uint MarketplaceBit(TMarketplace marketplace)
{
    return 1u << int(marketplace);
}

// The match is exact, letter case included. A missing or unknown word gives nothing, which the
// callers treat as a malformed entry; "sold" among the item states is at position 2 and so gives
// TItemState(2).
template<typename TEnum>
std::optional<TEnum> FromWord(const QStringList &words, const QString &sWord)
{
    const qsizetype i = words.indexOf(sWord);
    return i < 0 ? std::nullopt : std::optional(TEnum(i));
}

// ---- writing ----

// An object's fields, written "key":value with a comma before all but the first.
class TObjectWriter
{
public:
    // The constructor opens the brace, but no destructor closes it: End must be called. Nested
    // objects use a second writer on the same buffer, which has to end before the outer one writes
    // its next field.
    explicit TObjectWriter(QByteArray &out)
        : out(out)
    {
        out += '{';
    }
    // Writes the comma, the key and the colon; the caller must put exactly one value next. The key
    // goes out unescaped, so it has to be a plain literal without quotes or backslashes.
    void Key(const char *key)
    {
        if (!bFirst)
            out += ',';
        bFirst = false;
        out += '"';
        out += key;
        out += "\":";
    }
    // An empty text leaves out the whole field. The reader gives an empty text for a missing
    // field, so nothing is lost on the way.
    void String(const char *key, const QString &sValue)
    {
        if (sValue.isEmpty())
            return;
        Key(key);
        PutJsonString(out, sValue);
    }
    void Number(const char *key, qint64 iValue)
    {
        Key(key);
        PutJsonNumber(out, iValue);
    }
    // An invalid date is left out, and ReadDate takes a missing field as an invalid date again. A
    // valid one is written as yyyy-MM-dd, the ten characters ReadDate asks for.
    void Date(const char *key, const QDate &date)
    {
        if (date.isValid())
            String(key, date.toString(Qt::ISODate));
    }
    // Fields kept from a later version; a known one always comes first.
    void Other(const QJsonObject &other) { PutJsonFields(out, other); }
    void End() { out += '}'; }

private:
    QByteArray &out;
    bool bFirst = true;
};

// The callback writes one entry and no comma; the commas are put here. An empty vector gives [],
// which still reads as an array.
template<typename TEntry, typename TPut>
void PutArray(QByteArray &out, const std::vector<TEntry> &entries, const TPut &put)
{
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        put(entries[i]);
    }
    out += ']';
}

void PutKey(QByteArray &out, const TListingKey &key)
{
    TObjectWriter w(out);
    w.String("uid", key.sUID);
    w.String("marketplace", MarketplaceWord(key.marketplace));
    w.End();
}

// What holds its default is left out: empty texts, invalid dates, no re-lists, no prices.
// ReadListing fills in the same defaults, so a listing comes back as it was.
void PutListing(QByteArray &out, const TItemListing &listing)
{
    TObjectWriter w(out);
    w.String("uid", listing.key.sUID);
    w.String("marketplace", MarketplaceWord(listing.key.marketplace));
    w.String("number", listing.sNumber);
    w.String("state", ListingStateWord(listing.state));
    w.Date("listed", listing.listed);
    w.Date("ended", listing.ended);
    w.String("endReason", listing.sEndReason);
    // Key writes the name alone, and PutKey then adds the whole object as its value through a
    // writer of its own.
    if (listing.reLists) {
        w.Key("reLists");
        PutKey(out, *listing.reLists);
    }
    if (listing.iReListsInPlace > 0)
        w.Number("reListsInPlace", listing.iReListsInPlace);
    if (!listing.prices.empty()) {
        w.Key("prices");
        PutArray(out, listing.prices, [&out](const TPricePoint &price) {
            TObjectWriter p(out);
            p.Date("date", price.date);
            p.Number("amount", price.iAmount);
            p.String("why", price.sWhy);
            p.End();
        });
    }
    // Unknown fields go last, behind the known ones, since PutJsonFields is given no sign of
    // whether a comma is due.
    w.Other(listing.other);
    w.End();
}

void PutItem(QByteArray &out, const TItem &item)
{
    TObjectWriter w(out);
    w.String("id", item.sId);
    w.Date("created", item.created);
    w.String("state", ItemStateWord(item.state));
    if (item.sold) {
        w.Key("sold");
        TObjectWriter s(out);
        s.Date("date", item.sold->date);
        s.Number("price", item.sold->iPrice);
        s.String("marketplace", item.sold->sMarketplace);
        s.String("note", item.sold->sNote);
        s.Other(item.sold->other);
        s.End();
    }
    if (item.iCost)
        w.Number("cost", *item.iCost);
    w.String("note", item.sNote);
    if (item.priceRule) {
        const TPriceRule &rule = *item.priceRule;
        w.Key("priceRule");
        TObjectWriter r(out);
        // The name of the field carries the flag: a rule of 10 percent after 14 days down to 50 is
        // written {"percent":10,"afterDays":14,"floor":50}, and ReadItem gets bPercent and
        // bAfterDays back from which names are there.
        r.Number(rule.bPercent ? "percent" : "amount", rule.iStep);
        r.Number(rule.bAfterDays ? "afterDays" : "afterReLists", rule.iAfter);
        r.Number("floor", rule.iFloor);
        r.Other(rule.other);
        r.End();
    }
    w.String("splitFrom", item.sSplitFrom);
    if (!item.keptApart.empty()) {
        w.Key("keptApart");
        PutArray(out, item.keptApart, [&out](const QString &sId) { PutJsonString(out, sId); });
    }
    // Written even when there are no listings, as ReadItem refuses an item without this array.
    w.Key("listings");
    PutArray(out, item.listings, [&out](const TItemListing &listing) { PutListing(out, listing); });
    w.Other(item.other);
    w.End();
}

// Keeps version 1's form inside a version 2 document. The entry has no "id", and by that
// ParseEntry knows it again as pending at the next reading.
void PutPending(QByteArray &out, const TPendingSold &pending)
{
    TObjectWriter w(out);
    w.String("uid", pending.sUID);
    w.Key("sold");
    TObjectWriter s(out);
    s.Date("date", pending.date);
    s.Number("price", pending.iPrice);
    s.Other(pending.soldOther);
    s.End();
    w.Other(pending.other);
    w.End();
}

// ---- reading ----

// "yyyy-MM-dd" and nothing else; missing is an invalid date, malformed is a failure.
bool ReadDate(const QJsonObject &object, const char *key, QDate &date)
{
    // A missing field succeeds and leaves the date as the caller passed it. Callers that need a
    // date must test isValid themselves, as the sale and the pending entry do.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    const QString sText = value.toString();
    // The length is tested first, so that "2026-1-05", with nine characters, or a date followed by
    // a time is refused. A value that is not a string reads as empty text and fails here too.
    date = sText.size() == 10 ? QDate::fromString(sText, Qt::ISODate) : QDate();
    return date.isValid();
}

// Unlike ReadDate, a missing field fails: callers with an optional amount must look for the field
// first, as ReadItem does for the cost.
bool ReadAmount(const QJsonObject &object, const char *key, qint64 &iAmount)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // JSON numbers arrive as doubles, so wholeness is tested by the floor: 95 passes, 12.5 differs
    // from its floor 12 and is refused. The upper bound is tested before the cast to an integer.
    if (d < 0 || d != std::floor(d) || d > double(MAX_AMOUNT))
        return false;
    iAmount = qint64(d);
    return true;
}

// Both parts are needed: an empty UID or an unknown marketplace gives no key, since a listing is
// found by the pair.
std::optional<TListingKey> ReadKey(const QJsonObject &object)
{
    TListingKey key;
    key.sUID = object.value(QLatin1String("uid")).toString();
    const auto marketplace = FromWord<TMarketplace>(
        MARKETPLACE_WORDS, object.value(QLatin1String("marketplace")).toString());
    if (key.sUID.isEmpty() || !marketplace)
        return std::nullopt;
    key.marketplace = *marketplace;
    return key;
}

// One malformed field fails the whole listing, and through ReadItem the item it belongs to, which
// then counts as bad. Half an item is not kept.
std::optional<TItemListing> ReadListing(const QJsonObject &object, TTextPool &pool)
{
    TItemListing listing;
    const std::optional<TListingKey> key = ReadKey(object);
    if (!key)
        return std::nullopt;
    listing.key = *key;
    listing.sNumber = object.value(QLatin1String("number")).toString();
    if (listing.sNumber == listing.key.sUID)
        listing.sNumber = listing.key.sUID; // a Facebook number is its row's UID
    const auto state = FromWord<TListingState>(LISTING_STATE_WORDS,
                                               object.value(QLatin1String("state")).toString());
    if (!state || !ReadDate(object, "listed", listing.listed) ||
        !ReadDate(object, "ended", listing.ended))
        return std::nullopt;
    listing.state = *state;
    listing.sEndReason = object.value(QLatin1String("endReason")).toString();
    pool.Share(listing.sEndReason);
    if (const QJsonValue reLists = object.value(QLatin1String("reLists")); !reLists.isUndefined()) {
        // A field that is there but is no valid key fails the listing, instead of passing for a
        // listing that re-lists nothing. Anything but an object reads as an empty one and so has
        // no UID.
        listing.reLists = ReadKey(reLists.toObject());
        if (!listing.reLists)
            return std::nullopt;
    }
    listing.iReListsInPlace = object.value(QLatin1String("reListsInPlace")).toInt(0);
    // A missing "prices" reads as an empty array and is fine. A point may lack its date, but not
    // its amount.
    for (const QJsonValue &value : object.value(QLatin1String("prices")).toArray()) {
        const QJsonObject point = value.toObject();
        TPricePoint price;
        if (!ReadDate(point, "date", price.date) || !ReadAmount(point, "amount", price.iAmount))
            return std::nullopt;
        price.sWhy = point.value(QLatin1String("why")).toString();
        pool.Share(price.sWhy);
        listing.prices.push_back(std::move(price));
    }
    // Must name every field read above and written by PutListing. A known field missing from this
    // list would also be kept as an unknown one, and the next document would hold it twice.
    listing.other = JsonWithout(object, {"uid", "marketplace", "number", "state", "listed", "ended",
                                         "endReason", "reLists", "reListsInPlace", "prices"});
    return listing;
}

// Returns nothing when a needed field is missing or a field checked here is malformed. An item
// needs an id, a known state and a listings array, though the array may be empty.
std::optional<TItem> ReadItem(const QJsonObject &object, TTextPool &pool)
{
    TItem item;
    item.sId = object.value(QLatin1String("id")).toString();
    const auto state =
        FromWord<TItemState>(ITEM_STATE_WORDS, object.value(QLatin1String("state")).toString());
    if (item.sId.isEmpty() || !state || !ReadDate(object, "created", item.created))
        return std::nullopt;
    item.state = *state;
    if (const QJsonValue sold = object.value(QLatin1String("sold")); !sold.isUndefined()) {
        const QJsonObject fields = sold.toObject();
        TItemSale sale;
        // ReadDate lets a missing date through, so its validity is tested as well: a sale without
        // a day is refused.
        if (!ReadDate(fields, "date", sale.date) || !sale.date.isValid() ||
            !ReadAmount(fields, "price", sale.iPrice))
            return std::nullopt;
        sale.sMarketplace = fields.value(QLatin1String("marketplace")).toString();
        sale.sNote = fields.value(QLatin1String("note")).toString();
        sale.other = JsonWithout(fields, {"date", "price", "marketplace", "note"});
        item.sold = sale;
    }
    // Looks for the field first, since a cost of 0 differs from no cost at all, and PutItem writes
    // the 0 too.
    if (object.contains(QLatin1String("cost"))) {
        qint64 iCost = 0;
        if (!ReadAmount(object, "cost", iCost))
            return std::nullopt;
        item.iCost = iCost;
    }
    item.sNote = object.value(QLatin1String("note")).toString();
    if (const QJsonValue rule = object.value(QLatin1String("priceRule")); !rule.isUndefined()) {
        const QJsonObject fields = rule.toObject();
        TPriceRule priceRule;
        // The field names decide the kind of rule. With both "percent" and "amount" present the
        // percent counts, and the amount is dropped, as both names are left out of the unknown
        // fields below.
        priceRule.bPercent = fields.contains(QLatin1String("percent"));
        priceRule.bAfterDays = fields.contains(QLatin1String("afterDays"));
        qint64 iAfter = 0;
        // The number of days or re-lists is read as 64 bits and compared with INT_MAX before it is
        // narrowed to int, so a huge value refuses the item rather than wrapping round.
        if (!ReadAmount(fields, priceRule.bPercent ? "percent" : "amount", priceRule.iStep) ||
            !ReadAmount(fields, priceRule.bAfterDays ? "afterDays" : "afterReLists", iAfter) ||
            !ReadAmount(fields, "floor", priceRule.iFloor) || iAfter > INT_MAX)
            return std::nullopt;
        priceRule.iAfter = int(iAfter);
        priceRule.other =
            JsonWithout(fields, {"percent", "amount", "afterDays", "afterReLists", "floor"});
        item.priceRule = priceRule;
    }
    item.sSplitFrom = object.value(QLatin1String("splitFrom")).toString();
    if (const QJsonValue apart = object.value(QLatin1String("keptApart")); !apart.isUndefined()) {
        if (!apart.isArray())
            return std::nullopt;
        // One entry that is empty or no text refuses the item: a lost id here would let Propose
        // suggest a pair again that the item says to keep apart.
        for (const QJsonValue &value : apart.toArray()) {
            if (!value.isString() || value.toString().isEmpty())
                return std::nullopt;
            item.keptApart.push_back(value.toString());
        }
    }
    // The array itself is required, and one bad listing refuses the whole item.
    const QJsonValue listings = object.value(QLatin1String("listings"));
    if (!listings.isArray())
        return std::nullopt;
    for (const QJsonValue &value : listings.toArray()) {
        std::optional<TItemListing> listing = ReadListing(value.toObject(), pool);
        if (!listing)
            return std::nullopt;
        item.listings.push_back(std::move(*listing));
    }
    item.other = JsonWithout(object, {"id", "created", "state", "sold", "cost", "note", "priceRule",
                                      "splitFrom", "keptApart", "listings"});
    return item;
}

// Gives nothing without a UID, a valid date and a price. A line without "sold" reads as an empty
// object there, so it fails on its price.
std::optional<TPendingSold> ReadPending(const QJsonObject &object)
{
    TPendingSold pending;
    pending.sUID = object.value(QLatin1String("uid")).toString();
    const QJsonObject sold = object.value(QLatin1String("sold")).toObject();
    if (pending.sUID.isEmpty() || !ReadDate(sold, "date", pending.date) ||
        !pending.date.isValid() || !ReadAmount(sold, "price", pending.iPrice))
        return std::nullopt;
    pending.soldOther = JsonWithout(sold, {"date", "price"});
    pending.other = JsonWithout(object, {"uid", "sold"});
    return pending;
}

// Reads into a store, refusing an id, a listing or a UID that an earlier line holds.
// An entry line as read on its own, before the reader takes it in its turn.
struct TParsedLine
{
    QByteArrayView line; // where it was read from
    // False also for valid JSON that is not an object; ReadLines then reports the line as not
    // JSON.
    bool bJson = false;
    bool bItem = false; // an item's line, else version 1's
    std::optional<TItem> item;
    std::optional<TPendingSold> pending;
};

// Gives nothing both for bytes that do not parse and for a document whose top level is no object.
std::optional<QJsonObject> ParseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An entry of either version, as the reader takes it.
TParsedLine ParseEntry(const QJsonObject &object, TTextPool &pool)
{
    TParsedLine parsed;
    parsed.bJson = true;
    // The presence of "id" decides, not whether the item could be read. A malformed item therefore
    // stays an item with nothing in it, and TakeItem refuses it.
    parsed.bItem = object.contains(QLatin1String("id"));
    if (parsed.bItem)
        parsed.item = ReadItem(object, pool);
    else
        parsed.pending = ReadPending(object);
    return parsed;
}

// fromRawData does not copy and the result keeps a view of the line, so the file's bytes must
// outlive both the parse and the parsed line.
TParsedLine ParseLine(QByteArrayView line, TTextPool &pool)
{
    const std::optional<QJsonObject> object =
        ParseObject(QByteArray::fromRawData(line.data(), line.size()));
    TParsedLine parsed = object ? ParseEntry(*object, pool) : TParsedLine();
    parsed.line = line;
    return parsed;
}

// Collects entries in the order they are taken. That order matters: the first holder of an id,
// listing or pending UID stays and a later one is refused, so lines parsed on other threads must
// still be handed over in file order.
class TReader
{
public:
    TItemsRead read;

    bool Take(const QJsonObject &object) { return Take(ParseEntry(object, pool)); }

    bool Take(TParsedLine &&parsed)
    {
        if (parsed.bItem)
            return TakeItem(std::move(parsed.item));
        // Version 1's line: a sale's UID and its sold state; without one it says nothing.
        if (!parsed.pending || pendingUIDs.contains(parsed.pending->sUID))
            return false;
        pendingUIDs.insert(parsed.pending->sUID);
        read.store.pendingSold.push_back(std::move(*parsed.pending));
        return true;
    }

    // An unknown format leaves the version as it was, and a version that is no whole number
    // becomes 0. Below 1 the document no longer counts as whole, which Load passes on to
    // FinishLoad.
    void Header(const QJsonObject &header)
    {
        if (header.value(QLatin1String("format")).toString() == ITEMS_FORMAT)
            read.iVersion = header.value(QLatin1String("version")).toInteger(0);
        if (read.iVersion < 1)
            read.bWhole = false;
        read.store.topOther = JsonWithout(header, {"format", "version", "items"});
    }

    TTextPool pool;

private:
    // All the listings are checked against earlier items before any is recorded. Recording as it
    // goes would let a refused item block the keys of a good one further down.
    bool TakeItem(std::optional<TItem> &&item)
    {
        if (!item || ids.contains(item->sId))
            return false;
        // An unknown UID gives 0 here. A UID may belong to two entries when their marketplaces
        // differ: with bit 1 held, bit 2 still passes.
        for (const TItemListing &listing : item->listings)
            if (marketplacesOf.value(listing.key.sUID) & MarketplaceBit(listing.key.marketplace))
                return false;
        ids.insert(item->sId);
        for (const TItemListing &listing : item->listings)
            marketplacesOf[listing.key.sUID] |= MarketplaceBit(listing.key.marketplace);
        // A listing it re-lists was read before: the two share the UID's text.
        for (TItemListing &listing : item->listings)
            if (listing.reLists)
                if (const auto it = marketplacesOf.constFind(listing.reLists->sUID);
                    it != marketplacesOf.constEnd())
                    listing.reLists->sUID = it.key();
        read.store.items.push_back(std::move(*item));
        return true;
    }

    QSet<QString> ids;
    QHash<QString, uint> marketplacesOf; // UID -> a bit for each marketplace it has a listing on
    QSet<QString> pendingUIDs;
};

// A large file's lines are read a share on each of a few threads, then taken in their order.
std::vector<TParsedLine> ParseLinesAhead(const QByteArray &bytes, TTextPool &pool)
{
    std::vector<TParsedLine> parsed;
    // An empty result tells ReadLines that nothing was read ahead, and it then parses each line in
    // its turn.
    if (bytes.size() < PARSE_APART_BYTES)
        return parsed;
    const std::vector<QByteArrayView> lines = JsonEntryLines(bytes);
    // Sized before any thread starts: each thread writes to its own range of elements and none
    // resizes the vector, so they need no lock.
    parsed.resize(lines.size());
    const size_t iShares = size_t(qBound(1, QThread::idealThreadCount(), 4));
    const size_t iShare = (lines.size() + iShares - 1) / iShares;
    std::vector<std::future<void>> shares;
    // Starts at the second share; the first is read on the calling thread below. With no lines at
    // all the share is 0 and the loop does not run.
    for (size_t iFirst = iShare; iFirst < lines.size(); iFirst += iShare)
        shares.push_back(std::async(std::launch::async, [&, iFirst] {
            // A pool is changed while it is used and has no lock, so each thread has its own; the
            // reader's pool stays with the calling thread.
            TTextPool own; // shares its texts within its lines
            for (size_t i = iFirst; i < qMin(lines.size(), iFirst + iShare); ++i)
                parsed[i] = ParseLine(lines[i], own);
        }));
    for (size_t i = 0; i < qMin(lines.size(), iShare); ++i)
        parsed[i] = ParseLine(lines[i], pool);
    // Waits for the threads, which read the file's bytes and write into the vector being returned.
    // An exception thrown in one of them comes out here.
    for (std::future<void> &share : shares)
        share.get();
    return parsed;
}

// Every line that is a whole item by itself counts: a torn or damaged file still yields all the
// rest. True when the file is laid out exactly as the writer does it.
bool ReadLines(const QByteArray &bytes, TReader &reader)
{
    std::vector<TParsedLine> ahead = ParseLinesAhead(bytes, reader.pool);
    // Moves on only when the line asked for is the very one read ahead, at the same address and
    // with the same length. Any difference between the two ways of splitting lines then costs time
    // but does not mix up entries.
    size_t iNext = 0;
    TJsonLinesRead lines;
    const bool bLayout = ReadJsonLines(
        bytes,
        [&reader](const QByteArray &line) {
            const std::optional<QJsonObject> header = ParseObject(line);
            // The header line is handed over closed, so its list must be empty; a first line that
            // already holds items is not laid out as the writer does it.
            if (!header || !header->value(QLatin1String("items")).toArray().isEmpty())
                return false;
            reader.Header(*header);
            return true;
        },
        [&](QByteArrayView line) {
            // A line read ahead is taken as read; any other is read now.
            TParsedLine parsed = iNext < ahead.size() && ahead[iNext].line.data() == line.data() &&
                                         ahead[iNext].line.size() == line.size()
                                     ? std::move(ahead[iNext++])
                                     : ParseLine(line, reader.pool);
            if (!parsed.bJson)
                return TJsonLine::NotJson;
            return reader.Take(std::move(parsed)) ? TJsonLine::Item : TJsonLine::BadItem;
        },
        lines);
    reader.read.iItems += lines.iItems;
    reader.read.iBad += lines.iBad;
    // Another layout is not whole on this way. ReadDocument gives a file that was merely
    // reformatted a second chance with a new reader.
    if (!bLayout)
        reader.read.bWhole = false;
    return bLayout;
}

} // namespace

// With glibc, asks the allocator to hand unused heap memory back to the system; elsewhere it does
// nothing. Load and the migration call it after their large temporary structures are freed.
void ReturnFreedMemory()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Holds glibc to a single arena for all threads. Arenas that exist already are not merged, so it
// has its effect when called before threads begin to allocate.
void ShareOneHeap()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

// Indexes without a check, as do the two below: the value must be one of those the list has a word
// for.
QString MarketplaceWord(TMarketplace marketplace)
{
    return MARKETPLACE_WORDS[int(marketplace)];
}
QString ItemStateWord(TItemState state)
{
    return ITEM_STATE_WORDS[int(state)];
}
QString ListingStateWord(TListingState state)
{
    return LISTING_STATE_WORDS[int(state)];
}

// Puts one entry on each line, items first and then pending sales. The line breaks are part of the
// format, as ReadLines saves what it can of a damaged file line by line.
QByteArray ItemsDocument(const TItemStore &store)
{
    QByteArray out;
    // A rough size to avoid repeated growth; a longer document still fits, as the array grows by
    // itself.
    out.reserve(64 + qsizetype(store.items.size()) * 256);
    out += "{\"format\":";
    PutJsonString(out, ITEMS_FORMAT);
    out += ",\"version\":";
    PutJsonNumber(out, VERSION);
    PutJsonFields(out, store.topOther);
    out += ",\"items\":[\n";
    bool bAny = false;
    // Ends the previous entry's line before the next one begins, so the last entry gets no comma.
    // The flag is shared by both loops, which puts a comma between the last item and the first
    // pending sale too.
    auto next = [&] {
        if (bAny)
            out += ",\n";
        bAny = true;
    };
    for (const TItem &item : store.items) {
        next();
        PutItem(out, item);
    }
    for (const TPendingSold &pending : store.pendingSold) {
        next();
        PutPending(out, pending);
    }
    // The line break that closes the last entry. An empty store has none to close and gives
    // "items":[, a line break and ]}.
    if (bAny)
        out += '\n';
    out += "]}\n";
    return out;
}

namespace {

// Tries the line layout first and the whole document second. For a document that parses, the
// second reading replaces the first entirely; otherwise what the lines gave is returned, marked as
// not whole.
TItemsRead ReadDocument(const QByteArray &bytes)
{
    TReader reader;
    if (ReadLines(bytes, reader))
        return std::move(reader.read);
    // Not laid out as written here: edited by hand, or damaged. What the lines gave stands only
    // when the document as a whole does not parse.
    const std::optional<QJsonObject> document = ParseObject(bytes);
    if (!document)
        return std::move(reader.read);
    // A new reader is needed: the first one already holds the ids and keys of the lines it took
    // and would refuse the same entries as duplicates.
    TReader whole;
    whole.Header(*document);
    const QJsonValue list = document->value(QLatin1String("items"));
    if (!list.isArray())
        whole.read.bWhole = false;
    // The condition picks which counter goes up. An entry that is no object counts as bad without
    // being offered to the reader.
    for (const QJsonValue &item : list.toArray())
        ++(item.isObject() && whole.Take(item.toObject()) ? whole.read.iItems : whole.read.iBad);
    return std::move(whole.read);
}

} // namespace

TItemsRead ReadItemsDocument(const QByteArray &bytes)
{
    TItemsRead read = ReadDocument(bytes);
    ShareStrings(read.store); // where it is read: the file read ahead does it off the GUI thread
    return read;
}

// ---- the store ----

const TItem *TItemStore::Item(const QString &sId) const
{
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const TItem &item) { return item.sId == sId; });
    return it == items.end() ? nullptr : &*it;
}

// Goes through the const version so that there is one search. Casting the const away is allowed,
// as this store is not const here.
TItem *TItemStore::Item(const QString &sId)
{
    return const_cast<TItem *>(std::as_const(*this).Item(sId));
}

// Walks every listing of every item. Many look-ups in a store that does not change belong with
// TListingIndex. The pointer holds until items are added, moved or removed.
const TItem *TItemStore::ItemOf(const TListingKey &key) const
{
    for (const TItem &item : items)
        for (const TItemListing &listing : item.listings)
            if (listing.key == key)
                return &item;
    return nullptr;
}

const TItemListing *TItemStore::Listing(const TListingKey &key) const
{
    for (const TItem &item : items)
        for (const TItemListing &listing : item.listings)
            if (listing.key == key)
                return &listing;
    return nullptr;
}

// Holds positions in the store, not copies of its UIDs, and keeps a reference to it. The store
// must outlive the index, and its items and listings must not be added, removed or reordered
// meanwhile.
TListingIndex::TListingIndex(const TItemStore &store)
    : store(store)
{
    places.reserve(store.items.size());
    placesOfUID.Reserve(store.items.size());
    const auto uidOf = [this](quint32 i) { return UIDOf(i); };
    for (size_t i = 0; i < store.items.size(); ++i)
        for (size_t j = 0; j < store.items[i].listings.size(); ++j) {
            const int iMarketplace = int(store.items[i].listings[j].key.marketplace);
            // The entry is put in place before the insertion because the hash reads the UID back
            // through the entry's position. If the UID is held already, Insert returns the older
            // position and this entry is taken out again.
            const quint32 iNew = quint32(places.size());
            places.emplace_back();
            places.back().iItem[iMarketplace] = quint32(i);
            places.back().iListing[iMarketplace] = quint32(j);
            // A UID already held: its other marketplace, or a later listing of the same key,
            // which then counts.
            if (const quint32 iHeld = placesOfUID.Insert(iNew, uidOf); iHeld != iNew) {
                // For example a UID's first listing makes entry 0. Its listing on the other
                // marketplace makes entry 1 for a moment, gets 0 back, drops entry 1 and fills the
                // other slot of entry 0.
                places.pop_back();
                places[iHeld].iItem[iMarketplace] = quint32(i);
                places[iHeld].iListing[iMarketplace] = quint32(j);
            }
        }
    places.shrink_to_fit();
}

// Each entry was made for a listing, so at least one of its two slots is filled, and both would
// give the same UID. The view points into the store's own text.
QStringView TListingIndex::UIDOf(quint32 iPlaces) const
{
    const TRowPlaces &held = places[iPlaces];
    const int m = held.iItem[0] != TIndexHash::NONE ? 0 : 1;
    return store.items[held.iItem[m]].listings[held.iListing[m]].key.sUID;
}

TListingIndex::TPlace TListingIndex::PlaceOf(const TListingKey &key) const
{
    const quint32 iPlaces = placesOfUID.Find(key.sUID, [this](quint32 i) { return UIDOf(i); });
    if (iPlaces == TIndexHash::NONE)
        return TPlace();
    const TRowPlaces &held = places[iPlaces];
    const int m = int(key.marketplace);
    // The UID may be known from the other marketplace alone; that is not a listing under this key.
    if (held.iItem[m] == TIndexHash::NONE)
        return TPlace();
    return {held.iItem[m], held.iListing[m]};
}

// Nothing is copied: the pointer goes into the indexed store and is null when the key has no
// listing.
const TItem *TListingIndex::ItemOf(const TListingKey &key) const
{
    const TPlace place = PlaceOf(key);
    return place.IsThere() ? &store.items[place.iItem] : nullptr;
}

const TItemListing *TListingIndex::Listing(const TListingKey &key) const
{
    const TPlace place = PlaceOf(key);
    return place.IsThere() ? &store.items[place.iItem].listings[place.iListing] : nullptr;
}

// Saves memory without changing any value: UIDs that read the same are made to share one QString's
// characters. All listing UIDs are gathered first, so a re-listed key finds its text whether its
// listing stands earlier or later.
void ShareStrings(TItemStore &store)
{
    QSet<QString> uids;
    for (const TItem &item : store.items)
        for (const TItemListing &listing : item.listings)
            uids.insert(listing.key.sUID);
    auto share = [&uids](QString &sUID) {
        if (const auto it = uids.constFind(sUID); it != uids.constEnd())
            sUID = *it;
    };
    for (TItem &item : store.items)
        for (TItemListing &listing : item.listings) {
            share(listing.key.sUID);
            // Done after the UID was shared, so that the number takes the shared text and not the
            // one just let go.
            if (listing.sNumber == listing.key.sUID)
                listing.sNumber = listing.key.sUID;
            if (listing.reLists)
                share(listing.reLists->sUID);
        }
    // A pending sale whose UID no listing holds keeps its own text.
    for (TPendingSold &pending : store.pendingSold)
        share(pending.sUID);
}

// An "I" and fifteen random characters, sixteen in all, drawn again until the id is not in use.
// The 36 below is the length of the character list, and the two must change together.
QString NewItemId(const QSet<QString> &inUse)
{
    static const QString CHARACTERS = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    for (;;) {
        QString sId = QStringLiteral("I");
        for (int i = 0; i < 15; ++i)
            sId += CHARACTERS.at(int(QRandomGenerator::global()->bounded(36)));
        if (!inUse.contains(sId))
            return sId;
    }
}

// UIDs count as in use as well as item ids, so that a new id is not mistaken for a sale's UID. The
// caller adds the names the store does not know, such as the register's UIDs.
QString TItemStore::FreshItemId(const QStringList &alsoInUse) const
{
    QSet<QString> inUse(alsoInUse.begin(), alsoInUse.end());
    for (const TItem &item : items) {
        inUse.insert(item.sId);
        for (const TItemListing &listing : item.listings)
            inUse.insert(listing.key.sUID);
    }
    return NewItemId(inUse);
}

// Moves one listing into a new item and returns that item's id. The text is empty, and nothing
// changes, when no item holds the key or when it is the item's single listing, as that would leave
// an empty item behind.
QString TItemStore::Split(const TListingKey &key, const QStringList &uidsInUse)
{
    const TItem *from = ItemOf(key);
    if (!from || from->listings.size() < 2)
        return {};
    TItem fresh;
    fresh.sId = FreshItemId(uidsInUse);
    fresh.created = QDate::currentDate();
    // Remembered so that Propose does not suggest joining the two again.
    fresh.sSplitFrom = from->sId;
    TItem &source = *Item(from->sId);
    const auto it = std::find_if(source.listings.begin(), source.listings.end(),
                                 [&](const TItemListing &listing) { return listing.key == key; });
    fresh.listings.push_back(std::move(*it));
    source.listings.erase(it);
    // Adding an item may move all the others in memory, after which the pointers and references
    // into the store above are stale. Everything needed from the source is therefore done before.
    items.push_back(std::move(fresh));
    return items.back().sId;
}

// ---- the file ----

namespace {

const TJsonFileWords WORDS{QStringLiteral("items"),
                           QStringLiteral("changes to items are not saved during this run"),
                           QStringLiteral("Items not saved: ")};
const QString SENDER = QStringLiteral("ItemStore");

} // namespace

TItemsFile::TItemsFile(QObject *parent)
    : TJsonLinesFile(WORDS, SENDER, parent)
    , store(std::make_shared<TItemStore>())
{}

// Reads and parses on another thread, so the caller can go on meanwhile. On a failure bRead is not
// set here, and Load then reads the file itself and has the message to show. Destroying the future
// waits for the thread.
std::future<TItemsReadAhead> ReadItemsAhead(const QString &sPNE)
{
    return std::async(std::launch::async, [sPNE] {
        TItemsReadAhead ahead;
        QFile file(sPNE);
        if (!file.open(QIODevice::ReadOnly))
            return ahead;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return ahead;
        ahead.read = ReadItemsDocument(bytes);
        ahead.bRead = true;
        return ahead;
    });
}

QString TItemsFile::Load(const QString &sPNE, TItemsReadAhead *ahead)
{
    // The old store goes before anything can fail, so a file that cannot be read leaves an empty
    // store rather than the previous file's items.
    store = std::make_shared<TItemStore>();
    TItemsRead read;
    if (ahead && ahead->bRead) {
        // Stands in for StartLoad when the bytes were read already; FinishLoad below then runs the
        // same way for both.
        StartLoadRead(sPNE);
        read = std::move(ahead->read);
    } else {
        QString sMessage;
        std::optional<QByteArray> bytes = StartLoad(sPNE, sMessage);
        if (!bytes)
            return sMessage;
        read = ReadItemsDocument(*bytes);
    }
    store = std::make_shared<TItemStore>(std::move(read.store));
    ReturnFreedMemory();
    return FinishLoad(read.iVersion, VERSION, read.bWhole, read.iItems, read.iBad);
}

// Puts a new store in place instead of assigning into the old one, so a snapshot still being
// written keeps the items it was taken from.
void TItemsFile::SetStore(TItemStore newStore)
{
    store = std::make_shared<TItemStore>(std::move(newStore));
}

// Copies the store first when a snapshot still holds it. The reference is for immediate use: kept
// past a later Snapshot, it would change the very store that another thread may be writing.
TItemStore &TItemsFile::Edit()
{
    // Only this thread takes snapshots; writers only let theirs go, so a store held by nothing
    // else stays so until the next Save. The fence puts a writer's reading of it, done before it
    // let go, before the changes made to it here.
    if (store.use_count() > 1)
        store = std::make_shared<TItemStore>(*store);
    std::atomic_thread_fence(std::memory_order_acquire);
    return *store;
}

QByteArray TItemsFile::Document() const
{
    return ItemsDocument(*store);
}

// Taking it copies a pointer, not the items. The document is made when the function is called,
// which may be on another thread, and Edit leaves the held store alone until the function is gone.
std::function<QByteArray()> TItemsFile::Snapshot() const
{
    return [saved = std::shared_ptr<const TItemStore>(store)] { return ItemsDocument(*saved); };
}

// ---- taking the register in ----

std::optional<qint64> NextPrice(const TItem &item, const QDate &today)
{
    // Without a rule, or with a step that lowers nothing, no price is due.
    if (!item.priceRule || item.priceRule->iStep <= 0)
        return std::nullopt;
    const TPriceRule &rule = *item.priceRule;
    // The latest price over all the item's listings and both marketplaces. Among prices of the
    // same date the one met last counts, so a second change on one day wins over the first.
    const TPricePoint *latest = nullptr;
    int iReLists = 0;
    for (const TItemListing &listing : item.listings) {
        // Counts both kinds of re-list: a listing that took over from another one, and the times a
        // listing was put up again under the same key.
        iReLists += (listing.reLists ? 1 : 0) + listing.iReListsInPlace;
        for (const TPricePoint &point : listing.prices)
            if (!latest || point.date >= latest->date)
                latest = &point;
    }
    if (!latest)
        return std::nullopt;
    // By days, the wait runs from the latest price's date, and a price without a date is not due.
    // By re-lists, the item's whole count is compared with the rule.
    const bool bDue = rule.bAfterDays
                          ? latest->date.isValid() && latest->date.daysTo(today) >= rule.iAfter
                          : iReLists >= rule.iAfter;
    if (!bDue)
        return std::nullopt;
    const qint64 iNow = latest->iAmount;
    // Percentages round to the nearest whole unit: 95 less 10 percent is (95 * 90 + 50) / 100 =
    // 86. The step is held to 100, so the price cannot go below zero this way.
    const qint64 iLowered = rule.bPercent
                                ? (iNow * (100 - qMin<qint64>(rule.iStep, 100)) + 50) / 100
                                : iNow - rule.iStep;
    const qint64 iNext = qMax(iLowered, rule.iFloor);
    // Nothing is due when the floor is reached or lies above the price, or when rounding eats the
    // step: 4 less 10 percent gives (360 + 50) / 100 = 4.
    if (iNext >= iNow)
        return std::nullopt;
    return iNext;
}

namespace {

// Folds title or description as FoldedText does, passing each character of the result to put
// before the case folding that characters other than ASCII still need: true when some do.
// Compatibility decomposition and case folding map each character by itself (the marks whose
// order decomposition would change are all dropped), so ASCII, most of what sellers write, is
// folded here and only the other characters go through Qt's tables.
template<typename TPut>
bool FoldChars(QStringView text, TPut &&put)
{
    // A space is noted and put only before a later character, and noted only once something was
    // put. Leading and trailing spaces thus vanish and runs become one: "  Oak   Table " gives
    // "oak table".
    bool bAny = false;   // something was put
    bool bSpace = false; // a space is due before the next character
    bool bOther = false;
    auto keep = [&](QChar c) {
        if (bSpace)
            put(QChar(u' '));
        bSpace = false;
        bAny = true;
        put(c);
    };
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            // No ASCII character is a mark; its spaces are these.
            if (c == u' ' || (c >= u'\t' && c <= u'\r'))
                bSpace = bAny;
            else
                keep(QChar(c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c));
            ++i;
            continue;
        }
        // A surrogate pair is decomposed as the one character it stands for; a surrogate without
        // its partner is taken by itself, so the loop still moves on.
        const qsizetype iLength = QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                                          QChar::isLowSurrogate(text[i + 1].unicode())
                                      ? 2
                                      : 1;
        for (const QChar d :
             text.mid(i, iLength).toString().normalized(QString::NormalizationForm_KD)) {
            if (d.isSpace())
                bSpace = bAny;
            else if (!d.isMark())
                keep(d);
        }
        // Set even when the character has become ASCII: "É" decomposes to "E" and a mark, the mark
        // is dropped, and the capital "E" is put. The case folding still owed turns it into "e".
        bOther = true;
        i += iLength;
    }
    return bOther;
}

// FNV-1a over folded characters: a title's hash without the folded title itself.
struct TFoldHash
{
    quint64 iHash = 14695981039346656037ULL;
    qsizetype iChars = 0;
    // Works on one UTF-16 unit at a time, so hashing characters as they are folded gives the same
    // value as hashing the finished text. TitleHash relies on that.
    void operator()(QChar c)
    {
        iHash = (iHash ^ c.unicode()) * 1099511628211ULL;
        ++iChars;
    }
};

} // namespace

QString FoldedText(const QString &sText)
{
    QString sFolded;
    sFolded.reserve(sText.size());
    const bool bOther = FoldChars(sText, [&sFolded](QChar c) { sFolded += c; });
    // Purely ASCII text was lowered on the way and is finished.
    return bOther ? sFolded.toCaseFolded() : sFolded;
}

// Nothing is returned when the text has no digit or too large a number. "£1,250.00" gives 1250:
// the sign is skipped, the comma passed over and the point ends the whole part.
std::optional<qint64> WholePrice(const QString &sPrice)
{
    // Digits with thousands commas, and pence after a point, anywhere after a currency sign.
    qsizetype i = 0;
    while (i < sPrice.size() && !sPrice[i].isDigit())
        ++i;
    if (i == sPrice.size())
        return std::nullopt;
    qint64 iWhole = 0;
    for (; i < sPrice.size() && (sPrice[i].isDigit() || sPrice[i] == QLatin1Char(',')); ++i) {
        if (sPrice[i] == QLatin1Char(','))
            continue;
        // Tested before each digit is added, so the multiplication stays far from the limit of 64
        // bits.
        if (iWhole > 1'000'000'000'000)
            return std::nullopt;
        iWhole = iWhole * 10 + sPrice[i].digitValue();
    }
    // The first digit after the point decides the rounding: 39.49 gives 39 and 39.5 gives 40.
    if (i + 1 < sPrice.size() && sPrice[i] == QLatin1Char('.') && sPrice[i + 1].isDigit() &&
        sPrice[i + 1].digitValue() >= 5)
        ++iWhole; // 39.99 asks 40
    return iWhole;
}

QDate RegisterDate(const QString &sDate)
{
    // Read in place: every row's date is read at every start.
    static const QString MONTHS = QStringLiteral("JanFebMarAprMayJunJulAugSepOctNovDec");
    const QStringView text = QStringView(sDate).trimmed();
    // Ten characters with a dash after the fourth are taken as yyyy-MM-dd; everything else must be
    // a day, a month and a year between spaces, as in "16 Dec 2026".
    if (text.size() == 10 && text[4] == QLatin1Char('-'))
        return QDate::fromString(text.toString(), Qt::ISODate);
    QStringView parts[3];
    int iParts = 0;
    for (const QStringView part : text.tokenize(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (iParts == 3)
            return {};
        parts[iParts++] = part;
    }
    if (iParts != 3)
        return {};
    bool bDay = false, bYear = false;
    const int iDay = parts[0].toInt(&bDay);
    const int iYear = parts[2].toInt(&bYear);
    // Three letters are compared, so "December" passes as "Dec". The match is case-sensitive:
    // "dec" gives an invalid date.
    const QStringView month = parts[1].left(3);
    int iMonth = -1;
    for (int i = 0; i < 12 && iMonth < 0; ++i)
        if (month == QStringView(MONTHS).mid(i * 3, 3))
            iMonth = i;
    if (!bDay || !bYear || iMonth < 0)
        return {};
    // The month found counts from 0, hence the 1 added. A day the month does not have makes the
    // date invalid.
    return QDate(iYear, iMonth + 1, iDay);
}

namespace {

// Any number but 0 is a tick, and so is "true" in any letter case. An empty cell or another word
// is not.
bool IsTicked(const QString &sCell)
{
    const QString sText = sCell.trimmed();
    bool bNumber = false;
    const qint64 iValue = sText.toLongLong(&bNumber);
    if (bNumber)
        return iValue != 0;
    return sText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool AllDigits(const QString &sText)
{
    // The empty text is ruled out first, as all_of is true for a range with nothing in it.
    return !sText.isEmpty() &&
           std::all_of(sText.begin(), sText.end(), [](QChar c) { return c.isDigit(); });
}

struct TRow
{
    // The row's place in the register with the title row as 0; messages and progress use it. It
    // differs from the place in the migrator's rows once a row was left out.
    int iRow = 0;
    // Points into the rows handed to the migrator, which must stay alive and unmoved until it has
    // finished.
    const TGridRow *cells = nullptr;
    QString sUID;
    std::optional<qint64> iPrice;
    QDate listed;
    bool bTicked[2] = {false, false};
    TListingIndex::TPlaces places; // its UID's listings
    // Folded when first needed: a row known to the store and unchanged needs neither.
    std::optional<QString> title;
    std::optional<QString> key; // title and description
};

// How often a migration tells how far it got, in rows.
const int PROGRESS_ROWS = 1000;
// Ends a chain of faces, or marks one still empty.
const size_t NO_FACE = size_t(-1);

// What the journal tells of the register's rows.
struct TJournalFacts
{
    QHash<QString, QString> reListed; // Facebook number posted -> UID its launch started from
    struct TGumtreePosts
    {
        int iCount = 0;
        QDate first;
        QString sLastNumber;
    };
    QHash<QString, TGumtreePosts> gumtree; // by UID
};

// One pass in journal order: a "posted" entry finds its start only when the "started" or "queued"
// entry came before it.
TJournalFacts ReadJournalFacts(const std::vector<TJournalEntry> &journal)
{
    TJournalFacts facts;
    QHash<QString, QString> startedFrom; // launch -> the UID the editor held
    for (const TJournalEntry &entry : journal) {
        if (entry.sEvent == QLatin1String("started") || entry.sEvent == QLatin1String("queued")) {
            if (!entry.sUID.isEmpty())
                startedFrom.insert(entry.sLaunch, entry.sUID);
            continue;
        }
        if (entry.sEvent != QLatin1String("posted") || entry.sUID.isEmpty())
            continue;
        if (entry.sMarketplace == FACEBOOK_JOURNAL) {
            // A launch from a sale's own row that posted under a new number listed it again.
            const QString sFrom = startedFrom.value(entry.sLaunch);
            // For example a launch started from row 111 that posted 222 gives 222 -> 111. Of
            // several such posts under one number the first counts.
            if (!sFrom.isEmpty() && sFrom != entry.sUID && !facts.reListed.contains(entry.sUID))
                facts.reListed.insert(entry.sUID, sFrom);
        } else if (entry.sMarketplace == GUMTREE_JOURNAL) {
            TJournalFacts::TGumtreePosts &posts = facts.gumtree[entry.sUID];
            // The first posting gives the date, each one raises the count, and the last one that
            // carries a detail gives the number.
            if (posts.iCount++ == 0)
                posts.first = entry.time.toUTC().date();
            if (!entry.sDetail.isEmpty())
                posts.sLastNumber = entry.sDetail;
        }
    }
    return facts;
}

// Remembers listings by their positions in items and listings, not by pointers: both vectors grow
// as rows are taken in, and the store may be copied midway, but existing positions stay right, as
// entries are only appended.
class TMigrator
{
public:
    TMigrator(const std::vector<TGridRow> &rows, const TItemStore &existing, const QDate &today,
              const std::vector<TJournalEntry> &journal)
        : existing(existing)
        , today(today)
        , journal(journal)
        , iAll(qMax(0, int(rows.size()) - 1))
        , bShortcut(gbMigrationShortcut)
    {
        // Comes first, as the loop below needs the rows by UID to fix each held listing to its
        // row. Listings without a row are kept apart, since a re-list may still name one.
        ReadRows(rows);
        const std::vector<TItem> &items = Store().items;
        for (size_t i = 0; i < items.size(); ++i)
            for (size_t j = 0; j < items[i].listings.size(); ++j) {
                const TListingKey &key = items[i].listings[j].key;
                const auto row = rowOf.constFind(key.sUID);
                TListingIndex::TPlaces &places =
                    row != rowOf.constEnd() ? this->rows[*row].places : placesWithoutRow[key.sUID];
                places[int(key.marketplace)] = {i, j};
            }
        // The long way makes all keys at once and passes every row through TakeIn, for comparison
        // with the shortcut.
        if (!bShortcut) {
            for (TRow &row : this->rows)
                KeyOf(row);
            ByKey();
        }
    }

    TMigration Run(const std::function<bool(int iDone, int iAll)> &progress)
    {
        int iNextReport = PROGRESS_ROWS;
        // Facebook goes before Gumtree for each row: a new row with both ticks makes its item for
        // the first, and the second joins it through the row's place.
        for (TRow &row : rows) {
            if (!bShortcut || !Unchanged(row))
                for (const TMarketplace marketplace :
                     {TMarketplace::Facebook, TMarketplace::Gumtree})
                    if (row.bTicked[int(marketplace)])
                        TakeIn(row, marketplace);
            if (progress && row.iRow >= iNextReport && row.iRow < iAll) {
                if (!progress(row.iRow, iAll))
                    return Cancelled();
                // The next report is due at the next full thousand: after row 1003 that is 2000.
                // The final report, with everything done, is made separately below.
                iNextReport = (row.iRow / PROGRESS_ROWS + 1) * PROGRESS_ROWS;
            }
        }
        EndListingsWithoutRows();
        ApplyPendingSold();
        // Comes after the pending sales, so that an item just marked sold is not proposed.
        Propose();
        if (progress && !progress(iAll, iAll))
            return Cancelled();
        // The result's store is then left empty; the store given to the migrator still holds.
        result.bUnchanged = !bCopied;
        return std::move(result);
    }

private:
    using TPlace = TListingIndex::TPlace;

    // The store as taken in so far: the one given, until a row changes something. A register
    // whose rows changed nothing, as at most starts, is then never copied.
    const TItemStore &Store() const { return bCopied ? result.store : existing; }
    // The first call copies the whole store, and from then on Store gives the copy. A reference
    // taken from Store earlier still points into the original and does not see later changes.
    TItemStore &Changed()
    {
        if (!bCopied) {
            result.store = existing;
            bCopied = true;
        }
        return result.store;
    }

    // Only a listing new to the store asks the journal.
    const TJournalFacts &Facts()
    {
        if (!facts)
            facts = ReadJournalFacts(journal);
        return *facts;
    }

    // What a listing already held would take in from its row.
    struct TNewPrice
    {
        TPricePoint price;
        bool bReListedInPlace = false;
    };

    // Gives back the store as it was, with nothing of the rows taken in so far, not even the
    // messages about rows left out.
    TMigration Cancelled() const
    {
        TMigration cancelled;
        cancelled.store = existing;
        cancelled.bCancelled = true;
        return cancelled;
    }

    void ReadRows(const std::vector<TGridRow> &gridRows)
    {
        rows.reserve(gridRows.size());
        rowOf.reserve(qsizetype(gridRows.size()));
        // Row 0 is the register's title row.
        for (size_t r = 1; r < gridRows.size(); ++r) {
            const TGridRow &cells = gridRows[r];
            const int iRow = int(r);
            TRow row;
            row.iRow = iRow;
            row.cells = &cells;
            row.sUID = cells.isEmpty() ? QString() : cells.last();
            if (row.sUID.isEmpty()) {
                // An entirely empty row is skipped in silence; one with content but no UID is
                // reported.
                if (!cells.AllEmpty())
                    result.leftOut.push_back({iRow, QStringLiteral("The row has no UID.")});
                continue;
            }
            if (const auto it = rowOf.constFind(row.sUID); it != rowOf.constEnd()) {
                // The program takes the first row of a UID; a later one cannot have its listing.
                result.leftOut.push_back(
                    {iRow,
                     QStringLiteral("The row has the same UID as row %1.").arg(rows[*it].iRow)});
                continue;
            }
            row.iPrice = WholePrice(cells.value(SG_PRICE));
            row.listed = RegisterDate(cells.value(SG_LISTED));
            row.bTicked[int(TMarketplace::Facebook)] = IsTicked(cells.value(SG_FACEBOOK));
            row.bTicked[int(TMarketplace::Gumtree)] = IsTicked(cells.value(SG_GUMTREE));
            // Reported, yet kept: having its UID among the rows lets EndListingsWithoutRows tell a
            // listing that was unticked from one whose row is gone.
            if (!row.bTicked[0] && !row.bTicked[1])
                result.leftOut.push_back(
                    {iRow, QStringLiteral("Neither Facebook nor Gumtree is ticked.")});
            rowOf.insert(row.sUID, rows.size());
            rows.push_back(std::move(row));
        }
    }

    static const QString &TitleOf(TRow &row)
    {
        if (!row.title)
            row.title = FoldedText(row.cells->value(SG_ITEM));
        return *row.title;
    }

    // Made at first use and kept. Folding turns every space, line breaks included, into a plain
    // one, so the line break between the two parts cannot come from either and title and
    // description stay apart.
    static const QString &KeyOf(TRow &row)
    {
        if (!row.key) {
            const QString &sTitle = TitleOf(row);
            const QString sDesc = FoldedText(row.cells->value(SG_DESC));
            row.key.emplace();
            // Rows that say nothing of their ad are never taken for the same one.
            if (!sTitle.isEmpty() || !sDesc.isEmpty())
                *row.key = sTitle + QLatin1Char('\n') + sDesc;
        }
        return *row.key;
    }

    // The items by their rows' folded title and description, the first item holding one first.
    // Only a listing new to the store is looked up in it: made before the first is added.
    QHash<QString, size_t> &ByKey()
    {
        if (bByKey)
            return byKey;
        // Runs once. Items taken in later are added by TakeIn itself, and a listing whose row is
        // gone adds no key, as its text is no longer known.
        bByKey = true;
        const std::vector<TItem> &items = Store().items;
        for (size_t i = 0; i < items.size(); ++i)
            for (const TItemListing &listing : items[i].listings)
                if (const auto row = rowOf.constFind(listing.key.sUID); row != rowOf.constEnd())
                    if (const QString &sKey = KeyOf(rows[*row]);
                        !sKey.isEmpty() && !byKey.contains(sKey))
                        byKey.insert(sKey, i);
        return byKey;
    }

    static std::optional<TPlace> PlaceOf(const TListingIndex::TPlaces &places,
                                         TMarketplace marketplace)
    {
        const TPlace &place = places[int(marketplace)];
        return place.IsThere() ? std::optional(place) : std::nullopt;
    }

    // Looks among the rows first and then among the listings without one, which together cover the
    // store's listings.
    std::optional<TPlace> PlaceOf(const QString &sUID, TMarketplace marketplace) const
    {
        if (const auto row = rowOf.constFind(sUID); row != rowOf.constEnd())
            return PlaceOf(rows[*row].places, marketplace);
        const auto it = placesWithoutRow.constFind(sUID);
        return it == placesWithoutRow.constEnd() ? std::nullopt : PlaceOf(*it, marketplace);
    }

    // For changing a listing: the call itself copies the store when nothing had changed before.
    // Held is the one for reading.
    TItemListing &At(const TPlace &place)
    {
        return Changed().items[place.iItem].listings[place.iListing];
    }
    const TItemListing &Held(const TPlace &place) const
    {
        return Store().items[place.iItem].listings[place.iListing];
    }

    // Either listing of the UID: a row is one item on both marketplaces.
    std::optional<TPlace> AnyPlaceOf(const QString &sUID, TMarketplace first) const
    {
        if (auto place = PlaceOf(sUID, first))
            return place;
        return PlaceOf(sUID, first == TMarketplace::Facebook ? TMarketplace::Gumtree
                                                             : TMarketplace::Facebook);
    }

    // The id follows from the UID, so the same register gives the same ids. If "M-123" is taken by
    // an item or a row's UID, "M-123-2" is tried next, then "M-123-3".
    QString MigratedId(const QString &sUID)
    {
        if (!bIds) {
            bIds = true;
            for (const TItem &item : Store().items)
                ids.insert(item.sId);
        }
        QString sId = MIGRATED_PREFIX + sUID;
        for (int i = 2; ids.contains(sId) || rowOf.contains(sId); ++i)
            sId = MIGRATED_PREFIX + sUID + QLatin1Char('-') + QString::number(i);
        return sId;
    }

    // The row's listings already say all it says: one on each marketplace it ticks and on no
    // other, none that its row would bring back or give a new price.
    bool Unchanged(const TRow &row)
    {
        // A listing held on a marketplace that is not ticked also answers false; the long way then
        // takes nothing in for it, and EndListingsWithoutRows ends it if it is live.
        for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree}) {
            const std::optional<TPlace> place = PlaceOf(row.places, marketplace);
            if (place.has_value() != row.bTicked[int(marketplace)])
                return false;
            if (place && (Revives(Held(*place)) || NewPrice(Held(*place), row, marketplace)))
                return false;
        }
        return true;
    }

    // A listing already held just follows its row. For a new one the item is sought by the
    // journal's re-list, then the row's other marketplace, then equal title and description, and
    // only when all fail is an item made.
    void TakeIn(TRow &row, TMarketplace marketplace)
    {
        if (const std::optional<TPlace> place = PlaceOf(row.places, marketplace)) {
            Follow(At(*place), row, marketplace);
            return;
        }
        // Both look-ups are made before the store is touched, so they describe it without this
        // listing.
        QHash<QString, size_t> &itemsByKey = ByKey();
        const TJournalFacts &told = Facts();
        TItemListing listing;
        listing.key = {row.sUID, marketplace};
        listing.listed = row.listed;
        QString sWhy = WHY_LISTED;
        std::optional<size_t> iItem;
        std::optional<TPlace> reListed;
        if (marketplace == TMarketplace::Facebook) {
            if (AllDigits(row.sUID))
                listing.sNumber = row.sUID; // the number the companion printed
            if (const auto from = told.reListed.constFind(row.sUID);
                from != told.reListed.constEnd()) {
                reListed = PlaceOf(*from, TMarketplace::Facebook);
                // The item may be found through either marketplace of the older UID, while only
                // its Facebook listing can be the one re-listed.
                if (const std::optional<TPlace> fromPlace = AnyPlaceOf(*from, marketplace))
                    iItem = fromPlace->iItem;
            }
        } else if (const auto posts = told.gumtree.constFind(row.sUID);
                   posts != told.gumtree.constEnd()) {
            // Each Gumtree re-list rewrites its row: the journal keeps the first posting.
            listing.sNumber = posts->sLastNumber;
            // The first posting is no re-list: three postings in the journal give 2.
            listing.iReListsInPlace = posts->iCount - 1;
            if (posts->first.isValid() && (!listing.listed.isValid() || posts->first < row.listed))
                listing.listed = posts->first;
            if (listing.iReListsInPlace > 0)
                sWhy = WHY_RELISTED;
        }
        if (!iItem)
            if (const std::optional<TPlace> other = AnyPlaceOf(row.sUID, marketplace))
                iItem = other->iItem;
        const QString &sKey = KeyOf(row);
        if (!iItem)
            if (const auto it = itemsByKey.constFind(sKey);
                it != itemsByKey.constEnd() && !sKey.isEmpty())
                iItem = *it;
        // A second Facebook listing on the same item is taken as a re-list of its latest one, even
        // when the journal tells nothing of it.
        if (iItem && !reListed && marketplace == TMarketplace::Facebook)
            reListed = LastListing(*iItem, marketplace);
        if (!iItem) {
            TItem item;
            item.sId = MigratedId(row.sUID);
            item.created = listing.listed.isValid() ? listing.listed : today;
            Changed().items.push_back(std::move(item));
            // The result's store can be used directly here because the call above has made the
            // copy.
            iItem = result.store.items.size() - 1;
            ids.insert(result.store.items.back().sId);
        }
        if (reListed) {
            TItemListing &older = At(*reListed);
            listing.reLists = older.key;
            sWhy = WHY_RELISTED;
            // Only a live listing is ended by its successor; one that was ended already keeps its
            // state, date and reason.
            if (IsLive(older)) {
                older.state = TListingState::TakenDown;
                older.ended = listing.listed.isValid() ? listing.listed : today;
                older.sEndReason = END_RELISTED;
            }
        }
        if (row.iPrice)
            listing.prices.push_back(
                {row.listed.isValid() ? row.listed : today, *row.iPrice, sWhy});
        TItem &item = Changed().items[*iItem];
        item.listings.push_back(std::move(listing));
        // Recorded at once, so that this row's other marketplace and later rows that re-list this
        // one find it.
        row.places[int(marketplace)] = {*iItem, item.listings.size() - 1};
        if (!sKey.isEmpty() && !itemsByKey.contains(sKey))
            itemsByKey.insert(sKey, *iItem);
    }

    // The item's latest listing on the marketplace, a re-list's predecessor.
    std::optional<TPlace> LastListing(size_t iItem, TMarketplace marketplace) const
    {
        const std::vector<TItemListing> &listings = Store().items[iItem].listings;
        for (size_t j = listings.size(); j-- > 0;)
            if (listings[j].key.marketplace == marketplace)
                return TPlace{iItem, j};
        return std::nullopt;
    }

    // Ended only because its row was gone or unticked: the row, back, lists it again.
    static bool Revives(const TItemListing &listing)
    {
        // A listing that was sold, or ended because another took over from it, stays ended even
        // though its row is there.
        return (listing.state == TListingState::TakenDown ||
                listing.state == TListingState::Deleted) &&
               (listing.sEndReason == END_GONE || listing.sEndReason == END_UNTICKED);
    }

    std::optional<TNewPrice> NewPrice(const TItemListing &listing, const TRow &row,
                                      TMarketplace marketplace) const
    {
        if (!row.iPrice)
            return std::nullopt;
        // A listing without prices gets its first one, dated with the row's listing day or,
        // without one, today.
        if (listing.prices.empty())
            return TNewPrice{{row.listed.isValid() ? row.listed : today, *row.iPrice, WHY_LISTED}};
        const TPricePoint &last = listing.prices.back();
        // The date decides here, not the amount: a last price of 95 on 2 November and a row listed
        // on 16 November at 95 still give a new price point and count as a re-list in place.
        if (marketplace == TMarketplace::Gumtree && row.listed.isValid() && last.date.isValid() &&
            row.listed > last.date) {
            // A Gumtree re-list rewrites the row with the day it went up again.
            return TNewPrice{{row.listed, *row.iPrice, WHY_RELISTED}, true};
        }
        if (*row.iPrice != last.iAmount && !PricedByTheOther(listing, *row.iPrice))
            return TNewPrice{{today, *row.iPrice, WHY_CHANGED}};
        return std::nullopt;
    }

    // A row that carries both marketplaces takes the price its latest post went at: the other
    // marketplace's listing, priced so since this one's last price, was that post, and this ad's
    // price did not change.
    bool PricedByTheOther(const TItemListing &listing, qint64 iPrice) const
    {
        // Suppose Facebook's last price is 100 from 1 November and Gumtree's is already 90 from 10
        // November. A row saying 90 is then Gumtree's price, and Facebook's stays 100. The listing
        // must have a price, which NewPrice has made sure of.
        const TMarketplace other = listing.key.marketplace == TMarketplace::Facebook
                                       ? TMarketplace::Gumtree
                                       : TMarketplace::Facebook;
        const std::optional<TPlace> place = PlaceOf(listing.key.sUID, other);
        if (!place)
            return false;
        const TItemListing &sibling = Held(*place);
        return !sibling.prices.empty() && sibling.prices.back().iAmount == iPrice &&
               (!listing.prices.back().date.isValid() ||
                sibling.prices.back().date >= listing.prices.back().date);
    }

    // A listing already held: what its row says now.
    void Follow(TItemListing &listing, const TRow &row, TMarketplace marketplace)
    {
        // Brought back first and priced second, so a row that returns with another price gets both
        // in one run.
        if (Revives(listing)) {
            listing.state = TListingState::Listed;
            listing.ended = {};
            listing.sEndReason.clear();
        }
        if (std::optional<TNewPrice> price = NewPrice(listing, row, marketplace)) {
            if (price->bReListedInPlace)
                ++listing.iReListsInPlace;
            listing.prices.push_back(std::move(price->price));
        }
    }

    void EndListingsWithoutRows()
    {
        // Taken once, before any change. If At copies the store during the loop, this still reads
        // the original, which does no harm: each listing is visited once and none is added or
        // removed.
        const std::vector<TItem> &items = Store().items;
        for (size_t i = 0; i < items.size(); ++i)
            for (size_t j = 0; j < items[i].listings.size(); ++j) {
                const TItemListing &held = items[i].listings[j];
                if (!IsLive(held))
                    continue;
                const auto row = rowOf.constFind(held.key.sUID);
                const bool bGone = row == rowOf.constEnd();
                if (!bGone && rows[*row].bTicked[int(held.key.marketplace)])
                    continue;
                TItemListing &listing = At({i, j});
                listing.state = bGone ? TListingState::Deleted : TListingState::TakenDown;
                listing.ended = today;
                listing.sEndReason = bGone ? END_GONE : END_UNTICKED;
            }
    }

    void ApplyPendingSold()
    {
        // Tested before Changed is called, as that would copy the store for nothing.
        if (Store().pendingSold.empty())
            return;
        std::vector<TPendingSold> &pending = Changed().pendingSold;
        std::vector<TPendingSold> kept;
        for (TPendingSold &sold : pending) {
            const std::optional<TPlace> place = AnyPlaceOf(sold.sUID, TMarketplace::Facebook);
            // The sale waits in the store until a listing with its UID appears, perhaps in a later
            // run.
            if (!place) {
                kept.push_back(std::move(sold));
                continue;
            }
            TItem &item = result.store.items[place->iItem];
            TItemSale sale;
            sale.date = sold.date;
            sale.iPrice = sold.iPrice;
            sale.other = sold.soldOther;
            const bool bFacebook = PlaceOf(sold.sUID, TMarketplace::Facebook).has_value();
            const bool bGumtree = PlaceOf(sold.sUID, TMarketplace::Gumtree).has_value();
            // The marketplace is named only when the UID is listed on exactly one; with both, the
            // pending entry does not tell which one sold it.
            if (bFacebook != bGumtree)
                sale.sMarketplace =
                    MarketplaceWord(bFacebook ? TMarketplace::Facebook : TMarketplace::Gumtree);
            item.sold = sale;
            item.state = TItemState::Sold;
            // Fields kept from the version 1 line move to the item, but one the item has already
            // is not overwritten.
            for (auto it = sold.other.constBegin(); it != sold.other.constEnd(); ++it)
                if (!item.other.contains(it.key()))
                    item.other.insert(it.key(), it.value());
            // Only the listings of the UID sold are marked; the item's other listings keep their
            // state.
            for (TItemListing &listing : item.listings)
                if (listing.key.sUID == sold.sUID)
                    listing.state = TListingState::Sold;
        }
        pending = std::move(kept);
    }

    // The item's row and asking price as its first listing with a row shows them.
    std::optional<std::pair<size_t, qint64>> Face(const TItem &item) const
    {
        // Both a row and a price are needed, as Propose compares titles from the row and amounts
        // from the prices. An item without such a listing is not compared.
        for (const TItemListing &listing : item.listings) {
            const auto row = rowOf.constFind(listing.key.sUID);
            if (row != rowOf.constEnd() && !listing.prices.empty())
                return std::pair(*row, listing.prices.back().iAmount);
        }
        return std::nullopt;
    }

    // The hash of the row's folded title, which is made only when it is not plain ASCII.
    static TFoldHash TitleHash(TRow &row)
    {
        TFoldHash hash;
        if (row.title || FoldChars(row.cells->value(SG_ITEM), hash)) {
            // The hash has taken in characters whose case was not yet folded, so it starts afresh
            // from the finished title.
            hash = {};
            for (const QChar c : TitleOf(row))
                hash(c);
        }
        return hash;
    }

    // Finds pairs of unsold items with one title and close prices. It changes no item: the pairs
    // are left in the result for the caller.
    void Propose()
    {
        // Titles are chained by their hash first: most are an item's own, and only those that
        // share a hash are folded and compared.
        struct TFace
        {
            size_t iItem;
            size_t iRow;
            qint64 iPrice;
            size_t iNext = NO_FACE; // of the same hash
        };
        struct TChain
        {
            size_t iFirst = NO_FACE;
            size_t iLast = NO_FACE;
        };
        std::vector<TFace> faces;
        QHash<quint64, TChain> byHash;
        std::vector<size_t> chains; // by their first faces
        const std::vector<TItem> &items = Store().items;
        faces.reserve(items.size());
        byHash.reserve(qsizetype(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].state == TItemState::Sold || items[i].state == TItemState::Withdrawn)
                continue;
            const auto face = Face(items[i]);
            if (!face)
                continue;
            const TFoldHash hash = TitleHash(rows[face->first]);
            // A title that folds to nothing would match every other empty one.
            if (hash.iChars == 0)
                continue;
            const size_t iFace = faces.size();
            faces.push_back({i, face->first, face->second});
            TChain &chain = byHash[hash.iHash];
            if (chain.iFirst == NO_FACE) {
                // The order of first faces is kept in a vector because QHash has no fixed order,
                // and the proposals should come out the same at each run.
                chain.iFirst = iFace;
                chains.push_back(iFace);
            } else {
                faces[chain.iLast].iNext = iFace;
            }
            chain.iLast = iFace;
        }
        // The faces of each title shared, in the order the titles were first seen.
        std::vector<std::vector<size_t>> groups;
        for (const size_t iFirst : chains) {
            if (faces[iFirst].iNext == NO_FACE)
                continue;
            // Equal hashes do not prove equal titles, so a chain is split here by comparing the
            // folded texts themselves. A face alone in its chain was passed over without that
            // work.
            std::vector<std::pair<QString, size_t>> titles; // -> groups
            for (size_t f = iFirst; f != NO_FACE; f = faces[f].iNext) {
                const QString &sTitle = TitleOf(rows[faces[f].iRow]);
                auto it = std::find_if(titles.begin(), titles.end(),
                                       [&](const auto &title) { return title.first == sTitle; });
                if (it == titles.end()) {
                    titles.push_back({sTitle, groups.size()});
                    groups.emplace_back();
                    it = titles.end() - 1;
                }
                groups[it->second].push_back(f);
            }
        }
        // A chain holding two titles can put its second group too early; sorting by first face
        // restores the order. No group is empty, as each is made for the face added right after.
        std::sort(groups.begin(), groups.end(),
                  [](const auto &a, const auto &b) { return a.front() < b.front(); });
        for (const std::vector<size_t> &group : groups)
            for (size_t a = 0; a < group.size(); ++a)
                for (size_t b = a + 1; b < group.size(); ++b) {
                    const TFace &one = faces[group[a]];
                    const TFace &other = faces[group[b]];
                    const TItem &first = items[one.iItem];
                    const TItem &second = items[other.iItem];
                    const qint64 iHigh = std::max(one.iPrice, other.iPrice);
                    const qint64 iGap = std::abs(one.iPrice - other.iPrice);
                    const auto apart = [](const TItem &item, const QString &sOther) {
                        return std::find(item.keptApart.begin(), item.keptApart.end(), sOther) !=
                               item.keptApart.end();
                    };
                    // Integers only: with 100 and 90 the gap gives 10 * 10 = 100, not above 100,
                    // and the pair is proposed; with 100 and 89 it gives 110 and is passed over.
                    // One item's word is enough to keep a pair apart or to show it was split.
                    if (iGap * 10 > iHigh || first.sSplitFrom == second.sId ||
                        second.sSplitFrom == first.sId || apart(first, second.sId) ||
                        apart(second, first.sId))
                        continue;
                    result.proposals.push_back(
                        {first.sId, second.sId,
                         QStringLiteral("The same title and a price within a tenth of each other, "
                                        "but another description: they may be one item.")});
                }
        result.proposals.shrink_to_fit(); // kept while the window runs
    }

    // The store, like the journal and the rows, is referred to and not copied, so all three must
    // outlive the migrator.
    const TItemStore &existing;
    const QDate today;
    const std::vector<TJournalEntry> &journal;
    std::optional<TJournalFacts> facts; // see Facts
    const int iAll;                     // the register's rows, its title row left out
    // Read once at construction, so a switch made during a run does not mix the two ways.
    const bool bShortcut;
    TMigration result;
    bool bCopied = false; // the result holds the store, changed
    // Not added to after ReadRows: the positions in rowOf and in the faces count on it.
    std::vector<TRow> rows;
    QHash<QString, size_t> rowOf;                            // UID -> rows, for every UID a row has
    QHash<QString, TListingIndex::TPlaces> placesWithoutRow; // UID -> its listings
    bool bIds = false;
    QSet<QString> ids;
    bool bByKey = false;
    QHash<QString, size_t> byKey; // see ByKey
};

} // namespace

TMigration MigrateRows(const std::vector<TGridRow> &rows, const TItemStore &existing,
                       const QDate &today, const std::vector<TJournalEntry> &journal,
                       const std::function<bool(int iDone, int iAll)> &progress)
{
    // For callers that want a complete store in every case; when nothing changed it is copied from
    // the one given.
    TMigration migration = MigrateRowsIfChanged(rows, existing, today, journal, progress);
    if (migration.bUnchanged)
        migration.store = existing;
    return migration;
}

// When bUnchanged is set the result carries no store, and the caller goes on with its own. This
// spares the copy at a start where the register says nothing new.
TMigration MigrateRowsIfChanged(const std::vector<TGridRow> &rows, const TItemStore &existing,
                                const QDate &today, const std::vector<TJournalEntry> &journal,
                                const std::function<bool(int iDone, int iAll)> &progress)
{
    TMigration migration = TMigrator(rows, existing, today, journal).Run(progress);
    // The migrator is a temporary, gone with its rows and hashes at the end of the statement
    // above, so their memory is free by now.
    ReturnFreedMemory();
    return migration;
}

// Counts for migrations started afterwards, as each reads the switch when it is made.
void SetMigrationShortcut(bool bOn)
{
    gbMigrationShortcut = bOn;
}
