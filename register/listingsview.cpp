#include "register/listingsview.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/thumbnails.h"
#include "posting/output.h"
#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/itemstates.h"

#include <QBrush>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string_view>
#include <thread>

namespace {

// Searches kept for typing on and for going back with backspace.
const size_t KEPT_SEARCHES = 8;

bool IsTicked(const QString &sCell)
{
    return CellCheckState(sCell) == Qt::Checked;
}

// A stable sort of a large register's rows on two threads, each a half, then merged: the time a
// click on a column's title takes is what the user waits.
template<class TLess>
void StableSortOnTwo(std::vector<int> &rows, const TLess &less)
{
    if (rows.size() < 20000 || QThread::idealThreadCount() < 2) {
        std::stable_sort(rows.begin(), rows.end(), less);
        return;
    }
    const auto middle = rows.begin() + std::ptrdiff_t(rows.size() / 2);
    std::thread firstHalf([&] { std::stable_sort(rows.begin(), middle, less); });
    std::stable_sort(middle, rows.end(), less);
    firstHalf.join();
    std::inplace_merge(rows.begin(), middle, rows.end(), less);
}

inline void Prefetch(const void *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    Q_UNUSED(p);
#endif
}

} // namespace

TListingsView::TListingsView(TItemStates *states, TThumbnails *thumbnails, QObject *parent)
    : QAbstractProxyModel(parent)
    , states(states)
    , thumbnails(thumbnails)
{
    if (thumbnails)
        // A picture that arrives is drawn with the next paint of the rows on screen.
        connect(thumbnails, &TThumbnails::Ready, this, [this] {
            if (!viewToSource.empty())
                emit dataChanged(index(0, SG_ITEM), index(rowCount() - 1, SG_ITEM),
                                 {Qt::DecorationRole});
        });
}

void TListingsView::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    grid = qobject_cast<TStringGridModel *>(source);
    Q_ASSERT(grid);
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
            &TListingsView::beginResetModel);
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        RowsChanged(0, grid->rowCount() - 1);
        SortOrder();
        Rebuild();
        endResetModel();
        emit ShownChanged();
    });
    connect(source, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int iFirst, int iLast) {
                const int iCount = iLast - iFirst + 1;
                facts.insert(facts.begin() + iFirst, size_t(iCount), TRowFacts());
                searchSpans.insert(searchSpans.begin() + iFirst, size_t(iCount), TSpan());
                iFoldFrom = qMin(iFoldFrom, size_t(iFirst));
                RowsChanged(iFirst, iLast);
                // New rows go last until the sort places them, once the work that adds them is
                // done: output that adds rows one by one does not sort at every row.
                for (int &iRow : order)
                    iRow += iRow >= iFirst ? iCount : 0;
                for (int iRow = iFirst; iRow <= iLast; ++iRow)
                    order.push_back(iRow);
                Relayout([=](int iRow) { return iRow >= iFirst ? iRow + iCount : iRow; });
                if (iSortColumn >= 0)
                    RelayoutSoon(true);
            });
    connect(source, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int iFirst, int iLast) {
                const int iCount = iLast - iFirst + 1;
                auto remap = [=](int iRow) {
                    return iRow < iFirst ? iRow : iRow > iLast ? iRow - iCount : -1;
                };
                facts.erase(facts.begin() + iFirst, facts.begin() + iLast + 1);
                for (int iRow = iFirst; iRow <= iLast; ++iRow)
                    iSearchWaste += qMax<qsizetype>(0, searchSpans[size_t(iRow)].iLength);
                searchSpans.erase(searchSpans.begin() + iFirst, searchSpans.begin() + iLast + 1);
                iFoldFrom = qMin(iFoldFrom, size_t(iFirst));
                searchResults.clear();
                std::vector<int> kept;
                kept.reserve(order.size());
                for (const int iRow : order)
                    if (const int iNew = remap(iRow); iNew >= 0)
                        kept.push_back(iNew);
                order.swap(kept);
                Relayout(remap);
            });
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                   const QList<int> &roles) {
                RowsChanged(topLeft.row(), bottomRight.row());
                if (iSortColumn >= 0 || !sSearch.isEmpty() ||
                    marketplace != TMarketplaceFilter::Any || state != TStateFilter::All)
                    RelayoutSoon(true);
                for (int iRow = topLeft.row(); iRow <= bottomRight.row(); ++iRow)
                    if (const int iView = ViewRow(iRow); iView >= 0)
                        emit dataChanged(index(iView, topLeft.column()),
                                         index(iView, bottomRight.column()), roles);
            });
    RowsChanged(0, grid->rowCount() - 1);
    SortOrder();
    Rebuild();
    endResetModel();
    emit ShownChanged();
}

