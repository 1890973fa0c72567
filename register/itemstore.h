// Items, "List/Items.json" version 2: what the seller sells, apart from the register's rows. An
// item has listings, each one row's ad on one marketplace, keyed by the row's UID and the
// marketplace, so the register file itself never changes for it. One item a line, so that a
// damaged or torn file still yields every whole line:
//   {"format":"Quandle items","version":2,"items":[
//   {"id":"M-ABCDEF0123456789","created":"2026-12-01","state":"for sale","listings":[...]},
//   {"uid":"ZZZZ000000000002","sold":{"date":"2026-11-02","price":120}}
//   ]}
// A line with "uid" instead of "id" is a sold state of version 1 whose sale has no listing yet:
// kept until a row of that UID is taken in. Fields this version does not know are kept as read.
#pragma once

#include "app/gridrow.h"
#include "app/textfile.h"
#include "posting/journal.h"
#include "register/indexhash.h"
#include "register/jsonlines.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

enum class TMarketplace
{
    Facebook,
    Gumtree
};

enum class TItemState
{
    ForSale,
    Reserved,
    Sold,
    Withdrawn
};

enum class TListingState
{
    Listed,
    Reserved,
    Sold,
    TakenDown,
    Deleted
};

// The words the file holds ("facebook", "for sale", "taken down"...).
QString MarketplaceWord(TMarketplace marketplace);
QString ItemStateWord(TItemState state);
QString ListingStateWord(TListingState state);

struct TListingKey
{
    QString sUID; // the register row's
    TMarketplace marketplace = TMarketplace::Facebook;

    bool operator==(const TListingKey &other) const
    {
        return sUID == other.sUID && marketplace == other.marketplace;
    }
    bool operator!=(const TListingKey &other) const { return !(*this == other); }
};

// Amounts are whole currency units.
struct TPricePoint
{
    QDate date;
    qint64 iAmount = 0;
    QString sWhy; // "listed", "re-listed", "changed in the register"...
};

struct TItemListing
{
    TListingKey key;
    QString sNumber; // the marketplace's number or link, when known
    TListingState state = TListingState::Listed;
    QDate listed;
    QDate ended;
    QString sEndReason;
    std::optional<TListingKey> reLists; // the listing this one lists again
    int iReListsInPlace = 0;            // re-lists that rewrote this listing's own row (Gumtree)
    std::vector<TPricePoint> prices;    // oldest first
    QJsonObject other;                  // fields this version does not know
};

// Still up on its marketplace: listed or reserved.
inline bool IsLive(const TItemListing &listing)
{
    return listing.state == TListingState::Listed || listing.state == TListingState::Reserved;
}

struct TItemSale
{
    QDate date;
    qint64 iPrice = 0;
    QString sMarketplace; // "facebook", "gumtree", or another place the seller names; may be empty
    QString sNote;
    QJsonObject other;
};

// Lowers the asking price as an item stays unsold.
struct TPriceRule
{
    bool bPercent = true; // iStep is a percentage of the price, else an amount
    qint64 iStep = 0;
    bool bAfterDays = false; // iAfter counts days listed, else re-lists
    int iAfter = 1;
    qint64 iFloor = 0; // never below
    QJsonObject other;
};

// An optional part of an item, held apart from it as an optional that takes no room while
// empty: most items have none, and a register's 100,000 would each carry room for one.
template<typename T>
class TBoxed
{
public:
    TBoxed() = default;
    TBoxed(std::nullopt_t) {}
    TBoxed(const T &value)
        : p(std::make_unique<T>(value))
    {}
    TBoxed(T &&value)
        : p(std::make_unique<T>(std::move(value)))
    {}
    TBoxed(const std::optional<T> &value)
        : p(value ? std::make_unique<T>(*value) : nullptr)
    {}
    TBoxed(const TBoxed &other)
        : p(other.p ? std::make_unique<T>(*other.p) : nullptr)
    {}
    TBoxed(TBoxed &&) noexcept = default;
    TBoxed &operator=(const TBoxed &other)
    {
        if (this != &other)
            p = other.p ? std::make_unique<T>(*other.p) : nullptr;
        return *this;
    }
    TBoxed &operator=(TBoxed &&) noexcept = default;
    ~TBoxed() = default;

