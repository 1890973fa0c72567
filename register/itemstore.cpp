#include "register/itemstore.h"

#include "register/gridfile.h"
#include "register/jsonlines.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <utility>

namespace {

const qint64 VERSION = 2;

// Taking the register in: the ids it makes, and the words it leaves in prices and ended listings.
const QString MIGRATED_PREFIX = QStringLiteral("M-");
const QString WHY_LISTED = QStringLiteral("listed");
const QString WHY_RELISTED = QStringLiteral("re-listed");
const QString WHY_CHANGED = QStringLiteral("changed in the register");
const QString END_RELISTED = QStringLiteral("re-listed");
const QString END_GONE = END_ROW_DELETED;
const QString END_UNTICKED = QStringLiteral("unticked in the register");
const QString FACEBOOK_JOURNAL = QStringLiteral("Facebook Marketplace");
const QString GUMTREE_JOURNAL = QStringLiteral("Gumtree");

const QStringList MARKETPLACE_WORDS{QStringLiteral("facebook"), QStringLiteral("gumtree")};
const QStringList ITEM_STATE_WORDS{QStringLiteral("for sale"), QStringLiteral("reserved"),
                                   QStringLiteral("sold"), QStringLiteral("withdrawn")};
const QStringList LISTING_STATE_WORDS{QStringLiteral("listed"), QStringLiteral("reserved"),
                                      QStringLiteral("sold"), QStringLiteral("taken down"),
                                      QStringLiteral("deleted")};

// A listing's key as one text, for hashing.
QString ListingKeyText(const QString &sUID, TMarketplace marketplace)
{
    return sUID + QLatin1Char(char('0' + int(marketplace)));
}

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
    explicit TObjectWriter(QByteArray &out)
        : out(out)
    {
        out += '{';
    }
    void Key(const char *key)
    {
        if (!bFirst)
            out += ',';
        bFirst = false;
        out += '"';
        out += key;
        out += "\":";
    }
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
        r.Number(rule.bPercent ? "percent" : "amount", rule.iStep);
        r.Number(rule.bAfterDays ? "afterDays" : "afterReLists", rule.iAfter);
        r.Number("floor", rule.iFloor);
        r.Other(rule.other);
        r.End();
    }
    w.String("splitFrom", item.sSplitFrom);
    w.Key("listings");
    PutArray(out, item.listings, [&out](const TItemListing &listing) { PutListing(out, listing); });
    w.Other(item.other);
    w.End();
}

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
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    const QString sText = value.toString();
    date = sText.size() == 10 ? QDate::fromString(sText, Qt::ISODate) : QDate();
    return date.isValid();
}

bool ReadAmount(const QJsonObject &object, const char *key, qint64 &iAmount)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (d < 0 || d != std::floor(d) || d > 1e15)
        return false;
    iAmount = qint64(d);
    return true;
}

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

std::optional<TItemListing> ReadListing(const QJsonObject &object)
{
    TItemListing listing;
    const std::optional<TListingKey> key = ReadKey(object);
    if (!key)
        return std::nullopt;
    listing.key = *key;
    listing.sNumber = object.value(QLatin1String("number")).toString();
    const auto state = FromWord<TListingState>(LISTING_STATE_WORDS,
                                               object.value(QLatin1String("state")).toString());
    if (!state || !ReadDate(object, "listed", listing.listed) ||
        !ReadDate(object, "ended", listing.ended))
        return std::nullopt;
    listing.state = *state;
    listing.sEndReason = object.value(QLatin1String("endReason")).toString();
    if (const QJsonValue reLists = object.value(QLatin1String("reLists")); !reLists.isUndefined()) {
        listing.reLists = ReadKey(reLists.toObject());
        if (!listing.reLists)
            return std::nullopt;
    }
    listing.iReListsInPlace = object.value(QLatin1String("reListsInPlace")).toInt(0);
    for (const QJsonValue &value : object.value(QLatin1String("prices")).toArray()) {
        const QJsonObject point = value.toObject();
        TPricePoint price;
        if (!ReadDate(point, "date", price.date) || !ReadAmount(point, "amount", price.iAmount))
            return std::nullopt;
        price.sWhy = point.value(QLatin1String("why")).toString();
        listing.prices.push_back(price);
    }
    listing.other = JsonWithout(object, {"uid", "marketplace", "number", "state", "listed", "ended",
                                         "endReason", "reLists", "reListsInPlace", "prices"});
    return listing;
}