QModelIndex TListingsView::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TListingsView::parent(const QModelIndex &) const
{
    return {};
}

int TListingsView::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(viewToSource.size());
}

int TListingsView::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex TListingsView::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !grid)
        return {};
    return grid->index(SourceRow(proxyIndex.row()), proxyIndex.column());
}

QModelIndex TListingsView::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    const int iView = ViewRow(sourceIndex.row());
    return iView < 0 ? QModelIndex() : index(iView, sourceIndex.column());
}

int TListingsView::SourceRow(int iViewRow) const
{
    return iViewRow >= 0 && size_t(iViewRow) < viewToSource.size() ? viewToSource[size_t(iViewRow)]
                                                                   : -1;
}

int TListingsView::ViewRow(int iSourceRow) const
{
    return iSourceRow >= 0 && size_t(iSourceRow) < sourceToView.size()
               ? sourceToView[size_t(iSourceRow)]
               : -1;
}

bool TListingsView::IsSold(int iSourceRow) const
{
    return iSourceRow >= 0 && size_t(iSourceRow) < facts.size() && facts[size_t(iSourceRow)].bSold;
}

const QStringList &TListingsView::Row(int iSourceRow) const
{
    return grid->RowCells(iSourceRow);
}

QString TListingsView::UID(int iSourceRow) const
{
    const QStringList &row = Row(iSourceRow);
    return row.isEmpty() ? QString() : row.last();
}

TListingsView::TRowFacts TListingsView::Facts(int iSourceRow) const
{
    const QStringList &row = Row(iSourceRow);
    TRowFacts facts;
    if (const std::optional<double> price = ParsePrice(row.value(SG_PRICE))) {
        facts.bPrice = true;
        facts.dPrice = *price;
    }
    facts.bFacebook = IsTicked(row.value(SG_FACEBOOK));
    facts.bGumtree = IsTicked(row.value(SG_GUMTREE));
    facts.iPhotos = PhotoCount(row.value(SG_IMGPNE));
    SoldFacts(iSourceRow, facts);
    return facts;
}

void TListingsView::SoldFacts(int iSourceRow, TRowFacts &facts) const
{
    const std::optional<TSold> sold = states ? states->Sold(UID(iSourceRow)) : std::nullopt;
    facts.bSold = sold.has_value();
    facts.dSoldPrice = sold ? double(sold->iPrice) : 0;
    facts.soldDate = sold ? sold->date : QDate();
}

void TListingsView::FoldRow(int iSourceRow)
{
    TSpan &span = searchSpans[size_t(iSourceRow)];
    iSearchWaste += qMax<qsizetype>(0, span.iLength);
    span.iStart = searchBlock.size();
    const QStringList &row = Row(iSourceRow);
    for (const int iCol : {SG_ITEM, SG_DESC, SG_TAGS, SG_CATEGORY, int(row.size()) - 1}) {
        // A break between fields, so that no word is found across two of them.
        searchBlock.append('\n');
        AppendFolded(searchBlock, row.value(iCol));
    }
    span.iLength = searchBlock.size() - span.iStart;
}

// A slice of the rows at a time, between events: the window stays responsive while a large
// register's text is made, and a search typed soon after finds it made.
void TListingsView::FoldSome()
{
    bFoldDue = false;
    const size_t iStop = qMin(searchSpans.size(), iFoldFrom + 4000);
    for (; iFoldFrom < iStop; ++iFoldFrom)
        if (searchSpans[iFoldFrom].iLength < 0)
            FoldRow(int(iFoldFrom));
    if (iFoldFrom < searchSpans.size()) {
        bFoldDue = true;
        QTimer::singleShot(0, this, &TListingsView::FoldSome);
    }
}