    explicit operator bool() const { return bool(p); }
    bool has_value() const { return bool(p); }
    T &operator*() { return *p; }
    const T &operator*() const { return *p; }
    T *operator->() { return p.get(); }
    const T *operator->() const { return p.get(); }
    void reset() { p.reset(); }
    operator std::optional<T>() const { return p ? std::optional<T>(*p) : std::nullopt; }

private:
    std::unique_ptr<T> p;
};

struct TItem
{
    QString sId; // never a row's UID
    QDate created;
    TItemState state = TItemState::ForSale;
    TBoxed<TItemSale> sold;
    std::optional<qint64> iCost;
    QString sNote;
    TBoxed<TPriceRule> priceRule;
    QString sSplitFrom; // the item a Split took it from: the two are never proposed as one again
    std::vector<QString> keptApart;     // items the seller said are not this one: never proposed
    std::vector<TItemListing> listings; // in the register's order when taken in
    QJsonObject other;
};

// A sold state of version 1, kept until a row of its UID is taken in.
struct TPendingSold
{
    QString sUID;
    QDate date;
    qint64 iPrice = 0;
    QJsonObject soldOther;
    QJsonObject other;
};

class TItemStore
{
public:
    std::vector<TItem> items;
    std::vector<TPendingSold> pendingSold;
    QJsonObject topOther; // top-level fields this version does not know

    const TItem *Item(const QString &sId) const;
    TItem *Item(const QString &sId);
    // The item holding the listing, or nullptr.
    const TItem *ItemOf(const TListingKey &key) const;
    const TItemListing *Listing(const TListingKey &key) const;

    // Moves the listing into a new item of its own (id "I" + 15 of A-Z, 0-9, random, unlike any
    // id or UID given), which copies nothing else. Returns the new item's id; empty, and nothing
    // changed, when no item holds the listing or it is its item's only one.
    QString Split(const TListingKey &key, const QStringList &uidsInUse = {});
    // An id for a new item, unlike any item's id or listing's UID, nor these.
    QString FreshItemId(const QStringList &alsoInUse = {}) const;

    // Edits of memory only. Each refuses input it cannot keep (returns false or nothing) and then
    // changes nothing.

    // The listing joins the item sItemId, or a new item created today: named sItemId when that is
    // given and names nothing yet, else "I" + 15 characters. Returns the item's id; empty for an
    // empty UID, a key held already, or an invalid date.
    QString AddListing(const QString &sItemId, TItemListing listing, const QDate &today);
    // A post the register has just recorded, as a listing of its item: see TPostedListing.
    // Returns the item's id; empty when refused.
    QString RecordPosted(const struct TPostedListing &posted, const QDate &today);
    // Ends a listing that is still live (Listed or Reserved).
    bool EndListing(const TListingKey &key, TListingState state, const QDate &date,
                    const QString &sReason);
    // A price point at the end of the listing's history.
    bool AddPrice(const TListingKey &key, TPricePoint point);
    // The item is sold, and its newest live listing on the marketplace it sold on ("facebook",
    // "gumtree"; other words name a place elsewhere) is too. Marking a sold item again replaces
    // its sale. Returns the listings left to take down: the others still live.
    std::optional<std::vector<TListingKey>> MarkSold(const QString &sId, TItemSale sale);
    // Forgets the sale; the listing it sold on is live again. Listings taken down stay down, as
    // their ads really are.
    bool MarkUnsold(const QString &sId);
    // A live listing of a sold item taken down, or, with false, one taken down put back.
    bool SetTakenDown(const TListingKey &key, bool bTakenDown, const QDate &date);
    bool SetPriceRule(const QString &sId, const std::optional<TPriceRule> &rule);
    // The other item's listings move to the first, which keeps its own sale, rule, cost and note,
    // or takes the other's where it has none; the other goes.
    bool Join(const QString &sId, const QString &sOtherId);
    // The item and its history go; its rows stay in the register.
    bool Forget(const QString &sId);
    // The seller says the two are not one item: they are never proposed as one again.
    bool KeepApart(const QString &sId, const QString &sOtherId);
};

