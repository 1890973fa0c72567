#include "register/jsonlines.h"

#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// Far beyond any seller's items, price histories included; a stray huge file must not take all
// the memory at start-up.
const qint64 MAX_FILE_BYTES = 256 * 1024 * 1024;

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

// The line at iStart, trimmed; iStart moves past it.
QByteArrayView NextLine(const QByteArray &bytes, qsizetype &iStart)
{
    qsizetype iEnd = bytes.indexOf('\n', iStart);
    if (iEnd < 0)
        iEnd = bytes.size();
    const QByteArrayView line = TrimJsonSpace(QByteArrayView(bytes).sliced(iStart, iEnd - iStart));
    iStart = iEnd + 1;
    return line;
}

} // namespace

void PutJsonString(QByteArray &out, const QString &sText)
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

void PutJsonNumber(QByteArray &out, qint64 iValue)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, iValue);
    out.append(digits, end.ptr - digits);
}

void PutJsonFields(QByteArray &out, const QJsonObject &fields)
{
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        out += ',';
        PutJsonString(out, it.key());
        out += ':';
        // Qt writes a lone value only inside an array or object.
        const QByteArray wrapped =
            QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact);
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
    }
}

QJsonObject JsonWithout(QJsonObject object, std::initializer_list<QString> keys)
{
    for (const QString &sKey : keys)
        object.remove(sKey);
    // What is taken away stays in the object's storage: kept on every entry read, that would be
    // the whole file over again in memory. Mostly nothing is left, which takes none.
    if (object.isEmpty())
        return {};
    QJsonObject left;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        left.insert(it.key(), it.value());
    return left;
}

bool ReadJsonLines(const QByteArray &bytes,
                   const std::function<bool(const QByteArray &header)> &header,
                   const std::function<TJsonLine(QByteArrayView line)> &item, TJsonLinesRead &read)
{
    bool bLayout = true;
    bool bFirst = true;
    bool bHeader = false;
    bool bEnded = false;
    int iLastComma = -1; // whether the item line before had its comma; -1 before the first
    for (qsizetype iStart = 0; iStart < bytes.size();) {
        QByteArrayView line = NextLine(bytes, iStart);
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
        const TJsonLine kind = item(line);
        if (kind == TJsonLine::NotJson) {
            if (bHeaderPlace && !bComma && header(line.toByteArray() + "]}")) {
                bHeader = true;
                continue;
            }
            ++read.iBad;
            bLayout = false;
            continue;
        }
        ++(kind == TJsonLine::Item ? read.iItems : read.iBad);
        bLayout = bLayout && bHeader && iLastComma != 0;
        iLastComma = bComma ? 1 : 0;
    }
    return bLayout && bHeader && bEnded;
}

std::vector<QByteArrayView> JsonEntryLines(const QByteArray &bytes)
{
    std::vector<QByteArrayView> lines;
    for (qsizetype iStart = 0; iStart < bytes.size();) {
        QByteArrayView line = NextLine(bytes, iStart);
        if (line.isEmpty() || line == "]}")
            continue;
        if (line.endsWith(','))
            line.chop(1);
        lines.push_back(line);
    }
    return lines;
}

namespace {

// The file's bytes, or why it could not be read (too large, or the reading failed).
std::optional<QByteArray> ReadJsonFile(const QString &sPNE, const TJsonFileWords &words,
                                       QString &sProblem)
{
    const QString sNotSaved = QStringLiteral("; ") + words.sNotSaved + QLatin1Char('.');
    if (QFileInfo(sPNE).size() > MAX_FILE_BYTES) {
        sProblem = QStringLiteral("The %1 file \"%2\" is larger than %3 MB and was not read")
                       .arg(words.sWhat, sPNE)
                       .arg(MAX_FILE_BYTES / (1024 * 1024)) +
                   sNotSaved;
        return std::nullopt;
    }
    QFile file(sPNE);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        sProblem = QStringLiteral("The %1 file \"%2\" could not be read (%3)")
                       .arg(words.sWhat, sPNE, file.errorString()) +
                   sNotSaved;
        return std::nullopt;
    }
    return bytes;
}

} // namespace

void WriteJsonFile(const QByteArray &document, const QString &sPNE, const TSaveFileFactory &factory)
{
    // Whatever the writer does, a file that would not read back never replaces one that does.
    QJsonParseError error;
    QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(QStringLiteral("Not saved, \"%1\" as written would not read back: %2 at offset %3")
                 .arg(sPNE, error.errorString())
                 .arg(error.offset));
    CreateFolderIfMissing(QFileInfo(sPNE).absolutePath());
    SaveBytes(sPNE, document, factory);
}

TJsonLinesFile::TJsonLinesFile(TJsonFileWords words, QString sSender, QObject *parent)
    : QObject(parent)
    , words(std::move(words))
    , sSender(std::move(sSender))
    , sReadOnlyReason(QStringLiteral("no %1 file was loaded").arg(this->words.sWhat))
{}