void TListingsView::FoldAll()
{
    // Changed rows leave their old text behind; once that is most of the block, it is made anew.
    if (iSearchWaste > searchBlock.size() / 2 && iSearchWaste > (1 << 20)) {
        QByteArray packed;
        packed.reserve(searchBlock.size() - iSearchWaste);
        for (TSpan &span : searchSpans) {
            if (span.iLength < 0)
                continue;
            const qsizetype iStart = packed.size();
            packed.append(searchBlock.constData() + span.iStart, span.iLength);
            span.iStart = iStart;
        }
        searchBlock.swap(packed);
        iSearchWaste = 0;
    }
    for (; iFoldFrom < searchSpans.size(); ++iFoldFrom)
        if (searchSpans[iFoldFrom].iLength < 0)
            FoldRow(int(iFoldFrom));
}

void TListingsView::RowsChanged(int iFirst, int iLast)
{
    if (facts.size() != size_t(grid->rowCount())) {
        // The whole register is new: its text is made afresh, while the window is idle.
        facts.assign(size_t(grid->rowCount()), TRowFacts());
        searchSpans.assign(facts.size(), TSpan());
        searchBlock.clear();
        iSearchWaste = 0;
        iFoldFrom = 0;
        if (thumbnails)
            thumbnails->Clear();
        iFirst = 0;
        iLast = grid->rowCount() - 1;
        for (int iRow = iFirst; iRow <= iLast; ++iRow)
            facts[size_t(iRow)] = Facts(iRow);
        if (!bFoldDue && !facts.empty()) {
            bFoldDue = true;
            QTimer::singleShot(0, this, &TListingsView::FoldSome);
        }
    } else {
        for (int iRow = qMax(0, iFirst); iRow <= iLast; ++iRow) {
            facts[size_t(iRow)] = Facts(iRow);
            FoldRow(iRow);
            if (const QStringList files = PictureFiles(iRow); thumbnails && !files.isEmpty())
                thumbnails->Forget(files[0]);
        }
    }
    searchResults.clear();
}

std::vector<int> TListingsView::SearchMatches()
{
    for (const TSearchResult &result : searchResults)
        if (result.sSearch == sSearch)
            return result.rows;
    FoldAll();
    // Rows that did not hold a search's words cannot hold them with more typed after them.
    const TSearchResult *narrowest = nullptr;
    for (const TSearchResult &result : searchResults)
        if (sSearch.startsWith(result.sSearch) &&
            (!narrowest || result.sSearch.size() > narrowest->sSearch.size()))
            narrowest = &result;
    std::vector<int> all;
    if (!narrowest) {
        all.resize(facts.size());
        std::iota(all.begin(), all.end(), 0);
    }
    const std::vector<int> &candidates = narrowest ? narrowest->rows : all;
    std::vector<std::string_view> words;
    for (const QByteArray &word : searchWords)
        words.emplace_back(word.constData(), size_t(word.size()));
    TSearchResult found{sSearch, {}};
    for (const int iRow : candidates) {
        const TSpan &span = searchSpans[size_t(iRow)];
        const std::string_view text(searchBlock.constData() + span.iStart, size_t(span.iLength));
        if (std::all_of(words.begin(), words.end(), [&](std::string_view word) {
                return text.find(word) != std::string_view::npos;
            }))
            found.rows.push_back(iRow);
    }
    if (searchResults.size() >= KEPT_SEARCHES)
        searchResults.erase(searchResults.begin());
    searchResults.push_back(std::move(found));
    return searchResults.back().rows;
}

bool TListingsView::Accepts(int iSourceRow) const
{
    const TRowFacts &row = facts[size_t(iSourceRow)];
    if ((marketplace == TMarketplaceFilter::Facebook && !row.bFacebook) ||
        (marketplace == TMarketplaceFilter::Gumtree && !row.bGumtree))
        return false;
    return state == TStateFilter::All || row.bSold == (state == TStateFilter::Sold);
}