std::optional<TItem> ReadItem(const QJsonObject &object)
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
        if (!ReadDate(fields, "date", sale.date) || !sale.date.isValid() ||
            !ReadAmount(fields, "price", sale.iPrice))
            return std::nullopt;
        sale.sMarketplace = fields.value(QLatin1String("marketplace")).toString();
        sale.sNote = fields.value(QLatin1String("note")).toString();
        sale.other = JsonWithout(fields, {"date", "price", "marketplace", "note"});
        item.sold = sale;
    }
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
        priceRule.bPercent = fields.contains(QLatin1String("percent"));
        priceRule.bAfterDays = fields.contains(QLatin1String("afterDays"));
        qint64 iAfter = 0;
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
    const QJsonValue listings = object.value(QLatin1String("listings"));
    if (!listings.isArray())
        return std::nullopt;
    for (const QJsonValue &value : listings.toArray()) {
        std::optional<TItemListing> listing = ReadListing(value.toObject());
        if (!listing)
            return std::nullopt;
        item.listings.push_back(std::move(*listing));
    }
    item.other = JsonWithout(object, {"id", "created", "state", "sold", "cost", "note", "priceRule",
                                      "splitFrom", "listings"});
    return item;
}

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
class TReader
{
public:
    TItemsRead read;

    bool Take(const QJsonObject &object)
    {
        if (object.contains(QLatin1String("id")))
            return TakeItem(object);
        // Version 1's line: a sale's UID and its sold state; without one it says nothing.
        std::optional<TPendingSold> pending = ReadPending(object);
        if (!pending || pendingUIDs.contains(pending->sUID))
            return false;
        pendingUIDs.insert(pending->sUID);
        read.store.pendingSold.push_back(std::move(*pending));
        return true;
    }

    void Header(const QJsonObject &header)
    {
        if (header.value(QLatin1String("format")).toString() == ITEMS_FORMAT)
            read.iVersion = header.value(QLatin1String("version")).toInteger(0);
        if (read.iVersion < 1)
            read.bWhole = false;
        read.store.topOther = JsonWithout(header, {"format", "version", "items"});
    }

private:
    bool TakeItem(const QJsonObject &object)
    {
        std::optional<TItem> item = ReadItem(object);
        if (!item || ids.contains(item->sId))
            return false;
        for (const TItemListing &listing : item->listings)
            if (keys.contains(ListingKeyText(listing.key.sUID, listing.key.marketplace)))
                return false;
        ids.insert(item->sId);
        for (const TItemListing &listing : item->listings)
            keys.insert(ListingKeyText(listing.key.sUID, listing.key.marketplace));
        read.store.items.push_back(std::move(*item));
        return true;
    }

    QSet<QString> ids;
    QSet<QString> keys;
    QSet<QString> pendingUIDs;
};

std::optional<QJsonObject> ParseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Every line that is a whole item by itself counts: a torn or damaged file still yields all the
// rest. True when the file is laid out exactly as the writer does it.
bool ReadLines(const QByteArray &bytes, TReader &reader)
{
    TJsonLinesRead lines;
    const bool bLayout = ReadJsonLines(
        bytes,
        [&reader](const QByteArray &line) {
            const std::optional<QJsonObject> header = ParseObject(line);
            if (!header || !header->value(QLatin1String("items")).toArray().isEmpty())
                return false;
            reader.Header(*header);
            return true;
        },
        [&reader](QByteArrayView line) {
            const std::optional<QJsonObject> object =
                ParseObject(QByteArray::fromRawData(line.data(), line.size()));
            if (!object)
                return TJsonLine::NotJson;
            return reader.Take(*object) ? TJsonLine::Item : TJsonLine::BadItem;
        },
        lines);
    reader.read.iItems += lines.iItems;
    reader.read.iBad += lines.iBad;
    if (!bLayout)
        reader.read.bWhole = false;
    return bLayout;
}

} // namespace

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

