#include "register/gridfile.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QtAlgorithms>

#include <pugixml.hpp>

#if defined(__SSE2__) || defined(_M_X64)
#define QUANDLE_SSE2
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace {

// Far beyond any one seller's register; a damaged file must not make the grid allocate
// billions of rows.
const int MAX_GRID_ROWS = 1'000'000;

// Set when the register could be neither read nor set aside at start-up: saving would replace
// the only copy of it with what little the grid holds.
bool bRegisterUnread = false;

// Time since the last save began.
QElapsedTimer &SinceSave()
{
    static QElapsedTimer clock;
    return clock;
}

TSaveFileFactory &SaveFileFactory()
{
    static TSaveFileFactory factory = [](const QString &sPNE) {
        return std::make_unique<QSaveFile>(sPNE);
    };
    return factory;
}

QString ListFolder()
{
    return gsTempDataPath + QStringLiteral("List") + QDir::separator();
}
QString RegisterPNE()
{
    return ListFolder() + QStringLiteral("Grid.txt");
}

// Appends to a buffer with plain copies; a register of thousands of sales is written on every
// change, and QByteArray's general append costs more than the copying itself.
class TWriter
{
public:
    void Reserve(qsizetype iMore)
    {
        if (iLen + iMore > buffer.size())
            buffer.resize(qMax(2 * buffer.size(), iLen + iMore));
    }
    void Put(const char *text, qsizetype iCount)
    {
        memcpy(buffer.data() + iLen, text, size_t(iCount));
        iLen += iCount;
    }
    template<size_t N>
    void Put(const char (&text)[N])
    {
        Put(text, N - 1);
    }
    void PutNumber(qint64 iValue)
    {
        char digits[24];
        char *end = digits + sizeof digits;
        char *p = end;
        do {
            *--p = char('0' + iValue % 10);
            iValue /= 10;
        } while (iValue > 0);
        Put(p, end - p);
    }
    // The cell's UTF-8, escaped, in one pass: a register is mostly ASCII. Only these four are
    // escaped; line breaks and tabs stand raw so that a description's lines survive, which is why
    // the reader must not normalise white space. A character that an XML document cannot hold at
    // all, not even as a reference (U+0000 from a garbled reply, say), would make the whole
    // register unreadable: it is left out, and counted. Returns how many were left out.
    qsizetype PutEscaped(QByteArrayView text)
    {
        qsizetype iLeftOut = 0;
        Reserve(6 * text.size() + 16); // "&quot;" is the most any one byte becomes
        char *out = buffer.data() + iLen;
        const uchar *p = reinterpret_cast<const uchar *>(text.data());
        const uchar *const end = p + text.size();
        while (p < end) {
            const qsizetype iPlain = CopyPlain(p, end, out);
            p += iPlain;
            out += iPlain;
            if (p == end)
                break;
            const uchar c = *p++;
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                ++iLeftOut;
                continue;
            }
            // U+FFFE and U+FFFF are no characters of XML either.
            if (c == 0xEF && end - p >= 2 && p[0] == 0xBF && (p[1] == 0xBE || p[1] == 0xBF)) {
                p += 2;
                ++iLeftOut;
                continue;
            }
            if (const char *entity = Entity(c)) {
                for (; *entity; ++entity)
                    *out++ = *entity;
                continue;
            }
            *out++ = char(c);
        }
        iLen = out - buffer.data();
        return iLeftOut;
    }
    QByteArray Take()
    {
        buffer.resize(iLen);
        return std::move(buffer);
    }

private:
    // Copies the run of bytes that need no escaping at the start of [p, end) and returns its
    // length. May write up to 16 bytes beyond it, within room already reserved.
    static qsizetype CopyPlain(const uchar *p, const uchar *end, char *out)
    {
        const uchar *const start = p;
#ifdef QUANDLE_SSE2
        // Sixteen bytes at a time: most of a register is plain text.
        const __m128i controls = _mm_set1_epi8(0x1F);
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Control characters, line breaks and tabs among them, go the careful way, and so
            // does the lead byte of U+FFFE and U+FFFF.
            __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes);
            for (const char special : {'"', '&', '\'', '<', char(0xEF)})
                stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(special)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            if (const uint iStops = uint(_mm_movemask_epi8(stop))) {
                p += qCountTrailingZeroBits(iStops);
                return p - start;
            }
            p += 16;
            out += 16;
        }
#endif
        for (; p < end && *p >= 0x20 && *p != 0xEF && !Entity(*p); ++p)
            *out++ = char(*p);
        return p - start;
    }

    static const char *Entity(uchar c)
    {
        switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        default:
            return nullptr;
        }
    }

    QByteArray buffer;
    qsizetype iLen = 0;
};

