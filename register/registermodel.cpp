/*
 * Turns the grid's rows and the items into table lines, with one line for an item however many
 * rows it has. Lines groups the rows and gives each line a key, FillLine adds the latest row's
 * cells, marks, state and facts, and Cell and the lookups answer from the result. Signals from the
 * grid and the items lead either to Refresh, which compares fresh lines with the shown ones by
 * key, or to FillLine for lines that changed in place. The key table and the grid row table hold
 * line numbers, so they are renewed whenever lines move. While bHeld is set, no signal changes the
 * lines.
 */
#include "register/registermodel.h"

#include "app/stringgrid.h"
#include "posting/journal.h"
#include "register/itemfacts.h"
#include "register/items.h"
#include "register/itemstore.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// How the journal names the marketplaces.
const QString FACEBOOK_POSTS = QStringLiteral("Facebook Marketplace");
const QString GUMTREE_POSTS = QStringLiteral("Gumtree");

// The words are made once and shared by every line.
const QString &StateText(TItemState state)
{
    // The state's number is the index, so the texts must stand in the order of TItemState's
    // values.
    static const QString TEXTS[] = {QStringLiteral("For sale"), QStringLiteral("Reserved"),
                                    QStringLiteral("Sold"), QStringLiteral("Withdrawn")};
    return TEXTS[int(state)];
}

// The marks the lines show, each once: a register of thousands of items shows a few dozen, and
// a line holds the number of its own. 0 is no mark.
std::vector<QString> &MarkTexts()
{
    // Starts with one empty text, so number 0 shows as an empty cell without a test in Cell.
    static std::vector<QString> texts(1);
    return texts;
}

// Gives the number of a mark, adding the mark when it is new. The first one added gets 1, because
// place 0 is taken. Numbers stay valid while the program runs, since texts are added at the end
// and none is removed.
quint16 MarkNumber(const QString &sMark)
{
    static QHash<QString, quint16> numbers;
    if (sMark.isEmpty())
        return 0;
    if (const auto it = numbers.constFind(sMark); it != numbers.constEnd())
        return *it;
    std::vector<QString> &texts = MarkTexts();
    // A quint16 reaches 65535. With 65535 texts the next one still gets number 65535; with 65536
    // there is no number left and the mark shows as none.
    if (texts.size() > 0xFFFF)
        return 0; // not to be: the marks are a few words and a count of days
    texts.push_back(sMark);
    return numbers.insert(sMark, quint16(texts.size() - 1)).value();
}

// The ids a search finds an item by, each once.
QString IdsOf(const TItem &item)
{
    // The result is one text with blanks between the ids, the item's own id first.
    QString sIds = item.sId;
    const auto addId = [&sIds](const QString &sId) {
        // The test looks for the id inside the whole text, so a number that is part of an id
        // already there is left out too; the text still contains it.
        if (sId.isEmpty() || sIds.contains(sId))
            return;
        sIds += QLatin1Char(' ');
        sIds += sId;
    };
    for (const TItemListing &listing : item.listings) {
        addId(listing.key.sUID);
        addId(listing.sNumber);
    }
    return sIds;
}

bool SameFacts(const TRegisterModel::TFacts &a, const TRegisterModel::TFacts &b)
{
    // The price is compared exactly: an unchanged price is converted to the same double each time.
    return a.bFacebook == b.bFacebook && a.bGumtree == b.bGumtree && a.bSold == b.bSold &&
           a.bToTakeDown == b.bToTakeDown && a.soldDate == b.soldDate &&
           a.dSoldPrice == b.dSoldPrice;
}

} // namespace

// The grid and the items are used but not owned, and both must be there already, since the last
// step reads them to make the first lines.
TRegisterModel::TRegisterModel(TStringGrid *grid, TItems *items, QObject *parent)
    : QAbstractTableModel(parent)
    , grid(grid)
    , items(items)
{
    QAbstractItemModel *rows = grid->model();
    // Rows that come or go renumber the others: the lines follow at once; a changed cell changes
    // its line alone.
    connect(rows, &QAbstractItemModel::rowsInserted, this, &TRegisterModel::Refresh);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &TRegisterModel::Refresh);
    connect(rows, &QAbstractItemModel::modelReset, this, &TRegisterModel::Refresh);
    connect(rows, &QAbstractItemModel::dataChanged, this, &TRegisterModel::RowsChanged);
    connect(items, &TItems::Changed, this, &TRegisterModel::Refresh);
    // Changed names no items and works everything out again; ItemsChanged brings the ids, so those
    // lines alone are filled anew.
    connect(items, &TItems::ItemsChanged, this, &TRegisterModel::ItemsEdited);
    Refresh();
}

int TRegisterModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a table have no rows below them.
    return parent.isValid() ? 0 : int(lines.size());
}

int TRegisterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : COL_STATE + 1;
}

QVariant TRegisterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= lines.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
        return {};
    // Display, edit and tooltip roles give the same text, so a tooltip shows in full what a narrow
    // column cuts off.
    return Cell(index.row(), index.column());
}

QString TRegisterModel::Cell(int iLine, int iCol) const
{
    if (iLine < 0 || size_t(iLine) >= lines.size())
        return {};
    const TLine &line = lines[size_t(iLine)];
    switch (iCol) {
    // The two marketplace columns show the worked-out marks in place of what the register's cells
    // hold; the raw cells stay reachable through LatestRowCells.
    case SG_FACEBOOK:
        return MarkTexts()[line.iFacebook];
    case SG_GUMTREE:
        return MarkTexts()[line.iGumtree];
    case COL_STATE:
        return StateText(line.state);
    default:
        return line.row.value(iCol);
    }
}

QString TRegisterModel::SearchIdsAt(int iLine) const
{
    // An item is found by the ids of all its listings, also those of earlier rows that the line
    // does not show. A line without an item has the UID of its row alone.
    if (const TItem *item = ItemAt(iLine))
        return IdsOf(*item);
    return UIDAt(iLine);
}

QVariant TRegisterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles are left to Qt, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles are picked by column number, so they must follow the order of the SG_ columns,
    // with the state last.
    static const QStringList TITLES{
        QStringLiteral("Item"),    QStringLiteral("Desc"),      QStringLiteral("Price"),
        QStringLiteral("Listed"),  QStringLiteral("Condition"), QStringLiteral("Facebook"),
        QStringLiteral("Gumtree"), QStringLiteral("Photos"),    QStringLiteral("Category"),
        QStringLiteral("Tags"),    QStringLiteral("UID"),       QStringLiteral("State")};
    return TITLES.value(section);
}

QString TRegisterModel::ItemIdAt(int iLine) const
{
    if (iLine < 0 || size_t(iLine) >= lines.size())
        return {};
    // Keys of rows without an item begin with '#' or '@' and give an empty id, so an item id must
    // not begin with either sign.
    const QString &sKey = lines[size_t(iLine)].sKey;
    return sKey.startsWith(QLatin1Char('#')) || sKey.startsWith(QLatin1Char('@')) ? QString()
                                                                                  : sKey;
}

const TItem *TRegisterModel::ItemAt(int iLine) const
{
    const QString sId = ItemIdAt(iLine);
    return sId.isEmpty() ? nullptr : items->Item(sId);
}

QString TRegisterModel::UIDAt(int iLine) const
{
    return iLine < 0 || size_t(iLine) >= lines.size() ? QString()
                                                      : lines[size_t(iLine)].row.value(SG_UID);
}

int TRegisterModel::LineOfItem(const QString &sItemId) const
{
    if (sItemId.isEmpty())
        return -1;
    // The hash holds line numbers alone and asks the callback for the key of each candidate, so it
    // fits only the lines it was built for. A row's key never equals an item id, because of its
    // leading sign.
    const quint32 i =
        lineOfKey.Find(sItemId, [this](quint32 j) { return QStringView(lines[j].sKey); });
    return i == TIndexHash::NONE ? -1 : int(i);
}

int TRegisterModel::LineOfUID(const QString &sUID) const
{
    // Many rows may lack a UID, so an empty one names no line. Otherwise the grid finds the row
    // and the row gives the line, which may be an item's.
    return sUID.isEmpty() ? -1 : LineOfGridRow(grid->RowOfLast(sUID));
}

int TRegisterModel::LineOfGridRow(int iGridRow) const
{
    // Row 0 holds the titles and has no line, so 0 can stand for "no row" here and in
    // LatestGridRowAt.
    return iGridRow > 0 && size_t(iGridRow) < lineOfGridRow.size() ? lineOfGridRow[size_t(iGridRow)]
                                                                   : -1;
}

