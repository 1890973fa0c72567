#include "register/inventoryactions.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "register/gridfile.h"
#include "register/inventory.h"
#include "register/items.h"
#include "register/listingsview.h"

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

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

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
    TSoldAnswer answer{date->date(), {}};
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

// Hands what is written to a thread of its own that writes it on to the file: the file takes
// one part while the next is made. Two parts wait at most, their memory kept for the next.
class TWriteBehind : public QIODevice
{
public:
    explicit TWriteBehind(QFileDevice *file)
        : file(file)
    {
        open(QIODevice::WriteOnly);
        writer = std::thread([this] { Run(); });
    }
    ~TWriteBehind() override { Finish(); }

    // Waits until all is written; false when the file refused any of it.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bDone = true;
        }
        changed.notify_all();
        if (writer.joinable())
            writer.join();
        return !bFailed;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 iLen) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return parts.size() < 2 || bFailed; });
        if (bFailed)
            return -1;
        QByteArray part;
        if (!spare.empty()) {
            part = std::move(spare.back());
            spare.pop_back();
        }
        part.resize(iLen);
        memcpy(part.data(), data, size_t(iLen));
        parts.push_back(std::move(part));
        changed.notify_all();
        return iLen;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !parts.empty() || bDone; });
            if (parts.empty())
                return;
            QByteArray part = std::move(parts.front());
            parts.pop_front();
            lock.unlock();
            const bool bWritten = file->write(part) == part.size() && file->flush();
#ifdef Q_OS_LINUX
            // The disk starts on each part as it comes, rather than all of it waiting for the
            // commit's sync at the end.
            if (bWritten)
                sync_file_range(file->handle(), file->pos() - part.size(), part.size(),
                                SYNC_FILE_RANGE_WRITE);
#endif
            lock.lock();
            bFailed = bFailed || !bWritten;
            spare.push_back(std::move(part));
            changed.notify_all();
        }
    }

    QFileDevice *file;
    std::thread writer;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> parts;
    std::vector<QByteArray> spare;
    bool bDone = false;
    bool bFailed = false;
};

// Written beside the chosen name and renamed onto it only when whole: a full disk leaves no
// half file there. Empty when it was written, otherwise why not.
QString WriteExportFile(const TListingsView::TExport &shown, const QString &sPNE,
                        const TSaveFileFactory &factory)
{
    const std::unique_ptr<QSaveFile> saveFile =
        factory ? factory(sPNE) : std::make_unique<QSaveFile>(sPNE);
    QSaveFile &file = *saveFile;
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    bool bWritten = false;
    {
        TWriteBehind behind(&file);
        TCsvWriter csv(&behind);
        WriteExportTitles(shown, csv);
        WriteExportRows(shown, 0, shown.rows.size(), csv);
        bWritten = csv.Flush() && behind.Finish();
    }
    if (!bWritten) {
        const QString sFailure = file.errorString();
        file.cancelWriting();
        return sFailure;
    }
    return file.commit() ? QString() : file.errorString();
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

QString SalesCount(int iCount)
{
    return iCount == 1 ? QStringLiteral("1 sale") : QStringLiteral("%1 sales").arg(iCount);
}

} // namespace

void SetUpInventory(TformMain *form)
{
    TStringGrid *grid = form->sgListings;
    TListingsView *view = form->listingsView;
    grid->SetViewModel(view);
    // The register's own order until the user clicks a column's title.
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    grid->setSortingEnabled(true);
    const int iSide = grid->fontMetrics().height() + 10;
    grid->setIconSize(QSize(iSide, iSide));
    grid->verticalHeader()->setDefaultSectionSize(iSide + 4);
    view->SetThumbnailSide(iSide, grid->devicePixelRatioF());

    auto *find = new QShortcut(QKeySequence::Find, form);
    QObject::connect(find, &QShortcut::activated, form, [form] {
        form->PageControl1->setCurrentWidget(form->tabCurrentSales);
        form->edtSearch->setFocus(Qt::ShortcutFocusReason);
        form->edtSearch->selectAll();
    });
    auto *clearOnEscape = new TClearOnEscape(form->edtSearch);
    form->edtSearch->installEventFilter(clearOnEscape);
    form->sgListings->installEventFilter(clearOnEscape);

    QObject::connect(view, &TListingsView::ShownChanged, form, &ShowTotals);
    QObject::connect(form->items, &TItems::SaveFailed, form, [](const QString &sWhy) {
        ShowStatus(QStringLiteral("The items could not be saved: %1").arg(sWhy));
    });
    ShowTotals();
}