void TListingsView::SortOrder()
{
    bSortDue = false;
    const int iRows = int(facts.size());
    order.resize(size_t(iRows));
    std::iota(order.begin(), order.end(), 0);
    if (iSortColumn < 0)
        return;
    // Each row's value is worked out once; rows without one go last, whichever the direction.
    // Texts go one after another into one block: a sort by description makes tens of megabytes
    // of them, which go back to the system whole when the sort is done.
    struct TKey
    {
        bool bNone = false;
        double dValue = 0;
        qsizetype iStart = 0; // the text's place in the block
        qsizetype iLength = 0;
        // The text's first 16 bytes as two numbers that order as the bytes do, when they hold no
        // digit: most comparisons end there, without a look into the block.
        quint64 iHead[2] = {0, 0};
        bool bPlainHead = false;
    };
    std::vector<TKey> keys(static_cast<size_t>(iRows));
    QByteArray texts;
    const bool bText =
        !(iSortColumn == SG_PRICE || iSortColumn == SG_LISTED || iSortColumn == SG_FACEBOOK ||
          iSortColumn == SG_GUMTREE || iSortColumn == SG_IMGPNE);
    for (int iRow = 0; iRow < iRows; ++iRow) {
        const TRowFacts &row = facts[size_t(iRow)];
        const QString &sCell = Row(iRow).value(iSortColumn);
        TKey &key = keys[size_t(iRow)];
        switch (iSortColumn) {
        case SG_PRICE:
            key = {!row.bPrice, row.dPrice};
            break;
        case SG_LISTED:
            if (const std::optional<QDate> date = ParseListedDate(sCell))
                key.dValue = double(date->toJulianDay());
            else
                key.bNone = true;
            break;
        case SG_FACEBOOK:
            key.dValue = row.bFacebook;
            break;
        case SG_GUMTREE:
            key.dValue = row.bGumtree;
            break;
        case SG_IMGPNE:
            key.dValue = row.iPhotos;
            break;
        default:
            key.iStart = texts.size();
            AppendFolded(texts, sCell);
            key.iLength = texts.size() - key.iStart;
            key.bNone = key.iLength == 0;
            uchar head[16] = {};
            memcpy(head, texts.constData() + key.iStart, size_t(qMin<qsizetype>(16, key.iLength)));
            key.bPlainHead =
                std::none_of(head, head + 16, [](uchar c) { return c >= '0' && c <= '9'; });
            key.iHead[0] = qFromBigEndian<quint64>(head);
            key.iHead[1] = qFromBigEndian<quint64>(head + 8);
        }
    }
    const auto text = [&](const TKey &key) {
        return QByteArrayView(texts.constData() + key.iStart, key.iLength);
    };
    const bool bDescending = sortOrder == Qt::DescendingOrder;
    StableSortOnTwo(order, [&](int a, int b) {
        const TKey &x = keys[size_t(a)];
        const TKey &y = keys[size_t(b)];
        if (x.bNone || y.bNone)
            return !x.bNone && y.bNone;
        if (bText && x.bPlainHead && y.bPlainHead &&
            (x.iHead[0] != y.iHead[0] || x.iHead[1] != y.iHead[1])) {
            const bool bBefore =
                x.iHead[0] != y.iHead[0] ? x.iHead[0] < y.iHead[0] : x.iHead[1] < y.iHead[1];
            return bDescending ? !bBefore : bBefore;
        }
        const int iCompare = bText ? NaturalCompare(text(x), text(y))
                                   : (x.dValue < y.dValue   ? -1
                                      : x.dValue > y.dValue ? 1
                                                            : 0);
        return bDescending ? iCompare > 0 : iCompare < 0;
    });
}

void TListingsView::Rebuild()
{
    // Rows changed since the last sort take their places first.
    if (bSortDue)
        SortOrder();
    std::vector<char> matched;
    if (!sSearch.isEmpty()) {
        matched.assign(facts.size(), 0);
        for (const int iRow : SearchMatches())
            matched[size_t(iRow)] = 1;
    }
    viewToSource.clear();
    sourceToView.assign(facts.size(), -1);
    for (const int iRow : order) {
        if (!Accepts(iRow) || (!matched.empty() && !matched[size_t(iRow)]))
            continue;
        sourceToView[size_t(iRow)] = int(viewToSource.size());
        viewToSource.push_back(iRow);
    }
}

