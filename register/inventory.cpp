#include "register/inventory.h"

#include "DravoLib/dravolib.h"

#include <QBuffer>
#include <QChar>

#if defined(__SSE2__) || defined(_M_X64)
#define QUANDLE_SSE2
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void AppendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// Letters that carry no decomposition but that people type without their mark all the same.
const char *PlainSpelling(char32_t c)
{
    switch (c) {
    case 0xDF: // ß
    case 0x1E9E:
        return "ss";
    case 0xE6: // æ
        return "ae";
    case 0x153: // œ
        return "oe";
    case 0xF8: // ø
        return "o";
    case 0xF0:  // ð
    case 0x111: // đ
        return "d";
    case 0x142: // ł
        return "l";
    case 0xFE: // þ
        return "th";
    case 0x131: // dotless i
        return "i";
    default:
        return nullptr;
    }
}

void AppendFoldedChar(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return; // the accent of a letter before it
    default:
        break;
    }
    if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
        const QString sParts = QChar::decomposition(c);
        for (const char32_t part : sParts.toUcs4())
            AppendFoldedChar(out, part);
        return;
    }
    const char32_t folded = QChar::toCaseFolded(c);
    if (const char *sPlain = PlainSpelling(folded))
        out.append(sPlain);
    else
        AppendUtf8(out, folded);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 0 to 9 alone: a price in digits of other scripts is no amount to the companions or a
// spreadsheet.
bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

const char *const MonthNames[] = {"january",   "february", "march",    "april",
                                  "may",       "june",     "july",     "august",
                                  "september", "october",  "november", "december"};