QByteArray ItemsDocument(const TItemStore &store)
{
    QByteArray out;
    out.reserve(64 + qsizetype(store.items.size()) * 256);
    out += "{\"format\":";
    PutJsonString(out, ITEMS_FORMAT);
    out += ",\"version\":";
    PutJsonNumber(out, VERSION);
    PutJsonFields(out, store.topOther);
    out += ",\"items\":[\n";
    bool bAny = false;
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
    if (bAny)
        out += '\n';
    out += "]}\n";
    return out;
}

TItemsRead ReadItemsDocument(const QByteArray &bytes)
{
    TReader reader;
    if (ReadLines(bytes, reader))
        return std::move(reader.read);
    // Not laid out as written here: edited by hand, or damaged. What the lines gave stands only
    // when the document as a whole does not parse.
    const std::optional<QJsonObject> document = ParseObject(bytes);
    if (!document)
        return std::move(reader.read);
    TReader whole;
    whole.Header(*document);
    const QJsonValue list = document->value(QLatin1String("items"));
    if (!list.isArray())
        whole.read.bWhole = false;
    for (const QJsonValue &item : list.toArray())
        ++(item.isObject() && whole.Take(item.toObject()) ? whole.read.iItems : whole.read.iBad);
    return std::move(whole.read);
}

// ---- the store ----

const TItem *TItemStore::Item(const QString &sId) const
{
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const TItem &item) { return item.sId == sId; });
    return it == items.end() ? nullptr : &*it;
}

TItem *TItemStore::Item(const QString &sId)
{
    return const_cast<TItem *>(std::as_const(*this).Item(sId));
}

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

TListingIndex::TListingIndex(const TItemStore &store)
    : store(store)
{
    for (size_t i = 0; i < store.items.size(); ++i)
        for (size_t j = 0; j < store.items[i].listings.size(); ++j) {
            const TListingKey &key = store.items[i].listings[j].key;
            places.insert(ListingKeyText(key.sUID, key.marketplace), {i, j});
        }
}

const TItem *TListingIndex::ItemOf(const TListingKey &key) const
{
    const auto it = places.constFind(ListingKeyText(key.sUID, key.marketplace));
    return it == places.constEnd() ? nullptr : &store.items[it->first];
}

const TItemListing *TListingIndex::Listing(const TListingKey &key) const
{
    const auto it = places.constFind(ListingKeyText(key.sUID, key.marketplace));
    return it == places.constEnd() ? nullptr : &store.items[it->first].listings[it->second];
}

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

