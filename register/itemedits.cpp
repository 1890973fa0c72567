// The item store's edits: memory only; the window saves after them.
#include "register/itemstore.h"

#include <QSet>

#include <algorithm>

namespace {

// Dates the file can hold.
bool IsKeptDate(const QDate &date)
{
    // QDate also accepts years such as 0 to -4713 or 10000, so validity alone is not enough and
    // the year is bounded as well.
    return date.isValid() && date.year() >= 1 && date.year() <= 9999;
}

// Zero is kept, as is MAX_AMOUNT itself; a negative amount such as -1 is not.
bool IsKeptAmount(qint64 iAmount)
{
    return iAmount >= 0 && iAmount <= MAX_AMOUNT;
}

// Item ids are checked against listing UIDs too, so a new item never takes an id that already
// names a listing.
bool IdInUse(const TItemStore &store, const QString &sId)
{
    for (const TItem &item : store.items) {
        if (item.sId == sId)
            return true;
        for (const TItemListing &listing : item.listings)
            if (listing.key.sUID == sId)
                return true;
    }
    return false;
}

// The result and owner point into the store's vectors, so adding or erasing items or listings can
// leave them dangling. When nothing matches, owner is left as it was.
TItemListing *FindListing(TItemStore &store, const TListingKey &key, TItem **owner = nullptr)
{
    for (TItem &item : store.items)
        for (TItemListing &listing : item.listings)
            if (listing.key == key) {
                if (owner)
                    *owner = &item;
                return &listing;
            }
    return nullptr;
}

// The match is exact. Any other place, or an empty word, gives nothing, and MarkSold then ends no
// listing as the sold one.
std::optional<TMarketplace> MarketplaceOfWord(const QString &sWord)
{
    if (sWord == MarketplaceWord(TMarketplace::Facebook))
        return TMarketplace::Facebook;
    if (sWord == MarketplaceWord(TMarketplace::Gumtree))
        return TMarketplace::Gumtree;
    return std::nullopt;
}

} // namespace

bool IsKeptSale(const TItemSale &sale)
{
    return IsKeptDate(sale.date) && IsKeptAmount(sale.iPrice);
}

// Returns the id of the item that took the listing, or an empty string when refused: an empty UID,
// a date or amount out of range, or a key the store already holds.
QString TItemStore::AddListing(const QString &sItemId, TItemListing listing, const QDate &today)
{
    if (listing.key.sUID.isEmpty() || !IsKeptDate(today) ||
        (listing.listed.isValid() && !IsKeptDate(listing.listed)) || Listing(listing.key))
        return {};
    // All prices are checked before an item is made, so a refused listing leaves no empty item
    // behind.
    for (const TPricePoint &point : listing.prices)
        if (!IsKeptDate(point.date) || !IsKeptAmount(point.iAmount))
            return {};
    TItem *item = sItemId.isEmpty() ? nullptr : Item(sItemId);
    if (!item) {
        TItem fresh;
        // An id that matches no item is still used for the new one, unless a listing has it as its
        // UID; then a fresh id is made, so the result can differ from sItemId.
        fresh.sId = sItemId.isEmpty() || IdInUse(*this, sItemId) ? FreshItemId() : sItemId;
        fresh.created = today;
        items.push_back(std::move(fresh));
        item = &items.back();
    }
    item->listings.push_back(std::move(listing));
    return item->sId;
}

