// Arbitrary text through the marked-text and comma-list helpers, checking what must hold for any
// input: a value is a piece of its source, and a list's items put back together are the list.
// The same bytes as UTF-16 fields of a CSV record: written as a plain reading of the quoting
// rules and of the formula mark would write them.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "register/inventory.h"

#include "fuzzinit.h"

#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Half a surrogate pair is written as the replacement character.
QByteArray PlainCsvField(QString sField)
{
    for (qsizetype i = 0; i < sField.size(); ++i) {
        const bool bPair =
            sField[i].isHighSurrogate() && i + 1 < sField.size() && sField[i + 1].isLowSurrogate();
        if (bPair)
            ++i;
        else if (sField[i].isSurrogate())
            sField[i] = QChar(QChar::ReplacementCharacter);
    }
    // What a spreadsheet would run as a formula is marked as text; a plain negative number is not.
    static const QRegularExpression negative(
        QRegularExpression::anchoredPattern(QStringLiteral("-[0-9]+(\\.[0-9]+)?")));
    if (!sField.isEmpty() &&
        QStringLiteral("=+-@\t\r\n\uFF1D\uFF0B\uFF0D\uFF20").contains(sField[0]) &&
        !negative.match(sField).hasMatch())
        sField.prepend(QLatin1Char('\''));
    const QByteArray utf8 = sField.toUtf8();
    if (!utf8.contains('"') && !utf8.contains(',') && !utf8.contains('\r') && !utf8.contains('\n'))
        return utf8;
    return '"' + QByteArray(utf8).replace('"', "\"\"") + '"';
}

void CsvRecord(const uint8_t *data, size_t size)
{
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const QString sUnits = QString::fromUtf16(units.data(), qsizetype(units.size()));
    // Fields split where the first byte says, so that their edges fall anywhere.
    const qsizetype iStep = 1 + (size ? data[0] % 40 : 0);
    QStringList fields;
    for (qsizetype i = 0; i < sUnits.size(); i += iStep)
        fields << sUnits.mid(i, iStep);
    QByteArray expected("\xEF\xBB\xBF");
    for (qsizetype i = 0; i < fields.size(); ++i)
        expected += (i ? "," : "") + PlainCsvField(fields[i]);
    if (CsvDocument({fields}) != expected + "\r\n")
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Source, key and end mark, separated by NUL bytes.
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const QString sSrc = QString::fromUtf8(parts.value(0));
    const QString sKey = QString::fromUtf8(parts.value(1));
    const QString sEnd = QString::fromUtf8(parts.value(2));

    const QString sValue = StrExt(sSrc, sKey, sEnd);
    if (!sValue.isEmpty()) {
        const qsizetype iKey = sSrc.indexOf(sKey);
        if (sKey.isEmpty() || iKey < 0 || sSrc.mid(iKey + sKey.size(), sValue.size()) != sValue)
            std::abort();
    }

    const int iCount = CsvCount(sSrc);
    if (iCount != sSrc.split(QLatin1Char(',')).size() - 1)
        std::abort();
    QString sRebuilt;
    for (int i = 1; i <= iCount + 1; ++i)
        sRebuilt += (i > 1 ? QStringLiteral(",") : QString()) + CsvExt(sSrc, i);
    if (!sSrc.isEmpty() && sRebuilt != sSrc)
        std::abort();
    if (!CsvExt(sSrc, iCount + 2).isEmpty() || !CsvExt(sSrc, 0).isEmpty())
        std::abort();

    CsvRecord(data, size);

    const QString sAdded = CsvAdd(sSrc, sKey);
    if (!sSrc.isEmpty() && (CsvCount(sAdded) != iCount + 1 + CsvCount(sKey) ||
                            CsvExt(sAdded, iCount + 2) != CsvExt(sKey, 1)))
        std::abort();
    return 0;
}
