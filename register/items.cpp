/*
 * Holds the items store behind one gate: look-ups by row and by id, and edits that are saved,
 * indexed and told in that order. Load reads the file and takes the register's rows in, either at
 * once through Adopt or on a thread that works on copies and leaves its result to FinishPreparing
 * on the object's own thread. While that runs, edits are refused and recorded posts are queued.
 * The look-ups lead into the store, so whatever replaces the store drops the index first and ends
 * in Reindex before the signal goes out.
 */
#include "register/items.h"

#include "DravoLib/dravolib.h"

#include <QSet>

#include <algorithm>
#include <utility>

TItems::TItems(QObject *parent)
    : QObject(parent)
{
    file.setParent(this);
    connect(&file, &TItemsFile::SaveFailed, this, &TItems::SaveFailed);
}

// The thread reads the flag at each progress call, so it can give up midway through the rows.
// Without the wait it could post to an object already gone.
TItems::~TItems()
{
    if (stopPreparing)
        stopPreparing->store(true);
    if (preparation.valid())
        preparation.wait();
}

QString TItems::ReadOnlyReason() const
{
    return bPreparing ? QStringLiteral("your items are still being prepared (%1 %); try again in "
                                       "a moment.")
                            .arg(iPrepared)
                      : file.ReadOnlyReason();
}

QString TItems::Load(const QString &sPNE, const std::vector<TGridRow> &rows,
                     const std::vector<TJournalEntry> &journal, TItemsReadAhead *ahead)
{
    // An earlier preparation is ended first: it started from the store about to be replaced, and
    // its thread posts to this object.
    if (stopPreparing)
        stopPreparing->store(true);
    if (preparation.valid())
        preparation.wait();
    bPreparing = false;
    // The index points into the store that is replaced next; look-ups by row find nothing until
    // Rebuilt.
    index.reset();
    const QString sReport = file.Load(sPNE, ahead);
    // The title row counts too: 10000 entries are taken in at once, 10001 on the thread.
    if (rows.size() <= PREPARE_APART_ROWS) {
        Adopt(rows, journal);
        return sReport;
    }
    StartPreparing(rows, journal);
    Rebuilt(); // what the file holds shows meanwhile
    return sReport;
}

void TItems::StartPreparing(const std::vector<TGridRow> &rows,
                            const std::vector<TJournalEntry> &journal)
{
    bPreparing = true;
    iPrepared = 0;
    postedMeanwhile.clear();
    stopPreparing = std::make_shared<std::atomic<bool>>(false);
    // The thread works on copies; the window waits for it before this object goes, so what it
    // posts back here finds it.
    preparation =
        std::async(std::launch::async, [this, rows, journal, existing = file.Shared(),
                                        stop = stopPreparing, today = QDate::currentDate()] {
            // Starts at 0, which this method tells itself at its end, so the thread posts from 1
            // on, and once per step rather than once per row.
            int iLastPercent = 0;
            TPrepared prepared;
            prepared.migration =
                MigrateRowsIfChanged(rows, *existing, today, journal, [&](int iDone, int iAll) {
                    if (stop->load())
                        return false;
                    // Worked in 64 bits, as iDone * 100 can pass an int's range. 5000 of 20000
                    // gives 25; 20000 of 20000 gives 100, held to 99 because the comparison and
                    // the handing over still follow.
                    const int iPercent =
                        iAll > 0 ? int(qMin<qint64>(99, qint64(iDone) * 100 / iAll)) : 99;
                    if (iPercent != iLastPercent) {
                        iLastPercent = iPercent;
                        QMetaObject::invokeMethod(
                            this,
                            [this, iPercent] {
                                iPrepared = iPercent;
                                emit Preparing(iPercent);
                            },
                            Qt::QueuedConnection);
                    }
                    return true;
                });
            // Taken in, the rows may still come to the same file.
            prepared.bChanged = !prepared.migration.bCancelled && !prepared.migration.bUnchanged &&
                                ItemsDocument(prepared.migration.store) != ItemsDocument(*existing);
            // A stopped run posts no finish; whoever stopped it waits for the thread instead.
            if (!stop->load())
                QMetaObject::invokeMethod(
                    this, [this] { FinishPreparing(); }, Qt::QueuedConnection);
            return prepared;
        });
    emit Preparing(0);
}