// A key already held updates that listing in place; a new key becomes a new listing, joined to an
// existing item where one can be found.
QString TItemStore::RecordPosted(const TPostedListing &posted, const QDate &today)
{
    const QDate date = IsKeptDate(posted.date) ? posted.date : today;
    if (TItem *owner = nullptr; TItemListing *held = FindListing(*this, posted.key, &owner)) {
        // Posted again into its own row: a Gumtree re-list, or a Facebook number seen again.
        if (posted.key.marketplace == TMarketplace::Gumtree) {
            // The old price goes in before the new one, and only if the history does not already
            // end with it. With a last price of 50, an old price of 40 and a new one of 30, the
            // history reads 50, 40, 30.
            if (posted.iOldPrice &&
                (held->prices.empty() || held->prices.back().iAmount != *posted.iOldPrice))
                held->prices.push_back({IsKeptDate(posted.oldListed) ? posted.oldListed : date,
                                        *posted.iOldPrice,
                                        QStringLiteral("changed in the register")});
            ++held->iReListsInPlace;
            // A Gumtree re-list adds its price even when unchanged, whereas the branch below adds
            // one only when it differs from the last.
            if (posted.iPrice)
                held->prices.push_back({date, *posted.iPrice, QStringLiteral("re-listed")});
        } else if (posted.iPrice &&
                   (held->prices.empty() || held->prices.back().iAmount != *posted.iPrice)) {
            held->prices.push_back({date, *posted.iPrice, QStringLiteral("re-listed")});
        }
        if (!posted.sNumber.isEmpty())
            held->sNumber = posted.sNumber;
        // Posting again revives a listing that had ended, but a sold one stays sold until
        // MarkUnsold.
        if (!IsLive(*held) && held->state != TListingState::Sold) {
            held->state = TListingState::Listed;
            held->ended = {};
            held->sEndReason.clear();
        }
        return owner->sId;
    }
    // The item: the one the ad was loaded from, else its launch row's, else a new one (named
    // as reserved at launch, so that the ad's posts elsewhere join it).
    QString sItemId = posted.sItemId;
    // If neither marketplace has the launch row, sItemId keeps its unknown id and AddListing names
    // the new item with it.
    if (!Item(sItemId) && !posted.sLaunchUID.isEmpty())
        for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
            if (const TItem *from = ItemOf({posted.sLaunchUID, marketplace})) {
                sItemId = from->sId;
                break;
            }
    TItemListing listing;
    listing.key = posted.key;
    listing.sNumber = posted.sNumber;
    listing.listed = date;
    // A Facebook re-list posts under a new number: the listing it lists again ends.
    const TListingKey old{posted.sLaunchUID, posted.key.marketplace};
    // Worked out before the new listing is added; the old key must differ from the new one, or the
    // listing would end itself.
    const bool bReListsOld =
        posted.bReList && !old.sUID.isEmpty() && old != posted.key && Listing(old);
    if (bReListsOld)
        listing.reLists = old;
    if (posted.iPrice)
        listing.prices.push_back(
            {date, *posted.iPrice,
             listing.reLists ? QStringLiteral("re-listed") : QStringLiteral("listed")});
    // The old listing ends only once the new one is in, so a refusal leaves it as it was.
    const QString sId = AddListing(sItemId, std::move(listing), today);
    if (!sId.isEmpty() && bReListsOld)
        EndListing(old, TListingState::TakenDown, date, QStringLiteral("re-listed"));
    return sId;
}

// Moves a live listing to an ended state; one that has already ended keeps its first date and
// reason.
bool TItemStore::EndListing(const TListingKey &key, TListingState state, const QDate &date,
                            const QString &sReason)
{
    TItemListing *listing = FindListing(*this, key);
    if (!listing || !IsLive(*listing) || !IsKeptDate(date) || state == TListingState::Listed ||
        state == TListingState::Reserved)
        return false;
    listing->state = state;
    listing->ended = date;
    listing->sEndReason = sReason;
    return true;
}

// The point goes last whatever its date, and RecordPosted compares against the last point, so
// calls should follow the order of the changes.
bool TItemStore::AddPrice(const TListingKey &key, TPricePoint point)
{
    TItemListing *listing = FindListing(*this, key);
    if (!listing || !IsKeptDate(point.date) || !IsKeptAmount(point.iAmount))
        return false;
    listing->prices.push_back(std::move(point));
    return true;
}

// Returns the keys of the listings still live after the sale. An empty list means none are left to
// take down; no value means the sale was refused and nothing changed.
std::optional<std::vector<TListingKey>> TItemStore::MarkSold(const QString &sId, TItemSale sale)
{
    TItem *item = Item(sId);
    if (!item || !IsKeptSale(sale))
        return std::nullopt;
    // Undoing the earlier sale first makes its listing live again. An item moved from a Facebook
    // sale to a Gumtree one thus gets its Facebook listing back among those to take down.
    if (item->sold)
        MarkUnsold(sId);
    if (const std::optional<TMarketplace> where = MarketplaceOfWord(sale.sMarketplace)) {
        TItemListing *newest = nullptr;
        // On equal dates the listing stored later wins, because of the >=.
        for (TItemListing &listing : item->listings)
            if (listing.key.marketplace == *where && IsLive(listing) &&
                (!newest || listing.listed >= newest->listed))
                newest = &listing;
        if (newest) {
            newest->state = TListingState::Sold;
            newest->ended = sale.date;
            newest->sEndReason = END_SOLD;
        }
    }
    // The sale is moved from only here, after its place and date have been read.
    item->sold = std::move(sale);
    item->state = TItemState::Sold;
    std::vector<TListingKey> toTakeDown;
    for (const TItemListing &listing : item->listings)
        if (IsLive(listing))
            toTakeDown.push_back(listing.key);
    return toTakeDown;
}

