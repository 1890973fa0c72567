// Moving a sale between the register and the editor, and the sales the user chose.
#pragma once

#include <QPersistentModelIndex>
#include <QString>

#include <vector>

// A line of the "Listed" page the user chose: an item, or a register row that no item lists yet,
// followed as rows come and go. An action that waited (a question, photos loading) acts on what
// it was given, or on nothing.
struct TSale
{
    QString sItemId;           // empty for a row no item lists
    QString sUID;              // of its latest row
    QPersistentModelIndex row; // its latest row, for a line without an item
};
// The lines selected in the "Listed" page's view, in the order shown; none that it hides.
std::vector<TSale> SelectedSales();
// The sale's latest register row now, the one it loads and re-lists from; 0 once it is gone.
int SaleRow(const TSale &sale);
// Every register row of the sale now, ascending: all rows of its item's listings, or its own.
std::vector<int> SaleRows(const TSale &sale);

// Empties the editor: fields, choices, tick boxes and photos.
void ClearSale();
// Fills a just-cleared editor from register row iRow, photos included.
void LoadSale(int iRow);
