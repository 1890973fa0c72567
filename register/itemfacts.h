// What the inventory shows of an item beside its own fields: its mark on each marketplace, its
// price now, its newest listing, the listings left to take down once it is sold, and a listing's
// prices and link as text. Pure routines, no window.
#pragma once

#include "register/itemstore.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

// The item's mark on a marketplace, the first that holds of:
//   "sold"          a listing there is sold;
//   "to take down"  the item is sold and a listing there is still listed or reserved;
//   "uncertain"     bUncertain: the last post there, as the journal tells it, never ended;
//   "listed N d"    a listing there is listed or reserved, N the days since the newest of them
//                   was listed ("listed today" on its first day);
//   "taken down"    every listing there has ended, and not by a sale;
//   ""              none there, or only deleted ones.
QString MarketplaceMark(const TItem &item, TMarketplace marketplace, const QDate &today,
                        bool bUncertain);

// The price of the latest price point over the item's listings (by date; of two on one day, the
// later one held); none when no listing has one.
std::optional<qint64> CurrentPrice(const TItem &item);

// The listing listed last (of two on one day, the later one held); nullptr when it has none.
const TItemListing *LatestListing(const TItem &item);

// The listings still up although the item is sold: listed or reserved ones of a sold item.
std::vector<TListingKey> ListingsToTakeDown(const TItem &item);

// "3 Jan 40 listed · 17 Jan 36 re-listed": each price point's day and month, its amount and why;
// the year too for a point of another year than today's ("3 Jan 2025").
QString PriceHistoryText(const TItemListing &listing, const QDate &today = QDate::currentDate());

// Where the listing can be opened: its number when that is a web link, the ad's page for a
// Facebook number of digits; empty otherwise (a Gumtree number gives no page).
QString ListingUrl(const TItemListing &listing);
