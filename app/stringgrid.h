// A string grid over Qt's model/view: row 0 is the title row, so RowCount 1 means no data rows,
// and every cell is text addressed as Cells(column, row). The titles shown come from the column
// definitions; the title row's own cells are kept apart and start empty. Check-box columns show
// "1" ticked and "0" unticked, centred and read-only.
#pragma once

#include "app/gridrow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTableView>

#include <vector>

struct TGridColumn
{
    QString sTitle;
    int iWidth = 64;
    bool bCheckBox = false;
    bool bVisible = true;
    bool bKeepWidth = false; // otherwise the column shares the grid's width with the others
};

// How a check-box cell reads: "1" ticked, "0" or nothing not, other text undecided.
Qt::CheckState CellCheckState(const QString &sText);

class TStringGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The cells of data row iRow (grid row iRow + 1).
    const TGridRow &RowCells(int iRow) const { return rows[size_t(iRow)]; }

private:
    friend class TStringGrid;
    void IndexLastColumn(int iRow, const QString &sOld, const QString &sNew);

    std::vector<TGridColumn> columns;
    QStringList titleCells;     // the cells of grid row 0
    std::vector<TGridRow> rows; // the data rows, grid rows 1 and on
    int iUpdating = 0;
    // The first grid row of each value of the last column (the UID), made when first asked for.
    QHash<QString, int> lastColumnRows;
    bool bLastColumnIndexed = false;
};

class TStringGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TStringGrid(QWidget *parent = nullptr);

    void SetColumns(const std::vector<TGridColumn> &columns);
    const TGridColumn &Column(int iCol) const;

    int ColCount() const;
    int RowCount() const;
    void SetRowCount(int iCount);
    QString Cells(int iCol, int iRow) const;
    // The first row whose last cell (the UID) is sText; 0 when none is, or sText is empty.
    // Looked up, not searched: output that adds rows asks it for every line.
    int RowOfLast(const QString &sText) const;
    void SetCells(int iCol, int iRow, const QString &sText);
    void DeleteRow(int iRow);
    // Puts a row in before grid row iRow (RowCount() adds it last); the rows from iRow move down.
    void InsertRow(int iRow, const TGridRow &cells);
    // Replaces every row, the title row's cells included, at once (grid row r is rows[r]).
    void SetRows(std::vector<TGridRow> rows);
    // A copy that shares every row's cells.
    std::vector<TGridRow> Rows() const;

    // A data row that stays itself while rows come and go around it; RefRow gives its grid row
    // now, 0 once it is gone.
    QPersistentModelIndex RowRef(int iRow) const;
    int RefRow(const QPersistentModelIndex &ref) const;

    // Many cell changes between these two redraw the grid once.
    void BeginUpdate();
    void EndUpdate();

private:
    TStringGridModel *gridModel;
};
