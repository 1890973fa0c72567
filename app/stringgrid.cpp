#include "stringgrid.h"

#include "app/textfile.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <stdexcept>

namespace {

// Draws a check-box cell's tick centred in the cell.
class TCheckBoxCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const QWidget *widget = cell.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        QStyleOptionViewItem tick(cell);
        cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

        QRect indicator =
            style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &tick, widget);
        indicator.moveCenter(option.rect.center());
        tick.rect = indicator;
        tick.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
        switch (index.data(Qt::CheckStateRole).value<Qt::CheckState>()) {
        case Qt::Checked:
            tick.state |= QStyle::State_On;
            break;
        case Qt::Unchecked:
            tick.state |= QStyle::State_Off;
            break;
        default:
            tick.state |= QStyle::State_NoChange;
        }
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &tick, painter, widget);
    }
};

} // namespace

// A tick cell reads as the register's yes/no cells do; an empty one (a row recorded by the other
// marketplace) is not ticked, and only text that is no yes/no at all shows undecided.
Qt::CheckState CellCheckState(const QString &sText)
{
    if (sText.isEmpty() || sText == QLatin1String("0"))
        return Qt::Unchecked;
    if (sText == QLatin1String("1"))
        return Qt::Checked;
    try {
        return StrToBool(sText) ? Qt::Checked : Qt::Unchecked;
    } catch (const std::exception &) {
        return Qt::PartiallyChecked;
    }
}

int TStringGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int TStringGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns.size());
}

QVariant TStringGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const QString sText = rows[size_t(index.row())].value(index.column());
    if (columns[size_t(index.column())].bCheckBox) {
        if (role == Qt::CheckStateRole)
            return CellCheckState(sText);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return sText;
    return {};
}

