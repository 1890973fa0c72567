/*
 * Packs a row's cells into one byte block and reads them back out of it. Pack builds the blocks
 * that hold cells, from views of UTF-8 text; the constructors, FromUtf8, Set and resize all go
 * through it, so a change rewrites the block whole instead of editing it in place. The readers
 * walk the numbers at the front of the block to find a cell or its length. Text and Utf8Of convert
 * at the edges, and views taken from a block hold only while that block stays as it is.
 */
#include "app/gridrow.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

// Seven bits a byte, lowest first, the high bit set while more follow: 300 goes out as AC 02. Zero
// still takes one byte, hence the do loop. The pointer is left just past the number.
void PutNumber(char *&out, quint64 iValue)
{
    do {
        const uchar c = uchar(iValue & 0x7F);
        iValue >>= 7;
        *out++ = char(iValue ? c | 0x80 : c);
    } while (iValue);
}

// Must agree with PutNumber byte for byte, since Pack allocates exactly this much: 127 takes one
// byte, 128 takes two.
int NumberSize(quint64 iValue)
{
    int iSize = 1;
    while (iValue >>= 7)
        ++iSize;
    return iSize;
}

// Stops at the first byte with its high bit clear, so p must stand at the start of a number
// written by PutNumber; it ends up at the next one.
quint64 ReadNumber(const uchar *&p)
{
    quint64 iValue = 0;
    for (int iShift = 0;; iShift += 7) {
        const uchar c = *p++;
        iValue |= quint64(c & 0x7F) << iShift;
        if (!(c & 0x80))
            return iValue;
    }
}

using TViews = QVarLengthArray<QByteArrayView, 16>;

// The array leaves a plain type's new elements unset: these are empty cells.
void Resize(TViews &views, qsizetype iCount)
{
    const qsizetype iHad = views.size();
    views.resize(iCount);
    for (qsizetype i = iHad; i < iCount; ++i)
        views[i] = QByteArrayView();
}

// The cells "ab" and "" become 02 02 00 61 62. A row of no cells is an empty block, not a single
// zero byte, so that equal rows have equal bytes.
QByteArray Pack(const QByteArrayView *cells, qsizetype iCount)
{
    if (iCount <= 0)
        return {};
    qsizetype iSize = NumberSize(quint64(iCount));
    for (qsizetype i = 0; i < iCount; ++i)
        iSize += NumberSize(quint64(cells[i].size())) + cells[i].size();
    QByteArray block(iSize, Qt::Uninitialized);
    char *out = block.data();
    PutNumber(out, quint64(iCount));
    for (qsizetype i = 0; i < iCount; ++i)
        PutNumber(out, quint64(cells[i].size()));
    for (qsizetype i = 0; i < iCount; ++i) {
        // An empty cell's view may hold a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!cells[i].isEmpty())
            memcpy(out, cells[i].data(), size_t(cells[i].size()));
        out += cells[i].size();
    }
    return block;
}

// The row's cells as views into its block.
TViews Views(const QByteArray &block)
{
    TViews views;
    if (block.isEmpty())
        return views;
    const uchar *p = reinterpret_cast<const uchar *>(block.constData());
    const qsizetype iCount = qsizetype(ReadNumber(p));
    QVarLengthArray<qsizetype, 16> lengths(iCount);
    // The lengths are all read first, because the text begins only after the last of them.
    for (qsizetype &iLength : lengths)
        iLength = qsizetype(ReadNumber(p));
    const char *text = reinterpret_cast<const char *>(p);
    views.reserve(iCount);
    for (const qsizetype iLength : lengths) {
        views.push_back(QByteArrayView(text, iLength));
        text += iLength;
    }
    return views;
}

QByteArray PackTexts(const QString *texts, qsizetype iCount)
{
    // Owns the converted bytes until Pack has copied them; the views only point at them.
    QVarLengthArray<QByteArray, 16> utf8(iCount);
    TViews views;
    Resize(views, iCount);
    for (qsizetype i = 0; i < iCount; ++i) {
        utf8[i] = TGridRow::Utf8Of(texts[i]);
        views[i] = utf8[i];
    }
    return Pack(views.constData(), iCount);
}

} // namespace

TGridRow::TGridRow(qsizetype iCount)
{
    TViews views;
    Resize(views, qMax<qsizetype>(iCount, 0));
    block = Pack(views.constData(), views.size());
}

TGridRow::TGridRow(const QStringList &cells)
    : block(PackTexts(cells.constData(), cells.size()))
{}

TGridRow::TGridRow(std::initializer_list<QString> cells)
    : block(PackTexts(cells.begin(), qsizetype(cells.size())))
{}