QString TItemStore::Split(const TListingKey &key, const QStringList &uidsInUse)
{
    const TItem *from = ItemOf(key);
    if (!from || from->listings.size() < 2)
        return {};
    QSet<QString> inUse(uidsInUse.begin(), uidsInUse.end());
    for (const TItem &item : items) {
        inUse.insert(item.sId);
        for (const TItemListing &listing : item.listings)
            inUse.insert(listing.key.sUID);
    }
    TItem fresh;
    fresh.sId = NewItemId(inUse);
    fresh.created = QDate::currentDate();
    fresh.sSplitFrom = from->sId;
    TItem &source = *Item(from->sId);
    const auto it = std::find_if(source.listings.begin(), source.listings.end(),
                                 [&](const TItemListing &listing) { return listing.key == key; });
    fresh.listings.push_back(std::move(*it));
    source.listings.erase(it);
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
{}

QString TItemsFile::Load(const QString &sPNE)
{
    store = {};
    QString sMessage;
    const std::optional<QByteArray> bytes = StartLoad(sPNE, sMessage);
    if (!bytes)
        return sMessage;
    TItemsRead read = ReadItemsDocument(*bytes);
    store = std::move(read.store);
    return FinishLoad(read.iVersion, VERSION, read.bWhole, read.iItems, read.iBad);
}

QByteArray TItemsFile::Document() const
{
    return ItemsDocument(store);
}

// ---- taking the register in ----

std::optional<qint64> NextPrice(const TItem &item, const QDate &today)
{
    if (!item.priceRule || item.priceRule->iStep <= 0)
        return std::nullopt;
    const TPriceRule &rule = *item.priceRule;
    const TPricePoint *latest = nullptr;
    int iReLists = 0;
    for (const TItemListing &listing : item.listings) {
        iReLists += (listing.reLists ? 1 : 0) + listing.iReListsInPlace;
        for (const TPricePoint &point : listing.prices)
            if (!latest || point.date >= latest->date)
                latest = &point;
    }
    if (!latest)
        return std::nullopt;
    const bool bDue = rule.bAfterDays
                          ? latest->date.isValid() && latest->date.daysTo(today) >= rule.iAfter
                          : iReLists >= rule.iAfter;
    if (!bDue)
        return std::nullopt;
    const qint64 iNow = latest->iAmount;
    const qint64 iLowered = rule.bPercent
                                ? (iNow * (100 - qMin<qint64>(rule.iStep, 100)) + 50) / 100
                                : iNow - rule.iStep;
    const qint64 iNext = qMax(iLowered, rule.iFloor);
    if (iNext >= iNow)
        return std::nullopt;
    return iNext;
}

QString FoldedText(const QString &sText)
{
    const QString sDecomposed = sText.normalized(QString::NormalizationForm_KD);
    QString sFolded;
    sFolded.reserve(sDecomposed.size());
    bool bSpace = false;
    for (const QChar c : sDecomposed) {
        if (c.isMark())
            continue;
        if (c.isSpace()) {
            bSpace = !sFolded.isEmpty();
            continue;
        }
        if (bSpace)
            sFolded += QLatin1Char(' ');
        bSpace = false;
        sFolded += c;
    }
    return sFolded.toCaseFolded();
}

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
        if (iWhole > 1'000'000'000'000)
            return std::nullopt;
        iWhole = iWhole * 10 + sPrice[i].digitValue();
    }
    if (i + 1 < sPrice.size() && sPrice[i] == QLatin1Char('.') && sPrice[i + 1].isDigit() &&
        sPrice[i + 1].digitValue() >= 5)
        ++iWhole; // 39.99 asks 40
    return iWhole;
}

QDate RegisterDate(const QString &sDate)
{
    static const QStringList MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QString sText = sDate.trimmed();
    if (sText.size() == 10 && sText[4] == QLatin1Char('-'))
        return QDate::fromString(sText, Qt::ISODate);
    const QStringList parts = sText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return {};
    bool bDay = false, bYear = false;
    const int iDay = parts[0].toInt(&bDay);
    const int iYear = parts[2].toInt(&bYear);
    const qsizetype iMonth = MONTHS.indexOf(parts[1].left(3), 0);
    if (!bDay || !bYear || iMonth < 0)
        return {};
    return QDate(iYear, int(iMonth) + 1, iDay);
}

namespace {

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
    return !sText.isEmpty() &&
           std::all_of(sText.begin(), sText.end(), [](QChar c) { return c.isDigit(); });
}

struct TRow
{
    int iRow = 0;
    QString sUID;
    QString sKey;   // folded title and description
    QString sTitle; // folded title
    std::optional<qint64> iPrice;
    QDate listed;
    bool bTicked[2] = {false, false};
};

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
            if (!sFrom.isEmpty() && sFrom != entry.sUID && !facts.reListed.contains(entry.sUID))
                facts.reListed.insert(entry.sUID, sFrom);
        } else if (entry.sMarketplace == GUMTREE_JOURNAL) {
            TJournalFacts::TGumtreePosts &posts = facts.gumtree[entry.sUID];
            if (posts.iCount++ == 0)
                posts.first = entry.time.toUTC().date();
            if (!entry.sDetail.isEmpty())
                posts.sLastNumber = entry.sDetail;
        }
    }
    return facts;
}

class TMigrator
{
public:
    TMigrator(const std::vector<QStringList> &rows, const TItemStore &existing, const QDate &today,
              const std::vector<TJournalEntry> &journal)
        : today(today)
        , facts(ReadJournalFacts(journal))
    {
        result.store = existing;
        ReadRows(rows);
        for (size_t i = 0; i < result.store.items.size(); ++i)
            IndexItem(i);
    }

    TMigration Run()
    {
        for (const TRow &row : rows)
            for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
                if (row.bTicked[int(marketplace)])
                    TakeIn(row, marketplace);
        EndListingsWithoutRows();
        ApplyPendingSold();
        Propose();
        return std::move(result);
    }

private:
    struct TPlace
    {
        size_t iItem;
        size_t iListing;
    };

