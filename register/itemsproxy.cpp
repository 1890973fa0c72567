#include "register/itemsproxy.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/thumbnails.h"
#include "posting/output.h"
#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/items.h"
#include "register/registermodel.h"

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
#include <functional>
#include <numeric>
#include <string_view>
#include <thread>
#include <utility>

namespace {

// Searches kept for typing on and for going back with backspace.
const size_t KEPT_SEARCHES = 8;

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

bool HoldsEvery(std::string_view text, const QList<QByteArray> &words)
{
    return std::all_of(words.begin(), words.end(), [&](const QByteArray &word) {
        return text.find(std::string_view(word.constData(), size_t(word.size()))) !=
               std::string_view::npos;
    });
}

// Calls once the work under way is done, once for any number of asks meanwhile; bDue belongs to
// the context.
template<class TCall>
void OnceSoon(QObject *context, bool &bDue, const TCall &call)
{
    if (bDue)
        return;
    bDue = true;
    QTimer::singleShot(0, context, [&bDue, call] {
        bDue = false;
        call();
    });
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

TItemsProxy::TItemsProxy(TItems *items, TThumbnails *thumbnails, QObject *parent)
    : QAbstractProxyModel(parent)
    , items(items)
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

void TItemsProxy::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    lines = qobject_cast<TRegisterModel *>(source);
    Q_ASSERT(lines);
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &TItemsProxy::beginResetModel);
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        facts.clear(); // every line is new: the whole of it is made afresh
        RowsChanged(0, lines->rowCount() - 1);
        SortOrder();
        Rebuild();
        endResetModel();
        emit ShownChanged();
    });
    connect(
        source, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int iFirst, int iLast) { SourceRowsInserted(iFirst, iLast); });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int iFirst, int iLast) {
                SourceRowsAboutToBeRemoved(iFirst, iLast);
            });
    connect(
        source, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int iFirst, int iLast) { SourceRowsRemoved(iFirst, iLast); });
    connect(source, &QAbstractItemModel::dataChanged, this, &TItemsProxy::SourceDataChanged);
    RowsChanged(0, lines->rowCount() - 1);
    SortOrder();
    Rebuild();
    endResetModel();
    emit ShownChanged();
}

QModelIndex TItemsProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TItemsProxy::parent(const QModelIndex &) const
{
    return {};
}

int TItemsProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(viewToSource.size());
}

int TItemsProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex TItemsProxy::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !lines)
        return {};
    return lines->index(SourceRow(proxyIndex.row()), proxyIndex.column());
}

QModelIndex TItemsProxy::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    const int iView = ViewRow(sourceIndex.row());
    return iView < 0 ? QModelIndex() : index(iView, sourceIndex.column());
}

int TItemsProxy::SourceRow(int iViewRow) const
{
    return iViewRow >= 0 && size_t(iViewRow) < viewToSource.size() ? viewToSource[size_t(iViewRow)]
                                                                   : -1;
}

int TItemsProxy::ViewRow(int iSourceRow) const
{
    return iSourceRow >= 0 && size_t(iSourceRow) < sourceToView.size()
               ? sourceToView[size_t(iSourceRow)]
               : -1;
}

bool TItemsProxy::IsSold(int iSourceRow) const
{
    return iSourceRow >= 0 && size_t(iSourceRow) < facts.size() && lines->FactsAt(iSourceRow).bSold;
}

QString TItemsProxy::Cell(int iSourceRow, int iCol) const
{
    return lines->Cell(iSourceRow, iCol);
}

QString TItemsProxy::UID(int iSourceRow) const
{
    return Cell(iSourceRow, SG_UID);
}

TItemsProxy::TRowFacts TItemsProxy::Facts(int iSourceRow)
{
    const TGridRow &row = lines->LatestRowCells(iSourceRow);
    TRowFacts facts;
    if (const std::optional<double> price = ParsePrice(row.value(SG_PRICE))) {
        facts.bPrice = true;
        facts.dPrice = *price;
    }
    facts.iPhotos = PhotoCount(row.value(SG_IMGPNE));
    return facts;
}

