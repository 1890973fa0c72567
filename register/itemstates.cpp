#include "register/itemstates.h"

#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "register/jsonlines.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>

namespace {

const qint64 VERSION = 1;
const TJsonFileWords WORDS{
    QStringLiteral("sold states"),
    QStringLiteral("sales marked sold or unsold are not saved during this run"),
    QStringLiteral("Sold states not saved: ")};
const QString SENDER = QStringLiteral("ItemStates");
const QString UID_KEY = QStringLiteral("uid");
const QString SOLD_KEY = QStringLiteral("sold");
const QString DATE_KEY = QStringLiteral("date");
const QString PRICE_KEY = QStringLiteral("price");

// A character of a date, from the file's bytes or from a JSON string.
char16_t Unit(QChar c)
{
    return c.unicode();
}
char16_t Unit(char c)
{
    return char16_t(uchar(c));
}

// "yyyy-MM-dd" and nothing else: Qt's ISO reading also takes a time after the date.
template<typename TText>
QDate IsoDate(const TText &text)
{
    if (text.size() != 10)
        return {};
    int iParts[3] = {0, 0, 0};
    int iPart = 0;
    for (int i = 0; i < 10; ++i) {
        const char16_t c = Unit(text[i]);
        if (i == 4 || i == 7) {
            if (c != '-')
                return {};
            ++iPart;
        } else if (c >= '0' && c <= '9') {
            iParts[iPart] = iParts[iPart] * 10 + (c - '0');
        } else {
            return {};
        }
    }
    return QDate(iParts[0], iParts[1], iParts[2]); // invalid when no such day, or year 0
}

void PutIsoDate(QByteArray &out, const QDate &date)
{
    int iYear, iMonth, iDay;
    date.getDate(&iYear, &iMonth, &iDay);
    const char text[] = {char('0' + iYear / 1000),
                         char('0' + iYear / 100 % 10),
                         char('0' + iYear / 10 % 10),
                         char('0' + iYear % 10),
                         '-',
                         char('0' + iMonth / 10),
                         char('0' + iMonth % 10),
                         '-',
                         char('0' + iDay / 10),
                         char('0' + iDay % 10)};
    out.append(text, sizeof text);
}

} // namespace

TItemStates::TItemStates(QObject *parent)
    : TJsonLinesFile(WORDS, SENDER, parent)
{}

void TItemStates::ForgetItems()
{
    items.clear();
    index.clear();
    topOther = {};
}

QString TItemStates::Load(const QString &sPNE)
{
    ForgetItems();
    QString sMessage;
    const std::optional<QByteArray> bytes = StartLoad(sPNE, sMessage);
    if (!bytes)
        return sMessage;

    TRead read;
    if (!ReadLines(*bytes, read)) {
        // Not laid out as written here: edited by hand, or damaged. What the lines gave stands
        // only when the document as a whole does not parse.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            ForgetItems();
            read = {};
            ReadDocument(document.object(), read);
        } else {
            read.bWhole = false;
        }
    }

    return FinishLoad(read.iVersion, VERSION, read.bWhole, read.iItems, read.iBad);
}

void TItemStates::ReadHeader(const QJsonObject &header, TRead &read)
{
    if (header.value(QStringLiteral("format")).toString() == ITEMS_FORMAT)
        read.iVersion = header.value(QStringLiteral("version")).toInteger(0);
    if (read.iVersion < 1)
        read.bWhole = false;
    topOther = JsonWithout(
        header, {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("items")});
}

void TItemStates::ReadDocument(const QJsonObject &document, TRead &read)
{
    ReadHeader(document, read);
    const QJsonValue list = document.value(QStringLiteral("items"));
    if (!list.isArray()) {
        read.bWhole = false;
        return;
    }
    for (const QJsonValue &item : list.toArray())
        ++(item.isObject() && TakeItem(item.toObject()) ? read.iItems : read.iBad);
}