    void ReadRows(const std::vector<QStringList> &gridRows)
    {
        QHash<QString, int> firstRow;
        for (size_t r = 1; r < gridRows.size(); ++r) {
            const QStringList &cells = gridRows[r];
            const int iRow = int(r);
            TRow row;
            row.iRow = iRow;
            row.sUID = cells.isEmpty() ? QString() : cells.last();
            if (row.sUID.isEmpty()) {
                if (std::any_of(cells.begin(), cells.end(),
                                [](const QString &sCell) { return !sCell.isEmpty(); }))
                    result.leftOut.push_back({iRow, QStringLiteral("The row has no UID.")});
                continue;
            }
            uids.insert(row.sUID);
            if (const auto it = firstRow.constFind(row.sUID); it != firstRow.constEnd()) {
                // The program takes the first row of a UID; a later one cannot have its listing.
                result.leftOut.push_back(
                    {iRow, QStringLiteral("The row has the same UID as row %1.").arg(*it)});
                continue;
            }
            firstRow.insert(row.sUID, iRow);
            row.sTitle = FoldedText(cells.value(SG_ITEM));
            const QString sDesc = FoldedText(cells.value(SG_DESC));
            // Rows that say nothing of their ad are never taken for the same one.
            if (!row.sTitle.isEmpty() || !sDesc.isEmpty())
                row.sKey = row.sTitle + QLatin1Char('\n') + sDesc;
            row.iPrice = WholePrice(cells.value(SG_PRICE));
            row.listed = RegisterDate(cells.value(SG_LISTED));
            row.bTicked[int(TMarketplace::Facebook)] = IsTicked(cells.value(SG_FACEBOOK));
            row.bTicked[int(TMarketplace::Gumtree)] = IsTicked(cells.value(SG_GUMTREE));
            if (!row.bTicked[0] && !row.bTicked[1])
                result.leftOut.push_back(
                    {iRow, QStringLiteral("Neither Facebook nor Gumtree is ticked.")});
            rowOf.insert(row.sUID, rows.size());
            rows.push_back(std::move(row));
        }
    }

    void IndexItem(size_t iItem)
    {
        const TItem &item = result.store.items[iItem];
        ids.insert(item.sId);
        for (size_t j = 0; j < item.listings.size(); ++j) {
            const TListingKey &key = item.listings[j].key;
            places.insert(ListingKeyText(key.sUID, key.marketplace), {iItem, j});
            if (const auto row = rowOf.constFind(key.sUID); row != rowOf.constEnd())
                if (!rows[*row].sKey.isEmpty() && !byKey.contains(rows[*row].sKey))
                    byKey.insert(rows[*row].sKey, iItem);
        }
    }

    std::optional<TPlace> PlaceOf(const QString &sUID, TMarketplace marketplace) const
    {
        const auto it = places.constFind(ListingKeyText(sUID, marketplace));
        return it == places.constEnd() ? std::nullopt : std::optional(*it);
    }

    TItemListing &At(const TPlace &place)
    {
        return result.store.items[place.iItem].listings[place.iListing];
    }

    // Either listing of the UID: a row is one item on both marketplaces.
    std::optional<TPlace> AnyPlaceOf(const QString &sUID, TMarketplace first) const
    {
        if (auto place = PlaceOf(sUID, first))
            return place;
        return PlaceOf(sUID, first == TMarketplace::Facebook ? TMarketplace::Gumtree
                                                             : TMarketplace::Facebook);
    }

    QString MigratedId(const QString &sUID) const
    {
        QString sId = MIGRATED_PREFIX + sUID;
        for (int i = 2; ids.contains(sId) || uids.contains(sId); ++i)
            sId = MIGRATED_PREFIX + sUID + QLatin1Char('-') + QString::number(i);
        return sId;
    }