std::vector<int> TRegisterModel::GridRowsAt(int iLine) const
{
    // The line must exist, as its number is not checked here. The latest row goes last, which
    // keeps the rows ascending.
    const TLine &line = lines[size_t(iLine)];
    std::vector<int> rows = line.earlierRows;
    rows.push_back(line.iLatestRow);
    return rows;
}

// Lets a sale be counted once: when two rows without an item carry one UID, both of their lines
// answer with the same line. A sum that takes a line only if the answer is its own number counts
// that sale a single time.
int TRegisterModel::SaleLineAt(int iLine) const
{
    if (iLine < 0 || size_t(iLine) >= lines.size())
        return -1;
    const TLine &line = lines[size_t(iLine)];
    // An item's line and a line keyed by UID stand for their own sale; a line known by its place
    // may repeat another's.
    if (!line.sKey.startsWith(QLatin1Char('@')))
        return iLine;
    const QString sUID = line.row.value(SG_UID);
    if (sUID.isEmpty())
        return -1;
    const int iFirst = LineOfUID(sUID);
    return iFirst >= 0 ? iFirst : iLine;
}

int TRegisterModel::LatestGridRowAt(int iLine) const
{
    // A line number of -1 gives 0, so the answer of LineOfItem can be passed on without a test, as
    // SaleRow does.
    if (iLine < 0 || size_t(iLine) >= lines.size())
        return 0;
    return lines[size_t(iLine)].iLatestRow;
}

// Works out all of a line except its key and its row numbers, which must be set before. It serves
// new lines and lines already shown, so whatever it leaves alone keeps its former value. The day
// is handed in, so that all lines of one pass are marked for the same date.
void TRegisterModel::FillLine(TLine &line, const QDate &today) const
{
    const auto *rows = qobject_cast<const TStringGridModel *>(grid->model());
    Q_ASSERT(rows);
    // The register's latest row says what the item is now, its price too.
    line.row = rows->RowCells(line.iLatestRow - 1);
    // Emptied first: a line filled again may have been sold before, and the sale's facts are set
    // below only for a sold item.
    line.facts = TFacts();
    const TItem *item =
        line.sKey.startsWith(QLatin1Char('#')) || line.sKey.startsWith(QLatin1Char('@'))
            ? nullptr
            : items->Item(line.sKey);
    if (!item) {
        const QString sUID = line.row.value(SG_UID);
        // Without an item the row's own ticks are all there is to go by. An uncertain post
        // outranks a tick in the mark, while the facts follow the tick alone.
        const bool bFacebook = CellCheckState(line.row.value(SG_FACEBOOK)) == Qt::Checked;
        const bool bGumtree = CellCheckState(line.row.value(SG_GUMTREE)) == Qt::Checked;
        static const quint16 UNCERTAIN = MarkNumber(QStringLiteral("uncertain"));
        static const quint16 LISTED = MarkNumber(QStringLiteral("listed"));
        line.iFacebook = IsUncertainPost(sUID, FACEBOOK_POSTS) ? UNCERTAIN : bFacebook ? LISTED : 0;
        line.iGumtree = IsUncertainPost(sUID, GUMTREE_POSTS) ? UNCERTAIN : bGumtree ? LISTED : 0;
        line.state = TItemState::ForSale;
        line.facts.bFacebook = bFacebook;
        line.facts.bGumtree = bGumtree;
        line.iIdsHash = qHash(sUID);
        return;
    }
    // One place for each marketplace, indexed by its number: 0 is Facebook, 1 is Gumtree.
    bool bUncertain[2] = {false, false};
    size_t iIdsHash = qHash(item->sId);
    for (const TItemListing &listing : item->listings) {
        const int iMarketplace = int(listing.key.marketplace);
        // Takes in the same ids that IdsOf joins. An edit that changes nothing but a listing's
        // number leaves the cells as they were, and this hash is what shows Refresh the
        // difference.
        iIdsHash = qHashMulti(iIdsHash, listing.key.sUID, listing.sNumber);
        // One uncertain listing is enough for its marketplace, and once found the journal is not
        // asked again.
        bUncertain[iMarketplace] =
            bUncertain[iMarketplace] ||
            IsUncertainPost(listing.key.sUID, iMarketplace == 0 ? FACEBOOK_POSTS : GUMTREE_POSTS);
        // Up there, or sold there: what a seller filters a marketplace by.
        if (IsLive(listing) || listing.state == TListingState::Sold)
            (iMarketplace == 0 ? line.facts.bFacebook : line.facts.bGumtree) = true;
    }
    line.iIdsHash = iIdsHash;
    line.iFacebook =
        MarkNumber(MarketplaceMark(*item, TMarketplace::Facebook, today, bUncertain[0]));
    line.iGumtree = MarkNumber(MarketplaceMark(*item, TMarketplace::Gumtree, today, bUncertain[1]));
    line.state = item->state;
    // Both are needed: the state says that it is sold, and the sale record holds the date and
    // price. Without the record the State column still shows Sold, but bSold stays false.
    if (item->state == TItemState::Sold && item->sold) {
        line.facts.bSold = true;
        line.facts.soldDate = item->sold->date;
        line.facts.dSoldPrice = double(item->sold->iPrice);
        line.facts.bToTakeDown = !ListingsToTakeDown(*item).empty();
    }
}