// A post as the register recorded it.
struct TPostedListing
{
    QString sItemId;    // the item the ad was launched from, or reserved for a new ad; may be empty
    QString sLaunchUID; // the editor's UID at launch: the row a re-list lists again
    TListingKey key;    // the row it is recorded in, and its marketplace
    QString sNumber;    // the marketplace's number, when it told one
    QDate date;
    std::optional<qint64> iPrice;
    bool bReList = false;
    // A row that the post rewrote (a Gumtree re-list): its price and listing date before.
    std::optional<qint64> iOldPrice;
    QDate oldListed;
};

// A sale the file can keep: a date of the years 1 to 9999, a price of 0 to MAX_AMOUNT.
bool IsKeptSale(const TItemSale &sale);

// glibc keeps what a migration or a load let go in the process for good, unless told otherwise:
// given back to the system here.
void ReturnFreedMemory();
// glibc gives each thread that allocates a heap of its own: the items read and taken in on two
// threads then leave tens of megabytes of holes in two heaps, which stay. A desktop program
// gains nothing from them; the program's threads share one heap instead. Before they start.
void ShareOneHeap();

// "I" and 15 of A-Z, 0-9: unlike every id and UID in use.
QString NewItemId(const QSet<QString> &inUse);

// The largest amount the file keeps exactly (a JSON number read as a double).
const qint64 MAX_AMOUNT = 1000000000000000;

// Why a listing ended, as the file keeps it.
const QString END_SOLD = QStringLiteral("sold");
const QString END_TAKEN_DOWN = QStringLiteral("taken down after the sale");
const QString END_ROW_DELETED = QStringLiteral("row deleted from the register");

// Listings looked up by key at once, for a whole register: the store's own look-ups search.
// Valid while the store lives and its items and listings are neither added nor taken away.
class TListingIndex
{
public:
    // Where one UID's listings are: an item and a listing for each marketplace.
    struct TPlace
    {
        size_t iItem = NOWHERE;
        size_t iListing = 0;
        bool IsThere() const { return iItem != NOWHERE; }
    };
    using TPlaces = std::array<TPlace, 2>; // by TMarketplace
    static constexpr size_t NOWHERE = size_t(-1);

    explicit TListingIndex(const TItemStore &store);
    const TItem *ItemOf(const TListingKey &key) const;
    const TItemListing *Listing(const TListingKey &key) const;

private:
    TPlace PlaceOf(const TListingKey &key) const;
    QStringView UIDOf(quint32 iPlaces) const;

    // A UID's listings, by marketplace.
    struct TRowPlaces
    {
        quint32 iItem[2] = {TIndexHash::NONE, TIndexHash::NONE};
        quint32 iListing[2] = {0, 0};
    };

    const TItemStore &store;
    std::vector<TRowPlaces> places;
    TIndexHash placesOfUID;
};

// Lets the texts of one UID share one string: a Facebook number that is its listing's UID, the
// listing a re-list names, a sale waiting for its row.
void ShareStrings(TItemStore &store);

// How a reading went.
struct TItemsRead
{
    TItemStore store;
    int iItems = 0; // item and pending-sold lines taken
    int iBad = 0;   // lines or entries that could not be
    bool bWhole = true;
    qint64 iVersion = 0;
};

// The file read and parsed ahead of its Load, off the GUI thread; bRead false when it was not
// there or could not be read, which the Load then finds out and tells itself.
struct TItemsReadAhead
{
    bool bRead = false;
    TItemsRead read;
};
std::future<TItemsReadAhead> ReadItemsAhead(const QString &sPNE);

// The file's bytes, and back. Reading never fails: what could not be read is counted.
QByteArray ItemsDocument(const TItemStore &store);
TItemsRead ReadItemsDocument(const QByteArray &bytes);

// "List/Items.json" loaded and saved as a whole.
class TItemsFile : public TJsonLinesFile
{
    Q_OBJECT

public:
    explicit TItemsFile(QObject *parent = nullptr);