void LoadItems()
{
    const QString sReport =
        formMain->items->Load(ItemsPNE(), formMain->sgListings->Rows(), LoadJournal().entries);
    formMain->listingsView->StatesChanged();
    if (!sReport.isEmpty()) {
        ErrorLog(gsLogDataPath_Error, sReport, QStringLiteral("LoadItems"));
        ShowStatus(sReport);
    }
}

QString TotalsText()
{
    const TListingsTotals totals = formMain->listingsView->Totals();
    const QString sShown =
        totals.iShown == totals.iAll
            ? SalesCount(totals.iAll)
            : QStringLiteral("%1 of %2 shown").arg(totals.iShown).arg(SalesCount(totals.iAll));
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
    listingsView->SetSearch(edtSearch->text());
}

void TformMain::cmbMarketplaceChange()
{
    static const TMarketplaceFilter Marketplaces[] = {
        TMarketplaceFilter::Any, TMarketplaceFilter::Facebook, TMarketplaceFilter::Gumtree};
    listingsView->SetMarketplace(Marketplaces[qBound(0, cmbMarketplace->currentIndex(), 2)]);
}

void TformMain::cmbStateChange()
{
    static const TStateFilter States[] = {TStateFilter::All, TStateFilter::ForSale,
                                          TStateFilter::Sold};
    listingsView->SetState(States[qBound(0, cmbState->currentIndex(), 2)]);
}

namespace {

// The marketplace a row lists on, when it lists on one only: where a sale chosen by that row went.
QString RowMarketplace(const TItem &item, const QString &sUID)
{
    QString sWhere;
    for (const TItemListing &listing : item.listings)
        if (listing.key.sUID == sUID) {
            if (!sWhere.isEmpty())
                return {};
            sWhere = MarketplaceWord(listing.key.marketplace);
        }
    return sWhere;
}

} // namespace