// A decimal integer, or the default when missing or not a number.
int NumberOr(const pugi::xml_attribute &attribute, int iDefault)
{
    const char *p = attribute ? attribute.value() : "";
    const bool bNegative = *p == '-';
    p += bNegative || *p == '+';
    if (*p < '0' || *p > '9')
        return iDefault;
    qint64 iValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((iValue = iValue * 10 + (*p - '0')) > INT_MAX)
            return iDefault;
    return *p ? iDefault : int(bNegative ? -iValue : iValue);
}

bool YesNo(const pugi::xml_attribute &attribute)
{
    return QByteArray(attribute.value()).compare("True", Qt::CaseInsensitive) == 0;
}

// k of an element named "cell<k>" (decimal, no leading zero), or 0 for any other name.
qint64 CellNumber(const char *name)
{
    if (name[0] != 'c' || name[1] != 'e' || name[2] != 'l' || name[3] != 'l' || name[4] < '1' ||
        name[4] > '9')
        return 0;
    qint64 k = 0;
    for (const char *p = name + 4; *p; ++p) {
        if (*p < '0' || *p > '9' || k > INT_MAX)
            return 0;
        k = k * 10 + (*p - '0');
    }
    return k <= INT_MAX ? k : 0;
}

// Inline: a library call per attribute name costs more than the comparison itself.
template<size_t N>
bool IsName(const char *name, const char (&wanted)[N])
{
    for (size_t i = 0; i < N; ++i) // the terminating zero included
        if (name[i] != wanted[i])
            return false;
    return true;
}

struct TCellElement
{
    qint64 k;
    int iCol;
    int iRow;
    const char *text;
};

TCellElement ReadCellElement(const pugi::xml_node &element, qint64 k)
{
    // The first attribute of each name counts, in one pass over them.
    pugi::xml_attribute column, row, text;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const char *name = a.name();
        if (!column && IsName(name, "column"))
            column = a;
        else if (!row && IsName(name, "row"))
            row = a;
        else if (!text && IsName(name, "text"))
            text = a;
    }
    return {k, NumberOr(column, -1), NumberOr(row, -1), text.value()};
}

} // namespace

QByteArray GridDocument(const TGridRows &rows, int iColCount, TLeftOut *leftOut)
{
    qint64 iCount = 0;
    qint64 iTextSize = 0;
    for (int iCol = 0; iCol < iColCount; ++iCol)
        for (const TGridRow &row : rows)
            if (const qsizetype iSize = row.Utf8(iCol).size())
                ++iCount, iTextSize += iSize;

    TWriter out;
    // Room for the whole of a mostly-ASCII register at once, rather than growing into it.
    out.Reserve(400 + iTextSize + 64 * iCount);
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CONFIG>\r\n"
            "  <grid version=\"3\">\r\n"
            "    <saveoptions create=\"False\" position=\"False\" content=\"True\"/>\r\n");
    if (iCount > 0) {
        out.Put("    <content>\r\n      <cells cellcount=\"");
        out.PutNumber(iCount);
        out.Put("\">\r\n");
        qint64 k = 0;
        for (int iCol = 0; iCol < iColCount; ++iCol)
            for (size_t iRow = 0; iRow < rows.size(); ++iRow) {
                const QByteArrayView text = rows[iRow].Utf8(iCol);
                if (text.isEmpty())
                    continue;
                out.Reserve(128);
                out.Put("        <cell");
                out.PutNumber(++k);
                out.Put(" column=\"");
                out.PutNumber(iCol);
                out.Put("\" row=\"");
                out.PutNumber(qint64(iRow));
                out.Put("\" text=\"");
                if (const qsizetype iLeftOut = out.PutEscaped(text); leftOut && iLeftOut) {
                    if (leftOut->iCount == 0)
                        leftOut->iCol = iCol, leftOut->iRow = int(iRow);
                    leftOut->iCount += iLeftOut;
                }
                out.Reserve(8);
                out.Put("\"/>\r\n");
            }
        out.Reserve(64);
        out.Put("      </cells>\r\n    </content>\r\n");
    }
    out.Reserve(32);
    out.Put("  </grid>\r\n</CONFIG>\r\n");
    return out.Take();
}

