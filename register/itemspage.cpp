/*
 * Runs the page of items: the table above, the chosen item's listings below, and the bars for ads
 * to take down and for pairs that may be one item. SetUpItemsPage has to run first, as it makes
 * the register model and the listings model that the rest reads without checking. Choosing a row
 * leads to ShowDetail, which copies the item's listings into the lower pane and sets the buttons.
 * Edits go to the form's TItems, and its signals bring the pane and both bars up to date, so the
 * click handlers only report the outcome. Column widths and the split between the panes are kept
 * in the options by two small event filters.
 */
#include "register/itemspage.h"

#include "DravoLib/dravolib.h"
#include "app/settings.h"
#include "app/unit1.h"
#include "posting/myads.h"
#include "register/inventory.h"
#include "register/inventoryactions.h"
#include "register/itemfacts.h"
#include "register/items.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"
#include "register/pricedialogs.h"
#include "register/registermodel.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds "column:width" pairs parted by commas, such as "3:180,5:90"; TWidthKeeper reads and writes
// it.
const QString WIDTHS_OPTION = QStringLiteral("ListedColumnWidths");
// Holds one height or width per pane in the splitter's order, parted by commas, such as "420,260";
// TSplitKeeper reads and writes it.
const QString PANES_OPTION = QStringLiteral("ListedPaneSizes");

// Whatever is not Facebook is called Gumtree here, so a further marketplace would need a case of
// its own.
QString MarketplaceTitle(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Facebook ? QStringLiteral("Facebook")
                                                 : QStringLiteral("Gumtree");
}

// A date that was never set gives an empty text, so its cell stays blank.
QString DayText(const QDate &date)
{
    return date.isValid() ? FormattedDate(date) : QString();
}