// "Dec", "Sept" or "December"; not "Market".
int MonthOf(QStringView word)
{
    if (word.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        const QLatin1String name(MonthNames[i]);
        if (word.size() <= name.size() &&
            name.left(word.size()).compare(word, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

} // namespace

void AppendFolded(QByteArray &out, QStringView text)
{
    const char16_t *const s = text.utf16();
    const qsizetype iLength = text.size();
    for (qsizetype i = 0; i < iLength;) {
        // Runs of plain ASCII, by far the most of a register's text, take the short way.
        qsizetype iEnd = i;
        while (iEnd < iLength && s[iEnd] < 0x80)
            ++iEnd;
        if (iEnd > i) {
            const qsizetype iAt = out.size();
            out.resize(iAt + (iEnd - i));
            char *to = out.data() + iAt;
            for (; i < iEnd; ++i) {
                const char16_t c = s[i];
                *to++ = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            }
        }
        if (i == iLength)
            break;
        char32_t c = s[i++];
        if (QChar::isHighSurrogate(c) && i < iLength && QChar::isLowSurrogate(s[i]))
            c = QChar::surrogateToUcs4(char16_t(c), s[i++]);
        AppendFoldedChar(out, c);
    }
}

QByteArray FoldText(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    AppendFolded(out, text);
    return out;
}

namespace {

// Where a and b first differ, eight bytes at a time: texts that share long openings ("A sturdy
// oak ...") are compared thousands of times in a sort.
qsizetype FirstDifference(const char *a, const char *b, qsizetype iLength)
{
    qsizetype i = 0;
    for (; i + 8 <= iLength; i += 8) {
        quint64 x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y)
            break;
    }
    while (i < iLength && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

int NaturalCompare(QByteArrayView a, QByteArrayView b)
{
    // Up to the first difference both are the same; only a difference within a run of digits
    // needs that run read as a number, from its start.
    qsizetype i = FirstDifference(a.constData(), b.constData(), qMin(a.size(), b.size()));
    const bool bDigitA = i < a.size() && IsDigit(a[i]);
    const bool bDigitB = i < b.size() && IsDigit(b[i]);
    const bool bInRun = i > 0 && IsDigit(a[i - 1]);
    if (!(bDigitA && bDigitB) && !(bInRun && (bDigitA || bDigitB))) {
        if (i == a.size() || i == b.size())
            return a.size() == b.size() ? 0 : (i == a.size() ? -1 : 1);
        return uchar(a[i]) < uchar(b[i]) ? -1 : 1;
    }
    while (i > 0 && IsDigit(a[i - 1]))
        --i;
    const char *p = a.constData() + i, *const pEnd = a.constData() + a.size();
    const char *q = b.constData() + i, *const qEnd = b.constData() + b.size();
    int iZeros = 0; // the first difference in leading zeros, when all else is equal
    while (p < pEnd && q < qEnd) {
        if (IsDigit(*p) && IsDigit(*q)) {
            const char *p0 = p, *q0 = q;
            while (p < pEnd && *p == '0')
                ++p;
            while (q < qEnd && *q == '0')
                ++q;
            if (iZeros == 0)
                iZeros = int(q - q0) - int(p - p0);
            const char *pDigits = p, *qDigits = q;
            while (p < pEnd && IsDigit(*p))
                ++p;
            while (q < qEnd && IsDigit(*q))
                ++q;
            if (p - pDigits != q - qDigits)
                return (p - pDigits) < (q - qDigits) ? -1 : 1;
            if (const int iOrder = memcmp(pDigits, qDigits, size_t(p - pDigits)); iOrder != 0)
                return iOrder < 0 ? -1 : 1;
            continue;
        }
        if (*p != *q)
            return uchar(*p) < uchar(*q) ? -1 : 1;
        ++p, ++q;
    }
    if (p < pEnd || q < qEnd)
        return p < pEnd ? 1 : -1;
    return iZeros < 0 ? -1 : iZeros > 0 ? 1 : 0;
}

std::optional<QDate> ParseListedDate(QStringView text)
{
    // Numbers and words, in the order they stand; separators of any kind between them.
    QList<QStringView> numbers;
    int iMonthWord = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype iStart = i;
        if (text[i].isDigit()) {
            while (i < text.size() && text[i].isDigit())
                ++i;
            numbers << text.mid(iStart, i - iStart);
        } else if (text[i].isLetter()) {
            while (i < text.size() && text[i].isLetter())
                ++i;
            if (!iMonthWord)
                iMonthWord = MonthOf(text.mid(iStart, i - iStart));
        } else {
            ++i;
        }
    }
    auto number = [&](int i) { return numbers[i].size() <= 4 ? numbers[i].toInt() : -1; };
    // Two digits or four; anything else is no year, and no date.
    auto year = [&](int i) {
        const int iYear = number(i);
        return numbers[i].size() == 2 ? 2000 + iYear : numbers[i].size() == 4 ? iYear : 0;
    };
    QDate date;
    if (iMonthWord && numbers.size() >= 2) {
        // "16 Dec 2026" or "Dec 16, 2026": the day is the short number, the year the long one.
        const int iDay = numbers[0].size() <= 2 ? 0 : 1;
        const int iYear = 1 - iDay;
        if (numbers[iDay].size() <= 2)
            date = QDate(year(iYear), iMonthWord, number(iDay));
    } else if (!iMonthWord && numbers.size() >= 3) {
        date = numbers[0].size() == 4 ? QDate(number(0), number(1), number(2))
                                      : QDate(year(2), number(1), number(0));
    }
    if (!date.isValid() || date.year() < 1)
        return std::nullopt;
    return date;
}

std::optional<double> ParsePrice(QStringView text)
{
    const auto digitAt = [&](qsizetype i) { return i < text.size() && IsDigit(text[i]); };
    // A separator of thousands stands before three digits that end the group: "1,200" and
    // "1 200" are one amount, "15, or near offer" is 15.
    const auto groupAt = [&](qsizetype i) {
        return digitAt(i + 1) && digitAt(i + 2) && digitAt(i + 3) && !digitAt(i + 4);
    };
    qsizetype i = 0;
    while (i < text.size() && !IsDigit(text[i]) && !(text[i] == u'.' && digitAt(i + 1)))
        ++i;
    if (i == text.size())
        return std::nullopt;
    double dAmount = 0;
    double dPlace = 0; // the worth of the next digit after the point; 0 before it
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsDigit(c)) {
            const int iDigit = c.unicode() - u'0';
            if (dPlace == 0) {
                dAmount = dAmount * 10 + iDigit;
            } else {
                dAmount += dPlace * iDigit;
                dPlace /= 10;
            }
        } else if (c == u'.' && dPlace == 0 && digitAt(i + 1)) {
            dPlace = 0.1;
        } else if (!(dPlace == 0 && groupAt(i) &&
                     (c == u',' || c == u' ' || c == QChar(0xA0) || c == QChar(0x202F)))) {
            break;
        }
    }
    return std::isfinite(dAmount) ? std::optional<double>(dAmount) : std::nullopt;
}

QString AmountText(double dAmount)
{
    if (dAmount == std::floor(dAmount) && std::fabs(dAmount) < 1e15)
        return QString::number(qint64(dAmount));
    return QString::number(dAmount, 'f', 2);
}

int PhotoCount(const QString &sPhotos)
{
    return sPhotos.isEmpty() ? 0 : CsvCount(sPhotos) + 1;
}

namespace {

const qsizetype CSV_CHUNK = 1 << 20;

// Spreadsheet programs run a cell that starts with one of these as a formula (the full-width
// forms in Japanese settings).
bool StartsFormula(char16_t c)
{
    switch (c) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
    case u'\n':
    case 0xFF1D:
    case 0xFF0B:
    case 0xFF0D:
    case 0xFF20:
        return true;
    default:
        return false;
    }
}

// "12" or "12.50".
template<class TText>
bool IsPlainNumber(TText text)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype iStart = i;
        while (i < text.size() && IsDigit(QChar(text[i])))
            ++i;
        return i > iStart;
    };
    if (!digits())
        return false;
    if (i < text.size() && text[i] == u'.' && (++i, !digits()))
        return false;
    return i == text.size();
}