namespace {

#ifdef Q_OS_UNIX
// The parser's pages are mapped apart from the heap. A large register's document takes tens of
// megabytes of them while its cells are read into strings that the program keeps; in the heap,
// the pages freed afterwards would stay as holes among those strings, held for good.
void *ParserAllocate(size_t iSize)
{
    const size_t iHeader = alignof(std::max_align_t);
    void *block =
        mmap(nullptr, iHeader + iSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    *static_cast<size_t *>(block) = iHeader + iSize;
    return static_cast<char *>(block) + iHeader;
}

void ParserFree(void *p)
{
    if (!p)
        return;
    void *block = static_cast<char *>(p) - alignof(std::max_align_t);
    munmap(block, *static_cast<size_t *>(block));
}

// Before any document is made, so that every page is freed the way it was taken.
const bool bParserPagesMapped =
    (pugi::set_memory_management_functions(ParserAllocate, ParserFree), true);
#endif

// The document's grid element. Fails on a document that does not parse or has no usable
// version. Entities and character references are resolved; attribute values are otherwise
// exactly as they stand: no line-end or white-space conversion, and a raw "<" accepted. Parsed
// in place, so the bytes must outlive the document.
pugi::xml_node ParseGrid(pugi::xml_document &xml, QByteArray &document,
                         unsigned int iOptions = pugi::parse_escapes)
{
    const pugi::xml_parse_result parsed =
        xml.load_buffer_inplace(document.data(), size_t(document.size()), iOptions);
    if (!parsed)
        Fail(QStringLiteral("%1 at offset %2")
                 .arg(QString::fromUtf8(parsed.description()))
                 .arg(parsed.offset));
    const pugi::xml_node grid = xml.child("CONFIG").child("grid");
    if (NumberOr(grid.attribute("version"), -1) == -1)
        Fail(QStringLiteral("Not a valid grid file"));
    return grid;
}

// The rows' document; characters it had to leave out are logged.
QByteArray RegisterDocument(const TGridRows &rows, int iColCount, const QString &sErrorPNE)
{
    TLeftOut leftOut;
    QByteArray document = GridDocument(rows, iColCount, &leftOut);
    if (leftOut.iCount > 0)
        ErrorLog(sErrorPNE,
                 QStringLiteral("%1 character(s) that the register file cannot hold were left out, "
                                "the first in column %2 of row %3")
                     .arg(leftOut.iCount)
                     .arg(leftOut.iCol)
                     .arg(leftOut.iRow),
                 QStringLiteral("SaveGrid"));
    return document;
}

// Whatever the writer does, a register that would not read back never replaces one that does.
// References never make a document fail, so they are left unresolved here, which is quicker.
// Parses in place: the document's bytes are not usable afterwards.
void CheckReadsBack(QByteArray &document)
{
    try {
        pugi::xml_document xml;
        ParseGrid(xml, document, pugi::parse_minimal);
    } catch (const std::exception &e) {
        Fail(QStringLiteral("Not saved, the register as written would not read back: ") +
             FailureText(e));
    }
}

} // namespace

TGridRows ReadGridDocument(QByteArray document, int iColCount)
{
    pugi::xml_document xml;
    const pugi::xml_node grid = ParseGrid(xml, document);

    const TGridRow emptyRow(iColCount);
    TGridRows rows(1, emptyRow);
    if (!YesNo(grid.child("saveoptions").attribute("content")))
        return rows;
    const pugi::xml_node cells = grid.child("content").child("cells");
    const qint64 iCellCount = NumberOr(cells.attribute("cellcount"), 0);

    // cell1 to cellN, each the first element of its name; where two name one cell, the smaller
    // number wins. Taken in ascending order, a cell keeps the first value it is given. The
    // document lists a column at a time: each cell's text is noted where the parser left it, and
    // the rows are made whole once all are known.
    const size_t iCols = size_t(iColCount);
    std::vector<const char *> texts; // iCols per row, from row 0
    auto apply = [&](const TCellElement &cell) {
        if (cell.iCol < 0 || cell.iCol >= iColCount || cell.iRow < 0 || cell.iRow >= MAX_GRID_ROWS)
            return;
        const size_t iAt = size_t(cell.iRow) * iCols + size_t(cell.iCol);
        if (iAt >= texts.size())
            texts.resize(qMax(iAt + iCols - size_t(cell.iCol), texts.size() * 3 / 2), nullptr);
        if (!texts[iAt])
            texts[iAt] = cell.text;
    };
    // A file the program wrote numbers its cells in document order: then one pass suffices,
    // each element read while it is at hand. Any other order is gathered and sorted first.
    qint64 iPrevious = 0;
    bool bInOrder = true;
    for (pugi::xml_node element = cells.first_child(); element && bInOrder;
         element = element.next_sibling()) {
        const qint64 k = CellNumber(element.name());
        if (k < 1 || k > iCellCount)
            continue;
        bInOrder = k > iPrevious;
        iPrevious = k;
        if (bInOrder)
            apply(ReadCellElement(element, k));
    }
    if (!bInOrder) {
        texts.clear();
        std::vector<TCellElement> found;
        for (const pugi::xml_node &element : cells.children())
            if (const qint64 k = CellNumber(element.name()); k >= 1 && k <= iCellCount)
                found.push_back(ReadCellElement(element, k));
        std::stable_sort(found.begin(), found.end(),
                         [](const TCellElement &a, const TCellElement &b) { return a.k < b.k; });
        for (size_t i = 0; i < found.size(); ++i)
            if (i == 0 || found[i].k != found[i - 1].k) // the first element of a name counts
                apply(found[i]);
    }
    // Rows up to the last that holds a cell; the title row always.
    size_t iRows = 1;
    for (size_t iAt = texts.size(); iAt > 0; --iAt)
        if (texts[iAt - 1] && *texts[iAt - 1]) {
            iRows = qMax<size_t>(1, (iAt - 1) / iCols + 1);
            break;
        }
    rows.assign(iRows, emptyRow);
    std::vector<QByteArrayView> row(iCols);
    for (size_t r = 0; r < iRows && r * iCols < texts.size(); ++r) {
        bool bAny = false;
        for (size_t c = 0; c < iCols; ++c) {
            const char *text = texts[r * iCols + c];
            row[c] = text ? QByteArrayView(text, qsizetype(strlen(text))) : QByteArrayView();
            bAny = bAny || !row[c].isEmpty();
        }
        if (bAny)
            rows[r] = TGridRow::FromUtf8(row.data(), qsizetype(iCols));
    }
    // Trailing rows without a UID go; rows without one before the last UID stay.
    while (rows.size() > 1 && rows.back().IsEmptyAt(iColCount - 1))
        rows.pop_back();
    return rows;
}

QString SaleFolder(const QString &sUID)
{
    return ListFolder() + sUID;
}

QString ItemsPNE()
{
    return ListFolder() + QStringLiteral("Items.json");
}

void LoadRegister(TStringGrid *grid)
{
    bRegisterUnread = false;
    if (!QFileInfo(ListFolder()).isDir()) {
        CreateFolderIfMissing(ListFolder());
        return;
    }
    const QString sPNE = RegisterPNE();
    if (!QFileInfo::exists(sPNE))
        return;
    try {
        grid->SetRows(ReadGridDocument(LoadBytes(sPNE), grid->ColCount()));
    } catch (const std::exception &e) {
        // Never overwrite what could not be read: the next save would make the loss final.
        grid->SetRowCount(1);
        const QString sAside =
            sPNE + QStringLiteral(".unreadable-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        bRegisterUnread = !QFile::rename(sPNE, sAside);
        const QString sWhere =
            bRegisterUnread
                ? QStringLiteral("the register could not be set aside and is not saved over "
                                 "until the next start")
                : QStringLiteral("the register was set aside as \"%1\"").arg(sAside);
        Fail(FailureText(e) + QStringLiteral("; ") + sWhere);
    }
}

namespace {

// Saves follow one another no closer than this: a stream of rows then does not hold the window
// at every read, and a row that arrives alone is saved as soon as its read is handled.
const int SAVE_GAP_MS = 100;
bool bSavePending = false;

// One thread writes the register, taking its work in the order it was asked for: a later save
// never lands before an earlier one, and what must follow a save (a new sale's photo copies)
// follows it. What the writer hands back runs on the GUI thread, in the same order.
class TRegisterWriter
{
public:
    ~TRegisterWriter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bStop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread.joinable())
            thread = std::thread([this] { Run(); });
        tasks.push_back(std::move(task));
        ++iBusy;
        wake.notify_all();
    }

    // From the writer thread: work for the GUI thread once it is free.
    void HandBack(std::function<void()> done)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            handedBack.push_back(std::move(done));
        }
        // Without an application (it has ended) nothing runs it; SaveGridPending still can.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [this] { RunHandedBack(); }, Qt::QueuedConnection);
    }

    // GUI thread: what the writer has handed back so far; false when there was nothing.
    bool RunHandedBack()
    {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(handedBack);
        }
        for (std::function<void()> &done : ready)
            done();
        return !ready.empty();
    }

    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return iBusy == 0; });
    }

    bool Busy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return iBusy > 0 || !handedBack.empty();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return bStop || !tasks.empty(); });
            if (tasks.empty())
                return;
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            if (--iBusy == 0)
                idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> handedBack;
    int iBusy = 0; // tasks posted and not yet done
    bool bStop = false;
    std::thread thread;
};

