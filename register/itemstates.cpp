#include "register/itemstates.h"

#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"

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

const QString FORMAT = QStringLiteral("Quandle items");
const qint64 VERSION = 1;
const QString SENDER = QStringLiteral("ItemStates");
// Far beyond any seller's sales, price histories included; a stray huge file must not take all
// the memory at start-up.
const qint64 MAX_FILE_BYTES = 256 * 1024 * 1024;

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

void PutString(QByteArray &out, const QString &sText)
{
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    // A UID is plain ASCII: then no UTF-8 copy of it is made.
    const bool bAscii =
        std::all_of(sText.begin(), sText.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray utf8 = bAscii ? QByteArray() : sText.toUtf8();
    auto put = [&](char c) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20) {
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        } else {
            out += c;
        }
    };
    if (bAscii) {
        for (const QChar c : sText)
            put(char(c.unicode()));
    } else {
        for (const char c : utf8)
            put(c);
    }
    out += '"';
}

void PutNumber(QByteArray &out, qint64 iValue)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, iValue);
    out.append(digits, end.ptr - digits);
}

// Fields kept from a later version, each as ,"key":value.
void PutOther(QByteArray &out, const QJsonObject &other)
{
    for (auto it = other.constBegin(); it != other.constEnd(); ++it) {
        out += ',';
        PutString(out, it.key());
        out += ':';
        // Qt writes a lone value only inside an array or object.
        const QByteArray wrapped =
            QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact);
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
    }
}

QJsonObject Without(QJsonObject object, std::initializer_list<QString> keys)
{
    for (const QString &sKey : keys)
        object.remove(sKey);
    return object;
}

// Whatever the writer does, a file that would not read back never replaces one that does.
void CheckReadsBack(const QByteArray &document)
{
    QJsonParseError error;
    QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(QStringLiteral("Not saved, the sold states as written would not read back: %1 at "
                            "offset %2")
                 .arg(error.errorString())
                 .arg(error.offset));
}

// Written beside the file and renamed over it only when whole: a crash or a full disk leaves the
// old file or the new one, never half of one.
void WriteItemsFile(const QByteArray &document, const QString &sPNE,
                    const TSaveFileFactory &factory)
{
    CheckReadsBack(document);
    CreateFolderIfMissing(QFileInfo(sPNE).absolutePath());
    SaveBytes(sPNE, document, factory);
}

} // namespace

TItemStates::TItemStates(QObject *parent)
    : QObject(parent)
    , sReadOnlyReason(QStringLiteral("no sold states file was loaded"))
{}

TItemStates::~TItemStates()
{
    WaitForWrites();
}

void TItemStates::Clear()
{
    ForgetItems();
    bReadOnly = false;
    sReadOnlyReason.clear();
}

void TItemStates::ForgetItems()
{
    items.clear();
    index.clear();
    topOther = {};
}

void TItemStates::MakeReadOnly(const QString &sReason)
{
    bReadOnly = true;
    sReadOnlyReason = sReason;
}

QString TItemStates::Load(const QString &sPNE)
{
    WaitForWrites(); // a write still under way must not land on what is read next
    Clear();
    sFilePNE = sPNE;
    const QFileInfo info(sPNE);
    if (!info.exists())
        return {};
    const QString sNotSaved = QStringLiteral("; sales marked sold or unsold are not saved during "
                                             "this run.");
    if (info.size() > MAX_FILE_BYTES) {
        MakeReadOnly(QStringLiteral("\"%1\" is too large to read").arg(sPNE));
        return QStringLiteral("The sold states file \"%1\" is larger than %2 MB and was not read")
                   .arg(sPNE)
                   .arg(MAX_FILE_BYTES / (1024 * 1024)) +
               sNotSaved;
    }
    QFile file(sPNE);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        MakeReadOnly(QStringLiteral("\"%1\" could not be read").arg(sPNE));
        return QStringLiteral("The sold states file \"%1\" could not be read (%2)")
                   .arg(sPNE, file.errorString()) +
               sNotSaved;
    }
    file.close();

    TRead read;
    if (!ReadLines(bytes, read)) {
        // Not laid out as written here: edited by hand, or damaged. What the lines gave stands
        // only when the document as a whole does not parse.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            ForgetItems();
            read = {};
            ReadDocument(document.object(), read);
        } else {
            read.bWhole = false;
        }
    }

    if (read.iVersion > VERSION) {
        // Rewriting it as this version would lose what the newer one knows.
        MakeReadOnly(QStringLiteral("\"%1\" was written by a newer version of Quandle").arg(sPNE));
        return QStringLiteral("The sold states file \"%1\" was written by a newer version of "
                              "Quandle (file version %2): %3 item(s) read")
                   .arg(sPNE)
                   .arg(read.iVersion)
                   .arg(read.iItems) +
               sNotSaved;
    }
    if (read.bWhole && read.iBad == 0)
        return {};
    return SetAside(read);
}