// The chosen item's listings, one a row, for the pane below the items.
class TItemListingsModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes a copy of the listings, so the pane never points into the store, where an edit may
    // move or drop them. Null empties the pane. The reset also clears the pane's current row, so
    // after each refresh no listing is chosen until the user clicks one again.
    void SetItem(const TItem *item)
    {
        beginResetModel();
        listings = item ? item->listings : std::vector<TItemListing>();
        endResetModel();
    }
    // Null for a row out of range, including the -1 that an invalid index gives, so callers can
    // pass the view's current row unchecked. The pointer is into this model's copy and lasts only
    // until the next SetItem.
    const TItemListing *Listing(int iRow) const
    {
        return iRow >= 0 && size_t(iRow) < listings.size() ? &listings[size_t(iRow)] : nullptr;
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(listings.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        // This count, the titles in headerData and the cases in data have to change together; the
        // last column, Prices, is the default case in data.
        return parent.isValid() ? 0 : 6;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const QStringList TITLES{QStringLiteral("Marketplace"), QStringLiteral("Number"),
                                        QStringLiteral("State"),       QStringLiteral("Listed"),
                                        QStringLiteral("Ended"),       QStringLiteral("Prices")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return TITLES.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const TItemListing *listing = Listing(index.row());
        // The tooltip gets the same text as the cell, so a text cut short by a narrow column can
        // still be read whole.
        if (!listing || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        switch (index.column()) {
        case 0:
            return MarketplaceTitle(listing->key.marketplace);
        case 1:
            return listing->sNumber.isEmpty() ? QStringLiteral("(none told)") : listing->sNumber;
        case 2:
            return ListingStateWord(listing->state);
        case 3:
            return DayText(listing->listed);
        case 4:
            // The reason is shown only with a valid end date; a listing without one leaves the
            // cell empty even if it has a reason.
            return listing->ended.isValid()
                       ? QStringLiteral("%1 (%2)").arg(DayText(listing->ended), listing->sEndReason)
                       : QString();
        default:
            return PriceHistoryText(*listing);
        }
    }

private:
    std::vector<TItemListing> listings;
};

// Set by SetUpItemsPage and owned by the form. ShowDetail and the click handlers use it without a
// null check, so none of them may run before that.
TItemListingsModel *listingsModel = nullptr;

// Null both when no row is chosen and when the chosen row has no item yet; ShowDetail tells the
// two apart by CurrentLine. The pointer should not be held across an edit or a dialog.
const TItem *CurrentItem(const TformMain *form)
{
    return form->registerModel->ItemAt(form->tblItems->CurrentLine());
}

// Brings the lower pane, its buttons and the sentence about the item in line with the current row.
// It reads everything afresh, so it can be called after any change, and with nothing chosen.
void ShowDetail(TformMain *form)
{
    const TItem *item = CurrentItem(form);
    listingsModel->SetItem(item);
    // A read-only store blocks the price rule and splitting, but an ad can still be opened.
    // Splitting also needs at least two listings, since an item with one has nothing to split off.
    form->btnPriceRule->setEnabled(item && !form->items->IsReadOnly());
    form->btnOpenListing->setEnabled(item && !item->listings.empty());
    form->btnSplitListing->setEnabled(item && item->listings.size() > 1 &&
                                      !form->items->IsReadOnly());
    if (!item) {
        form->lblDetail->setText(form->tblItems->CurrentLine() >= 0
                                     ? QStringLiteral("This row is not an item yet: it becomes "
                                                      "one at the next start.")
                                     : QStringLiteral("Choose an item to see its listings."));
        return;
    }
    // The sentence is built in pieces: the title and count, then the sale if there is one, then
    // the price rule. An unsold item with two listings gives: "Desk": 2 listings. No price rule.
    QString sText = QStringLiteral("\"%1\": %2 listing%3")
                        .arg(form->registerModel->Cell(form->tblItems->CurrentLine(), SG_ITEM))
                        .arg(item->listings.size())
                        .arg(item->listings.size() == 1 ? QString() : QStringLiteral("s"));
    if (item->sold)
        sText += QStringLiteral(", sold %1 for %2")
                     .arg(FormattedDate(item->sold->date))
                     .arg(item->sold->iPrice);
    sText += item->priceRule
                 ? QStringLiteral(". Price rule: %1.").arg(PriceRuleWords(*item->priceRule))
                 : QStringLiteral(". No price rule.");
    form->lblDetail->setText(sText);
}

// The title an item shows, or its id when no row shows it.
QString ItemTitle(const QString &sItemId)
{
    const TRegisterModel *lines = formMain->registerModel;
    const int iLine = lines->LineOfItem(sItemId);
    return iLine >= 0 ? lines->Cell(iLine, SG_ITEM) : sItemId;
}

QString TakeDownTitle(const TTakeDown &entry)
{
    const QString sTitle = ItemTitle(entry.sItemId);
    // The entry holds only a key, so the listing is looked up now and may be gone; the title then
    // goes without its number.
    const TItemListing *listing = formMain->items->Store().Listing(entry.key);
    // Both texts go into one arg call, so a "%2" within an item's title is not taken for a
    // placeholder.
    QString sText =
        QStringLiteral("\"%1\" on %2").arg(sTitle, MarketplaceTitle(entry.key.marketplace));
    if (listing && !listing->sNumber.isEmpty())
        sText += QStringLiteral(" (listing %1)").arg(listing->sNumber);
    return sText;
}

// Hidden when nothing is left to take down. At most three ads are named and the rest counted,
// which keeps the bar short: with five left it reads "5 ads to take down, as sold:", three titles
// and then "2 more".
void ShowTakeDownBar(TformMain *form)
{
    const std::vector<TTakeDown> left = ListingsLeftToTakeDown();
    form->pnlTakeDown->setVisible(!left.empty());
    if (left.empty())
        return;
    QStringList named;
    for (size_t i = 0; i < left.size() && i < 3; ++i)
        named << TakeDownTitle(left[i]);
    if (left.size() > 3)
        named << QStringLiteral("%1 more").arg(left.size() - 3);
    form->lblTakeDown->setText(QStringLiteral("%1 to take down, as sold: %2.")
                                   .arg(left.size() == 1
                                            ? QStringLiteral("1 ad")
                                            : QStringLiteral("%1 ads").arg(left.size()),
                                        named.join(QStringLiteral(", "))));
}

// A window of a few words and then a list, one row a thing to decide, each with its buttons;
// the grid is for the rows. The list scrolls when it is long.
QGridLayout *ListWindow(QDialog *dialog, const QString &sIntro)
{
    auto *layout = new QVBoxLayout(dialog);
    auto *intro = new QLabel(sIntro, dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Made without a parent, because the scroll area takes ownership of it in setWidget. Callers
    // reach it through the grid's parentWidget and make it the parent of their rows.
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    // The text column takes the spare width, so the buttons to its right keep their own size and
    // line up.
    grid->setColumnStretch(0, 1);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so it is rejected, not accepted, that ends the window.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return grid;
}

// Why an edit of the chosen item was refused.
QString RefusedText(const QString &sAction)
{
    const TItems *items = formMain->items;
    // Being read-only is checked first because it refuses every edit; only otherwise is the
    // refusal put down to a change of the item.
    return sAction + QStringLiteral(": ") +
           (items->IsReadOnly() ? items->ReadOnlyReason()
                                : QStringLiteral("the item has changed meanwhile; nothing was "
                                                 "changed."));
}

void ShowProposalsBar(TformMain *form)
{
    const size_t iProposals = form->items->Proposals().size();
    // With no pairs the bar is hidden, so the plural text then set for 0 is not seen.
    form->pnlProposals->setVisible(iProposals > 0);
    form->lblProposals->setText(
        iProposals == 1
            ? QStringLiteral("Two items may be one: the same title at about the same price.")
            : QStringLiteral("%1 pairs of items may each be one: the same title at about the same "
                             "price.")
                  .arg(iProposals));
}

// Widths the seller drags are kept for the next start, written once a drag ends; those the page
// sets itself are not.
class TWidthKeeper : public QObject
{
public:
    // Restores the kept widths as it is made, so it has to be created after the page has set its
    // own, or those would overwrite them. The header owns it.
    explicit TWidthKeeper(QHeaderView *header)
        : QObject(header)
    {
        for (const QString &sPair :
             Options_Values().value(WIDTHS_OPTION).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool bColumn = false, bWidth = false;
            const int iCol = sPair.section(QLatin1Char(':'), 0, 0).toInt(&bColumn);
            const int iWidth = sPair.section(QLatin1Char(':'), 1, 1).toInt(&bWidth);
            // A pair that does not parse, names a column outside the table or has a width outside
            // 20 to 2000 is passed over and the others still count: of "3:180,4:5,x:90" only
            // column 3 gets its width.
            if (bColumn && bWidth && iCol >= SG_ITEM && iCol <= COL_STATE && iWidth >= 20 &&
                iWidth <= 2000) {
                // Kept in the map as well as applied, because a save writes the whole map; a
                // column not dragged this time would otherwise lose its width.
                widths.insert(iCol, iWidth);
                header->resizeSection(iCol, iWidth);
            }
        }
        // Mouse events over a header arrive at its viewport, so a filter on the header itself
        // would miss them.
        header->viewport()->installEventFilter(this);
        connect(header, &QHeaderView::sectionResized, this, [this](int iCol, int, int iWidth) {
            // Resizes outside a press of the mouse come from code, such as the last column
            // stretching with the window, and are not recorded.
            if (bDragging) {
                widths.insert(iCol, iWidth);
                bChanged = true;
            }
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Any press on the header counts as a possible drag. A plain click to sort resizes
        // nothing, so bChanged stays false and its release writes nothing.
        if (event->type() == QEvent::MouseButtonPress)
            bDragging = true;
        else if (event->type() == QEvent::MouseButtonRelease) {
            bDragging = false;
            if (std::exchange(bChanged, false)) {
                QStringList pairs;
                for (auto it = widths.constBegin(); it != widths.constEnd(); ++it)
                    pairs << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
                // The hash has no set order, so sorting makes the same widths always give the same
                // text. It sorts as text, "10:90" before "2:180", which does no harm as each pair
                // names its column.
                pairs.sort();
                Options_Set({{WIDTHS_OPTION, pairs.join(QLatin1Char(','))}});
            }
        }
        // The base filter returns false, so the header still gets the event and can sort or
        // resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QHash<int, int> widths;
    bool bDragging = false;
    bool bChanged = false;
};

// The split between the items and the chosen one's listings, as the seller last dragged it.
class TSplitKeeper : public QObject
{
public:
    explicit TSplitKeeper(QSplitter *splitter)
        : QObject(splitter)
        , splitter(splitter)
    {
        const QStringList sizes =
            Options_Values().value(PANES_OPTION).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QList<int> kept;
        for (const QString &sSize : sizes) {
            bool bNumber = false;
            const int iSize = sSize.toInt(&bNumber);
            if (bNumber && iSize >= 40 && iSize <= 10000)
                kept << iSize;
        }
        // All or nothing: the sizes are used only if every one is a number from 40 to 10000 and
        // there is one for each pane. With two panes "420,260" is applied, while "420,10" or
        // "420,x,260" leaves the split as it was.
        if (kept.size() == splitter->count() && sizes.size() == kept.size())
            splitter->setSizes(kept);
        // Starts at 1 because Qt keeps the handle at index 0 hidden; the first one to drag lies
        // between panes 0 and 1.
        for (int i = 1; i < splitter->count(); ++i)
            splitter->handle(i)->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            QStringList sizes;
            for (const int iSize : splitter->sizes())
                sizes << QString::number(iSize);
            Options_Set({{PANES_OPTION, sizes.join(QLatin1Char(','))}});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QSplitter *splitter;
};

} // namespace

// Worked out from the store at each call and not kept, so the bar and the window opened from it
// follow the same rule. The result holds copies of ids and keys and stays usable after the store
// changes.
std::vector<TTakeDown> ListingsLeftToTakeDown()
{
    std::vector<TTakeDown> left;
    for (const TItem &item : formMain->items->Store().items)
        if (item.state == TItemState::Sold)
            for (const TListingKey &key : ListingsToTakeDown(item))
                left.push_back({item.sId, key});
    return left;
}

// Opens the ad's own page when ListingUrl can give an address. Otherwise it falls back on the
// seller's list of ads at that marketplace, through the posting assistant, whose outcome comes
// back in the callback; an empty failure text means it worked.
void OpenListing(const TItemListing &listing)
{
    if (const QString sUrl = ListingUrl(listing); !sUrl.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl(sUrl)))
            ShowStatus(QStringLiteral("Open: no web browser took \"%1\".").arg(sUrl));
        return;
    }
    const QString sWhere = MarketplaceTitle(listing.key.marketplace);
    ShowStatus(QStringLiteral("Opening your ads on %1 in the posting assistant…").arg(sWhere));
    // The marketplace's title is captured by value, as the callback may run after this function
    // and its listing are gone.
    OpenMyAds(listing.key.marketplace, GumtreeCountry(), [sWhere](const QString &sFailure) {
        ShowStatus(sFailure.isEmpty()
                       ? QStringLiteral("Your ads on %1 are open in your web browser.").arg(sWhere)
                       : sFailure);
    });
}

void ShowTakeDown(const std::vector<TTakeDown> &listings)
{
    TformMain *form = formMain;
    if (listings.empty())
        return;
    // One such window: shown again, it lists what is left now.
    static QPointer<QDialog> shown;
    // The window deletes itself on closing and QPointer then turns null, so this never touches one
    // that is already gone.
    if (shown)
        shown->close();
    auto *dialog = new QDialog(form);
    shown = dialog;
    dialog->setObjectName(QStringLiteral("dlgTakeDown"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Take down"));
    const QString sStillUp = QStringLiteral("These ads are still up, but their items are sold. "
                                            "Take each down on its marketplace, then tick it.");
    QGridLayout *grid = ListWindow(dialog, sStillUp);
    QWidget *panel = grid->parentWidget();
    for (size_t i = 0; i < listings.size(); ++i) {
        // Each row's handlers capture their own copy of the entry: the window is not modal and
        // outlives both this call and the caller's vector.
        const TTakeDown entry = listings[i];
        auto *title = new QLabel(TakeDownTitle(entry), panel);
        title->setTextFormat(Qt::PlainText);
        auto *open = new QPushButton(QStringLiteral("Open"), panel);
        open->setObjectName(QStringLiteral("btnOpen%1").arg(i));
        auto *done = new QCheckBox(QStringLiteral("Taken down"), panel);
        done->setObjectName(QStringLiteral("chkTakenDown%1").arg(i));
        const int iRow = int(i);
        grid->addWidget(title, iRow, 0);
        grid->addWidget(open, iRow, 1);
        grid->addWidget(done, iRow, 2);
        QObject::connect(open, &QPushButton::clicked, dialog, [entry] {
            // Looked up again at the click, as the listing may have changed or gone while the
            // window was open; if it has gone, the button does nothing.
            if (const TItemListing *listing = formMain->items->Store().Listing(entry.key))
                OpenListing(*listing);
        });
        // Kept at once: a seller who closes the window has still taken that ad down.
        QObject::connect(done, &QCheckBox::toggled, dialog, [entry, done](bool bDone) {
            // Unticking is stored too, with false, so a slip can be taken back.
            if (!formMain->items->SetTakenDown(entry.key, bDone, QDate::currentDate())) {
                // Puts the tick back when the store refused. Without the blocker setChecked would
                // send toggled again and call SetTakenDown a second time with the opposite value.
                const QSignalBlocker quiet(done);
                done->setChecked(!bDone);
                ShowStatus(formMain->items->IsReadOnly()
                               ? QStringLiteral("Take down: ") + formMain->items->ReadOnlyReason()
                               : QStringLiteral("Take down: that listing has changed meanwhile."));
            }
        });
    }
    // Once every ad is ticked, the words say so.
    auto *intro = dialog->findChild<QLabel *>();
    const QList<QCheckBox *> ticks = panel->findChildren<QCheckBox *>();
    // Connected after the handler that stores the tick, so it runs second and reads the boxes as
    // they ended up, with a refused tick already put back. Unticking one brings the first words
    // back.
    for (QCheckBox *tick : ticks)
        QObject::connect(tick, &QCheckBox::toggled, dialog, [intro, ticks, sStillUp] {
            const bool bAll = std::all_of(ticks.begin(), ticks.end(),
                                          [](const QCheckBox *box) { return box->isChecked(); });
            intro->setText(bAll ? QStringLiteral("Every ad of these items is taken down now.")
                                : sStillUp);
        });
    dialog->show();
}

void SetUpItemsPage(TformMain *form)
{
    form->registerModel = new TRegisterModel(form->sgListings, form->items, form);
    TItemsView *view = form->tblItems;
    form->itemsProxy->setSourceModel(form->registerModel);
    view->SetViewModel(form->itemsProxy);
    // The register's own order until the user clicks a column's title.
    QHeaderView *header = view->horizontalHeader();
    // Has to come before setSortingEnabled, which sorts at once by whatever column the indicator
    // shows; -1 means none.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    header->setSectionHidden(SG_UID, true);
    // moveSection takes positions on screen. COL_STATE serves as one only because no column has
    // been moved yet; the column's own number stays the same afterwards, so the code below still
    // finds it by COL_STATE.
    header->moveSection(COL_STATE, SG_PRICE + 1);
    // Each column as wide as its title and its usual text, read from the font rather than from
    // the rows, of which there may be many thousands; longer texts end in "…" and show whole in
    // their tooltips. The title gets the most room, the tags what is left.
    const QFontMetrics metrics = view->fontMetrics();
    const QHash<int, QString> samples{{SG_ITEM, QStringLiteral("Oak writing desk, two drawers")},
                                      {SG_DESC, QStringLiteral("A short description")},
                                      {SG_PRICE, QStringLiteral("999, sold for 999")},
                                      {SG_LISTED, QStringLiteral("31 Dec 2026")},
                                      {SG_CONDITION, QStringLiteral("Used - Like New")},
                                      {SG_FACEBOOK, QStringLiteral("to take down")},
                                      {SG_GUMTREE, QStringLiteral("to take down")},
                                      {SG_IMGPNE, QStringLiteral("12 photos")},
                                      {SG_CATEGORY, QStringLiteral("Furniture")},
                                      {SG_TAGS, QStringLiteral("oak, desk")},
                                      {COL_STATE, QStringLiteral("Withdrawn")}};
    const int iPadding = metrics.horizontalAdvance(QStringLiteral("MM"));
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    for (auto it = samples.constBegin(); it != samples.constEnd(); ++it) {
        const int iTitle = metrics.horizontalAdvance(
            form->registerModel->headerData(it.key(), Qt::Horizontal, Qt::DisplayRole).toString());
        // The wider of title and sample, plus two letters' width of padding. The title column also
        // gets room for its thumbnail, the same side as iSide below, so the two sums have to stay
        // alike.
        header->resizeSection(it.key(), qMax(iTitle, metrics.horizontalAdvance(it.value())) +
                                            iPadding +
                                            (it.key() == SG_ITEM ? metrics.height() + 10 : 0));
    }
    // The thumbnail's side follows the font: at a text height of 16 it is 26, and each row is 30
    // high. The proxy gets the screen's pixel ratio along with it.
    const int iSide = metrics.height() + 10;
    view->setIconSize(QSize(iSide, iSide));
    view->verticalHeader()->setDefaultSectionSize(iSide + 4);
    form->itemsProxy->SetThumbnailSide(iSide, view->devicePixelRatioF());

    // Made only now, so that the widths the seller dragged replace those just worked out from the
    // samples.
    new TWidthKeeper(header);

    listingsModel = new TItemListingsModel(form);
    form->tblListings->setModel(listingsModel);
    form->tblListings->setSelectionBehavior(QAbstractItemView::SelectRows);
    form->tblListings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    form->tblListings->verticalHeader()->hide();
    form->tblListings->horizontalHeader()->setStretchLastSection(true);
    // Connected only after SetViewModel, because Qt gives a view a new selection model along with
    // its model; a connection to an earlier one would no longer report the table's choice.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, form,
                     [form] { ShowDetail(form); });
    // Shared by three signals, as an edit of the items and a reset of the register's rows can each
    // alter the chosen item, the ads left and the pairs.
    const auto changed = [form] {
        ShowDetail(form);
        ShowTakeDownBar(form);
        ShowProposalsBar(form);
    };
    QObject::connect(form->items, &TItems::Changed, form, changed);
    QObject::connect(form->registerModel, &QAbstractItemModel::modelReset, form, changed);
    QObject::connect(form->items, &TItems::ItemsChanged, form, changed);
    // A search or filter that hides the chosen item leaves no current row to say so.
    QObject::connect(form->itemsProxy, &TItemsProxy::ShownChanged, form,
                     [form] { ShowDetail(form); });
    QObject::connect(form->btnSplitListing, &QPushButton::clicked, form,
                     &TformMain::btnSplitListingClick);
    QObject::connect(form->btnReviewProposals, &QPushButton::clicked, form,
                     &TformMain::btnReviewProposalsClick);
    // The first start over a large register takes its rows in apart: the totals line tells how
    // far, until the items show.
    QObject::connect(form->items, &TItems::Preparing, form,
                     [form] { form->lblTotals->setText(TotalsText()); });
    QObject::connect(form->btnTakeDown, &QPushButton::clicked, form, &TformMain::btnTakeDownClick);
    QObject::connect(form->btnOpenListing, &QPushButton::clicked, form,
                     &TformMain::btnOpenListingClick);
    QObject::connect(form->btnPriceRule, &QPushButton::clicked, form,
                     &TformMain::btnPriceRuleClick);
    // Room for a few listings below the items.
    form->splItems->setStretchFactor(0, 3);
    form->splItems->setStretchFactor(1, 2);
    // Comes after the stretch factors, and the kept sizes, if they are valid, then set the split.
    new TSplitKeeper(form->splItems);
    // No signal may have come yet, so the first state of the pane and both bars is set here.
    ShowDetail(form);
    ShowTakeDownBar(form);
    ShowProposalsBar(form);
}

void TformMain::btnSplitListingClick()
{
    // An exception must not leave a slot, since Qt's event loop does not support that; it is
    // logged here instead.
    try {
        const TItem *item = CurrentItem(this);
        const TItemListing *listing = listingsModel->Listing(tblListings->currentIndex().row());
        if (!item || !listing)
            return ShowStatus(QStringLiteral("Split off: choose the listing below that is another "
                                             "item first."));
        // Copied before the split: the change it signals runs ShowDetail, which refills the model
        // and would leave the listing pointer dangling when the message is made.
        const TListingKey key = listing->key;
        // Split answers with an empty text when it refuses; RefusedText then tells why.
        ShowStatus(!items->Split(key).isEmpty()
                       ? QStringLiteral("Split off: its %1 listing is an item of its own now.")
                             .arg(MarketplaceTitle(key.marketplace))
                       : RefusedText(QStringLiteral("Split off")));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnSplitListingClick"));
    }
}

// A pair's buttons: the seller's answer, kept at once, or why it could not be.
void Decide(QPushButton *button, QLabel *pair, QPushButton *other, const QString &sWhat,
            const std::function<bool()> &decide)
{
    // Everything is captured by value, decide included, since the click comes after this function
    // has returned. An answer that is kept turns both buttons off, so a pair is decided once; a
    // refusal leaves them on to try again.
    QObject::connect(button, &QPushButton::clicked, button, [=] {
        if (decide()) {
            button->setEnabled(false);
            other->setEnabled(false);
            pair->setText(pair->text() + QStringLiteral(": ") + sWhat);
            return;
        }
        const TItems *items = formMain->items;
        ShowStatus(QStringLiteral("Items that may be one: ") +
                   (items->IsReadOnly() ? items->ReadOnlyReason()
                                        : QStringLiteral("one of the two has gone meanwhile.")));
    });
}

void TformMain::btnReviewProposalsClick()
{
    try {
        // A copy, because each join or keeping apart changes the pairs while the window is still
        // showing these.
        const std::vector<TItemProposal> proposals = items->Proposals();
        if (proposals.empty())
            return;
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("dlgProposals"));
        dialog.setWindowTitle(QStringLiteral("Items that may be one"));
        QGridLayout *grid = ListWindow(
            &dialog, QStringLiteral("Each pair has the same title at about the same price, but "
                                    "another description. Join a pair that is one item; keep "
                                    "apart one that is not."));
        QWidget *panel = grid->parentWidget();
        for (size_t i = 0; i < proposals.size(); ++i) {
            const TItemProposal proposal = proposals[i];
            auto *pair =
                new QLabel(QStringLiteral("\"%1\" and \"%2\"")
                               .arg(ItemTitle(proposal.sItemId), ItemTitle(proposal.sOtherId)),
                           panel);
            pair->setTextFormat(Qt::PlainText);
            pair->setToolTip(proposal.sReason);
            auto *join = new QPushButton(QStringLiteral("Join"), panel);
            join->setObjectName(QStringLiteral("btnJoin%1").arg(i));
            auto *apart = new QPushButton(QStringLiteral("Keep Apart"), panel);
            apart->setObjectName(QStringLiteral("btnKeepApart%1").arg(i));
            grid->addWidget(pair, int(i), 0);
            grid->addWidget(join, int(i), 1);
            grid->addWidget(apart, int(i), 2);
            Decide(join, pair, apart, QStringLiteral("joined"),
                   [this, proposal] { return items->Join(proposal.sItemId, proposal.sOtherId); });
            Decide(apart, pair, join, QStringLiteral("kept apart"), [this, proposal] {
                return items->KeepApart(proposal.sItemId, proposal.sOtherId);
            });
        }
        // Modal, and the dialog lives on the stack: the buttons' handlers run within this call,
        // and the rows go with the dialog on return.
        dialog.exec();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnReviewProposalsClick"));
    }
}

void TformMain::btnTakeDownClick()
{
    try {
        ShowTakeDown(ListingsLeftToTakeDown());
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnTakeDownClick"));
    }
}

void TformMain::btnOpenListingClick()
{
    try {
        const TItem *item = CurrentItem(this);
        if (!item)
            return;
        // A listing chosen in the lower pane comes first; with none chosen it is the item's
        // latest. An item without listings gives neither, and nothing is opened.
        const TItemListing *chosen = listingsModel->Listing(
            tblListings->currentIndex().isValid() ? tblListings->currentIndex().row() : -1);
        if (!chosen)
            chosen = LatestListing(*item);
        if (chosen)
            OpenListing(*chosen);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnOpenListingClick"));
    }
}

void TformMain::btnPriceRuleClick()
{
    try {
        const TItem *item = CurrentItem(this);
        if (!item)
            return;
        // The id and title are copied before the dialog opens, as the register may change while it
        // waits and the item pointer may then no longer hold.
        const QString sId = item->sId;
        const QString sTitle = registerModel->Cell(tblItems->CurrentLine(), SG_ITEM);
        // Two levels of optional: an empty outer one means no answer, and nothing is changed; an
        // empty inner one is an answer, that the item is to have no price rule.
        const std::optional<std::optional<TPriceRule>> rule =
            AskPriceRule(this, sTitle, item->priceRule);
        if (!rule)
            return;
        ShowStatus(items->SetPriceRule(sId, *rule)
                       ? (*rule ? QStringLiteral("\"%1\": %2.").arg(sTitle, PriceRuleWords(**rule))
                                : QStringLiteral("\"%1\" has no price rule now.").arg(sTitle))
                       : RefusedText(QStringLiteral("Price rule")));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnPriceRuleClick"));
    }
}