// Makes the whole list afresh and leaves the shown lines alone, so that Refresh can compare the
// two. Keys and rows come first and the filling last, when each line's latest row is known.
std::vector<TRegisterModel::TLine> TRegisterModel::Lines() const
{
    const auto *rows = qobject_cast<const TStringGridModel *>(grid->model());
    Q_ASSERT(rows);
    std::vector<TLine> made;
    made.reserve(size_t(grid->RowCount()));
    // Holds places in the list, not pointers, which would break if the list had to grow.
    QHash<QString, size_t> lineOfItem;
    // Grid rows count from 1 below the titles, while the grid's model counts its data from 0: grid
    // row 5 is model row 4.
    for (int iRow = 1; iRow < grid->RowCount(); ++iRow) {
        const QString sUID = rows->RowCells(iRow - 1).value(SG_UID);
        if (const TItem *item = items->ItemOfRow(sUID)) {
            const auto found = lineOfItem.constFind(item->sId);
            if (found != lineOfItem.constEnd()) {
                TLine &known = made[*found];
                // The former latest row joins the earlier ones and this row takes its place. An
                // item with rows 3, 7 and 9 ends with earlier rows 3 and 7 and latest row 9, on
                // the line where row 3 put it.
                known.earlierRows.push_back(std::exchange(known.iLatestRow, iRow));
                continue;
            }
            lineOfItem.insert(item->sId, made.size());
            TLine line;
            line.sKey = item->sId;
            line.iLatestRow = iRow;
            made.push_back(std::move(line));
            continue;
        }
        // A key made from the place changes when rows above come or go: "@5" becomes "@6" after an
        // insertion above it. Refresh then takes it for another line, whereas a key made from the
        // UID stays.
        TLine line;
        // A UID that two rows carry names its first; the other is known by its place.
        line.sKey = sUID.isEmpty() || grid->RowOfLast(sUID) != iRow
                        ? QStringLiteral("@%1").arg(iRow)
                        : QLatin1Char('#') + sUID;
        line.iLatestRow = iRow;
        made.push_back(std::move(line));
    }
    const QDate today = QDate::currentDate();
    for (TLine &line : made)
        FillLine(line, today);
    return made;
}

void TRegisterModel::ItemsEdited(const QStringList &ids)
{
    // Changes that come while held are not noted down; the Refresh at the end of the hold reads
    // everything anyway.
    if (bHeld)
        return;
    const QDate today = QDate::currentDate();
    // An id without a line is passed over: the item may have no row in the register.
    for (const QString &sId : ids)
        if (const int iLine = LineOfItem(sId); iLine >= 0) {
            FillLine(lines[size_t(iLine)], today);
            emit dataChanged(index(iLine, 0), index(iLine, COL_STATE));
        }
}

void TRegisterModel::RowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (bHeld)
        return;
    // A new UID may make a row another item's, or an item's: the lines are worked out again.
    if (topLeft.column() <= SG_UID && bottomRight.column() >= SG_UID)
        return Refresh();
    // The UID column is untouched here, so the grouping of rows still holds and the lines can be
    // filled in place.
    const QDate today = QDate::currentDate();
    for (int iData = topLeft.row(); iData <= bottomRight.row(); ++iData) {
        const int iLine = LineOfGridRow(iData + 1);
        // Only a line's latest row is shown.
        if (iLine < 0 || LatestGridRowAt(iLine) != iData + 1)
            continue;
        TLine &line = lines[size_t(iLine)];
        FillLine(line, today);
        emit dataChanged(index(iLine, 0), index(iLine, COL_STATE));
    }
}