void TItems::FinishPreparing()
{
    // A finish queued by an earlier run may arrive after Load ended that run, or after the result
    // was taken.
    if (!bPreparing || !preparation.valid())
        return;
    // This call may be handled just before the thread has returned its result; get() waits for the
    // remainder and leaves the future invalid.
    TPrepared prepared = preparation.get();
    // Cleared before the steps below: with it still set, RecordPosted would queue the posts again
    // instead of keeping them.
    bPreparing = false;
    if (prepared.migration.bCancelled) {
        Rebuilt();
        return;
    }
    proposals = std::move(prepared.migration.proposals);
    // Rows that changed nothing (every start but the first, mostly) leave the store read as it
    // is: the copy the rows were taken into goes whole, rather than leaving the one read in
    // pieces among what the copy shares of it.
    if (prepared.bChanged) {
        index.reset();
        file.SetStore(std::move(prepared.migration.store));
        if (!file.IsReadOnly())
            file.Save();
    }
    // Lets go of the thread's copies before the look-ups are built and freed memory is handed
    // back.
    prepared = {};
    Rebuilt();
    ReturnFreedMemory();
    // Posts recorded while the rows were taken in.
    for (const TPostedListing &posted : std::exchange(postedMeanwhile, {}))
        RecordPosted(posted);
}

// Takes the rows in on the calling thread. With the title row alone, or no rows, the store and the
// proposals stay and just the look-ups are made anew.
void TItems::Adopt(const std::vector<TGridRow> &rows, const std::vector<TJournalEntry> &journal)
{
    index.reset();
    // No rows may be a register that could not be read: nothing it listed is ended for that.
    if (rows.size() > 1) {
        TMigration migration = MigrateRows(rows, file.Store(), QDate::currentDate(), journal);
        proposals = std::move(migration.proposals);
        file.SetStore(std::move(migration.store));
        if (!file.IsReadOnly())
            file.SaveIfChanged();
    }
    Rebuilt();
}

void TItems::Rebuilt()
{
    Reindex();
    emit Changed();
}

void TItems::Reindex()
{
    index.reset();
    index.emplace(file.Store());
    // This hash keeps positions, not ids or pointers, and reads the id through the callback, so
    // adding, removing or moving items makes it stale.
    itemOfId.clear();
    const std::vector<TItem> &all = file.Store().items;
    itemOfId.Reserve(all.size());
    // From the last: of two items of one id, as a file may hold them, the last counts.
    for (size_t i = all.size(); i-- > 0;)
        itemOfId.Insert(quint32(i), [&all](quint32 j) { return QStringView(all[j].sId); });
}

// Facebook is asked first, so its item is the one given should a row's two listings belong to
// different items.
const TItem *TItems::ItemOfRow(const QString &sUID) const
{
    if (sUID.isEmpty() || !index)
        return nullptr;
    if (const TItem *item = index->ItemOf({sUID, TMarketplace::Facebook}))
        return item;
    return index->ItemOf({sUID, TMarketplace::Gumtree});
}

// The pointer leads into the store. An edit may copy the store or move its items, so look the item
// up again afterwards.
const TItem *TItems::Item(const QString &sId) const
{
    const std::vector<TItem> &all = file.Store().items;
    const quint32 i = itemOfId.Find(sId, [&all](quint32 j) { return QStringView(all[j].sId); });
    return i == TIndexHash::NONE ? nullptr : &all[i];
}

std::optional<TItemSale> TItems::SoldOf(const QString &sUID) const
{
    const TItem *item = ItemOfRow(sUID);
    return item && item->state == TItemState::Sold ? item->sold : std::nullopt;
}

// The edit's result decides what follows: false or nullopt is a refusal, and nothing is saved or
// told. Naming the edited items promises that no item or listing comes or goes, so the index can
// stay; an empty list stands for a change of structure.
template<typename TEdit>
auto TItems::Edit(TEdit &&edit, const QStringList &edited)
    -> decltype(edit(std::declval<TItemStore &>()))
{
    using TResult = decltype(edit(std::declval<TItemStore &>()));
    if (IsReadOnly())
        return TResult{};
    // Edits refuse before they change anything, so the store is edited where it is. It is copied
    // first when a write still holds it, and an edit may add or take away items: then the
    // look-ups, which point into it, are made again.
    const TItemStore *before = &file.Store();
    TItemStore &store = file.Edit();
    if (&store != before || edited.isEmpty())
        index.reset();
    TResult result = edit(store);
    if (result)
        file.Save();
    // Needed after a refused edit too, since the index may have been dropped before the edit was
    // tried.
    if (!index)
        Reindex();
    if (!result)
        return result;
    if (edited.isEmpty())
        emit Changed();
    else
        emit ItemsChanged(edited);
    return result;
}

std::optional<std::vector<TListingKey>>
TItems::MarkSold(const std::vector<std::pair<QString, TItemSale>> &sales)
{
    QStringList ids;
    for (const auto &sale : sales)
        ids << sale.first;
    // The check can call Item inside the edit although the index may be dropped: that look-up goes
    // by position, and a copied store keeps the positions.
    return Edit(
        [&](TItemStore &store) -> std::optional<std::vector<TListingKey>> {
            // All or none: every sale is checked before the first is made.
            for (const auto &[sId, sale] : sales)
                if (!Item(sId) || !IsKeptSale(sale))
                    return std::nullopt;
            std::vector<TListingKey> toTakeDown;
            for (const auto &[sId, sale] : sales) {
                const std::optional<std::vector<TListingKey>> left = store.MarkSold(sId, sale);
                if (!left)
                    return std::nullopt;
                toTakeDown.insert(toTakeDown.end(), left->begin(), left->end());
            }
            return toTakeDown;
        },
        ids);
}