    // Reads sPNE; what was there before is forgotten. Returns what the user should be told: empty
    // when the file was missing or read whole. A damaged file is renamed aside
    // (".unreadable-yyyyMMdd-hhmmss") and rewritten from what could be read; one that cannot be
    // set aside, or that a newer version wrote, makes the file read-only for this run.
    QString Load(const QString &sPNE, struct TItemsReadAhead *ahead = nullptr);

    // Valid until the next Load, SetStore or Edit.
    const TItemStore &Store() const { return *store; }
    // The store as it is now, for another thread to read: an Edit meanwhile copies it first.
    std::shared_ptr<const TItemStore> Shared() const { return store; }
    void SetStore(TItemStore newStore);
    // The store to change in place. A save still waiting to write keeps the store as it was when
    // saved: the store is then copied first, which at 100,000 items takes a moment.
    TItemStore &Edit();

    QByteArray Document() const override;

protected:
    // The store as it is now; written out on the writer's thread.
    std::function<QByteArray()> Snapshot() const override;

private:
    std::shared_ptr<TItemStore> store; // shared with the saves not yet written
};

// Two items that may be one: the seller is asked, nothing is joined.
struct TItemProposal
{
    QString sItemId;
    QString sOtherId;
    QString sReason;
};

// A register row that gave no listing.
struct TRowLeftOut
{
    int iRow = 0;
    QString sReason;
};

struct TMigration
{
    TItemStore store;
    std::vector<TItemProposal> proposals;
    std::vector<TRowLeftOut> leftOut;
    bool bCancelled = false; // then store is the existing one, untouched, and nothing else is told
    // The rows changed nothing: the store is the existing one (left empty by
    // MigrateRowsIfChanged).
    bool bUnchanged = false;
};

// Title and description as rows are compared: letter case, accents and runs of white space
// folded away.
QString FoldedText(const QString &sText);
// A register price ("£40", "1,200", "39.99") in whole units.
std::optional<qint64> WholePrice(const QString &sPrice);
// A register date: "5 Mar 2024" as the program writes it, or "2024-03-05".
QDate RegisterDate(const QString &sDate);

// The price the item's rule proposes for its next re-list, as of today: the latest price point
// of its listings lowered by the rule's step (a percentage, rounded to the nearest whole unit,
// or an amount), never below the floor. Nothing when the item has no rule or no price, when the
// rule does not apply yet (fewer re-lists than it waits for, or fewer days since the latest price
// point), or when the price would not fall.
std::optional<qint64> NextPrice(const TItem &item, const QDate &today);

// Takes the register rows (rows[0] the title row, skipped) into the store: a listing for each
// ticked marketplace of each row whose UID has none yet, joined to an item holding a row of the
// same folded title and description, or the row it re-lists as the journal tells it (a Facebook
// launch started from one row's UID that posted under another), else a new item ("M-" + the
// row's UID). Listings already held keep their item; their row's later changes are taken in as
// price points or re-lists, and a row gone or unticked ends them. Version 1 sold states go to
// the item holding their UID's listings. The rows are only read. The same inputs give the same
// store, and a second run over its own result changes nothing. A row whose listings already say
// what it says is passed over quickly. progress is told, on the calling thread, of every thousand
// rows or so and of the end (iDone == iAll, the register's rows); returning false cancels.
TMigration MigrateRows(const std::vector<TGridRow> &rows, const TItemStore &existing,
                       const QDate &today, const std::vector<TJournalEntry> &journal = {},
                       const std::function<bool(int iDone, int iAll)> &progress = {});
// The same, but rows that change nothing leave the store empty (bUnchanged) rather than a copy
// of the existing one: 100,000 items are not copied to be let go.
TMigration MigrateRowsIfChanged(const std::vector<TGridRow> &rows, const TItemStore &existing,
                                const QDate &today, const std::vector<TJournalEntry> &journal,
                                const std::function<bool(int iDone, int iAll)> &progress);
// Tests: false takes every row in the long way, as if none were known, to compare the two.
void SetMigrationShortcut(bool bOn);