void TListingsView::Relayout(const std::function<int(int)> &remap)
{
    emit layoutAboutToBeChanged();
    // Where each index the view keeps (its selection, its current row) was, in register rows.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> beforeRows;
    beforeRows.reserve(size_t(before.size()));
    for (const QModelIndex &kept : before) {
        int iRow = SourceRow(kept.row());
        if (iRow >= 0 && remap)
            iRow = remap(iRow);
        beforeRows.push_back(iRow);
    }
    Rebuild();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(ViewRow(beforeRows[size_t(i)]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
    emit ShownChanged();
}

// Once the work that changed the rows is done: output that adds or changes rows one by one does
// not sort at every row.
void TListingsView::RelayoutSoon(bool bResort)
{
    bSortDue = bSortDue || (bResort && iSortColumn >= 0);
    if (bRelayoutDue)
        return;
    bRelayoutDue = true;
    QTimer::singleShot(0, this, [this] {
        bRelayoutDue = false;
        Relayout();
    });
}

void TListingsView::sort(int column, Qt::SortOrder order)
{
    iSortColumn = column;
    sortOrder = order;
    SortOrder();
    Relayout();
}

void TListingsView::SetSearch(const QString &sText)
{
    const QByteArray sFolded = FoldText(sText).simplified();
    if (sFolded == sSearch)
        return;
    sSearch = sFolded;
    searchWords = sSearch.isEmpty() ? QList<QByteArray>() : sSearch.split(' ');
    Relayout();
}

void TListingsView::SetMarketplace(TMarketplaceFilter marketplace)
{
    this->marketplace = marketplace;
    Relayout();
}

void TListingsView::SetState(TStateFilter state)
{
    this->state = state;
    Relayout();
}

void TListingsView::StatesChanged()
{
    // Only the sold part of each row's facts can have changed.
    for (size_t iRow = 0; iRow < facts.size(); ++iRow)
        SoldFacts(int(iRow), facts[iRow]);
    Relayout();
    if (!viewToSource.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TListingsView::SetThumbnailSide(int iSide, qreal dPixelRatio)
{
    iThumbnailSide = iSide;
    dThumbnailRatio = dPixelRatio;
    const int iPixels = qRound(iSide * dPixelRatio);
    blankPicture = QImage(iPixels, iPixels, QImage::Format_ARGB32_Premultiplied);
    blankPicture.fill(Qt::transparent);
    blankPicture.setDevicePixelRatio(dPixelRatio);
}

TListingsTotals TListingsView::Totals() const
{
    TListingsTotals totals;
    totals.iAll = int(facts.size());
    totals.iShown = int(viewToSource.size());
    for (const int iRow : viewToSource) {
        const TRowFacts &row = facts[size_t(iRow)];
        totals.dListed += row.bPrice ? row.dPrice : 0;
        if (row.bSold) {
            ++totals.iSold;
            totals.dRevenue += row.dSoldPrice;
        }
    }
    return totals;
}

TListingsView::TExport TListingsView::ExportShown() const
{
    TExport shown;
    for (int iCol = 0; iCol < columnCount(); ++iCol)
        shown.titles << sourceModel()->headerData(iCol, Qt::Horizontal).toString();
    shown.rows.reserve(viewToSource.size());
    for (const int iRow : viewToSource) {
        const TRowFacts &row = facts[size_t(iRow)];
        shown.rows.push_back({Row(iRow), row.bFacebook, row.bGumtree, row.bSold, row.iPhotos,
                              row.soldDate, row.dSoldPrice});
    }
    return shown;
}

void WriteExportTitles(const TListingsView::TExport &shown, TCsvWriter &csv)
{
    // The grid's columns but the last, which is the UID, named as such after them.
    for (qsizetype iCol = 0; iCol < shown.titles.size() - 1; ++iCol)
        csv.Field(shown.titles[iCol]);
    for (const char *sTitle : {"UID", "Photos", "Marketplaces", "Sold date", "Sold price"})
        csv.Field(QLatin1StringView(sTitle));
    csv.EndRecord();
}

void WriteExportRows(const TListingsView::TExport &shown, size_t iFirst, size_t iEnd,
                     TCsvWriter &csv)
{
    const qsizetype iCells = shown.titles.size() - 1;
    const QLatin1StringView yes("yes"), no("no");
    const QString sNone;
    const size_t iRows = qMin(iEnd, shown.rows.size());
    for (size_t iRow = iFirst; iRow < iRows; ++iRow) {
        // Each row's texts lie apart in memory: they are asked for a few rows ahead, so that
        // the waits for them overlap rather than follow one another.
        if (iRow + 16 < iRows)
            Prefetch(shown.rows[iRow + 16].cells.constData());
        if (iRow + 8 < iRows)
            for (const QString &sCell : shown.rows[iRow + 8].cells) {
                const char *text = reinterpret_cast<const char *>(sCell.constData());
                const qsizetype iBytes = qMin<qsizetype>(sCell.size() * 2, 1024);
                for (qsizetype iAt = 0; iAt < iBytes; iAt += 64)
                    Prefetch(text + iAt);
            }
        const TListingsView::TExport::TRow &row = shown.rows[iRow];
        // The cells are read where they are: a copy of each would cost more than writing it.
        const auto cell = [&](qsizetype iCol) -> const QString & {
            return iCol < row.cells.size() ? row.cells.at(iCol) : sNone;
        };
        for (qsizetype iCol = 0; iCol < iCells; ++iCol) {
            if (iCol == SG_FACEBOOK || iCol == SG_GUMTREE)
                csv.Field((iCol == SG_FACEBOOK ? row.bFacebook : row.bGumtree) ? yes : no);
            else
                csv.Field(QStringView(cell(iCol)));
        }
        csv.TextField(cell(iCells));
        char digits[24];
        const int iDigits = std::snprintf(digits, sizeof digits, "%d", row.iPhotos);
        csv.Field(QLatin1StringView(digits, iDigits));
        csv.Field(row.bFacebook && row.bGumtree ? QLatin1StringView("Facebook, Gumtree")
                  : row.bFacebook               ? QLatin1StringView("Facebook")
                  : row.bGumtree                ? QLatin1StringView("Gumtree")
                                                : QLatin1StringView());
        if (row.bSold) {
            const int iDate =
                std::snprintf(digits, sizeof digits, "%04d-%02d-%02d", row.soldDate.year(),
                              row.soldDate.month(), row.soldDate.day());
            csv.Field(QLatin1StringView(digits, iDate));
            csv.Field(AmountText(row.dSoldPrice));
        } else {
            csv.Field(QLatin1StringView());
            csv.Field(QLatin1StringView());
        }
        csv.EndRecord();
    }
}

// The row's own first photo, then its sale folder's copy of it for when that file has gone. The
// first names the picture: rows of one UID, or of none, each show their own.
QStringList TListingsView::PictureFiles(int iSourceRow) const
{
    const QString sUID = UID(iSourceRow);
    QStringList files;
    if (const QString sFirst = CsvExt(Row(iSourceRow).value(SG_IMGPNE), 1); !sFirst.isEmpty())
        files << sFirst;
    if (IsPlainFolderName(sUID))
        files << SaleFolder(sUID) + QDir::separator() + QStringLiteral("0.jpg");
    return files;
}

QImage TListingsView::Picture(int iSourceRow) const
{
    if (!thumbnails || iThumbnailSide <= 0)
        return {};
    const QStringList candidates = PictureFiles(iSourceRow);
    if (candidates.isEmpty())
        return blankPicture;
    QImage picture =
        thumbnails->Picture(candidates[0], candidates, qRound(iThumbnailSide * dThumbnailRatio));
    if (picture.isNull())
        return blankPicture;
    picture.setDevicePixelRatio(dThumbnailRatio);
    return picture;
}

QVariant TListingsView::data(const QModelIndex &index, int role) const
{
    const int iRow = SourceRow(index.row());
    if (iRow < 0)
        return {};
    const TRowFacts &row = facts[size_t(iRow)];
    const int iCol = index.column();
    if (role == Qt::ForegroundRole && row.bSold)
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    if (iCol == SG_ITEM && role == Qt::DecorationRole)
        return Picture(iRow);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString &sCell = Row(iRow).value(iCol);
        if (iCol == SG_PRICE && row.bSold)
            return QStringLiteral("%1, sold for %2").arg(sCell, AmountText(row.dSoldPrice));
        if (iCol == SG_LISTED && row.bSold)
            return QStringLiteral("%1, sold %2").arg(sCell, FormattedDate(row.soldDate));
        if (iCol == SG_IMGPNE) {
            const int iPhotos = row.iPhotos;
            if (role == Qt::ToolTipRole)
                return QString(sCell).replace(QLatin1Char(','), QLatin1Char('\n'));
            return iPhotos == 0   ? QString()
                   : iPhotos == 1 ? QStringLiteral("1 photo")
                                  : QStringLiteral("%1 photos").arg(iPhotos);
        }
    }
    return QAbstractProxyModel::data(index, role);
}