    void TakeIn(const TRow &row, TMarketplace marketplace)
    {
        if (const std::optional<TPlace> place = PlaceOf(row.sUID, marketplace)) {
            Follow(At(*place), row, marketplace);
            return;
        }
        TItemListing listing;
        listing.key = {row.sUID, marketplace};
        listing.listed = row.listed;
        QString sWhy = WHY_LISTED;
        std::optional<size_t> iItem;
        std::optional<TPlace> reListed;
        if (marketplace == TMarketplace::Facebook) {
            if (AllDigits(row.sUID))
                listing.sNumber = row.sUID; // the number the companion printed
            if (const auto from = facts.reListed.constFind(row.sUID);
                from != facts.reListed.constEnd()) {
                reListed = PlaceOf(*from, TMarketplace::Facebook);
                if (const std::optional<TPlace> fromPlace = AnyPlaceOf(*from, marketplace))
                    iItem = fromPlace->iItem;
            }
        } else if (const auto posts = facts.gumtree.constFind(row.sUID);
                   posts != facts.gumtree.constEnd()) {
            // Each Gumtree re-list rewrites its row: the journal keeps the first posting.
            listing.sNumber = posts->sLastNumber;
            listing.iReListsInPlace = posts->iCount - 1;
            if (posts->first.isValid() && (!listing.listed.isValid() || posts->first < row.listed))
                listing.listed = posts->first;
            if (listing.iReListsInPlace > 0)
                sWhy = WHY_RELISTED;
        }
        if (!iItem)
            if (const std::optional<TPlace> other = AnyPlaceOf(row.sUID, marketplace))
                iItem = other->iItem;
        if (!iItem)
            if (const auto it = byKey.constFind(row.sKey);
                it != byKey.constEnd() && !row.sKey.isEmpty())
                iItem = *it;
        if (iItem && !reListed && marketplace == TMarketplace::Facebook)
            reListed = LastListing(*iItem, marketplace);
        if (!iItem) {
            TItem item;
            item.sId = MigratedId(row.sUID);
            item.created = listing.listed.isValid() ? listing.listed : today;
            result.store.items.push_back(std::move(item));
            iItem = result.store.items.size() - 1;
            ids.insert(result.store.items.back().sId);
        }
        if (reListed) {
            TItemListing &older = At(*reListed);
            listing.reLists = older.key;
            sWhy = WHY_RELISTED;
            if (older.state == TListingState::Listed || older.state == TListingState::Reserved) {
                older.state = TListingState::TakenDown;
                older.ended = listing.listed.isValid() ? listing.listed : today;
                older.sEndReason = END_RELISTED;
            }
        }
        if (row.iPrice)
            listing.prices.push_back(
                {row.listed.isValid() ? row.listed : today, *row.iPrice, sWhy});
        TItem &item = result.store.items[*iItem];
        item.listings.push_back(std::move(listing));
        places.insert(ListingKeyText(row.sUID, marketplace), {*iItem, item.listings.size() - 1});
        if (!row.sKey.isEmpty() && !byKey.contains(row.sKey))
            byKey.insert(row.sKey, *iItem);
    }

    // The item's latest listing on the marketplace, a re-list's predecessor.
    std::optional<TPlace> LastListing(size_t iItem, TMarketplace marketplace) const
    {
        const std::vector<TItemListing> &listings = result.store.items[iItem].listings;
        for (size_t j = listings.size(); j-- > 0;)
            if (listings[j].key.marketplace == marketplace)
                return TPlace{iItem, j};
        return std::nullopt;
    }

    // A listing already held: what its row says now.
    void Follow(TItemListing &listing, const TRow &row, TMarketplace marketplace)
    {
        if ((listing.state == TListingState::TakenDown ||
             listing.state == TListingState::Deleted) &&
            (listing.sEndReason == END_GONE || listing.sEndReason == END_UNTICKED)) {
            listing.state = TListingState::Listed;
            listing.ended = {};
            listing.sEndReason.clear();
        }
        if (!row.iPrice)
            return;
        if (listing.prices.empty()) {
            listing.prices.push_back(
                {row.listed.isValid() ? row.listed : today, *row.iPrice, WHY_LISTED});
            return;
        }
        const TPricePoint &last = listing.prices.back();
        if (marketplace == TMarketplace::Gumtree && row.listed.isValid() && last.date.isValid() &&
            row.listed > last.date) {
            // A Gumtree re-list rewrites the row with the day it went up again.
            ++listing.iReListsInPlace;
            listing.prices.push_back({row.listed, *row.iPrice, WHY_RELISTED});
        } else if (*row.iPrice != last.iAmount) {
            listing.prices.push_back({today, *row.iPrice, WHY_CHANGED});
        }
    }