// Cells a spreadsheet would run as a formula, and text cells it would read as a number (a UID of
// 15 digits shows as 1.23457E+14, one of 16 loses a digit), get an apostrophe first, as OWASP
// advises: Excel, LibreOffice Calc and Google Sheets all open that as text, digits whole, nothing
// run (Excel shows the apostrophe). Not a tab: an import that trims white space reads what
// follows it. A plain negative number computes nothing, and stays a number that sums.
template<class TText>
bool NeedsTextMark(TText text, bool bText)
{
    if (text.isEmpty())
        return false;
    const QChar c = text[0];
    if (bText)
        return StartsFormula(c.unicode()) || IsDigit(c);
    return StartsFormula(c.unicode()) && !(c == u'-' && IsPlainNumber(text.sliced(1)));
}

} // namespace

TCsvWriter::TCsvWriter(QIODevice *out, bool bByteOrderMark)
    : out(out)
{
    buffer.resize(CSV_CHUNK + 4096);
    if (bByteOrderMark) {
        memcpy(buffer.data(), "\xEF\xBB\xBF", 3);
        iUsed = 3;
    }
}

char *TCsvWriter::Room(qsizetype iBytes)
{
    if (iUsed + iBytes > buffer.size()) {
        Flush();
        if (iBytes > buffer.size())
            buffer.resize(iBytes);
    }
    return buffer.data() + iUsed;
}

// Puts the field's bytes between quotes and doubles its quotes, in place: the room for both was
// made before it was written.
void TCsvWriter::Quote(char *start, char *&end, bool bHasQuote)
{
    if (!bHasQuote) {
        memmove(start + 1, start, size_t(end - start));
        *start = '"';
        end += 1;
        *end++ = '"';
        return;
    }
    // Each stretch between quotes moves right by the quotes before it, the last stretch first.
    const char *quotes[64];
    qsizetype iQuotes = 0;
    for (const char *p = start; p < end && iQuotes < 64; ++p) {
        p = static_cast<const char *>(memchr(p, '"', size_t(end - p)));
        if (!p)
            break;
        quotes[iQuotes++] = p;
    }
    if (iQuotes == 64) { // a field of many quotes: byte by byte
        const qsizetype iAll = std::count(start, end, '"');
        char *to = end + iAll + 2;
        char *const newEnd = to;
        *--to = '"';
        for (const char *from = end; from > start;) {
            const char c = *--from;
            *--to = c;
            if (c == '"')
                *--to = '"';
        }
        *--to = '"';
        end = newEnd;
        return;
    }
    char *const newEnd = end + iQuotes + 2;
    newEnd[-1] = '"';
    const char *stretchEnd = end;
    for (qsizetype i = iQuotes; i-- > 0;) {
        const char *stretch = quotes[i] + 1;
        char *to = const_cast<char *>(stretch) + i + 2; // i quotes before it doubled, one opened
        memmove(to, stretch, size_t(stretchEnd - stretch));
        to[-1] = '"';
        to[-2] = '"';
        stretchEnd = quotes[i];
    }
    memmove(start + 1, start, size_t(stretchEnd - start));
    *start = '"';
    end = newEnd;
}

void TCsvWriter::Field(QStringView text)
{
    Write(text, false);
}

void TCsvWriter::TextField(QStringView text)
{
    Write(text, true);
}

