// The "Listed" page's items as its table shows them: the lines found by the search and filters,
// in the order the user sorted them, each drawn as an inventory line (a picture, the photo
// count, the sold state). Only the view changes: the register model's lines, the grid, and so
// Grid.txt, keep their order.
#pragma once

#include "register/itemsexport.h"

#include <QAbstractProxyModel>
#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QImage>
#include <QStringList>

#include <vector>

class TItems;
class TRegisterModel;
class TThumbnails;

enum class TMarketplaceFilter
{
    Any,
    Facebook,
    Gumtree
};

enum class TStateFilter
{
    All,
    ForSale,
    Sold,
    ToTakeDown // sold, with ads still up
};

// The items shown, summed up; an item counts once, however many rows it has.
struct TItemsTotals
{
    int iShown = 0;
    int iAll = 0;
    double dListed = 0; // the prices of the items shown that hold one
    int iSold = 0;
    double dRevenue = 0;
};

class TItemsProxy : public QAbstractProxyModel
{
    Q_OBJECT

public:
    TItemsProxy(TItems *items, TThumbnails *thumbnails, QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Column -1 restores the register's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Rows holding every word of the text in their title, description, tags, category or UID,
    // whatever the letter case and accents.
    void SetSearch(const QString &sText);
    void SetMarketplace(TMarketplaceFilter marketplace);
    void SetState(TStateFilter state);
    // The sold state of sales changed: rows are drawn and filtered anew.
    void StatesChanged();
    // The side of the pictures drawn in the Item cells, in the view's pixels.
    void SetThumbnailSide(int iSide, qreal dPixelRatio);

    // Shows, hides or moves the due rows as the sort, the search and the filters want them: at
    // once after an edit of items, which the seller waits on; otherwise once the window is idle.
    void Settle();

    TItemsTotals Totals() const;
    // The lines shown, in the order shown, for an export: taken here, written on another thread.
    TItemsExport ExportShown() const;
    // Register rows (0 the first sale) by view row and back; -1 where there is none.
    int SourceRow(int iViewRow) const;
    int ViewRow(int iSourceRow) const;
    bool IsSold(int iSourceRow) const;

signals:
    // The rows shown changed: other rows, or rows of other values.
    void ShownChanged();

private:
    // What a row's cells say, worked out once; the sold state and marketplaces are the lines'.
    struct TRowFacts
    {
        double dPrice = 0;
        bool bPrice = false;
        int iPhotos = 0;
    };
    struct TSortKey;

    QString Cell(int iSourceRow, int iCol) const;
    QString UID(int iSourceRow) const;
    TRowFacts Facts(int iSourceRow);
    void FoldRow(int iSourceRow);
    void FoldSome();
    void FoldAll();
    void RowsChanged(int iFirst, int iLast);
    bool Accepts(int iSourceRow) const;
    bool MatchesSearch(int iSourceRow);
    std::vector<int> SearchMatches();
    bool IsTextSort() const;
    void MakeSortKey(int iSourceRow, TSortKey &key, QByteArray &texts) const;
    static bool SortsBefore(const TSortKey &x, const char *xTexts, const TSortKey &y,
                            const char *yTexts, bool bText, bool bDescending);
    void SortOrder();
    // Puts these rows (ascending) where the sort wants them, wherever the order holds them now.
    void PlaceInOrder(const std::vector<int> &rows);
    // The rows shown, in order, from the sort, the search and the filters; tells no one.
    void Rebuild();
    // Rebuilds the rows shown and tells the view, keeping its selection on the rows that stay.
    void Relayout();
    QStringList PictureFiles(int iSourceRow) const;

    // The register's rows as they come, go and change: the view is told row by row, so that it
    // keeps its selection and current row on the same sales, and is never rebuilt for them.
    void SourceRowsInserted(int iFirst, int iLast);
    void SourceRowsAboutToBeRemoved(int iFirst, int iLast);
    void SourceRowsRemoved(int iFirst, int iLast);
    void SourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void SettleSoon();
    void InsertShown(int iView, int iSourceRow);
    void RemoveShown(int iView);
    void MoveShown(int iFrom, int iTo);
    void Renumber(int iFrom, int iTo);
    void ShownChangedSoon();
    QImage Picture(int iSourceRow) const;

    TRegisterModel *lines = nullptr;
    TItems *items;
    TThumbnails *thumbnails;

    std::vector<TRowFacts> facts; // per register row
    // The rows' text as searches compare it, one row after another in one block (a register of
    // 100,000 sales holds tens of megabytes of it), made when the window is idle. A row's span
    // has length -1 until its text is made; a changed row's text is made again at the end.
    QByteArray searchBlock;
    struct TSpan
    {
        qsizetype iStart = 0;
        qsizetype iLength = -1;
    };
    std::vector<TSpan> searchSpans; // per register row
    qsizetype iSearchWaste = 0;     // bytes of the block that no span covers any more
    size_t iFoldFrom = 0;           // rows before it have their text
    bool bFoldDue = false;
    std::vector<int> order; // every register row, in the sort's order
    std::vector<int> viewToSource;
    std::vector<int> sourceToView;
    std::vector<int> dueRows; // new or changed since the sort and the filters placed them

    QList<QByteArray> searchWords;
    QByteArray sSearch; // the folded search, its words joined by single spaces
    // The latest searches and their rows: typing on narrows the last one's rows.
    struct TSearchResult
    {
        QByteArray sSearch;
        std::vector<int> rows;
    };
    std::vector<TSearchResult> searchResults;

    TMarketplaceFilter marketplace = TMarketplaceFilter::Any;
    TStateFilter state = TStateFilter::All;
    int iSortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    bool bSettleDue = false;
    bool bShownChangedDue = false;

    int iThumbnailSide = 0;
    qreal dThumbnailRatio = 1;
    QImage blankPicture;
};
