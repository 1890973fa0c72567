// The "Listed" page around its table of items: the columns a seller can read (and the widths
// the seller gave them, kept), the chosen item's listings below it, the ads still to take down
// after a sale, and opening a listing's page.
#pragma once

#include "register/itemstore.h"

#include <QString>

#include <vector>

class TformMain;

// Puts the register model behind the view and lays out the page.
void SetUpItemsPage(TformMain *form);

// An ad still up although its item is sold.
struct TTakeDown
{
    QString sItemId;
    TListingKey key;
};
// Every listing left to take down, items in the register's order.
std::vector<TTakeDown> ListingsLeftToTakeDown();
// Shows these in a window of their own beside the main one, each with "Open" and a "Taken down"
// tick that is kept as soon as it is ticked; the page's bar says what is left. The seller may go
// on meanwhile; shown again, the window shows the listings given now.
void ShowTakeDown(const std::vector<TTakeDown> &listings);

// Opens a listing's page: its own when its number makes a link, else the marketplace's page of
// the seller's ads through the posting assistant.
void OpenListing(const TItemListing &listing);