TJsonLinesFile::~TJsonLinesFile()
{
    WaitForWrites();
}

void TJsonLinesFile::MakeReadOnly(const QString &sReason)
{
    bReadOnly = true;
    sReadOnlyReason = sReason;
}

void TJsonLinesFile::StartLoadRead(const QString &sPNE)
{
    WaitForWrites();
    bReadOnly = false;
    sReadOnlyReason.clear();
    sFilePNE = sPNE;
}

std::optional<QByteArray> TJsonLinesFile::StartLoad(const QString &sPNE, QString &sMessage)
{
    WaitForWrites(); // a write still under way must not land on what is read next
    bReadOnly = false;
    sReadOnlyReason.clear();
    sFilePNE = sPNE;
    sMessage.clear();
    if (!QFileInfo::exists(sPNE))
        return std::nullopt;
    std::optional<QByteArray> bytes = ReadJsonFile(sPNE, words, sMessage);
    if (!bytes)
        MakeReadOnly(QStringLiteral("\"%1\" could not be read").arg(sPNE));
    return bytes;
}

QString TJsonLinesFile::FinishLoad(qint64 iVersion, qint64 iKnownVersion, bool bWhole, int iItems,
                                   int iBad)
{
    if (iVersion > iKnownVersion) {
        MakeReadOnly(
            QStringLiteral("\"%1\" was written by a newer version of Quandle").arg(sFilePNE));
        return QStringLiteral("The %1 file \"%2\" was written by a newer version of Quandle (file "
                              "version %3): %4 item(s) read; %5.")
            .arg(words.sWhat, sFilePNE)
            .arg(iVersion)
            .arg(iItems)
            .arg(words.sNotSaved);
    }
    if (bWhole && iBad == 0)
        return {};
    const QString sAside = sFilePNE + QStringLiteral(".unreadable-") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString sCounts =
        QStringLiteral("%1 item(s) read, %2 could not be").arg(iItems).arg(iBad);
    if (!QFile::rename(sFilePNE, sAside)) {
        // Never overwrite what could not be read: the next save would make the loss final.
        MakeReadOnly(QStringLiteral("\"%1\" could not be read whole nor set aside").arg(sFilePNE));
        return QStringLiteral("The %1 file \"%2\" could not be read whole (%3) and could not be "
                              "set aside; it is not saved over, and %4.")
            .arg(words.sWhat, sFilePNE, sCounts, words.sNotSaved);
    }
    QString sMessage = QStringLiteral("The %1 file \"%2\" could not be read whole (%3); the "
                                      "original was set aside as \"%4\".")
                           .arg(words.sWhat, sFilePNE, sCounts, sAside);
    try {
        WriteJsonFile(Document(), sFilePNE, saveFileFactory);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), sSender);
        sMessage += QStringLiteral(" A fresh file could not be written: ") + FailureText(e);
    }
    return sMessage;
}

void TJsonLinesFile::Save()
{
    Write(false);
}

void TJsonLinesFile::SaveIfChanged()
{
    Write(true);
}

void TJsonLinesFile::Write(bool bOnlyChanged)
{
    if (bReadOnly) {
        const QString sReason = words.sSaveRefused + sReadOnlyReason;
        ErrorLog(gsLogDataPath_Error, sReason, sSender);
        QMetaObject::invokeMethod(
            this, [this, sReason] { emit SaveFailed(sReason); }, Qt::QueuedConnection);
        return;
    }
    // What is saved is taken here; making the document from it, writing and syncing it, which
    // take longest, go on on a thread of their own, after the write before.
    lastWrite = std::async(std::launch::async, [this, previous = std::move(lastWrite),
                                                snapshot = Snapshot(), sPNE = sFilePNE,
                                                bOnlyChanged, factory = saveFileFactory,
                                                sSender = sSender,
                                                sErrorPNE = gsLogDataPath_Error]() mutable {
        if (previous.valid())
            previous.get();
        try {
            // What the snapshot holds is let go before the slow write, not when the next one
            // starts: holding it would make each change copy it.
            const QByteArray document = std::exchange(snapshot, {})();
            QFile written(sPNE);
            if (bOnlyChanged && written.open(QIODevice::ReadOnly) && written.readAll() == document)
                return;
            written.close();
            WriteJsonFile(document, sPNE, factory);
        } catch (const std::exception &e) {
            const QString sReason = FailureText(e);
            ErrorLog(sErrorPNE, sReason, sSender);
            // Queued to this object's thread; dropped with the object if it goes first.
            QMetaObject::invokeMethod(
                this, [this, sReason] { emit SaveFailed(sReason); }, Qt::QueuedConnection);
        }
    });
}

std::function<QByteArray()> TJsonLinesFile::Snapshot() const
{
    return [document = Document()] { return document; };
}

void TJsonLinesFile::WaitForWrites()
{
    if (lastWrite.valid())
        lastWrite.get();
}

void TJsonLinesFile::SetSaveFileFactory(TSaveFileFactory factory)
{
    saveFileFactory = std::move(factory);
}