void TItemStates::ReadHeader(const QJsonObject &header, TRead &read)
{
    if (header.value(QStringLiteral("format")).toString() == FORMAT)
        read.iVersion = header.value(QStringLiteral("version")).toInteger(0);
    if (read.iVersion < 1)
        read.bWhole = false;
    topOther = Without(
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

// JSON's white space only: a line with other control characters must not pass for whole.
QByteArrayView TrimJsonSpace(QByteArrayView line)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.isEmpty() && isSpace(line.front()))
        line = line.sliced(1);
    while (!line.isEmpty() && isSpace(line.back()))
        line.chop(1);
    return line;
}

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

TItemStates::TLine TItemStates::ReadItemLine(QByteArrayView line)
{
    if (const std::optional<TPlainItem> plain = ReadPlainItem(line)) {
        TItem item;
        item.sUID = QString::fromLatin1(plain->uid);
        if (!plain->date.isEmpty()) {
            const QDate date = IsoDate(plain->date);
            if (!date.isValid())
                return TLine::BadItem;
            item.sold = TSold{date, plain->iPrice};
        }
        return AddItem(std::move(item)) ? TLine::Item : TLine::BadItem;
    }
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError)
        return TLine::NotJson;
    return document.isObject() && TakeItem(document.object()) ? TLine::Item : TLine::BadItem;
}

// Every line that is a whole item by itself counts, as the writer puts one item on each line:
// a torn or damaged file still yields all the rest. True when the file is laid out exactly as
// the writer does it, and so is whole.
bool TItemStates::ReadLines(const QByteArray &bytes, TRead &read)
{
    bool bLayout = true;
    bool bFirst = true;
    bool bHeader = false;
    bool bEnded = false;
    int iLastComma = -1; // whether the item line before had its comma; -1 before the first
    for (qsizetype iStart = 0; iStart < bytes.size();) {
        qsizetype iEnd = bytes.indexOf('\n', iStart);
        if (iEnd < 0)
            iEnd = bytes.size();
        QByteArrayView line = TrimJsonSpace(QByteArrayView(bytes).sliced(iStart, iEnd - iStart));
        iStart = iEnd + 1;
        if (line.isEmpty())
            continue;
        const bool bHeaderPlace = std::exchange(bFirst, false);
        if (bEnded)
            bLayout = false;
        if (line == "]}") {
            bLayout = bLayout && bHeader && iLastComma != 1;
            bEnded = true;
            continue;
        }
        const bool bComma = line.endsWith(',');
        if (bComma)
            line.chop(1);
        const TLine kind = ReadItemLine(line);
        if (kind == TLine::NotJson) {
            if (bHeaderPlace && !bComma && ReadHeaderLine(line, read)) {
                bHeader = true;
                continue;
            }
            ++read.iBad;
            bLayout = false;
            continue;
        }
        ++(kind == TLine::Item ? read.iItems : read.iBad);
        bLayout = bLayout && bHeader && iLastComma != 0;
        iLastComma = bComma ? 1 : 0;
    }
    if (!bHeader || !bEnded)
        bLayout = false;
    if (!bLayout)
        read.bWhole = false;
    return bLayout;
}

