// The inventory exported by item: one CSV of the items, with what each shows on the "Listed" page,
// and one beside it of their listings, each a marketplace's ad of one register row.
#pragma once

#include "app/gridrow.h"
#include "app/textfile.h"
#include "register/itemstore.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TCsvWriter;

struct TItemsExport
{
    struct TRow
    {
        // Shared with the store the page showed it from, which an edit meanwhile leaves as it was.
        std::shared_ptr<const TItem> item;
        TGridRow cells; // the register row of its latest listing; empty when there is none
        // The journal's last post of the item there never ended.
        bool bFacebookUncertain = false;
        bool bGumtreeUncertain = false;
    };
    std::vector<TRow> rows;
    QDate today;
};

// Each writes its titles, then a record per item, or per listing of each item in turn.
void WriteItemsCsv(const TItemsExport &shown, TCsvWriter &csv);
void WriteListingsCsv(const TItemsExport &shown, TCsvWriter &csv);

// The listings' file beside the items' one: "stock.csv" gives "stock-listings.csv".
QString ListingsExportPNE(const QString &sItemsPNE);

// Writes the items to sPNE and their listings beside it (ListingsExportPNE), through files that
// the factory makes (none = QSaveFile). Both are written whole before either replaces what was
// there, so a failure in writing leaves neither; only the listings' file refused its place once
// the items' took theirs leaves the items alone, and says so. Empty when written, otherwise why
// not.
QString WriteItemsExportFiles(const TItemsExport &shown, const QString &sPNE,
                              const TSaveFileFactory &factory = {});
