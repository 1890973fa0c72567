#include "posting/postsview.h"

#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/journal.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

enum TColumn
{
    COL_MARKETPLACE,
    COL_SALE,
    COL_STATE,
    COL_WHEN,
    COL_COUNT
};

// Today's posts by their time, older ones by their date as well.
QString When(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return local.date() == QDate::currentDate()
               ? local.toString(QStringLiteral("HH:mm"))
               : QLocale::c().toString(local, QStringLiteral("d MMM HH:mm"));
}

TAsyncProcess *ComponentOf(const QString &sMarketplace)
{
    if (!formMain)
        return nullptr;
    for (TAsyncProcess *component : {formMain->aProcFB, formMain->aProcGumTree})
        if (MarketplaceName(component) == sMarketplace)
            return component;
    return nullptr;
}

} // namespace

TPostsView::TPostsView(QWidget *parent)
    : QWidget(parent)
    , tblPosts(new QTableWidget(0, COL_COUNT, this))
    , btnStopPost(new QPushButton(QStringLiteral("Stop"), this))
    , timer(new QTimer(this))
{
    tblPosts->setHorizontalHeaderLabels({"Marketplace", "Sale", "Post", "When"});
    tblPosts->verticalHeader()->hide();
    tblPosts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPosts->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPosts->setSelectionMode(QAbstractItemView::SingleSelection);
    tblPosts->setWordWrap(false);
    QHeaderView *header = tblPosts->horizontalHeader();
    header->setSectionResizeMode(COL_MARKETPLACE, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_SALE, QHeaderView::Interactive);
    header->setSectionResizeMode(COL_STATE, QHeaderView::Stretch);
    header->setSectionResizeMode(COL_WHEN, QHeaderView::ResizeToContents);
    header->resizeSection(COL_SALE, 260);
    tblPosts->verticalHeader()->setDefaultSectionSize(tblPosts->fontMetrics().height() + 6);
    btnStopPost->setToolTip(QStringLiteral("Stop the selected post that is running"));

    auto *title = new QLabel(QStringLiteral("Posts"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    top->addWidget(btnStopPost);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(tblPosts);

    connect(btnStopPost, &QPushButton::clicked, this, &TPostsView::btnStopPostClick);
    connect(tblPosts, &QTableWidget::itemSelectionChanged, this, &TPostsView::UpdateStop);
    // Running times move on; new journal lines show within a second.
    connect(timer, &QTimer::timeout, this, &TPostsView::Refresh);
    timer->start(1000);
    Refresh();
}

void TPostsView::Refresh()
{
    const QString sSelected =
        tblPosts->currentRow() >= 0 && tblPosts->item(tblPosts->currentRow(), COL_MARKETPLACE)
            ? tblPosts->item(tblPosts->currentRow(), COL_MARKETPLACE)->data(Qt::UserRole).toString()
            : QString();
    const std::vector<TPostRow> rows =
        PostRows(RecentJournal(), QDateTime::currentDateTime(), FINISHED_SHOWN);
    const QSignalBlocker blocker(tblPosts);
    tblPosts->setRowCount(int(rows.size()));
    for (int iRow = 0; iRow < int(rows.size()); ++iRow) {
        const TPostRow &row = rows[size_t(iRow)];
        const QStringList cells{row.sMarketplace, row.sTitle, row.sState, When(row.time)};
        for (int iCol = 0; iCol < COL_COUNT; ++iCol) {
            auto *item = new QTableWidgetItem(cells[iCol]);
            item->setToolTip(cells[iCol]);
            item->setData(Qt::UserRole, row.sLaunch);
            item->setData(Qt::UserRole + 1, row.bRunning);
            QFont font = item->font();
            font.setBold(row.bRunning);
            item->setFont(font);
            tblPosts->setItem(iRow, iCol, item);
        }
        if (!sSelected.isEmpty() && row.sLaunch == sSelected)
            tblPosts->selectRow(iRow);
    }
    UpdateStop();
}

void TPostsView::UpdateStop()
{
    const int iRow = tblPosts->currentRow();
    const QTableWidgetItem *item = iRow >= 0 && tblPosts->selectionModel()->isRowSelected(iRow, {})
                                       ? tblPosts->item(iRow, COL_STATE)
                                       : nullptr;
    btnStopPost->setEnabled(item && item->data(Qt::UserRole + 1).toBool());
}

void TPostsView::btnStopPostClick()
{
    try {
        const int iRow = tblPosts->currentRow();
        if (iRow < 0 || !tblPosts->item(iRow, COL_STATE)->data(Qt::UserRole + 1).toBool())
            return;
        const QString sMarketplace = tblPosts->item(iRow, COL_MARKETPLACE)->text();
        const QString sTitle = tblPosts->item(iRow, COL_SALE)->text();
        const QString sLaunch =
            tblPosts->item(iRow, COL_MARKETPLACE)->data(Qt::UserRole).toString();
        TAsyncProcess *component = ComponentOf(sMarketplace);
        if (!component)
            return;
        if (DravoLib_MessageBox(
                QMessageBox::Question, QStringLiteral("Stop"),
                QStringLiteral("Stop posting \"%1\" on %2?\n\nThe posting program is ended; what "
                               "it has done on the marketplace so far stays as it is. The next "
                               "post waiting for %2 then starts.")
                    .arg(sTitle, sMarketplace),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // The answer is about the post the question named: the next one may have begun since.
        if (!StopLaunch(component, sLaunch))
            ShowStatus(QStringLiteral("Stop: \"%1\" had already ended on %2; nothing was "
                                      "stopped.")
                           .arg(sTitle, sMarketplace));
        Refresh();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnStopPostClick"));
    }
}
