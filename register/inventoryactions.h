// The "Listed" page as an inventory: finding, filtering and sorting sales, marking them sold,
// and exporting what is shown.
#pragma once

#include "app/textfile.h"
#include "posting/journal.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class TformMain;

// Puts the grid behind its view and sets up the find bar, the pictures and the totals line.
void SetUpInventory(TformMain *form);
// Start-up, before the register is loaded: the items file is read and parsed meanwhile, on a
// thread of its own, for LoadItems.
void ReadItemsAheadOfTheRegister();
// Start-up, once the register is loaded: reads the items beside it, takes in its rows, and says
// what could not be read.
void LoadItems();
// The same, with the posting journal as the start-up read it.
void LoadItems(const std::vector<TJournalEntry> &journal);
// The text of the line under the grid.
QString TotalsText();

// What "Mark sold" asks: the day the items went, where, and, for each, the price it went for.
struct TSoldAnswer
{
    QDate date;
    QList<qint64> prices; // one per item asked about, in the order asked
    // "facebook" or "gumtree", whose listing is then the one sold; another place the seller
    // names; empty: where each was listed, when it was listed on one marketplace only.
    QString sPlace;
};
struct TSoldQuestion
{
    QStringList titles;
    TSoldAnswer defaults; // today, each item's price (-1: none to offer), where it was listed
};
// Tests: the next questions are answered by this, without a dialog (none = cancelled).
using TSoldAnswerer = std::function<std::optional<TSoldAnswer>(const TSoldQuestion &)>;
void SetSoldAnswerer(TSoldAnswerer answerer);

// Tests: the next "Export CSV…" writes to this file without asking (empty = cancelled), through
// file objects that the factory makes (a stand-in that fails on purpose; none = the real one).
void SetNextExportAnswer(const QString &sPNE);
void SetExportFileFactory(TSaveFileFactory factory);
// Waits until an export under way has finished and its result is shown.
void WaitForExport();