void TRegisterModel::Hold(bool bHold)
{
    // The hold is a flag, not a count: the first release ends it, however often it was set.
    bHeld = bHold;
    if (!bHeld)
        Refresh();
}

// Brings the shown lines to the fresh list with the fewest signals, so that views keep selection
// and scroll place where they can. Lines that went are removed first, then one walk from the top
// updates those that stayed and inserts the new ones. With no former line left, or none at all as
// in the constructor, a reset does it at once.
void TRegisterModel::Refresh()
{
    if (bHeld)
        return;
    std::vector<TLine> made = Lines();
    // The keys are looked up in the lines made: the lines take them over in the same order.
    TIndexHash madeOfKey;
    madeOfKey.Reserve(made.size());
    const auto keyOfMade = [&made](quint32 j) { return QStringView(made[j].sKey); };
    for (size_t i = 0; i < made.size(); ++i)
        madeOfKey.Insert(quint32(i), keyOfMade);
    const auto isMade = [&](const TLine &line) {
        return madeOfKey.Find(line.sKey, keyOfMade) != TIndexHash::NONE;
    };
    const auto finish = [&] {
        lineOfKey = std::move(madeOfKey);
        // Rows without a line, the titles among them, keep -1; an item's earlier rows lead to the
        // same line as its latest.
        lineOfGridRow.assign(size_t(grid->RowCount()), -1);
        for (size_t i = 0; i < lines.size(); ++i) {
            for (const int iRow : lines[i].earlierRows)
                lineOfGridRow[size_t(iRow)] = int(i);
            lineOfGridRow[size_t(lines[i].iLatestRow)] = int(i);
        }
    };
    // Told at once as a whole: a register loaded or emptied, the items read after it (every line
    // new), lines that moved, keys that came twice.
    const auto reset = [&] {
        beginResetModel();
        lines = std::move(made);
        finish();
        endResetModel();
    };
    if (std::none_of(lines.begin(), lines.end(), isMade))
        return reset();
    // Lines that went, bottom up, a run at a time.
    for (int iLine = int(lines.size()) - 1; iLine >= 0;) {
        if (isMade(lines[size_t(iLine)])) {
            --iLine;
            continue;
        }
        int iTop = iLine;
        while (iTop > 0 && !isMade(lines[size_t(iTop - 1)]))
            --iTop;
        beginRemoveRows({}, iTop, iLine);
        lines.erase(lines.begin() + iTop, lines.begin() + iLine + 1);
        endRemoveRows();
        iLine = iTop - 1;
    }
    // Those that stay keep their order; lines that came go in where they belong.
    QSet<QString> kept;
    for (const TLine &line : lines)
        kept.insert(line.sKey);
    // Numbers noted here are final, since all lines before place i already stand as in the new
    // list.
    std::vector<int> changed;
    for (size_t i = 0; i < made.size();) {
        if (i < lines.size() && lines[i].sKey == made[i].sKey) {
            const TLine &was = lines[i];
            const TLine &is = made[i];
            if (was.row != is.row || was.iFacebook != is.iFacebook || was.iGumtree != is.iGumtree ||
                was.state != is.state || !SameFacts(was.facts, is.facts) ||
                was.iIdsHash != is.iIdsHash)
                changed.push_back(int(i));
            // Taken over even when nothing shown differs, because the row numbers behind the line
            // may have shifted.
            lines[i] = std::move(made[i]);
            ++i;
            continue;
        }
        if (kept.contains(made[i].sKey))
            return reset();
        size_t iEnd = i + 1;
        while (iEnd < made.size() && !kept.contains(made[iEnd].sKey))
            ++iEnd;
        beginInsertRows({}, int(i), int(iEnd) - 1);
        lines.insert(lines.begin() + std::ptrdiff_t(i),
                     std::make_move_iterator(made.begin() + std::ptrdiff_t(i)),
                     std::make_move_iterator(made.begin() + std::ptrdiff_t(iEnd)));
        endInsertRows();
        i = iEnd;
    }
    if (lines.size() != made.size())
        return reset();
    // Comes before the signals below, so that whoever answers them by looking up a key or a grid
    // row gets the new numbers.
    finish();
    for (size_t i = 0; i < changed.size();) {
        size_t iEnd = i + 1;
        while (iEnd < changed.size() && changed[iEnd] == changed[iEnd - 1] + 1)
            ++iEnd;
        emit dataChanged(index(changed[i], 0), index(changed[iEnd - 1], COL_STATE));
        i = iEnd;
    }
}