// Listings ended for other reasons, such as those taken down after the sale, stay ended.
bool TItemStore::MarkUnsold(const QString &sId)
{
    TItem *item = Item(sId);
    if (!item || !item->sold)
        return false;
    for (TItemListing &listing : item->listings)
        if (listing.state == TListingState::Sold) {
            listing.state = TListingState::Listed;
            listing.ended = {};
            listing.sEndReason.clear();
        }
    item->sold.reset();
    item->state = TItemState::ForSale;
    return true;
}

// Undoing works only on a listing ended with END_TAKEN_DOWN, so one replaced by a re-list cannot
// be revived here. The date is used only when taking down, which needs the item to be sold.
bool TItemStore::SetTakenDown(const TListingKey &key, bool bTakenDown, const QDate &date)
{
    TItem *item = nullptr;
    TItemListing *listing = FindListing(*this, key, &item);
    if (!listing)
        return false;
    if (!bTakenDown) {
        if (listing->state != TListingState::TakenDown || listing->sEndReason != END_TAKEN_DOWN)
            return false;
        listing->state = TListingState::Listed;
        listing->ended = {};
        listing->sEndReason.clear();
        return true;
    }
    return item->state == TItemState::Sold &&
           EndListing(key, TListingState::TakenDown, date, END_TAKEN_DOWN);
}

// An empty rule clears the current one. A percentage step may be 1 to 100, while a step in money
// has no upper bound here.
bool TItemStore::SetPriceRule(const QString &sId, const std::optional<TPriceRule> &rule)
{
    TItem *item = Item(sId);
    if (!item || (rule && (rule->iStep <= 0 || rule->iAfter < 1 || rule->iFloor < 0 ||
                           (rule->bPercent && rule->iStep > 100))))
        return false;
    item->priceRule = rule;
    return true;
}

// Merges the second item into the first and removes it. The first item's own sale, price rule,
// cost and note win; the other's only fill gaps.
bool TItemStore::Join(const QString &sId, const QString &sOtherId)
{
    TItem *item = Item(sId);
    const TItem *other = Item(sOtherId);
    if (!item || !other || item == other)
        return false;
    // Turns the pointer into an iterator by its index, which relies on the items lying in one
    // contiguous block.
    const auto it = items.begin() + (other - items.data());
    if (!item->sold && it->sold) {
        item->sold = it->sold;
        item->state = it->state;
    }
    if (!item->priceRule)
        item->priceRule = it->priceRule;
    if (!item->iCost)
        item->iCost = it->iCost;
    if (item->sNote.isEmpty())
        item->sNote = it->sNote;
    std::move(it->listings.begin(), it->listings.end(), std::back_inserter(item->listings));
    // The id is copied before the erase shifts later items down: with the other at index 0 and
    // this one at 2, this one ends up at 1 and the old pointer no longer refers to it.
    const QString sKeptId = item->sId;
    items.erase(it); // item may have moved
    return Item(sKeptId) != nullptr;
}

// Each item records the other's id, so the pair can be recognised from either side; repeating the
// call adds no duplicates.
bool TItemStore::KeepApart(const QString &sId, const QString &sOtherId)
{
    TItem *item = Item(sId);
    TItem *other = Item(sOtherId);
    if (!item || !other || item == other)
        return false;
    for (auto [one, sTheOther] : {std::pair{item, sOtherId}, std::pair{other, sId}})
        if (std::find(one->keptApart.begin(), one->keptApart.end(), sTheOther) ==
            one->keptApart.end())
            one->keptApart.push_back(sTheOther);
    return true;
}

// The item's listings and their price histories go with it, and pointers to it or to later items
// become invalid.
bool TItemStore::Forget(const QString &sId)
{
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const TItem &item) { return item.sId == sId; });
    if (it == items.end())
        return false;
    items.erase(it);
    return true;
}