void TformMain::btnMarkSoldClick()
{
    try {
        if (items->IsReadOnly())
            return ShowStatus(QStringLiteral("Mark sold: ") + items->ReadOnlyReason());
        // The items asked about, by id: rows may move while the question is open.
        QStringList ids;
        QStringList places;
        QStringList withoutUID;
        QStringList notListed;
        TSoldQuestion question{{}, {QDate::currentDate(), {}}};
        for (const int iRow : sgListings->SelectedRows()) {
            const QString sUID = sgListings->Cells(sgListings->ColCount() - 1, iRow);
            const QString sTitle = sgListings->Cells(SG_ITEM, iRow);
            const TItem *item = items->ItemOfRow(sUID);
            if (!item) {
                (sUID.isEmpty() ? withoutUID : notListed) << sTitle;
                continue;
            }
            if (ids.contains(item->sId))
                continue; // two rows of one item
            ids << item->sId;
            places << RowMarketplace(*item, sUID);
            question.titles << sTitle;
            // An item marked before offers what it went for; the others their listed price.
            const std::optional<double> price = ParsePrice(sgListings->Cells(SG_PRICE, iRow));
            question.defaults.prices << (item->sold ? item->sold->iPrice
                                         : price    ? qint64(qRound64(*price))
                                                    : -1);
            if (item->sold && ids.size() == 1)
                question.defaults.date = item->sold->date;
        }
        if (ids.isEmpty())
            return ShowStatus(
                !withoutUID.isEmpty()
                    ? QStringLiteral("Mark sold: %1 has no UID to keep its sold state by.")
                          .arg(NamedRows(withoutUID))
                : !notListed.isEmpty()
                    ? QStringLiteral("Mark sold: %1 is listed on no marketplace, so there is no "
                                     "item to mark.")
                          .arg(NamedRows(notListed))
                    : QStringLiteral("Mark sold: choose the sales that went first."));
        if (ids.size() > 1)
            question.defaults.date = QDate::currentDate();
        const std::optional<TSoldAnswer> answer = AskSold(question);
        if (!answer || answer->prices.size() != ids.size() || !answer->date.isValid())
            return ShowStatus(QStringLiteral("Mark sold: nothing was changed."));
        std::vector<std::pair<QString, TItemSale>> sales;
        double dRevenue = 0;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            TItemSale sale;
            sale.date = answer->date;
            sale.iPrice = answer->prices[i];
            sale.sMarketplace = places[i];
            sales.emplace_back(ids[i], sale);
            dRevenue += double(answer->prices[i]);
        }
        if (!items->MarkSold(sales))
            return ShowStatus(QStringLiteral("Mark sold: %1 cannot be kept as a sale date; "
                                             "nothing was changed.")
                                  .arg(FormattedDate(answer->date)));
        listingsView->StatesChanged();
        QString sReport =
            QStringLiteral("Marked %1 sold on %2, for %3 in all.")
                .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(question.titles[0])
                                     : SalesCount(int(ids.size())),
                     FormattedDate(answer->date), AmountText(dRevenue));
        if (!withoutUID.isEmpty())
            sReport +=
                QStringLiteral(" Not marked, as it has no UID: %1.").arg(NamedRows(withoutUID));
        if (!notListed.isEmpty())
            sReport += QStringLiteral(" Not marked, as it is listed on no marketplace: %1.")
                           .arg(NamedRows(notListed));
        ShowStatus(sReport);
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
        for (const int iRow : sgListings->SelectedRows())
            if (const TItem *item =
                    items->ItemOfRow(sgListings->Cells(sgListings->ColCount() - 1, iRow));
                item && item->sold && !ids.contains(item->sId)) {
                ids << item->sId;
                titles << sgListings->Cells(SG_ITEM, iRow);
            }
        if (ids.isEmpty())
            return ShowStatus(
                QStringLiteral("Mark unsold: none of the chosen sales is marked sold."));
        // What it went for is forgotten: the user says so first.
        if (DravoLib_MessageBox(
                QMessageBox::Question, QStringLiteral("Mark unsold"),
                QStringLiteral("Mark %1 as not sold?\n\nThe sold date and price kept for %2 are "
                               "forgotten.")
                    .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(titles[0])
                                         : SalesCount(int(ids.size())),
                         ids.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return ShowStatus(QStringLiteral("Mark unsold: nothing was changed."));
        // Items may have gone meanwhile (another window's question): those left are undone.
        if (!items->MarkUnsold(ids))
            return ShowStatus(QStringLiteral("Mark unsold: nothing was changed."));
        listingsView->StatesChanged();
        ShowStatus(QStringLiteral("Marked %1 as for sale again.")
                       .arg(ids.size() == 1 ? QStringLiteral("\"%1\"").arg(titles[0])
                                            : SalesCount(int(ids.size()))));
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
        TListingsView::TExport shown = listingsView->ExportShown();
        const int iSales = int(shown.rows.size());
        btnExportCsv->setEnabled(false);
        ShowStatus(QStringLiteral("Exporting %1 to \"%2\"…").arg(SalesCount(iSales), sPNE));
        exportRun = std::async(std::launch::async, [form = this, shown = std::move(shown), sPNE,
                                                    iSales, sErrorPNE = gsLogDataPath_Error,
                                                    factory = ExportFileFactory()] {
            QString sFailure;
            try {
                sFailure = WriteExportFile(shown, sPNE, factory);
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
                    form->btnExportCsv->setEnabled(true);
                    ShowStatus(
                        sFailure.isEmpty()
                            ? QStringLiteral("Exported %1 to \"%2\".").arg(SalesCount(iSales), sPNE)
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
