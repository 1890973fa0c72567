// The window's items: "List/Items.json" and the listings of the register's rows it keeps, looked
// up by row. Edits go through here, so that each is saved and shown once made.
#pragma once

#include "posting/journal.h"
#include "register/itemstore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class TItems : public QObject
{
    Q_OBJECT

public:
    explicit TItems(QObject *parent = nullptr);

    // Start-up: reads sPNE and takes in the register's rows (rows[0] the title row) that it has
    // no listings for, or that changed since; saves when that changed anything. Many rows are
    // taken in on a thread of their own: the file's items show meanwhile, Preparing tells how far
    // it has gone, edits wait (IsReadOnly says why) and posts recorded meanwhile are kept once it
    // is done. Returns what the seller should be told.
    QString Load(const QString &sPNE, const std::vector<TGridRow> &rows,
                 const std::vector<TJournalEntry> &journal, TItemsReadAhead *ahead = nullptr);

    // Takes in the rows (rows[0] the title row) as Load does, and saves when that changed
    // anything. A read-only file's items take them in memory only, so that they still show.
    void Adopt(const std::vector<TGridRow> &rows, const std::vector<TJournalEntry> &journal = {});

    bool IsReadOnly() const { return bPreparing || file.IsReadOnly(); }
    QString ReadOnlyReason() const;
    bool IsPreparing() const { return bPreparing; }
    int PreparedPercent() const { return iPrepared; }
    const TItemStore &Store() const { return file.Store(); }
    // The store as it is now, unchanged by later edits, which then work on a copy.
    std::shared_ptr<const TItemStore> Shared() const { return file.Shared(); }
    // Two items that may be one, found when the rows were taken in.
    const std::vector<TItemProposal> &Proposals() const { return proposals; }

    // The item holding a listing of the row of this UID, on either marketplace; nullptr when none.
    const TItem *ItemOfRow(const QString &sUID) const;
    const TItem *Item(const QString &sId) const;
    std::optional<TItemSale> SoldOf(const QString &sUID) const;

    // The store's edits (see TItemStore), each saved when it changed something. A read-only file
    // takes none.
    // Several items sold at once, saved once: all of them, or none when one is refused. Returns
    // the listings left to take down.
    std::optional<std::vector<TListingKey>>
    MarkSold(const std::vector<std::pair<QString, TItemSale>> &sales);
    bool MarkUnsold(const QStringList &ids);
    bool SetTakenDown(const TListingKey &key, bool bTakenDown, const QDate &date);
    bool SetPriceRule(const QString &sId, const std::optional<TPriceRule> &rule);
    // A post the register recorded, kept as a listing of its item. Returns the item's id; empty
    // when it could not be kept (a read-only file: the next start takes the row in).
    QString RecordPosted(const TPostedListing &posted);
    // An id for the item a new ad will be, unlike any in use: its posts join it as they land.
    QString ReserveItemId() const;
    // Two items the seller says are one: the second's listings join the first. Two the seller
    // says are not: never proposed again. A listing made an item of its own: its new id.
    bool Join(const QString &sId, const QString &sOtherId);
    bool KeepApart(const QString &sId, const QString &sOtherId);
    QString Split(const TListingKey &key);
    // The listings of rows deleted from the register end ("row deleted from the register"), as
    // the next start would end them; their items stay, unless forgotten.
    void RowsDeleted(const QStringList &uids, bool bForgetItems);

    void WaitForWrites() { file.WaitForWrites(); }

    // Tests: the file object every write goes through.
    TItemsFile &File() { return file; }

    ~TItems() override; // stops a preparation under way, and waits for it

    // More rows than this are taken in on a thread of their own.
    static const size_t PREPARE_APART_ROWS = 10000;

signals:
    // Something items show changed.
    void Changed();
    // These items changed in place: no item or listing came or went.
    void ItemsChanged(const QStringList &ids);
    // How far the rows are taken in, 0 to 99; Changed follows once they are.
    void Preparing(int iPercent);
    void SaveFailed(const QString &sReason);

private:
    void StartPreparing(const std::vector<TGridRow> &rows,
                        const std::vector<TJournalEntry> &journal);
    void FinishPreparing();

    // An edit of the store, saved when it changed something, and told: as ItemsChanged of the
    // edited items when it only changed those, else as Changed.
    template<typename TEdit>
    auto Edit(TEdit &&edit, const QStringList &edited = {})
        -> decltype(edit(std::declval<TItemStore &>()));
    void Rebuilt();
    void Reindex();
    void ForgetProposals(const QString &sId, const QString &sOtherId);

    TItemsFile file;
    std::vector<TItemProposal> proposals;
    std::optional<TListingIndex> index; // rebuilt after every change
    TIndexHash itemOfId;                // into the store's items
    bool bPreparing = false;
    int iPrepared = 0; // percent
    struct TPrepared
    {
        TMigration migration;
        bool bChanged = false;
    };
    std::future<TPrepared> preparation;
    std::shared_ptr<std::atomic<bool>> stopPreparing;
    std::vector<TPostedListing> postedMeanwhile;
};
