// Reading register cells as an inventory: text folded for finding and ordering, prices and
// listing dates as values, and the CSV the rows export to. Pure routines, no window.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QStringList>
#include <QStringView>

class QIODevice;

#include <optional>

// Text as it is compared: letters in one case and without their accents ("Café" and "CAFE" both
// read "cafe"), ligatures spelled out, as UTF-8.
QByteArray FoldText(QStringView text);
void AppendFolded(QByteArray &out, QStringView text);

// Orders folded texts as a person reads them: runs of digits by their value ("item 9" before
// "item 10"), the rest byte by byte. Negative, zero or positive.
int NaturalCompare(QByteArrayView a, QByteArrayView b);

// The listing date a cell holds, in the forms that reach the register: "16 Dec 2026" as the
// program writes it, "16/12/2026" (day first) as a Facebook companion may print it, and
// "2026-12-16", "December 16, 2026" and the like; none for anything else.
std::optional<QDate> ParseListedDate(QStringView text);
// The amount a price cell holds ("120", "£1,200", "12.50") in the digits 0 to 9; none when it
// holds no number.
std::optional<double> ParsePrice(QStringView text);
// An amount as the totals and the sold cells show it: whole amounts plainly, others to the penny.
QString AmountText(double dAmount);

// The photos a register cell lists (a comma list); an empty cell lists none.
int PhotoCount(const QString &sPhotos);

// Writes CSV (RFC 4180: a field quoted where it holds a quote, comma or line break, its quotes
// doubled, CR LF after each record) in UTF-8, a byte-order mark first, so that spreadsheet
// programs read accents right. A field that they would run as a formula is marked as text with an
// apostrophe first; a plain negative number is not. Buffered: a whole register goes out in large
// writes.
class TCsvWriter
{
public:
    // bByteOrderMark false continues a document that another writer began.
    explicit TCsvWriter(QIODevice *out, bool bByteOrderMark = true);
    void Field(QStringView text);
    void Field(QLatin1StringView text);
    // A register cell as it holds it, in UTF-8: written without a conversion.
    void Field(QUtf8StringView text);
    // A field that spreadsheets must keep as text although it may read as a number (a UID of
    // digits): marked when it starts with a digit too.
    void TextField(QStringView text);
    void EndRecord();
    void Record(const QStringList &fields);
    // Hands what is buffered to the device; false once the device refused any of it.
    bool Flush();

private:
    void Write(QStringView text, bool bText);
    char *Room(qsizetype iBytes);
    void Quote(char *start, char *&end, bool bHasQuote);

    QIODevice *out;
    QByteArray buffer;
    qsizetype iUsed = 0;
    bool bRecordStarted = false;
    bool bFailed = false;
};

// These records as a whole CSV document.
QByteArray CsvDocument(const QList<QStringList> &records);
