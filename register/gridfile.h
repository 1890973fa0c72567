// The register of listed sales: its columns, its file "List/Grid.txt" (an XML document of the
// grid's non-empty cells), and the UID and date of a new row.
#pragma once

#include "app/gridrow.h"
#include "app/textfile.h"

#include <QByteArray>
#include <QDate>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TStringGrid;

// Columns of a sale row.
const int SG_ITEM = 0;
const int SG_DESC = 1;
const int SG_PRICE = 2;
const int SG_LISTED = 3;
const int SG_CONDITION = 4;
const int SG_FACEBOOK = 5;
const int SG_GUMTREE = 6;
const int SG_IMGPNE = 7;
const int SG_CATEGORY = 8;
const int SG_TAGS = 9;
const int SG_UID = 10; // always the last

const int UIDLength = 16;
const QString Characters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

// A register read from its file: grid row r is rows[r], row 0 the title row's cells.
using TGridRows = std::vector<TGridRow>;

// Characters of the cells that the document could not hold and left out (see GridDocument),
// and the first cell that had any.
struct TLeftOut
{
    qint64 iCount = 0;
    int iCol = -1;
    int iRow = -1;
};

// The whole document for these rows (each of iColCount cells), as the register file holds it.
// Characters that no XML document can hold (U+0000 to U+001F but tab, line feed and carriage
// return; U+FFFE, U+FFFF) are left out, and counted in leftOut when given; half a surrogate pair
// is written as U+FFFD.
QByteArray GridDocument(const TGridRows &rows, int iColCount, TLeftOut *leftOut = nullptr);
// Reads a register document: every row it holds, then trailing rows without a UID trimmed.
// Fails (throws) on a document that does not parse or has no usable grid version.
TGridRows ReadGridDocument(QByteArray document, int iColCount);

// Start-up: loads "List/Grid.txt" into the grid when it exists, creating "List" when missing.
// An unreadable register is renamed aside, so no later save can overwrite it, and the grid is
// left empty; one that cannot be renamed either is never replaced during this run. The failure
// is thrown for the caller to log.
void LoadRegister(TStringGrid *grid);

// The folder of a sale's photo copies: "List" + the UID, no trailing separator.
QString SaleFolder(const QString &sUID);
// The file beside the register that keeps what it does not: the items its rows list.
QString ItemsPNE();

// Writes the grid to the register file, replacing it atomically, and only with a document that
// reads back, after every save asked for before it. Failures are logged; false when it was not
// written. Holds the GUI thread until the file is on the disk: for what must not go on before it.
bool SaveGrid();

// Saves the grid as it is now, off the GUI thread: the rows are taken at once, and the document is
// made, checked, written and synced on the register's writer thread. Saves land in the order they
// were asked for. done, when given, runs on the GUI thread once the file is written (true) or the
// save has failed (false, logged).
void SaveGridInOrder(std::function<void(bool bSaved)> done = {});
// The same save; then, on the writer thread, what must follow it runs with its result (a new
// sale's photo copies, on the disk after its row), and what that returns runs on the GUI thread.
void SaveGridThen(std::function<std::function<void()>(bool bSaved)> then);

// Saves as soon as the caller's work is done, or, when the last save was a moment ago, once that
// moment has passed; once for any number of calls meanwhile: output that adds rows read after
// read does not cost a save at every read. The save goes as SaveGridInOrder's.
void SaveGridSoon();
// Saves now when a save is pending, and waits until every save has reached the disk and what
// followed them has run.
void SaveGridPending();
// Runs work on the GUI thread once every save asked for so far has landed.
void AfterGridSaves(std::function<void()> work);
// "List/Grid.txt".
QString RegisterFilePNE();
// A save is pending or under way, or what follows one has not run yet.
bool SavingGrid();

QString GenerateUID();
// "5 Mar 2024": English month abbreviations whatever the user's language.
QString FormattedDate(const QDate &date);
QString GetFormattedDate();

// Tests: makes the file object every save writes through (a stand-in that fails on purpose).
void SetSaveFileFactory(TSaveFileFactory factory);
