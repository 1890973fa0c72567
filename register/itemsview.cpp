#include "register/itemsview.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

TItemsView::TItemsView(QWidget *parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
}

void TItemsView::SetViewModel(QAbstractProxyModel *view)
{
    setModel(view);
    viewModel = view;
    // When the view shows other lines, the selection stays on the items that are still shown.
    // Qt keeps it too, but gives up on a whole table selected (Ctrl+A) whose lines then change.
    connect(view, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        keptSelection.clear();
        for (const int iLine : SelectedLines())
            keptSelection.emplace_back(viewModel->sourceModel()->index(iLine, 0));
    });
    connect(view, &QAbstractItemModel::layoutChanged, this, [this] {
        std::vector<int> lines;
        for (const QPersistentModelIndex &kept : keptSelection)
            if (kept.isValid())
                lines.push_back(kept.row());
        keptSelection.clear();
        SelectLines(lines);
    });
}

int TItemsView::LineOf(const QModelIndex &shown) const
{
    if (!shown.isValid())
        return -1;
    const QModelIndex index = viewModel ? viewModel->mapToSource(shown) : shown;
    return index.isValid() ? index.row() : -1;
}

QModelIndex TItemsView::Shown(int iLine, int iCol) const
{
    if (!viewModel || iLine < 0)
        return {};
    return viewModel->mapFromSource(viewModel->sourceModel()->index(iLine, iCol));
}

int TItemsView::CurrentLine() const
{
    if (const QModelIndex current = currentIndex(); current.isValid())
        return LineOf(current);
    return model() && model()->rowCount() > 0 ? LineOf(model()->index(0, 0)) : -1;
}

void TItemsView::SetCurrentLine(int iLine)
{
    if (const QModelIndex shown = Shown(iLine, qMax(0, currentIndex().column())); shown.isValid())
        setCurrentIndex(shown);
}

std::vector<int> TItemsView::SelectedLines() const
{
    if (!selectionModel())
        return {};
    QModelIndexList selected = selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<int> lines;
    for (const QModelIndex &index : selected)
        if (const int iLine = LineOf(index); iLine >= 0)
            lines.push_back(iLine);
    return lines;
}

void TItemsView::SelectLines(const std::vector<int> &lines, int iCurrent)
{
    if (!model())
        return;
    if (iCurrent >= 0)
        if (const QModelIndex current = Shown(iCurrent, qMax(0, currentIndex().column()));
            current.isValid())
            selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    std::vector<int> shown;
    for (const int iLine : lines)
        if (const QModelIndex index = Shown(iLine, 0); index.isValid())
            shown.push_back(index.row());
    std::sort(shown.begin(), shown.end());
    QItemSelection selection;
    const int iLastCol = model()->columnCount() - 1;
    for (size_t i = 0; i < shown.size();) {
        size_t iEnd = i + 1;
        while (iEnd < shown.size() && shown[iEnd] <= shown[iEnd - 1] + 1)
            ++iEnd;
        selection.select(model()->index(shown[i], 0), model()->index(shown[iEnd - 1], iLastCol));
        i = iEnd;
    }
    if (selection != selectionModel()->selection())
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TItemsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    emit DblClick();
}