TGridRow TGridRow::FromUtf8(const QByteArrayView *cells, qsizetype iCount)
{
    TGridRow row;
    // Keeps the repaired copies alive until Pack. Growing this array moves the QByteArray objects
    // but not their bytes, so views taken earlier still hold.
    QVarLengthArray<QByteArray, 4> mended;
    TViews views;
    Resize(views, iCount);
    for (qsizetype i = 0; i < iCount; ++i) {
        views[i] = cells[i];
        if (!cells[i].isValidUtf8()) {
            mended.push_back(Utf8Of(Text(cells[i])));
            views[i] = mended.back();
        }
    }
    row.block = Pack(views.constData(), iCount);
    return row;
}

qsizetype TGridRow::size() const
{
    if (block.isEmpty())
        return 0;
    const uchar *p = reinterpret_cast<const uchar *>(block.constData());
    return qsizetype(ReadNumber(p));
}

QByteArrayView TGridRow::Utf8(qsizetype i) const
{
    if (block.isEmpty() || i < 0)
        return {};
    const uchar *p = reinterpret_cast<const uchar *>(block.constData());
    const qsizetype iCount = qsizetype(ReadNumber(p));
    if (i >= iCount)
        return {};
    qsizetype iStart = 0;
    qsizetype iLength = 0;
    // The loop runs past cell i because p has to reach the end of the lengths, where the text
    // starts. With lengths 2, 0 and 3, cell 2 starts at offset 2.
    for (qsizetype c = 0; c < iCount; ++c) {
        const qsizetype iCell = qsizetype(ReadNumber(p));
        if (c < i)
            iStart += iCell;
        else if (c == i)
            iLength = iCell;
    }
    return {reinterpret_cast<const char *>(p) + iStart, iLength};
}

bool TGridRow::AllEmpty() const
{
    if (block.isEmpty())
        return true;
    const uchar *p = reinterpret_cast<const uchar *>(block.constData());
    const qsizetype iCount = qsizetype(ReadNumber(p));
    for (qsizetype c = 0; c < iCount; ++c)
        if (ReadNumber(p) != 0)
            return false;
    return true;
}

void TGridRow::Set(qsizetype i, const QString &sText)
{
    if (i < 0)
        return;
    TViews views = Views(block);
    // Setting cell 4 of a two-cell row makes five cells, with 2 and 3 empty.
    if (i >= views.size())
        Resize(views, i + 1);
    const QByteArray utf8 = Utf8Of(sText);
    views[i] = utf8;
    block = Pack(views.constData(), views.size()); // the views point into the old block till here
}

void TGridRow::resize(qsizetype iCount)
{
    TViews views = Views(block);
    if (views.size() == iCount)
        return;
    // A negative count clears the row.
    Resize(views, qMax<qsizetype>(iCount, 0));
    block = Pack(views.constData(), views.size());
}

QStringList TGridRow::Cells() const
{
    QStringList cells;
    const TViews views = Views(block);
    cells.reserve(views.size());
    for (const QByteArrayView view : views)
        cells << Text(view);
    return cells;
}

bool TGridRow::operator==(const TGridRow &other) const
{
    // One way to write a row: the same cells make the same block.
    return block.constData() == other.block.constData() || block == other.block;
}

QString TGridRow::Text(QByteArrayView utf8)
{
    // A text may begin with U+FEFF (a zero-width no-break space pasted from the web): it is a
    // character of the cell, not a byte-order mark to drop, as a plain conversion would.
    // The conversion drops only one at the start: the next is then the start in turn.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + Text(utf8.sliced(3));
    return QString::fromUtf8(utf8);
}

QByteArray TGridRow::Utf8Of(QStringView sText)
{
    const char16_t *const begin = sText.utf16();
    const char16_t *const end = begin + sText.size();
    bool bLone = false;
    // Looks for an unpaired half first, so that ordinary text is converted without a copy being
    // made to mend it.
    for (const char16_t *p = begin; p < end && !bLone; ++p) {
        if (!QChar::isSurrogate(*p))
            continue;
        // Unpaired means a low half with no high one before it, or a high half at the end or
        // without a low one next. The end is tested before p[1] is read.
        bLone = !QChar::isHighSurrogate(*p) || p + 1 == end || !QChar::isLowSurrogate(p[1]);
        ++p; // past the pair's second half
    }
    if (!bLone)
        return sText.toUtf8();
    // Qt writes half a pair as "?"; the register file has always written U+FFFD.
    QString sMended = sText.toString();
    for (qsizetype i = 0; i < sMended.size(); ++i) {
        if (!sMended.at(i).isSurrogate())
            continue;
        if (sMended.at(i).isHighSurrogate() && i + 1 < sMended.size() &&
            sMended.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // One unit replaces one unit, so the size and the positions still to visit do not shift.
        sMended[i] = QChar::ReplacementCharacter;
    }
    return sMended.toUtf8();
}