TRegisterWriter &Writer()
{
    static TRegisterWriter writer;
    return writer;
}

// Fails when the register may not be replaced now.
void CheckMayReplace(bool bUnread, const QString &sPNE)
{
    if (bUnread)
        Fail(QStringLiteral("The register \"%1\" could not be read at start-up; it is not "
                            "replaced until the next start")
                 .arg(sPNE));
    CreateFolderIfMissing(QFileInfo(sPNE).path() + QLatin1Char('/'));
}

// Written beside the register and renamed over it only when whole and readable: a crash or a
// full disk leaves the old register or the new one, never half of one.
void WriteRegister(const QByteArray &document, const QString &sPNE)
{
    SaveBytes(sPNE, document, SaveFileFactory(), [&] {
        QByteArray parsed = document; // parsed in place: the document stays for another try
        CheckReadsBack(parsed);
    });
}

// The whole save of these rows, wherever it runs; false (logged) when it was not written.
bool WriteRows(const TGridRows &rows, int iColCount, bool bUnread, const QString &sPNE,
               const QString &sErrorPNE)
{
    try {
        CheckMayReplace(bUnread, sPNE);
        WriteRegister(RegisterDocument(rows, iColCount, sErrorPNE), sPNE);
        return true;
    } catch (const std::exception &e) {
        ErrorLog(sErrorPNE, FailureText(e), QStringLiteral("SaveGrid"));
        return false;
    }
}