void TItemsProxy::FoldRow(int iSourceRow)
{
    TSpan &span = searchSpans[size_t(iSourceRow)];
    iSearchWaste += qMax<qsizetype>(0, span.iLength);
    span.iStart = searchBlock.size();
    const TGridRow &row = lines->LatestRowCells(iSourceRow);
    for (const int iCol : {SG_ITEM, SG_DESC, SG_TAGS, SG_CATEGORY}) {
        // A break between fields, so that no word is found across two of them.
        searchBlock.append('\n');
        AppendFolded(searchBlock, row.value(iCol));
    }
    searchBlock.append('\n');
    AppendFolded(searchBlock, lines->SearchIdsAt(iSourceRow));
    span.iLength = searchBlock.size() - span.iStart;
}

// A slice of the rows at a time, between events: the window stays responsive while a large
// register's text is made, and a search typed soon after finds it made.
void TItemsProxy::FoldSome()
{
    bFoldDue = false;
    const size_t iStop = qMin(searchSpans.size(), iFoldFrom + 4000);
    for (; iFoldFrom < iStop; ++iFoldFrom)
        if (searchSpans[iFoldFrom].iLength < 0)
            FoldRow(int(iFoldFrom));
    if (iFoldFrom < searchSpans.size()) {
        bFoldDue = true;
        QTimer::singleShot(0, this, &TItemsProxy::FoldSome);
    }
}

void TItemsProxy::FoldAll()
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

void TItemsProxy::RowsChanged(int iFirst, int iLast)
{
    if (facts.size() != size_t(lines->rowCount())) {
        // The whole register is new: its text is made afresh, while the window is idle.
        facts.assign(size_t(lines->rowCount()), TRowFacts());
        dueRows.clear();
        searchSpans.assign(facts.size(), TSpan());
        searchBlock.clear();
        iSearchWaste = 0;
        iFoldFrom = 0;
        if (thumbnails)
            thumbnails->Clear();
        iFirst = 0;
        iLast = lines->rowCount() - 1;
        for (int iRow = iFirst; iRow <= iLast; ++iRow)
            facts[size_t(iRow)] = Facts(iRow);
        if (!bFoldDue && !facts.empty()) {
            bFoldDue = true;
            QTimer::singleShot(0, this, &TItemsProxy::FoldSome);
        }
    } else {
        // A row's text is made again when a search needs it: output that fills a new row cell
        // by cell does not fold it at every cell.
        for (int iRow = qMax(0, iFirst); iRow <= iLast; ++iRow) {
            facts[size_t(iRow)] = Facts(iRow);
            TSpan &span = searchSpans[size_t(iRow)];
            iSearchWaste += qMax<qsizetype>(0, span.iLength);
            span.iLength = -1;
            iFoldFrom = qMin(iFoldFrom, size_t(iRow));
            if (const QStringList files = PictureFiles(iRow); thumbnails && !files.isEmpty())
                thumbnails->Forget(files[0]);
        }
    }
    searchResults.clear();
}

std::vector<int> TItemsProxy::SearchMatches()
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
    TSearchResult found{sSearch, {}};
    for (const int iRow : candidates) {
        const TSpan &span = searchSpans[size_t(iRow)];
        if (HoldsEvery({searchBlock.constData() + span.iStart, size_t(span.iLength)}, searchWords))
            found.rows.push_back(iRow);
    }
    if (searchResults.size() >= KEPT_SEARCHES)
        searchResults.erase(searchResults.begin());
    searchResults.push_back(std::move(found));
    return searchResults.back().rows;
}

bool TItemsProxy::MatchesSearch(int iSourceRow)
{
    if (searchWords.isEmpty())
        return true;
    const TSpan &span = searchSpans[size_t(iSourceRow)];
    if (span.iLength < 0)
        FoldRow(iSourceRow);
    return HoldsEvery({searchBlock.constData() + span.iStart, size_t(span.iLength)}, searchWords);
}

bool TItemsProxy::Accepts(int iSourceRow) const
{
    const TRegisterModel::TFacts &row = lines->FactsAt(iSourceRow);
    if ((marketplace == TMarketplaceFilter::Facebook && !row.bFacebook) ||
        (marketplace == TMarketplaceFilter::Gumtree && !row.bGumtree))
        return false;
    switch (state) {
    case TStateFilter::All:
        return true;
    case TStateFilter::ForSale:
        return !row.bSold;
    case TStateFilter::Sold:
        return row.bSold;
    case TStateFilter::ToTakeDown:
        return row.bToTakeDown;
    }
    return true;
}

