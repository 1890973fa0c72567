#include "register/gridfile.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

namespace {

// Far beyond any one seller's register; a damaged file must not make the grid allocate
// billions of rows.
const int MAX_GRID_ROWS = 1'000'000;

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

// Only these four are escaped; line breaks and tabs stand raw so that a description's lines
// survive, which is why the reader must not normalise white space.
void AppendEscaped(QByteArray &out, const QByteArray &text)
{
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += c;
        }
    }
}

// A decimal integer, or the default when missing or not a number.
int NumberOr(const pugi::xml_attribute &attribute, int iDefault)
{
    if (!attribute)
        return iDefault;
    bool bOk = false;
    const int iValue = QByteArray(attribute.value()).toInt(&bOk);
    return bOk ? iValue : iDefault;
}

bool YesNo(const pugi::xml_attribute &attribute)
{
    return QByteArray(attribute.value()).compare("True", Qt::CaseInsensitive) == 0;
}

// k of an element named "cell<k>" (decimal, no leading zero), or 0 for any other name.
qint64 CellNumber(const char *name)
{
    if (std::strncmp(name, "cell", 4) != 0 || name[4] < '1' || name[4] > '9')
        return 0;
    qint64 k = 0;
    for (const char *p = name + 4; *p; ++p) {
        if (*p < '0' || *p > '9' || k > INT_MAX)
            return 0;
        k = k * 10 + (*p - '0');
    }
    return k <= INT_MAX ? k : 0;
}

} // namespace

QByteArray GridDocument(const TGridRows &rows, int iColCount)
{
    QByteArray cells;
    qint64 iCount = 0;
    for (int iCol = 0; iCol < iColCount; ++iCol)
        for (size_t iRow = 0; iRow < rows.size(); ++iRow) {
            const QString &sText = rows[iRow].value(iCol);
            if (sText.isEmpty())
                continue;
            cells += "        <cell" + QByteArray::number(++iCount) + " column=\"" +
                     QByteArray::number(iCol) + "\" row=\"" + QByteArray::number(qint64(iRow)) +
                     "\" text=\"";
            AppendEscaped(cells, sText.toUtf8());
            cells += "\"/>\r\n";
        }
    QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CONFIG>\r\n"
        "  <grid version=\"3\">\r\n"
        "    <saveoptions create=\"False\" position=\"False\" content=\"True\"/>\r\n";
    if (iCount > 0)
        document += "    <content>\r\n      <cells cellcount=\"" + QByteArray::number(iCount) +
                    "\">\r\n" + cells + "      </cells>\r\n    </content>\r\n";
    document += "  </grid>\r\n</CONFIG>\r\n";
    return document;
}

TGridRows ReadGridDocument(const QByteArray &document, int iColCount)
{
    // Entities and character references resolved; attribute values otherwise exactly as they
    // stand: no line-end or white-space conversion, and a raw "<" accepted.
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(document.constData(), size_t(document.size()), pugi::parse_escapes);
    if (!parsed)
        Fail(QStringLiteral("%1 at offset %2")
                 .arg(QString::fromUtf8(parsed.description()))
                 .arg(parsed.offset));
    const pugi::xml_node grid = xml.child("CONFIG").child("grid");
    if (NumberOr(grid.attribute("version"), -1) == -1)
        Fail(QStringLiteral("Not a valid grid file"));

    TGridRows rows(1, QStringList(iColCount));
    if (!YesNo(grid.child("saveoptions").attribute("content")))
        return rows;
    const pugi::xml_node cells = grid.child("content").child("cells");
    const qint64 iCellCount = NumberOr(cells.attribute("cellcount"), 0);

    // cell1 to cellN, each the first element of its name, applied from N down to 1 so that the
    // smaller number wins where two name one cell.
    std::vector<std::pair<qint64, pugi::xml_node>> numbered;
    for (const pugi::xml_node &cell : cells.children())
        if (const qint64 k = CellNumber(cell.name()); k >= 1 && k <= iCellCount)
            numbered.emplace_back(k, cell);
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    numbered.erase(std::unique(numbered.begin(), numbered.end(),
                               [](const auto &a, const auto &b) { return a.first == b.first; }),
                   numbered.end());
    for (auto it = numbered.rbegin(); it != numbered.rend(); ++it) {
        const int iCol = NumberOr(it->second.attribute("column"), -1);
        const int iRow = NumberOr(it->second.attribute("row"), -1);
        if (iCol < 0 || iCol >= iColCount || iRow < 0 || iRow >= MAX_GRID_ROWS)
            continue;
        if (size_t(iRow) >= rows.size())
            rows.resize(size_t(iRow) + 1, QStringList(iColCount));
        rows[size_t(iRow)][iCol] = QString::fromUtf8(it->second.attribute("text").value());
    }
    // Trailing rows without a UID go; rows without one before the last UID stay.
    while (rows.size() > 1 && rows.back().value(iColCount - 1).isEmpty())
        rows.pop_back();
    return rows;
}

void LoadRegister(TStringGrid *grid)
{
    if (!QFileInfo(ListFolder()).isDir()) {
        if (!QDir().mkdir(ListFolder()))
            Fail(QStringLiteral("Unable to create directory \"%1\"").arg(ListFolder()));
        return;
    }
    const QString sPNE = RegisterPNE();
    if (!QFileInfo::exists(sPNE))
        return;
    try {
        QFile file(sPNE);
        if (!file.open(QIODevice::ReadOnly))
            Fail(file.errorString() + QStringLiteral(": ") + sPNE);
        grid->SetRows(ReadGridDocument(file.readAll(), grid->ColCount()));
    } catch (const std::exception &e) {
        // Never overwrite what could not be read: the next save would make the loss final.
        grid->SetRowCount(1);
        const QString sAside =
            sPNE + QStringLiteral(".unreadable-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        const QString sWhere =
            QFile::rename(sPNE, sAside)
                ? QStringLiteral("the register was set aside as \"%1\"").arg(sAside)
                : QStringLiteral("the register could not be set aside");
        Fail(FailureText(e) + QStringLiteral("; ") + sWhere);
    }
}

void SaveGrid()
{
    try {
        Log(QStringLiteral("SAVEGRD"));
        if (!QFileInfo(ListFolder()).isDir() && !QDir().mkdir(ListFolder()))
            Fail(QStringLiteral("Unable to create directory \"%1\"").arg(ListFolder()));
        const TStringGrid *grid = formMain->sgListings;
        const QByteArray document = GridDocument(grid->Rows(), grid->ColCount());
        // Written beside the register and renamed over it only when whole: a crash or a full
        // disk leaves the old register or the new one, never half of one.
        std::unique_ptr<QSaveFile> file = SaveFileFactory()(RegisterPNE());
        if (!file->open(QIODevice::WriteOnly) || file->write(document) != document.size() ||
            !file->commit())
            Fail(file->errorString() + QStringLiteral(": ") + RegisterPNE());
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SaveGrid"));
    }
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
    SaveFileFactory() = std::move(factory);
}