    void EndListingsWithoutRows()
    {
        for (TItem &item : result.store.items)
            for (TItemListing &listing : item.listings) {
                if (listing.state != TListingState::Listed &&
                    listing.state != TListingState::Reserved)
                    continue;
                const auto row = rowOf.constFind(listing.key.sUID);
                const bool bGone = row == rowOf.constEnd();
                if (!bGone && rows[*row].bTicked[int(listing.key.marketplace)])
                    continue;
                listing.state = bGone ? TListingState::Deleted : TListingState::TakenDown;
                listing.ended = today;
                listing.sEndReason = bGone ? END_GONE : END_UNTICKED;
            }
    }

    void ApplyPendingSold()
    {
        std::vector<TPendingSold> &pending = result.store.pendingSold;
        std::vector<TPendingSold> kept;
        for (TPendingSold &sold : pending) {
            const std::optional<TPlace> place = AnyPlaceOf(sold.sUID, TMarketplace::Facebook);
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
            if (bFacebook != bGumtree)
                sale.sMarketplace =
                    MarketplaceWord(bFacebook ? TMarketplace::Facebook : TMarketplace::Gumtree);
            item.sold = sale;
            item.state = TItemState::Sold;
            for (auto it = sold.other.constBegin(); it != sold.other.constEnd(); ++it)
                if (!item.other.contains(it.key()))
                    item.other.insert(it.key(), it.value());
            for (TItemListing &listing : item.listings)
                if (listing.key.sUID == sold.sUID)
                    listing.state = TListingState::Sold;
        }
        pending = std::move(kept);
    }

    // The item's title and asking price as its first listing with a row shows them.
    std::optional<std::pair<QString, qint64>> Face(const TItem &item) const
    {
        for (const TItemListing &listing : item.listings) {
            const auto row = rowOf.constFind(listing.key.sUID);
            if (row != rowOf.constEnd() && !listing.prices.empty())
                return std::pair(rows[*row].sTitle, listing.prices.back().iAmount);
        }
        return std::nullopt;
    }

    void Propose()
    {
        std::map<QString, std::vector<std::pair<size_t, qint64>>> byTitle;
        std::vector<QString> titles; // in the order first seen, for a stable list
        const std::vector<TItem> &items = result.store.items;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].state == TItemState::Sold || items[i].state == TItemState::Withdrawn)
                continue;
            const auto face = Face(items[i]);
            if (!face || face->first.isEmpty())
                continue;
            auto &group = byTitle[face->first];
            if (group.empty())
                titles.push_back(face->first);
            group.push_back({i, face->second});
        }
        for (const QString &sTitle : titles) {
            const auto &group = byTitle[sTitle];
            for (size_t a = 0; a < group.size(); ++a)
                for (size_t b = a + 1; b < group.size(); ++b) {
                    const TItem &first = items[group[a].first];
                    const TItem &second = items[group[b].first];
                    const qint64 iHigh = std::max(group[a].second, group[b].second);
                    const qint64 iGap = std::abs(group[a].second - group[b].second);
                    if (iGap * 10 > iHigh || first.sSplitFrom == second.sId ||
                        second.sSplitFrom == first.sId)
                        continue;
                    result.proposals.push_back(
                        {first.sId, second.sId,
                         QStringLiteral("The same title and a price within a tenth of each other, "
                                        "but another description: they may be one item.")});
                }
        }
    }

    const QDate today;
    const TJournalFacts facts;
    TMigration result;
    std::vector<TRow> rows;
    QHash<QString, size_t> rowOf; // UID -> rows
    QSet<QString> uids;           // of every row, duplicates included
    QSet<QString> ids;
    QHash<QString, TPlace> places;
    QHash<QString, size_t> byKey; // folded title and description -> item
};

} // namespace

TMigration MigrateRows(const std::vector<QStringList> &rows, const TItemStore &existing,
                       const QDate &today, const std::vector<TJournalEntry> &journal)
{
    return TMigrator(rows, existing, today, journal).Run();
}