void SaveSoonNow()
{
    if (bSavePending)
        SaveGridInOrder();
}

} // namespace

bool SaveGrid()
{
    SinceSave().start();
    // After every save asked for before it, so that it is the one that stays.
    Writer().WaitIdle();
    Log(QStringLiteral("SAVEGRD"));
    const TStringGrid &grid = *formMain->sgListings;
    return WriteRows(grid.Rows(), grid.ColCount(), bRegisterUnread, RegisterPNE(),
                     gsLogDataPath_Error);
}

void SaveGridThen(std::function<std::function<void()>(bool bSaved)> then)
{
    bSavePending = false;
    SinceSave().start();
    Log(QStringLiteral("SAVEGRD"));
    const TStringGrid &grid = *formMain->sgListings;
    // The rows are shared with the grid, not copied: taking them costs little however many.
    Writer().Post([rows = grid.Rows(), iColCount = grid.ColCount(), bUnread = bRegisterUnread,
                   sPNE = RegisterPNE(), sErrorPNE = gsLogDataPath_Error,
                   then = std::move(then)]() mutable {
        const bool bSaved = WriteRows(rows, iColCount, bUnread, sPNE, sErrorPNE);
        if (!then)
            return;
        if (std::function<void()> done = then(bSaved))
            Writer().HandBack(std::move(done));
    });
}

void SaveGridInOrder(std::function<void(bool bSaved)> done)
{
    if (!done)
        return SaveGridThen({});
    SaveGridThen([done = std::move(done)](bool bSaved) -> std::function<void()> {
        return [done, bSaved] { done(bSaved); };
    });
}

void SaveGridSoon()
{
    if (bSavePending)
        return;
    bSavePending = true;
    // Never inside the caller's own work: the save is an event of its own.
    const qint64 iSince = SinceSave().isValid() ? SinceSave().elapsed() : SAVE_GAP_MS;
    QTimer::singleShot(int(qMax<qint64>(0, SAVE_GAP_MS - iSince)), formMain, &SaveSoonNow);
}

void SaveGridPending()
{
    // What a save hands back may ask for another (a new sale's photos, then its row again).
    do {
        SaveSoonNow();
        Writer().WaitIdle();
    } while (Writer().RunHandedBack() || bSavePending);
}

void AfterGridSaves(std::function<void()> work)
{
    Writer().Post([work = std::move(work)]() mutable { Writer().HandBack(std::move(work)); });
}

QString RegisterFilePNE()
{
    return RegisterPNE();
}

bool SavingGrid()
{
    return bSavePending || Writer().Busy();
}

QString GenerateUID()
{
    QString sUID;
    for (int i = 0; i < UIDLength; ++i)
        sUID += Characters.at(int(QRandomGenerator::global()->bounded(quint32(Characters.size()))));
    return sUID;
}

QString FormattedDate(const QDate &date)
{
    static const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2 %3")
        .arg(date.day())
        .arg(QLatin1String(MonthNames[date.month() - 1]))
        .arg(date.year());
}

QString GetFormattedDate()
{
    return FormattedDate(QDate::currentDate());
}

void SetSaveFileFactory(TSaveFileFactory factory)
{
    // The writer thread reads it.
    Writer().WaitIdle();
    SaveFileFactory() = std::move(factory);
}