// A row's value in the sorted column, as the sort compares it. Texts go one after another into
// one block: a sort by description makes tens of megabytes of them, which go back to the system
// whole when the sort is done.
struct TItemsProxy::TSortKey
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

bool TItemsProxy::IsTextSort() const
{
    return !(iSortColumn == SG_PRICE || iSortColumn == SG_LISTED || iSortColumn == SG_FACEBOOK ||
             iSortColumn == SG_GUMTREE || iSortColumn == SG_IMGPNE);
}

void TItemsProxy::MakeSortKey(int iSourceRow, TSortKey &key, QByteArray &texts) const
{
    const TRowFacts &row = facts[size_t(iSourceRow)];
    const TRegisterModel::TFacts &line = lines->FactsAt(iSourceRow);
    const QString sCell = Cell(iSourceRow, iSortColumn);
    key = TSortKey();
    switch (iSortColumn) {
    case SG_PRICE:
        key.bNone = !row.bPrice;
        key.dValue = row.dPrice;
        break;
    case SG_LISTED:
        if (const std::optional<QDate> date = ParseListedDate(sCell))
            key.dValue = double(date->toJulianDay());
        else
            key.bNone = true;
        break;
    case SG_FACEBOOK:
        key.dValue = line.bFacebook;
        break;
    case SG_GUMTREE:
        key.dValue = line.bGumtree;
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

// Rows without a value go last, whichever the direction; rows alike keep the register's order.
bool TItemsProxy::SortsBefore(const TSortKey &x, const char *xTexts, const TSortKey &y,
                              const char *yTexts, bool bText, bool bDescending)
{
    if (x.bNone || y.bNone)
        return !x.bNone && y.bNone;
    if (bText && x.bPlainHead && y.bPlainHead &&
        (x.iHead[0] != y.iHead[0] || x.iHead[1] != y.iHead[1])) {
        const bool bBefore =
            x.iHead[0] != y.iHead[0] ? x.iHead[0] < y.iHead[0] : x.iHead[1] < y.iHead[1];
        return bDescending ? !bBefore : bBefore;
    }
    const int iCompare = bText ? NaturalCompare(QByteArrayView(xTexts + x.iStart, x.iLength),
                                                QByteArrayView(yTexts + y.iStart, y.iLength))
                               : (x.dValue < y.dValue   ? -1
                                  : x.dValue > y.dValue ? 1
                                                        : 0);
    return bDescending ? iCompare > 0 : iCompare < 0;
}

void TItemsProxy::SortOrder()
{
    dueRows.clear(); // placed with all the others
    const int iRows = int(facts.size());
    order.resize(size_t(iRows));
    std::iota(order.begin(), order.end(), 0);
    if (iSortColumn < 0)
        return;
    std::vector<TSortKey> keys(static_cast<size_t>(iRows));
    QByteArray texts;
    for (int iRow = 0; iRow < iRows; ++iRow)
        MakeSortKey(iRow, keys[size_t(iRow)], texts);
    const bool bText = IsTextSort();
    const bool bDescending = sortOrder == Qt::DescendingOrder;
    StableSortOnTwo(order, [&](int a, int b) {
        return SortsBefore(keys[size_t(a)], texts.constData(), keys[size_t(b)], texts.constData(),
                           bText, bDescending);
    });
}

void TItemsProxy::PlaceInOrder(const std::vector<int> &rows)
{
    if (iSortColumn < 0) {
        order.resize(facts.size());
        std::iota(order.begin(), order.end(), 0);
        return;
    }
    std::vector<char> placing(facts.size(), 0);
    for (const int iRow : rows)
        placing[size_t(iRow)] = 1;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](int iRow) { return placing[size_t(iRow)] != 0; }),
                order.end());
    // The placed rows' keys are made once; a row they are compared with, as it is met. Ties go
    // by register row, as the stable sort of the whole register leaves them.
    const bool bText = IsTextSort();
    const bool bDescending = sortOrder == Qt::DescendingOrder;
    std::vector<TSortKey> keys(rows.size());
    QByteArray texts;
    for (size_t i = 0; i < rows.size(); ++i)
        MakeSortKey(rows[i], keys[i], texts);
    const auto before = [&](const TSortKey &x, const char *xTexts, int a, const TSortKey &y,
                            const char *yTexts, int b) {
        if (SortsBefore(x, xTexts, y, yTexts, bText, bDescending))
            return true;
        return !SortsBefore(y, yTexts, x, xTexts, bText, bDescending) && a < b;
    };
    std::vector<size_t> placed(rows.size());
    std::iota(placed.begin(), placed.end(), size_t(0));
    std::sort(placed.begin(), placed.end(), [&](size_t a, size_t b) {
        return before(keys[a], texts.constData(), rows[a], keys[b], texts.constData(), rows[b]);
    });
    std::vector<int> merged;
    merged.reserve(order.size() + rows.size());
    auto from = order.begin();
    TSortKey other;
    QByteArray otherText;
    for (const size_t i : placed) {
        const auto at = std::partition_point(from, order.end(), [&](int iRow) {
            otherText.clear();
            MakeSortKey(iRow, other, otherText);
            return before(other, otherText.constData(), iRow, keys[i], texts.constData(), rows[i]);
        });
        merged.insert(merged.end(), from, at);
        merged.push_back(rows[i]);
        from = at;
    }
    merged.insert(merged.end(), from, order.end());
    order.swap(merged);
}

