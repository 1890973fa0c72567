// Arbitrary bytes through the register load into the grid's rows; whatever loads must save and
// load again unchanged, but for characters no XML document can hold. The same bytes, taken as
// UTF-16 text, fill a row's cells: whatever they hold, every code point and half surrogate pairs
// included, the document written for them must load back with exactly the characters an XML
// document can hold.
#include "register/gridfile.h"

#include "fuzzinit.h"

#include <cstdlib>
#include <cstring>

namespace {

const int iColumns = 11;

// What a cell should read back as, written plainly, one unit at a time.
QString Storable(const QString &sText, qint64 &iLeftOut)
{
    QString sOut;
    for (qsizetype i = 0; i < sText.size(); ++i) {
        const char16_t c = sText.at(i).unicode();
        const bool bPair = QChar::isHighSurrogate(c) && i + 1 < sText.size() &&
                           QChar::isLowSurrogate(sText.at(i + 1).unicode());
        if (bPair) {
            sOut += sText.mid(i++, 2);
        } else if (QChar::isSurrogate(c)) {
            sOut += QChar(QChar::ReplacementCharacter);
        } else if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE ||
                   c == 0xFFFF) {
            ++iLeftOut;
        } else {
            sOut += QChar(c);
        }
    }
    return sOut;
}

void DocumentRoundTrip(const uint8_t *data, size_t size)
{
    TGridRows rows;
    try {
        rows = ReadGridDocument(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                iColumns);
    } catch (const std::exception &) {
        return; // unreadable: start-up sets such a file aside
    }
    if (rows.empty())
        std::abort();
    for (const TGridRow &row : rows)
        if (row.size() != iColumns)
            std::abort();
    if (rows.size() > 1 && rows.back().last().isEmpty()) // trailing rows have a UID
        std::abort();
    // A file may hold characters a save leaves out (written as references, say); rows whose UID
    // was nothing else then go at the end.
    TGridRows expected;
    qint64 iLeftOut = 0;
    for (const TGridRow &row : rows) {
        QStringList cells = row.Cells();
        for (QString &sCell : cells)
            sCell = Storable(sCell, iLeftOut);
        expected.emplace_back(cells);
    }
    while (expected.size() > 1 && expected.back().last().isEmpty())
        expected.pop_back();
    if (ReadGridDocument(GridDocument(rows, iColumns), iColumns) != expected)
        std::abort();
}

void CellsRoundTrip(const uint8_t *data, size_t size)
{
    // Units split among the cells of one sale row at points the first byte chooses.
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const size_t iStep = 1 + (size ? data[0] % 16 : 0);
    QStringList row(iColumns);
    for (size_t i = 0, iCol = 0; i < units.size(); i += iStep, iCol = (iCol + 1) % iColumns)
        row[int(iCol)] +=
            QString::fromUtf16(units.data() + i, qsizetype(qMin(iStep, units.size() - i)));
    row[iColumns - 1] += QStringLiteral("UID"); // so that the row is not trimmed away
    const TGridRows rows{TGridRow(iColumns), TGridRow(row)};

    TLeftOut leftOut;
    TGridRows expected = rows;
    qint64 iExpectedLeftOut = 0;
    QStringList cells = rows[1].Cells();
    for (QString &sCell : cells)
        sCell = Storable(sCell, iExpectedLeftOut);
    expected[1] = TGridRow(cells);
    TGridRows loaded;
    try {
        loaded = ReadGridDocument(GridDocument(rows, iColumns, &leftOut), iColumns);
    } catch (const std::exception &) {
        std::abort(); // a save that would not load back
    }
    if (loaded != expected || leftOut.iCount != iExpectedLeftOut)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DocumentRoundTrip(data, size);
    CellsRoundTrip(data, size);
    return 0;
}