// The first line as the writer puts it: the top-level fields, then "items":[ .
bool TItemStates::ReadHeaderLine(QByteArrayView line, TRead &read)
{
    QJsonParseError error;
    const QJsonDocument header = QJsonDocument::fromJson(line.toByteArray() + "]}", &error);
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
            item.soldOther = Without(fields, {DATE_KEY, PRICE_KEY});
    }
    if (object.size() > iKnown)
        item.other = Without(object, {UID_KEY, SOLD_KEY});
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

QString TItemStates::SetAside(const TRead &read)
{
    const QString sAside = sFilePNE + QStringLiteral(".unreadable-") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString sCounts =
        QStringLiteral("%1 item(s) read, %2 could not be").arg(read.iItems).arg(read.iBad);
    if (!QFile::rename(sFilePNE, sAside)) {
        // Never overwrite what could not be read: the next save would make the loss final.
        MakeReadOnly(QStringLiteral("\"%1\" could not be read whole nor set aside").arg(sFilePNE));
        return QStringLiteral("The sold states file \"%1\" could not be read whole (%2) and could "
                              "not be set aside; it is not saved over, and sales marked sold or "
                              "unsold are not saved during this run.")
            .arg(sFilePNE, sCounts);
    }
    QString sMessage = QStringLiteral("The sold states file \"%1\" could not be read whole (%2); "
                                      "the original was set aside as \"%3\".")
                           .arg(sFilePNE, sCounts, sAside);
    try {
        WriteItemsFile(Document(), sFilePNE, saveFileFactory);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), SENDER);
        sMessage += QStringLiteral(" A fresh file could not be written: ") + FailureText(e);
    }
    return sMessage;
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
    PutString(out, FORMAT);
    out += ",\"version\":";
    PutNumber(out, VERSION);
    PutOther(out, topOther);
    out += ",\"items\":[\n";
    bool bAny = false;
    for (const TItem &item : items) {
        if (item.sUID.isEmpty() || (!item.sold && item.other.isEmpty()))
            continue;
        if (bAny)
            out += ",\n";
        bAny = true;
        out += "{\"uid\":";
        PutString(out, item.sUID);
        if (item.sold) {
            out += ",\"sold\":{\"date\":\"";
            PutIsoDate(out, item.sold->date);
            out += "\",\"price\":";
            PutNumber(out, item.sold->iPrice);
            PutOther(out, item.soldOther);
            out += '}';
        }
        PutOther(out, item.other);
        out += '}';
    }
    if (bAny)
        out += '\n';
    out += "]}\n";
    return out;
}

void TItemStates::Save()
{
    if (bReadOnly) {
        const QString sReason = QStringLiteral("Sold states not saved: ") + sReadOnlyReason;
        ErrorLog(gsLogDataPath_Error, sReason, SENDER);
        QMetaObject::invokeMethod(
            this, [this, sReason] { emit SaveFailed(sReason); }, Qt::QueuedConnection);
        return;
    }
    // The document is taken here; writing and syncing it, which take longest, go on on a thread
    // of their own, after the write before.
    lastWrite = std::async(std::launch::async, [this, previous = std::move(lastWrite),
                                                document = Document(), sPNE = sFilePNE,
                                                factory = saveFileFactory,
                                                sErrorPNE = gsLogDataPath_Error]() mutable {
        if (previous.valid())
            previous.get();
        try {
            WriteItemsFile(document, sPNE, factory);
        } catch (const std::exception &e) {
            const QString sReason = FailureText(e);
            ErrorLog(sErrorPNE, sReason, SENDER);
            // Queued to this object's thread; dropped with the object if it goes first.
            QMetaObject::invokeMethod(
                this, [this, sReason] { emit SaveFailed(sReason); }, Qt::QueuedConnection);
        }
    });
}

void TItemStates::WaitForWrites()
{
    if (lastWrite.valid())
        lastWrite.get();
}

void TItemStates::SetSaveFileFactory(TSaveFileFactory factory)
{
    saveFileFactory = std::move(factory);
}