void TItemsProxy::Rebuild()
{
    // Rows changed since the sort placed them take their places first.
    if (!dueRows.empty()) {
        std::sort(dueRows.begin(), dueRows.end());
        dueRows.erase(std::unique(dueRows.begin(), dueRows.end()), dueRows.end());
        PlaceInOrder(dueRows);
        dueRows.clear();
    }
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

void TItemsProxy::Relayout()
{
    emit layoutAboutToBeChanged();
    // Where each index the view keeps (its selection, its current row) was, in register rows.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> beforeRows;
    beforeRows.reserve(size_t(before.size()));
    for (const QModelIndex &kept : before)
        beforeRows.push_back(SourceRow(kept.row()));
    Rebuild();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(ViewRow(beforeRows[size_t(i)]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
    emit ShownChanged();
}

void TItemsProxy::SourceRowsInserted(int iFirst, int iLast)
{
    const int iCount = iLast - iFirst + 1;
    const auto shift = [=](int &iRow) { iRow += iRow >= iFirst ? iCount : 0; };
    if (size_t(iFirst) < facts.size()) {
        std::for_each(order.begin(), order.end(), shift);
        std::for_each(viewToSource.begin(), viewToSource.end(), shift);
        std::for_each(dueRows.begin(), dueRows.end(), shift);
    }
    facts.insert(facts.begin() + iFirst, size_t(iCount), TRowFacts());
    searchSpans.insert(searchSpans.begin() + iFirst, size_t(iCount), TSpan());
    sourceToView.insert(sourceToView.begin() + iFirst, size_t(iCount), -1);
    iFoldFrom = qMin(iFoldFrom, size_t(iFirst));
    RowsChanged(iFirst, iLast);
    for (int iRow = iFirst; iRow <= iLast; ++iRow)
        dueRows.push_back(iRow);
    Settle();
}

void TItemsProxy::SourceRowsAboutToBeRemoved(int iFirst, int iLast)
{
    // While the register still holds them, so that the view can let go of them row by row.
    std::vector<int> shown;
    for (int iRow = iFirst; iRow <= iLast; ++iRow)
        if (const int iView = ViewRow(iRow); iView >= 0)
            shown.push_back(iView);
    std::sort(shown.begin(), shown.end(), std::greater<int>());
    for (size_t i = 0; i < shown.size();) {
        size_t iEnd = i + 1;
        while (iEnd < shown.size() && shown[iEnd] == shown[iEnd - 1] - 1)
            ++iEnd;
        const int iTop = shown[iEnd - 1];
        const int iBottom = shown[i];
        beginRemoveRows({}, iTop, iBottom);
        for (int iView = iTop; iView <= iBottom; ++iView)
            sourceToView[size_t(viewToSource[size_t(iView)])] = -1;
        viewToSource.erase(viewToSource.begin() + iTop, viewToSource.begin() + iBottom + 1);
        Renumber(iTop, int(viewToSource.size()));
        endRemoveRows();
        i = iEnd;
    }
}

void TItemsProxy::SourceRowsRemoved(int iFirst, int iLast)
{
    const int iCount = iLast - iFirst + 1;
    const auto gone = [=](int iRow) { return iRow >= iFirst && iRow <= iLast; };
    const auto shift = [=](int &iRow) { iRow -= iRow > iLast ? iCount : 0; };
    for (int iRow = iFirst; iRow <= iLast; ++iRow)
        iSearchWaste += qMax<qsizetype>(0, searchSpans[size_t(iRow)].iLength);
    facts.erase(facts.begin() + iFirst, facts.begin() + iLast + 1);
    searchSpans.erase(searchSpans.begin() + iFirst, searchSpans.begin() + iLast + 1);
    sourceToView.erase(sourceToView.begin() + iFirst, sourceToView.begin() + iLast + 1);
    iFoldFrom = qMin(iFoldFrom, size_t(iFirst));
    searchResults.clear();
    order.erase(std::remove_if(order.begin(), order.end(), gone), order.end());
    dueRows.erase(std::remove_if(dueRows.begin(), dueRows.end(), gone), dueRows.end());
    std::for_each(order.begin(), order.end(), shift);
    std::for_each(viewToSource.begin(), viewToSource.end(), shift);
    std::for_each(dueRows.begin(), dueRows.end(), shift);
    ShownChangedSoon();
}

void TItemsProxy::SourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                    const QList<int> &roles)
{
    RowsChanged(topLeft.row(), bottomRight.row());
    for (int iRow = topLeft.row(); iRow <= bottomRight.row(); ++iRow)
        if (const int iView = ViewRow(iRow); iView >= 0)
            emit dataChanged(index(iView, topLeft.column()), index(iView, bottomRight.column()),
                             roles);
    if (iSortColumn >= 0 || !sSearch.isEmpty() || marketplace != TMarketplaceFilter::Any ||
        state != TStateFilter::All) {
        for (int iRow = topLeft.row(); iRow <= bottomRight.row(); ++iRow)
            dueRows.push_back(iRow);
        SettleSoon();
    }
    ShownChangedSoon();
}

void TItemsProxy::Settle()
{
    if (dueRows.empty())
        return;
    std::sort(dueRows.begin(), dueRows.end());
    dueRows.erase(std::unique(dueRows.begin(), dueRows.end()), dueRows.end());
    // Beyond a thousand rows, laying the view out once costs less than moving row after row.
    if (dueRows.size() > 1000)
        return Relayout();
    std::vector<int> rows;
    rows.swap(dueRows);
    PlaceInOrder(rows);
    std::vector<int> rank; // place in the order, by register row
    if (iSortColumn >= 0) {
        rank.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            rank[size_t(order[i])] = int(i);
    }
    const auto rankOf = [&](int iRow) { return rank.empty() ? iRow : rank[size_t(iRow)]; };
    std::sort(rows.begin(), rows.end(), [&](int a, int b) { return rankOf(a) < rankOf(b); });
    // Placed first to last, each after the last row already in its place that comes before it;
    // rows still to be placed may lie anywhere meanwhile.
    std::vector<char> unplaced(facts.size(), 0);
    for (const int iRow : rows)
        unplaced[size_t(iRow)] = 1;
    for (const int iRow : rows) {
        unplaced[size_t(iRow)] = 0;
        const int iWas = ViewRow(iRow);
        if (!Accepts(iRow) || !MatchesSearch(iRow)) {
            if (iWas >= 0)
                RemoveShown(iWas);
            continue;
        }
        int iAt = int(viewToSource.size());
        for (int iView = iAt - 1; iView >= 0; --iView) {
            const int iOther = viewToSource[size_t(iView)];
            if (iOther == iRow || unplaced[size_t(iOther)])
                continue;
            if (rankOf(iOther) < rankOf(iRow))
                break;
            iAt = iView;
        }
        if (iWas < 0)
            InsertShown(iAt, iRow);
        else
            MoveShown(iWas, iAt > iWas ? iAt - 1 : iAt);
    }
    ShownChangedSoon();
}

// Once the work that changed the rows is done: output that fills a row cell by cell places it
// once.
void TItemsProxy::SettleSoon()
{
    OnceSoon(this, bSettleDue, [this] { Settle(); });
}

void TItemsProxy::InsertShown(int iView, int iSourceRow)
{
    beginInsertRows({}, iView, iView);
    viewToSource.insert(viewToSource.begin() + iView, iSourceRow);
    Renumber(iView, int(viewToSource.size()));
    endInsertRows();
}

void TItemsProxy::RemoveShown(int iView)
{
    beginRemoveRows({}, iView, iView);
    sourceToView[size_t(viewToSource[size_t(iView)])] = -1;
    viewToSource.erase(viewToSource.begin() + iView);
    Renumber(iView, int(viewToSource.size()));
    endRemoveRows();
}

// iTo counts the rows without the one moved.
void TItemsProxy::MoveShown(int iFrom, int iTo)
{
    if (iFrom == iTo)
        return;
    beginMoveRows({}, iFrom, iFrom, {}, iTo > iFrom ? iTo + 1 : iTo);
    const int iRow = viewToSource[size_t(iFrom)];
    viewToSource.erase(viewToSource.begin() + iFrom);
    viewToSource.insert(viewToSource.begin() + iTo, iRow);
    Renumber(qMin(iFrom, iTo), qMax(iFrom, iTo) + 1);
    endMoveRows();
}

void TItemsProxy::Renumber(int iFrom, int iTo)
{
    for (int iView = iFrom; iView < iTo; ++iView)
        sourceToView[size_t(viewToSource[size_t(iView)])] = iView;
}

// The totals line and the like hear of rows that output adds or changes once it is done.
void TItemsProxy::ShownChangedSoon()
{
    OnceSoon(this, bShownChangedDue, [this] { emit ShownChanged(); });
}

void TItemsProxy::sort(int column, Qt::SortOrder order)
{
    iSortColumn = column;
    sortOrder = order;
    SortOrder();
    Relayout();
}

void TItemsProxy::SetSearch(const QString &sText)
{
    const QByteArray sFolded = FoldText(sText).simplified();
    if (sFolded == sSearch)
        return;
    sSearch = sFolded;
    searchWords = sSearch.isEmpty() ? QList<QByteArray>() : sSearch.split(' ');
    Relayout();
}

void TItemsProxy::SetMarketplace(TMarketplaceFilter marketplace)
{
    this->marketplace = marketplace;
    Relayout();
}

void TItemsProxy::SetState(TStateFilter state)
{
    this->state = state;
    Relayout();
}

void TItemsProxy::StatesChanged()
{
    // Only the sold part of each row's facts can have changed, which the lines hold.
    Relayout();
    if (!viewToSource.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TItemsProxy::SetThumbnailSide(int iSide, qreal dPixelRatio)
{
    iThumbnailSide = iSide;
    dThumbnailRatio = dPixelRatio;
    const int iPixels = qRound(iSide * dPixelRatio);
    blankPicture = QImage(iPixels, iPixels, QImage::Format_ARGB32_Premultiplied);
    blankPicture.fill(Qt::transparent);
    blankPicture.setDevicePixelRatio(dPixelRatio);
}

// A sale that two rows carry (a listing line reported again, say) counts once: it is shown when
// either row is, its one sold state makes it one sale sold and one revenue, and its listed value
// is the price of its last row in the register that is shown and holds one: the latest report.
TItemsTotals TItemsProxy::Totals() const
{
    TItemsTotals totals;
    std::vector<int> sales(facts.size());
    for (size_t i = 0; i < facts.size(); ++i)
        sales[i] = lines->SaleLineAt(int(i));
    std::vector<char> counted(facts.size(), 0);
    for (const int iSale : sales)
        if (iSale < 0 || !std::exchange(counted[size_t(iSale)], 1))
            ++totals.iAll;
    std::fill(counted.begin(), counted.end(), 0);
    std::vector<int> priced(facts.size(), -1); // per sale, its last priced row shown
    for (const int iRow : viewToSource) {
        const TRowFacts &row = facts[size_t(iRow)];
        const int iSale = sales[size_t(iRow)];
        if (iSale >= 0 && row.bPrice)
            priced[size_t(iSale)] = qMax(priced[size_t(iSale)], iRow);
        if (iSale >= 0 && std::exchange(counted[size_t(iSale)], 1))
            continue;
        ++totals.iShown;
        if (iSale < 0)
            totals.dListed += row.bPrice ? row.dPrice : 0;
        if (const TRegisterModel::TFacts &line = lines->FactsAt(iRow); line.bSold) {
            ++totals.iSold;
            totals.dRevenue += line.dSoldPrice;
        }
    }
    for (const int iRow : priced)
        if (iRow >= 0)
            totals.dListed += facts[size_t(iRow)].dPrice;
    return totals;
}

namespace {

// A row no item lists yet, exported as the item it becomes at the next start.
TItem RowAsItem(const TGridRow &cells)
{
    TItem item;
    const QString sUID = cells.value(SG_UID);
    item.created = RegisterDate(cells.value(SG_LISTED));
    for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree}) {
        if (sUID.isEmpty() ||
            CellCheckState(cells.value(
                marketplace == TMarketplace::Facebook ? SG_FACEBOOK : SG_GUMTREE)) != Qt::Checked)
            continue;
        TItemListing listing;
        listing.key = {sUID, marketplace};
        listing.listed = item.created;
        if (const std::optional<qint64> price = WholePrice(cells.value(SG_PRICE)))
            listing.prices.push_back({item.created, *price, QStringLiteral("listed")});
        item.listings.push_back(std::move(listing));
    }
    return item;
}

} // namespace

TItemsExport TItemsProxy::ExportShown() const
{
    TItemsExport shown;
    shown.today = QDate::currentDate();
    shown.rows.reserve(viewToSource.size());
    // The items as they are now: the rows point into them rather than copy them.
    const std::shared_ptr<const TItemStore> store = items->Shared();
    for (const int iLine : viewToSource) {
        TItemsExport::TRow row;
        row.cells = lines->LatestRowCells(iLine);
        if (const TItem *item = lines->ItemAt(iLine))
            row.item = std::shared_ptr<const TItem>(store, item);
        else
            row.item = std::make_shared<const TItem>(RowAsItem(row.cells));
        row.bFacebookUncertain = lines->Cell(iLine, SG_FACEBOOK) == QLatin1String("uncertain");
        row.bGumtreeUncertain = lines->Cell(iLine, SG_GUMTREE) == QLatin1String("uncertain");
        shown.rows.push_back(std::move(row));
    }
    return shown;
}

// The row's own first photo, then its sale folder's copy of it for when that file has gone. The
// first names the picture: rows of one UID, or of none, each show their own.
QStringList TItemsProxy::PictureFiles(int iSourceRow) const
{
    const QString sUID = UID(iSourceRow);
    QStringList files;
    if (const QString sFirst = CsvExt(Cell(iSourceRow, SG_IMGPNE), 1); !sFirst.isEmpty())
        files << sFirst;
    if (IsPlainFolderName(sUID))
        files << SaleFolder(sUID) + QDir::separator() + QStringLiteral("0.jpg");
    return files;
}

QImage TItemsProxy::Picture(int iSourceRow) const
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

QVariant TItemsProxy::data(const QModelIndex &index, int role) const
{
    const int iRow = SourceRow(index.row());
    if (iRow < 0)
        return {};
    const TRowFacts &row = facts[size_t(iRow)];
    const TRegisterModel::TFacts &line = lines->FactsAt(iRow);
    const int iCol = index.column();
    if (role == Qt::ForegroundRole && line.bSold)
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    if (iCol == SG_ITEM && role == Qt::DecorationRole)
        return Picture(iRow);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString sCell = Cell(iRow, iCol);
        if (iCol == SG_PRICE && line.bSold)
            return QStringLiteral("%1, sold for %2").arg(sCell, AmountText(line.dSoldPrice));
        if (iCol == SG_LISTED && line.bSold)
            return QStringLiteral("%1, sold %2").arg(sCell, FormattedDate(line.soldDate));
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
