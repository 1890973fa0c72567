// The "Listed" page's lines: one for each item the register's rows list, and one for each row
// that no item lists yet (a row without a UID, a reading's find before the next start). Lines are
// named by item id, or by the UID or place of their row; this is the one place that turns them
// into register rows and back.
#pragma once

#include "register/gridfile.h"
#include "register/indexhash.h"
#include "register/itemstore.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QStringList>

#include <vector>

class TItems;
class TStringGrid;

// Items show their state in a column the register lacks, after its own.
const int COL_STATE = SG_UID + 1;

class TRegisterModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TRegisterModel(TStringGrid *grid, TItems *items, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // What a line shows: its latest register row's cells, with the item's mark on each
    // marketplace in their columns, and its state after the UID.
    QString Cell(int iLine, int iCol) const;
    struct TFacts
    {
        bool bFacebook = false; // up or sold there
        bool bGumtree = false;
        bool bSold = false;
        bool bToTakeDown = false;
        QDate soldDate;
        double dSoldPrice = 0;
    };
    const TFacts &FactsAt(int iLine) const { return lines[size_t(iLine)].facts; }
    // What a search finds a line by beyond its texts: the item's id, its rows' UIDs and its
    // listings' numbers.
    QString SearchIdsAt(int iLine) const;

    // Empty for a line of a row no item lists.
    QString ItemIdAt(int iLine) const;
    const TItem *ItemAt(int iLine) const;
    // The UID of the line's latest row.
    QString UIDAt(int iLine) const;
    // -1 when none shows it.
    int LineOfItem(const QString &sItemId) const;
    int LineOfUID(const QString &sUID) const;
    int LineOfGridRow(int iGridRow) const;
    // The line that counts the sale a line shows, once however many rows carry it: its own, or
    // for a second row of a UID, the line of the first; -1 for a row without a UID.
    int SaleLineAt(int iLine) const;
    // The register rows of a line, ascending: every row of its item's listings, or its own row.
    std::vector<int> GridRowsAt(int iLine) const;
    // The row it loads and re-lists from: its item's latest one, or its own; and its cells.
    int LatestGridRowAt(int iLine) const;
    const TGridRow &LatestRowCells(int iLine) const { return lines[size_t(iLine)].row; }

    // Works the lines out again from the register and the items, and tells the views only what
    // changed: lines that came, went or show other cells.
    void Refresh();
    // While held, nothing is worked out; let go, the lines are worked out once: the start-up
    // loads the register and then its items, and the lines are made for both together.
    void Hold(bool bHold);

private:
    struct TLine
    {
        QString sKey;       // the item's id, or "#" + the row's UID, or "@" + its row number
        int iLatestRow = 0; // its grid row
        std::vector<int> earlierRows; // ascending; mostly none
        TGridRow row;                 // the latest row's cells, shared with the grid
        quint16 iFacebook = 0;        // the marks, by their number (see MarkNumber)
        quint16 iGumtree = 0;
        TItemState state = TItemState::ForSale;
        TFacts facts;
        size_t iIdsHash = 0; // of what SearchIdsAt gives, to tell when it changed
    };
    std::vector<TLine> Lines() const;
    void FillLine(TLine &line, const QDate &today) const;
    void RowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    // Items changed in place: their lines alone are made again.
    void ItemsEdited(const QStringList &ids);

    TStringGrid *grid;
    TItems *items;
    std::vector<TLine> lines;
    TIndexHash lineOfKey;           // into the lines, by key
    std::vector<int> lineOfGridRow; // -1 for the title row
    bool bHeld = false;
};
