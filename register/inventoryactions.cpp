#include "register/inventoryactions.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/itemfacts.h"
#include "register/items.h"
#include "register/itemspage.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"
#include "register/registermodel.h"
#include "register/salerecords.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstring>
#include <future>

namespace {

TSoldAnswerer &SoldAnswerer()
{
    static TSoldAnswerer answerer;
    return answerer;
}

std::optional<QString> &NextExportAnswer()
{
    static std::optional<QString> answer;
    return answer;
}

TSaveFileFactory &ExportFileFactory()
{
    static TSaveFileFactory factory;
    return factory;
}

// Beyond these, "Mark sold" asks no price sale by sale: a dialog of thousands of fields would
// not open in any time, nor be filled in.
const qsizetype MAX_PRICES_ASKED = 40;

// An export writing on its own thread; its result is shown when it is done.
std::future<void> exportRun;

// The day the sales went and the price of each; OK only once every price is filled in.
std::optional<TSoldAnswer> AskSold(const TSoldQuestion &question)
{
    if (SoldAnswerer())
        return SoldAnswerer()(question);
    QDialog dialog(formMain);
    dialog.setWindowTitle(QStringLiteral("Mark sold"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *dateRow = new QFormLayout;
    auto *date = new QDateEdit(question.defaults.date, &dialog);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    dateRow->addRow(QStringLiteral("Sold on:"), date);
    // Where it went: a marketplace, whose listing is then the sold one, or any place the seller
    // names; several items may each go where they were listed.
    auto *place = new QComboBox(&dialog);
    place->setObjectName(QStringLiteral("cmbSoldWhere"));
    place->setEditable(true);
    place->setInsertPolicy(QComboBox::NoInsert);
    if (question.titles.size() > 1)
        place->addItem(QStringLiteral("Where each was listed"), QString());
    place->addItem(QStringLiteral("Facebook"), MarketplaceWord(TMarketplace::Facebook));
    place->addItem(QStringLiteral("Gumtree"), MarketplaceWord(TMarketplace::Gumtree));
    if (const int iPlace = place->findData(question.defaults.sPlace); iPlace >= 0)
        place->setCurrentIndex(iPlace);
    else
        place->setEditText(question.defaults.sPlace);
    dateRow->addRow(QStringLiteral("Sold on or at:"), place);
    layout->addLayout(dateRow);
    auto *pricesPanel = new QWidget;
    auto *prices = new QFormLayout(pricesPanel);
    QList<QLineEdit *> priceEdits;
    const auto priceEdit = [&](const QString &sLabel, qint64 iPrice) {
        auto *price = new QLineEdit(pricesPanel);
        price->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{1,12}")), price));
        if (iPrice >= 0)
            price->setText(QString::number(iPrice));
        auto *title = new QLabel(sLabel, pricesPanel);
        title->setTextFormat(Qt::PlainText);
        title->setMaximumWidth(360);
        prices->addRow(title, price);
        priceEdits << price;
    };
    // A price to fill in for each sale, up to a screenful; beyond, each goes at its listed price,
    // and one price is asked for those that list none.
    const bool bEach = question.titles.size() <= MAX_PRICES_ASKED;
    const qsizetype iUnpriced =
        std::count(question.defaults.prices.begin(), question.defaults.prices.end(), qint64(-1));
    if (bEach) {
        layout->addWidget(new QLabel(QStringLiteral("Price it went for:"), &dialog));
        for (qsizetype i = 0; i < question.titles.size(); ++i)
            priceEdit(question.titles[i], question.defaults.prices.value(i, -1));
    } else {
        layout->addWidget(new QLabel(
            QStringLiteral("%1 sales, each at the price it was listed for (or went for, when "
                           "marked sold before).")
                .arg(question.titles.size()),
            &dialog));
        if (iUnpriced > 0)
            priceEdit(QStringLiteral("Price of the %1 that list none:").arg(iUnpriced), -1);
    }
    auto *scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pricesPanel);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto allFilled = [&] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(std::all_of(priceEdits.begin(), priceEdits.end(),
                                     [](QLineEdit *edit) { return !edit->text().isEmpty(); }));
    };
    for (QLineEdit *price : priceEdits)
        QObject::connect(price, &QLineEdit::textChanged, &dialog, allFilled);
    allFilled();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const int iPlace = place->findText(place->currentText());
    TSoldAnswer answer{date->date(),
                       {},
                       iPlace >= 0 ? place->itemData(iPlace).toString()
                                   : place->currentText().trimmed()};
    if (bEach) {
        for (QLineEdit *price : priceEdits)
            answer.prices << price->text().toLongLong();
        return answer;
    }
    const qint64 iUnlisted = priceEdits.isEmpty() ? 0 : priceEdits[0]->text().toLongLong();
    for (const qint64 iPrice : question.defaults.prices)
        answer.prices << (iPrice >= 0 ? iPrice : iUnlisted);
    return answer;
}

QString AskExportFile()
{
    if (std::optional<QString> &answer = NextExportAnswer(); answer) {
        const QString sPNE = *answer;
        answer.reset();
        return sPNE;
    }
    QFileDialog dialog(formMain, QStringLiteral("Export CSV"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(QStringLiteral("Quandle sales %1.csv")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}
// Esc in the search field, or in the grid it filters, clears the search: all sales show again.
class TClearOnEscape : public QObject
{
public:
    explicit TClearOnEscape(QLineEdit *search)
        : QObject(search)
        , search(search)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier &&
            !search->text().isEmpty()) {
            search->clear();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit *search;
};

void ShowTotals()
{
    formMain->lblTotals->setText(TotalsText());
}

// Names rows for the bottom bar: a few titles, then how many more.
QString NamedRows(const QStringList &titles)
{
    const qsizetype iNamed = qMin<qsizetype>(titles.size(), 5);
    QStringList named;
    for (qsizetype i = 0; i < iNamed; ++i)
        named << QStringLiteral("\"%1\"").arg(titles[i]);
    if (titles.size() > iNamed)
        named << QStringLiteral("%1 more").arg(titles.size() - iNamed);
    return named.join(QStringLiteral(", "));
}

QString ItemsCount(int iCount)
{
    return iCount == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(iCount);
}

} // namespace

void SetUpInventory(TformMain *form)
{
    TItemsProxy *view = form->itemsProxy;
    SetUpItemsPage(form);

    auto *find = new QShortcut(QKeySequence::Find, form);
    QObject::connect(find, &QShortcut::activated, form, [form] {
        form->PageControl1->setCurrentWidget(form->tabCurrentSales);
        form->edtSearch->setFocus(Qt::ShortcutFocusReason);
        form->edtSearch->selectAll();
    });
    auto *clearOnEscape = new TClearOnEscape(form->edtSearch);
    form->edtSearch->installEventFilter(clearOnEscape);
    form->tblItems->installEventFilter(clearOnEscape);

    QObject::connect(view, &TItemsProxy::ShownChanged, form, &ShowTotals);
    // An edit of items is told to the lines first, connected before this: the view and the totals
    // follow it at once.
    QObject::connect(form->items, &TItems::Changed, view, &TItemsProxy::Settle);
    QObject::connect(form->items, &TItems::Changed, form, &ShowTotals);
    QObject::connect(form->items, &TItems::ItemsChanged, view, &TItemsProxy::Settle);
    QObject::connect(form->items, &TItems::ItemsChanged, form, &ShowTotals);
    QObject::connect(form->items, &TItems::SaveFailed, form, [](const QString &sWhy) {
        ShowStatus(QStringLiteral("The items could not be saved: %1").arg(sWhy));
    });
    ShowTotals();
}

namespace {

std::future<TItemsReadAhead> itemsAhead;

} // namespace

void ReadItemsAheadOfTheRegister()
{
    itemsAhead = ReadItemsAhead(ItemsPNE());
}

void LoadItems()
{
    LoadItems(LoadJournal().entries);
}

void LoadItems(const std::vector<TJournalEntry> &journal)
{
    std::optional<TItemsReadAhead> ahead;
    if (itemsAhead.valid())
        ahead = itemsAhead.get();
    const QString sReport = formMain->items->Load(ItemsPNE(), formMain->sgListings->Rows(), journal,
                                                  ahead ? &*ahead : nullptr);
    if (!sReport.isEmpty()) {
        ErrorLog(gsLogDataPath_Error, sReport, QStringLiteral("LoadItems"));
        ShowStatus(sReport);
    }
}

QString TotalsText()
{
    if (formMain->items->IsPreparing())
        return QStringLiteral("Preparing your items: %1 %…")
            .arg(formMain->items->PreparedPercent());
    const TItemsTotals totals = formMain->itemsProxy->Totals();
    const QString sShown =
        totals.iShown == totals.iAll
            ? ItemsCount(totals.iAll)
            : QStringLiteral("%1 of %2 shown").arg(totals.iShown).arg(ItemsCount(totals.iAll));
    return QStringLiteral("%1 · listed value %2 · %3 sold · revenue %4")
        .arg(sShown, AmountText(totals.dListed))
        .arg(totals.iSold)
        .arg(AmountText(totals.dRevenue));
}

void SetSoldAnswerer(TSoldAnswerer answerer)
{
    SoldAnswerer() = std::move(answerer);
}

void SetNextExportAnswer(const QString &sPNE)
{
    NextExportAnswer() = sPNE;
}

void SetExportFileFactory(TSaveFileFactory factory)
{
    ExportFileFactory() = std::move(factory);
}

void WaitForExport()
{
    if (exportRun.valid())
        exportRun.wait();
}

void TformMain::edtSearchChange()
{
    itemsProxy->SetSearch(edtSearch->text());
}

void TformMain::cmbMarketplaceChange()
{
    static const TMarketplaceFilter Marketplaces[] = {
        TMarketplaceFilter::Any, TMarketplaceFilter::Facebook, TMarketplaceFilter::Gumtree};
    itemsProxy->SetMarketplace(Marketplaces[qBound(0, cmbMarketplace->currentIndex(), 2)]);
}

void TformMain::cmbStateChange()
{
    static const TStateFilter States[] = {TStateFilter::All, TStateFilter::ForSale,
                                          TStateFilter::Sold, TStateFilter::ToTakeDown};
    itemsProxy->SetState(States[qBound(0, cmbState->currentIndex(), 3)]);
}

namespace {

// Where an item chosen by its line sold, when it lists on one marketplace only.
QString OnlyMarketplace(const TItem &item)
{
    QString sWhere;
    for (const TItemListing &listing : item.listings)
        if (IsLive(listing)) {
            const QString sWord = MarketplaceWord(listing.key.marketplace);
            if (!sWhere.isEmpty() && sWhere != sWord)
                return {};
            sWhere = sWord;
        }
    return sWhere;
}

} // namespace

void TformMain::btnMarkSoldClick()
{
    try {
        if (items->IsReadOnly())
            return ShowStatus(QStringLiteral("Mark sold: ") + items->ReadOnlyReason());
        // The items asked about, by id: lines may move while the question is open.
        QStringList ids;
        QStringList places;
        QStringList withoutUID;
        QStringList notListed;
        TSoldQuestion question{{}, {QDate::currentDate(), {}, {}}};
        for (const TSale &sale : SelectedSales()) {
            const int iRow = SaleRow(sale);
            const QString sTitle = sgListings->Cells(SG_ITEM, iRow);
            const TItem *item = items->Item(sale.sItemId);
            if (!item) {
                (sale.sUID.isEmpty() ? withoutUID : notListed) << sTitle;
                continue;
            }
            ids << item->sId;
            places << OnlyMarketplace(*item);
            question.titles << sTitle;
            // An item marked before offers what it went for; the others their price now, as the
            // register has it, else as their listings last had it.
            const std::optional<qint64> price = CurrentPrice(*item);
            const std::optional<double> listed = ParsePrice(sgListings->Cells(SG_PRICE, iRow));
            question.defaults.prices << (item->sold ? item->sold->iPrice
                                         : listed   ? qint64(qRound64(*listed))
                                         : price    ? *price
                                                    : -1);
            if (item->sold && ids.size() == 1) {
                question.defaults.date = item->sold->date;
                question.defaults.sPlace = item->sold->sMarketplace;
            }
        }
        if (ids.isEmpty())
            return ShowStatus(
                !withoutUID.isEmpty()
                    ? QStringLiteral("Mark sold: %1 has no UID to keep its sold state by.")
                          .arg(NamedRows(withoutUID))
                : !notListed.isEmpty()
                    ? QStringLiteral("Mark sold: %1 is not an item yet; it becomes one at the "
                                     "next start.")
                          .arg(NamedRows(notListed))
                    : QStringLiteral("Mark sold: choose the items that went first."));
        if (ids.size() > 1)
            question.defaults.date = QDate::currentDate();
        else if (question.defaults.sPlace.isEmpty())
            question.defaults.sPlace = places[0];
        const std::optional<TSoldAnswer> answer = AskSold(question);
        if (!answer || answer->prices.size() != ids.size() || !answer->date.isValid())
            return ShowStatus(QStringLiteral("Mark sold: nothing was changed."));
        std::vector<std::pair<QString, TItemSale>> sales;
        double dRevenue = 0;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            TItemSale sale;
            sale.date = answer->date;
            sale.iPrice = answer->prices[i];
            sale.sMarketplace = answer->sPlace.isEmpty() ? places[i] : answer->sPlace;
            sales.emplace_back(ids[i], sale);
            dRevenue += double(answer->prices[i]);
        }
        const std::optional<std::vector<TListingKey>> toTakeDown = items->MarkSold(sales);
        if (!toTakeDown)
            return ShowStatus(QStringLiteral("Mark sold: %1 cannot be kept as a sale date; "
                                             "nothing was changed.")
                                  .arg(FormattedDate(answer->date)));
        QString sReport =
            QStringLiteral("Marked %1 sold on %2, for %3 in all.")
                .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(question.titles[0])
                                     : ItemsCount(int(ids.size())),
                     FormattedDate(answer->date), AmountText(dRevenue));
        if (!withoutUID.isEmpty())
            sReport +=
                QStringLiteral(" Not marked, as it has no UID: %1.").arg(NamedRows(withoutUID));
        if (!notListed.isEmpty())
            sReport += QStringLiteral(" Not marked, as it is not an item yet: %1.")
                           .arg(NamedRows(notListed));
        if (!toTakeDown->empty())
            sReport += toTakeDown->size() == 1
                           ? QStringLiteral(" 1 ad is still up: take it down.")
                           : QStringLiteral(" %1 ads are still up: take them down.")
                                 .arg(toTakeDown->size());
        ShowStatus(sReport);
        // The ads still up, to take down now or later from the bar above the items.
        std::vector<TTakeDown> left;
        for (const TListingKey &key : *toTakeDown)
            if (const TItem *item = items->Store().ItemOf(key))
                left.push_back({item->sId, key});
        ShowTakeDown(left);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnMarkSoldClick"));
        ShowStatus(QStringLiteral("Mark sold failed: %1").arg(FailureText(e)));
    }
}

void TformMain::btnMarkUnsoldClick()
{
    try {
        if (items->IsReadOnly())
            return ShowStatus(QStringLiteral("Mark unsold: ") + items->ReadOnlyReason());
        QStringList ids;
        QStringList titles;
        for (const TSale &sale : SelectedSales())
            if (const TItem *item = items->Item(sale.sItemId); item && item->sold) {
                ids << item->sId;
                titles << sgListings->Cells(SG_ITEM, SaleRow(sale));
            }
        if (ids.isEmpty())
            return ShowStatus(
                QStringLiteral("Mark unsold: none of the chosen items is marked sold."));
        // What it went for is forgotten: the user says so first.
        if (DravoLib_MessageBox(
                QMessageBox::Question, QStringLiteral("Mark unsold"),
                QStringLiteral("Mark %1 as not sold?\n\nThe sold date and price kept for %2 are "
                               "forgotten. Ads taken down after the sale stay marked as taken "
                               "down.")
                    .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(titles[0])
                                         : ItemsCount(int(ids.size())),
                         ids.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return ShowStatus(QStringLiteral("Mark unsold: nothing was changed."));
        if (!items->MarkUnsold(ids))
            return ShowStatus(QStringLiteral("Mark unsold: nothing was changed."));
        ShowStatus(QStringLiteral("Marked %1 as for sale again.")
                       .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(titles[0])
                                            : ItemsCount(int(ids.size()))));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnMarkUnsoldClick"));
        ShowStatus(QStringLiteral("Mark unsold failed: %1").arg(FailureText(e)));
    }
}

void TformMain::btnExportCsvClick()
{
    try {
        if (exportRun.valid() &&
            exportRun.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return ShowStatus(QStringLiteral("Export: the export before is still being written."));
        const QString sPNE = AskExportFile();
        if (sPNE.isEmpty())
            return;
        TItemsExport shown = itemsProxy->ExportShown();
        const int iSales = int(shown.rows.size());
        btnExportCsv->setEnabled(false);
        ShowStatus(QStringLiteral("Exporting %1 to \"%2\"…").arg(ItemsCount(iSales), sPNE));
        exportRun = std::async(std::launch::async, [form = this, shown = std::move(shown), sPNE,
                                                    iSales, sErrorPNE = gsLogDataPath_Error,
                                                    factory = ExportFileFactory()]() mutable {
            QString sFailure;
            try {
                // Let go here, not with the finished run: what it shares of the items would
                // make the next edit copy them all.
                const TItemsExport written = std::move(shown);
                sFailure = WriteItemsExportFiles(written, sPNE, factory);
            } catch (const std::exception &e) {
                sFailure = FailureText(e); // memory ran out, say: told like any other failure
            }
            if (!sFailure.isEmpty())
                ErrorLog(sErrorPNE, sFailure + QStringLiteral(": ") + sPNE,
                         QStringLiteral("btnExportCsvClick"));
            // The window waits for this thread before it goes.
            QMetaObject::invokeMethod(
                form,
                [=] {
                    ReturnFreedMemory(); // the rows written
                    form->btnExportCsv->setEnabled(true);
                    ShowStatus(
                        sFailure.isEmpty()
                            ? QStringLiteral("Exported %1 to \"%2\", and their listings to "
                                             "\"%3\".")
                                  .arg(ItemsCount(iSales), sPNE, ListingsExportPNE(sPNE))
                            : QStringLiteral("Export failed, nothing was written to \"%1\": %2")
                                  .arg(sPNE, sFailure));
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception &e) {
        btnExportCsv->setEnabled(true);
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnExportCsvClick"));
        ShowStatus(QStringLiteral("Export failed: %1").arg(FailureText(e)));
    }
}