void TCsvWriter::Write(QStringView text, bool bText)
{
    // The mark, three bytes a character at most, each quote doubled, the two around it, and the
    // eight a plain run may write beyond its end.
    char *start = Room(1 + 1 + text.size() * 6 + 2 + 8);
    if (bRecordStarted)
        *start++ = ',';
    bRecordStarted = true;
    char *out = start;
    if (NeedsTextMark(text, bText))
        *out++ = '\'';
    bool bQuoted = false;
    bool bHasQuote = false;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
#ifdef QUANDLE_SSE2
        // Eight units at a time while they are ASCII: a register is mostly plain text.
        const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        __m128i special = zero;
        __m128i quote = zero;
        while (end - p >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, nonAscii), zero)) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
            quote = _mm_or_si128(quote, _mm_cmpeq_epi16(units, _mm_set1_epi16('"')));
            for (const short c : {',', '\r', '\n'})
                special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(c)));
            p += 8;
            out += 8;
        }
        bHasQuote = bHasQuote || _mm_movemask_epi8(quote) != 0;
        bQuoted = bQuoted || bHasQuote || _mm_movemask_epi8(special) != 0;
        if (p == end)
            break;
#endif
        const char32_t c = *p++;
        if (c < 0x80) {
            bHasQuote = bHasQuote || c == '"';
            bQuoted = bQuoted || c == '"' || c == ',' || c == '\r' || c == '\n';
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | c >> 6);
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t u = QChar::surrogateToUcs4(char16_t(c), *p++);
            *out++ = char(0xF0 | u >> 18);
            *out++ = char(0x80 | (u >> 12 & 0x3F));
            *out++ = char(0x80 | (u >> 6 & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        } else {
            // Half a surrogate pair has no UTF-8: the replacement character, as Qt writes it.
            const char32_t u = QChar::isSurrogate(c) ? char32_t(QChar::ReplacementCharacter) : c;
            *out++ = char(0xE0 | u >> 12);
            *out++ = char(0x80 | (u >> 6 & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    if (bQuoted)
        Quote(start, out, bHasQuote);
    iUsed = out - buffer.data();
}

void TCsvWriter::Field(QLatin1StringView text)
{
    char *start = Room(1 + 1 + text.size() * 4 + 2);
    if (bRecordStarted)
        *start++ = ',';
    bRecordStarted = true;
    char *end = start;
    if (NeedsTextMark(text, false))
        *end++ = '\'';
    bool bQuoted = false;
    bool bHasQuote = false;
    for (const char c : text) {
        const uchar u = uchar(c);
        if (u < 0x80) {
            bHasQuote = bHasQuote || c == '"';
            bQuoted = bQuoted || c == '"' || c == ',' || c == '\r' || c == '\n';
            *end++ = c;
        } else {
            *end++ = char(0xC0 | (u >> 6));
            *end++ = char(0x80 | (u & 0x3F));
        }
    }
    if (bQuoted)
        Quote(start, end, bHasQuote);
    iUsed = end - buffer.data();
}

void TCsvWriter::Field(QUtf8StringView text)
{
    // The mark, each byte a quote doubled at most, and the two around it.
    char *start = Room(1 + 1 + text.size() * 2 + 2);
    if (bRecordStarted)
        *start++ = ',';
    bRecordStarted = true;
    char *end = start;
    // Whether it needs the mark is in its first character, or, after a minus, in the rest.
    const QByteArrayView bytes(text.data(), text.size());
    if (!bytes.isEmpty()) {
        const QString sLead = QString::fromUtf8(
            bytes.startsWith('-') ? bytes : bytes.first(qMin<qsizetype>(4, bytes.size())));
        if (NeedsTextMark(bytes.startsWith('-') ? QStringView(sLead) : QStringView(sLead).first(1),
                          false))
            *end++ = '\'';
    }
    bool bQuoted = false;
    bool bHasQuote = false;
    for (const char c : bytes) {
        bHasQuote = bHasQuote || c == '"';
        bQuoted = bQuoted || c == '"' || c == ',' || c == '\r' || c == '\n';
        *end++ = c;
    }
    if (bQuoted)
        Quote(start, end, bHasQuote);
    iUsed = end - buffer.data();
}

void TCsvWriter::EndRecord()
{
    memcpy(Room(2), "\r\n", 2);
    iUsed += 2;
    bRecordStarted = false;
}

void TCsvWriter::Record(const QStringList &fields)
{
    for (const QString &sField : fields)
        Field(sField);
    EndRecord();
}

bool TCsvWriter::Flush()
{
    if (iUsed > 0 && !bFailed)
        bFailed = out->write(buffer.constData(), iUsed) != iUsed;
    iUsed = 0;
    return !bFailed;
}

QByteArray CsvDocument(const QList<QStringList> &records)
{
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    TCsvWriter csv(&document);
    for (const QStringList &record : records)
        csv.Record(record);
    csv.Flush();
    return document.data();
}
