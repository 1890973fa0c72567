// The "Listed" page's table of items: what the user chose in it, as lines of the register model
// behind its view, whatever the sort, the search and the filters show.
#pragma once

#include <QPersistentModelIndex>
#include <QTableView>

#include <vector>

class QAbstractProxyModel;

class TItemsView : public QTableView
{
    Q_OBJECT

public:
    explicit TItemsView(QWidget *parent = nullptr);

    // Shows the lines through a view of them (filtered, sorted).
    void SetViewModel(QAbstractProxyModel *view);

    // The current line, -1 when none is shown.
    int CurrentLine() const;
    // Makes a line current when it is shown.
    void SetCurrentLine(int iLine);
    // The lines the user selected, in the order they are shown.
    std::vector<int> SelectedLines() const;
    // Selects these lines where they are shown, and nothing else; iCurrent, when shown, becomes
    // the current line.
    void SelectLines(const std::vector<int> &lines, int iCurrent = -1);

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    int LineOf(const QModelIndex &shown) const;
    QModelIndex Shown(int iLine, int iCol) const;

    QAbstractProxyModel *viewModel = nullptr;
    std::vector<QPersistentModelIndex> keptSelection; // while the view changes
};