QVariant TStringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        size_t(section) < columns.size())
        return columns[size_t(section)].sTitle;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TStringGridModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TStringGrid::TStringGrid(QWidget *parent)
    : QTableView(parent)
    , gridModel(new TStringGridModel(this))
{
    setModel(gridModel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setWordWrap(false);
    verticalHeader()->hide();
    // Uniform rows keep scrolling through thousands of sales smooth.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setHighlightSections(false);
}

void TStringGrid::SetColumns(const std::vector<TGridColumn> &columns)
{
    gridModel->beginResetModel();
    gridModel->columns = columns;
    gridModel->titleCells.resize(qsizetype(columns.size()));
    for (TGridRow &row : gridModel->rows)
        row.resize(qsizetype(columns.size()));
    gridModel->bLastColumnIndexed = false;
    gridModel->endResetModel();
    QHeaderView *header = horizontalHeader();
    header->setMinimumSectionSize(0);
    for (int iCol = 0; iCol < ColCount(); ++iCol) {
        const TGridColumn &column = columns[size_t(iCol)];
        header->resizeSection(iCol, column.iWidth);
        header->setSectionResizeMode(iCol,
                                     column.bKeepWidth ? QHeaderView::Fixed : QHeaderView::Stretch);
        setColumnHidden(iCol, !column.bVisible);
        setItemDelegateForColumn(iCol,
                                 column.bCheckBox ? new TCheckBoxCellDelegate(this) : nullptr);
    }
}

const TGridColumn &TStringGrid::Column(int iCol) const
{
    return gridModel->columns.at(size_t(iCol));
}

int TStringGrid::ColCount() const
{
    return int(gridModel->columns.size());
}

int TStringGrid::RowCount() const
{
    return 1 + int(gridModel->rows.size());
}

void TStringGrid::SetRowCount(int iCount)
{
    const int iRows = qMax(iCount, 1) - 1;
    const int iHave = int(gridModel->rows.size());
    if (iRows > iHave) {
        if (!gridModel->iUpdating)
            gridModel->beginInsertRows({}, iHave, iRows - 1);
        gridModel->rows.resize(size_t(iRows), TGridRow(ColCount()));
        if (!gridModel->iUpdating)
            gridModel->endInsertRows();
    } else if (iRows < iHave) {
        if (!gridModel->iUpdating)
            gridModel->beginRemoveRows({}, iRows, iHave - 1);
        gridModel->rows.resize(size_t(iRows));
        gridModel->bLastColumnIndexed = false;
        if (!gridModel->iUpdating)
            gridModel->endRemoveRows();
    }
}

void TStringGridModel::IndexLastColumn(int iRow, const QString &sOld, const QString &sNew)
{
    // A value that leaves its first row may still be in a later one: looked for again then.
    if (!sOld.isEmpty() && lastColumnRows.value(sOld) == iRow) {
        bLastColumnIndexed = false;
        return;
    }
    if (sNew.isEmpty())
        return;
    const auto found = lastColumnRows.constFind(sNew);
    if (found == lastColumnRows.constEnd() || *found > iRow)
        lastColumnRows.insert(sNew, iRow);
}

int TStringGrid::RowOfLast(const QString &sText) const
{
    if (sText.isEmpty())
        return 0;
    if (!gridModel->bLastColumnIndexed) {
        QHash<QString, int> &index = gridModel->lastColumnRows;
        index.clear();
        const int iLast = ColCount() - 1;
        for (int i = int(gridModel->rows.size()) - 1; i >= 0; --i)
            if (const QString sValue = gridModel->rows[size_t(i)].value(iLast); !sValue.isEmpty())
                index.insert(sValue, i + 1);
        gridModel->bLastColumnIndexed = true;
    }
    return gridModel->lastColumnRows.value(sText, 0);
}

QString TStringGrid::Cells(int iCol, int iRow) const
{
    if (iCol < 0 || iCol >= ColCount() || iRow < 0 || iRow >= RowCount())
        throw std::out_of_range("Grid index out of range");
    if (iRow == 0)
        return gridModel->titleCells[iCol];
    return gridModel->rows[size_t(iRow - 1)].value(iCol);
}

void TStringGrid::SetCells(int iCol, int iRow, const QString &sText)
{
    if (iCol < 0 || iCol >= ColCount() || iRow < 0 || iRow >= RowCount())
        throw std::out_of_range("Grid index out of range");
    if (iRow == 0) {
        gridModel->titleCells[iCol] = sText;
        return;
    }
    TGridRow &row = gridModel->rows[size_t(iRow - 1)];
    if (iCol == ColCount() - 1 && gridModel->bLastColumnIndexed)
        gridModel->IndexLastColumn(iRow, row.value(iCol), sText);
    row.Set(iCol, sText);
    if (!gridModel->iUpdating) {
        const QModelIndex index = gridModel->index(iRow - 1, iCol);
        emit gridModel->dataChanged(index, index);
    }
}

void TStringGrid::DeleteRow(int iRow)
{
    if (iRow < 1 || iRow >= RowCount())
        throw std::out_of_range("Grid index out of range");
    if (!gridModel->iUpdating)
        gridModel->beginRemoveRows({}, iRow - 1, iRow - 1);
    gridModel->rows.erase(gridModel->rows.begin() + (iRow - 1));
    gridModel->bLastColumnIndexed = false;
    if (!gridModel->iUpdating)
        gridModel->endRemoveRows();
}

void TStringGrid::InsertRow(int iRow, const TGridRow &cells)
{
    if (iRow < 1 || iRow > RowCount())
        throw std::out_of_range("Grid index out of range");
    TGridRow row = cells;
    row.resize(ColCount());
    if (!gridModel->iUpdating)
        gridModel->beginInsertRows({}, iRow - 1, iRow - 1);
    gridModel->rows.insert(gridModel->rows.begin() + (iRow - 1), std::move(row));
    gridModel->bLastColumnIndexed = false;
    if (!gridModel->iUpdating)
        gridModel->endInsertRows();
}

void TStringGrid::SetRows(std::vector<TGridRow> rows)
{
    BeginUpdate();
    const qsizetype iCols = ColCount();
    for (TGridRow &row : rows)
        row.resize(iCols);
    if (rows.empty())
        rows.emplace_back(iCols);
    gridModel->titleCells = rows.front().Cells();
    rows.erase(rows.begin());
    gridModel->rows = std::move(rows);
    gridModel->bLastColumnIndexed = false;
    EndUpdate();
}

std::vector<TGridRow> TStringGrid::Rows() const
{
    std::vector<TGridRow> rows;
    rows.reserve(gridModel->rows.size() + 1);
    rows.push_back(gridModel->titleCells);
    rows.insert(rows.end(), gridModel->rows.begin(), gridModel->rows.end());
    return rows;
}

QPersistentModelIndex TStringGrid::RowRef(int iRow) const
{
    return QPersistentModelIndex(gridModel->index(iRow - 1, 0));
}

int TStringGrid::RefRow(const QPersistentModelIndex &ref) const
{
    return ref.isValid() && ref.model() == gridModel ? ref.row() + 1 : 0;
}

void TStringGrid::BeginUpdate()
{
    if (gridModel->iUpdating++ == 0)
        gridModel->beginResetModel();
}

void TStringGrid::EndUpdate()
{
    if (gridModel->iUpdating > 0 && --gridModel->iUpdating == 0)
        gridModel->endResetModel();
}