namespace {

// An item line exactly as the writer puts it (its comma taken off): {"uid":"…"} or
// {"uid":"…","sold":{"date":"yyyy-MM-dd","price":n}}, the UID printable ASCII without escapes.
// Read here in one pass, several times quicker than the JSON reader, which builds every object
// first: start-up waits for it. Any other line, fields of a later version included, is the JSON
// reader's.
struct TPlainItem
{
    QByteArrayView uid;
    QByteArrayView date; // empty when not sold
    qint64 iPrice = 0;
};
std::optional<TPlainItem> ReadPlainItem(QByteArrayView line)
{
    auto take = [&line](QByteArrayView text) {
        if (!line.startsWith(text))
            return false;
        line = line.sliced(text.size());
        return true;
    };
    auto span = [&line](auto isPart) {
        qsizetype i = 0;
        while (i < line.size() && isPart(line[i]))
            ++i;
        const QByteArrayView part = line.first(i);
        line = line.sliced(i);
        return part;
    };
    TPlainItem item;
    if (!take("{\"uid\":\""))
        return std::nullopt;
    item.uid = span([](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (take("\"}"))
        return line.isEmpty() ? std::optional(item) : std::nullopt;
    if (!take("\",\"sold\":{\"date\":\""))
        return std::nullopt;
    item.date = span([](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    if (item.date.isEmpty() || !take("\",\"price\":"))
        return std::nullopt;
    const QByteArrayView digits = span([](char c) { return c >= '0' && c <= '9'; });
    // JSON has no leading zeros; longer numbers are left to the JSON reader.
    if (digits.isEmpty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    for (const char c : digits)
        item.iPrice = item.iPrice * 10 + (c - '0');
    return line == "}}" ? std::optional(item) : std::nullopt;
}

} // namespace

TJsonLine TItemStates::ReadItemLine(QByteArrayView line)
{
    if (const std::optional<TPlainItem> plain = ReadPlainItem(line)) {
        TItem item;
        item.sUID = QString::fromLatin1(plain->uid);
        if (!plain->date.isEmpty()) {
            const QDate date = IsoDate(plain->date);
            if (!date.isValid())
                return TJsonLine::BadItem;
            item.sold = TSold{date, plain->iPrice};
        }
        return AddItem(std::move(item)) ? TJsonLine::Item : TJsonLine::BadItem;
    }
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError)
        return TJsonLine::NotJson;
    return document.isObject() && TakeItem(document.object()) ? TJsonLine::Item
                                                              : TJsonLine::BadItem;
}

// Every line that is a whole item by itself counts, as the writer puts one item on each line:
// a torn or damaged file still yields all the rest. True when the file is laid out exactly as
// the writer does it, and so is whole.
bool TItemStates::ReadLines(const QByteArray &bytes, TRead &read)
{
    TJsonLinesRead lines;
    const bool bLayout = ReadJsonLines(
        bytes, [&](const QByteArray &header) { return ReadHeaderLine(header, read); },
        [this](QByteArrayView line) { return ReadItemLine(line); }, lines);
    read.iItems += lines.iItems;
    read.iBad += lines.iBad;
    if (!bLayout)
        read.bWhole = false;
    return bLayout;
}

// The first line as the writer puts it: the top-level fields, then "items":[ , here closed.
bool TItemStates::ReadHeaderLine(const QByteArray &line, TRead &read)
{
    QJsonParseError error;
    const QJsonDocument header = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !header.isObject())
        return false;
    const QJsonValue list = header.object().value(QStringLiteral("items"));
    if (!list.isArray() || !list.toArray().isEmpty())
        return false;
    ReadHeader(header.object(), read);
    return true;
}

bool TItemStates::TakeItem(const QJsonObject &object)
{
    TItem item;
    item.sUID = object.value(UID_KEY).toString();
    qsizetype iKnown = 1;
    if (const auto sold = object.constFind(SOLD_KEY); sold != object.constEnd()) {
        ++iKnown;
        if (!sold->isObject())
            return false;
        const QJsonObject fields = sold->toObject();
        const QDate date = IsoDate(fields.value(DATE_KEY).toString());
        const qint64 iPrice = fields.value(PRICE_KEY).toInteger(-1);
        if (!date.isValid() || iPrice < 0)
            return false;
        item.sold = TSold{date, iPrice};
        if (fields.size() > 2)
            item.soldOther = JsonWithout(fields, {DATE_KEY, PRICE_KEY});
    }
    if (object.size() > iKnown)
        item.other = JsonWithout(object, {UID_KEY, SOLD_KEY});
    return AddItem(std::move(item));
}

// The first item of a UID counts.
bool TItemStates::AddItem(TItem item)
{
    if (item.sUID.isEmpty() || index.contains(item.sUID))
        return false;
    index.insert(item.sUID, items.size());
    items.push_back(std::move(item));
    return true;
}

std::optional<TSold> TItemStates::Sold(const QString &sUID) const
{
    const auto it = index.constFind(sUID);
    if (it == index.constEnd())
        return std::nullopt;
    return items[*it].sold;
}

TItemStates::TItem &TItemStates::Entry(const QString &sUID)
{
    const auto it = index.constFind(sUID);
    if (it != index.constEnd())
        return items[*it];
    index.insert(sUID, items.size());
    items.push_back({});
    items.back().sUID = sUID;
    return items.back();
}

bool TItemStates::SetSold(const QString &sUID, const TSold &sold)
{
    // What the file could not hold as "yyyy-MM-dd" or reads back as a bad price.
    if (sUID.isEmpty() || !sold.date.isValid() || sold.date.year() < 1 || sold.date.year() > 9999 ||
        sold.iPrice < 0)
        return false;
    Entry(sUID).sold = sold;
    return true;
}

void TItemStates::ClearSold(const QString &sUID)
{
    if (const auto it = index.constFind(sUID); it != index.constEnd()) {
        items[*it].sold.reset();
        items[*it].soldOther = {};
    }
}

void TItemStates::Remove(const QString &sUID)
{
    // Left in place, empty, rather than erased: every later index stays as it is.
    if (const auto it = index.constFind(sUID); it != index.constEnd()) {
        items[*it] = {};
        index.erase(it);
    }
}

QByteArray TItemStates::Document() const
{
    QByteArray out;
    out.reserve(64 + qsizetype(items.size()) * 64);
    out += "{\"format\":";
    PutJsonString(out, ITEMS_FORMAT);
    out += ",\"version\":";
    PutJsonNumber(out, VERSION);
    PutJsonFields(out, topOther);
    out += ",\"items\":[\n";
    bool bAny = false;
    for (const TItem &item : items) {
        if (item.sUID.isEmpty() || (!item.sold && item.other.isEmpty()))
            continue;
        if (bAny)
            out += ",\n";
        bAny = true;
        out += "{\"uid\":";
        PutJsonString(out, item.sUID);
        if (item.sold) {
            out += ",\"sold\":{\"date\":\"";
            PutIsoDate(out, item.sold->date);
            out += "\",\"price\":";
            PutJsonNumber(out, item.sold->iPrice);
            PutJsonFields(out, item.soldOther);
            out += '}';
        }
        PutJsonFields(out, item.other);
        out += '}';
    }
    if (bAny)
        out += '\n';
    out += "]}\n";
    return out;
}
