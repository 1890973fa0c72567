// Moving a sale between the register and the editor, and the sales the user chose.
#pragma once

#include <QPersistentModelIndex>
#include <QString>

#include <vector>

// A sale the user chose: its register row, followed as rows come and go, and its UID. An action
// that waited (a question, photos loading) acts on the sale it was given, or on none.
struct TSale
{
    QPersistentModelIndex row;
    QString sUID;
};
// The sales selected in the "Listed" page's view, in the order shown; none that it hides.
std::vector<TSale> SelectedSales();
// The sale's grid row now; 0 once it is gone or its row holds another sale.
int SaleRow(const TSale &sale);

// Empties the editor: fields, choices, tick boxes and photos.
void ClearSale();
// Fills a just-cleared editor from register row iRow, photos included.
void LoadSale(int iRow);