bool TItems::MarkUnsold(const QStringList &ids)
{
    return Edit(
        [&](TItemStore &store) {
            bool bChanged = false;
            // The |= does not short-circuit, so the remaining ids are still tried once one has
            // changed.
            for (const QString &sId : ids)
                bChanged |= store.MarkUnsold(sId);
            return bChanged;
        },
        ids);
}

bool TItems::SetTakenDown(const TListingKey &key, bool bTakenDown, const QDate &date)
{
    // The item is found first because ItemsChanged needs its id, which is copied before the edit
    // starts.
    const TItem *item = index ? index->ItemOf(key) : nullptr;
    if (!item)
        return false;
    return Edit([&](TItemStore &store) { return store.SetTakenDown(key, bTakenDown, date); },
                {item->sId});
}

bool TItems::SetPriceRule(const QString &sId, const std::optional<TPriceRule> &rule)
{
    return Edit([&](TItemStore &store) { return store.SetPriceRule(sId, rule); }, {sId});
}

QString TItems::RecordPosted(const TPostedListing &posted)
{
    // The caller gets an empty id although the post is kept; FinishPreparing records it later.
    if (bPreparing) {
        postedMeanwhile.push_back(posted);
        return {};
    }
    QString sItemId;
    Edit([&](TItemStore &store) {
        sItemId = store.RecordPosted(posted, QDate::currentDate());
        return !sItemId.isEmpty();
    });
    return sItemId;
}

bool TItems::Join(const QString &sId, const QString &sOtherId)
{
    const bool bJoined = Edit([&](TItemStore &store) { return store.Join(sId, sOtherId); });
    if (bJoined)
        ForgetProposals(sId, sOtherId);
    return bJoined;
}

bool TItems::KeepApart(const QString &sId, const QString &sOtherId)
{
    const bool bKept =
        Edit([&](TItemStore &store) { return store.KeepApart(sId, sOtherId); }, {sId, sOtherId});
    if (bKept)
        ForgetProposals(sId, sOtherId);
    return bKept;
}

// Runs after Edit has made the look-ups anew, so an item that went in a join is no longer found.
// With A-B, B-C and A-C proposed, joining B into A drops the first two; keeping A and B apart
// drops A-B alone.
void TItems::ForgetProposals(const QString &sId, const QString &sOtherId)
{
    // A pair decided, and anything proposed of an item that went.
    proposals.erase(
        std::remove_if(proposals.begin(), proposals.end(),
                       [&](const TItemProposal &proposal) {
                           const bool bPair =
                               (proposal.sItemId == sId && proposal.sOtherId == sOtherId) ||
                               (proposal.sItemId == sOtherId && proposal.sOtherId == sId);
                           return bPair || !Item(proposal.sItemId) || !Item(proposal.sOtherId);
                       }),
        proposals.end());
    // Edit gave its signal while the old proposals were still held, so the shorter list is told
    // here.
    emit Changed();
}

QString TItems::Split(const TListingKey &key)
{
    QString sNew;
    Edit([&](TItemStore &store) {
        sNew = store.Split(key);
        return !sNew.isEmpty();
    });
    return sNew;
}

QString TItems::ReserveItemId() const
{
    return Store().FreshItemId();
}

// One listing of a deleted row is enough to touch an item. With listings in rows 1 and 2 and row 1
// deleted, forgetting drops the item with both; otherwise row 1's live listing ends and row 2's
// stays. Listings already ended keep their state and date.
void TItems::RowsDeleted(const QStringList &uids, bool bForgetItems)
{
    const QSet<QString> gone(uids.begin(), uids.end());
    // One pass over the items, however many rows went.
    Edit([&](TItemStore &store) {
        bool bChanged = false;
        const QDate today = QDate::currentDate();
        std::vector<TItem> kept;
        kept.reserve(store.items.size());
        for (TItem &item : store.items) {
            bool bGone = false;
            for (TItemListing &listing : item.listings) {
                if (!gone.contains(listing.key.sUID))
                    continue;
                bGone = true;
                if (!bForgetItems && IsLive(listing)) {
                    listing.state = TListingState::Deleted;
                    listing.ended = today;
                    listing.sEndReason = END_ROW_DELETED;
                    bChanged = true;
                }
            }
            if (bGone && bForgetItems) {
                bChanged = true;
                continue;
            }
            kept.push_back(std::move(item));
        }
        // Needed even when nothing changed, as the loop moved the items out. They get new places
        // in memory, which is why no ids are passed to Edit and the index is dropped.
        store.items = std::move(kept);
        return bChanged;
    });
}
