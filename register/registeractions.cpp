// What the "Listed" page does with the register: re-list the selected sales, delete them with
// their sale folders, and start the Gumtree companion's reading of current listings.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "posting/sell.h"
#include "register/gridfile.h"
#include "register/itemfacts.h"
#include "register/items.h"
#include "register/itemsview.h"
#include "register/pricedialogs.h"
#include "register/registermodel.h"
#include "register/salerecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

// A Windows junction is a folder link that QFileInfo does not count among symbolic links.
bool IsLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// A file or a link, never what the link points at: Windows removes a link to a folder as a
// folder.
bool RemoveEntry(const QString &sPNE)
{
    return QFile::remove(sPNE) || QDir().rmdir(sPNE);
}

// Removes the folder's content depth first, then the folder. A link is removed itself, never
// what it points at. Stops at the first item that cannot be removed and returns it; empty when
// all went.
QString RemoveFolder(const QString &sFolder)
{
    const QFileInfoList entries = QDir(sFolder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString sPNE = entry.filePath();
        if (IsLink(entry) || !entry.isDir()) {
            if (!RemoveEntry(sPNE))
                return sPNE;
            continue;
        }
        if (const QString sLeft = RemoveFolder(sPNE); !sLeft.isEmpty())
            return sLeft;
    }
    return QDir().rmdir(sFolder) ? QString() : sFolder;
}

// The photos the sale's folder holds: what deleting it takes away. A link takes nothing.
int FolderPhotos(const QString &sUID)
{
    if (!IsPlainFolderName(sUID) || IsLink(QFileInfo(SaleFolder(sUID))))
        return 0;
    return int(QDir(SaleFolder(sUID))
                   .entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System)
                   .size());
}

// A path as the file system compares it: Windows in any letter case.
QString FolderKey(const QString &sPath)
{
    const QString sKey = QDir::cleanPath(QDir::fromNativeSeparators(sPath));
#ifdef Q_OS_WIN
    return sKey.toLower();
#else
    return sKey;
#endif
}

// Of these UIDs, those whose sale folder no row needs once the going rows (ascending) are gone:
// no other row carries the UID, and none lists a photo inside the folder. Two rows can carry one
// UID, and deleting the bare one must leave the other its photos.
QStringList FoldersFreed(const TStringGrid *grid, const QStringList &uids,
                         const std::vector<int> &going = {})
{
    QSet<QString> candidates; // the folders' names as the file system compares them
    for (const QString &sUID : uids)
        if (IsPlainFolderName(sUID))
            candidates.insert(FolderKey(sUID));
    // Sale folders are the list folder's children: a photo inside one names it after the list's.
    const QString sList = FolderKey(SaleFolder(QString())) + QLatin1Char('/');
    const int iUID = SG_UID;
    for (int iRow = 1; iRow < grid->RowCount() && !candidates.isEmpty(); ++iRow) {
        if (std::binary_search(going.begin(), going.end(), iRow))
            continue;
        candidates.remove(FolderKey(grid->Cells(iUID, iRow)));
        for (const QString &sPhoto :
             grid->Cells(SG_IMGPNE, iRow).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const QString sKey = FolderKey(sPhoto); sKey.startsWith(sList))
                if (const qsizetype iEnd = sKey.indexOf(QLatin1Char('/'), sList.size()); iEnd > 0)
                    candidates.remove(sKey.mid(sList.size(), iEnd - sList.size()));
    }
    // Names that cannot be a sale folder's go on too: RemoveSaleFolder says so.
    QStringList freed;
    QSet<QString> named;
    for (const QString &sUID : uids)
        if ((!IsPlainFolderName(sUID) || candidates.contains(FolderKey(sUID))) &&
            !named.contains(sUID)) {
            named.insert(sUID);
            freed << sUID;
        }
    return freed;
}

// The photos that deleting these rows (ascending) takes away with their folders.
int PhotosGoing(const TStringGrid *grid, const std::vector<int> &rows)
{
    QStringList uids;
    for (const int iRow : rows)
        uids << grid->Cells(SG_UID, iRow);
    int iPhotos = 0;
    for (const QString &sUID : FoldersFreed(grid, uids, rows))
        iPhotos += FolderPhotos(sUID);
    return iPhotos;
}

// What the seller chose to delete.
enum class TDeleteChoice
{
    Nothing,
    Rows,        // the rows; their items and history stay
    RowsAndItems // the items are forgotten too
};

// Photos deleted are gone for good: the user says so first. Several sales are each named, up to
// a few. Items may be forgotten with their rows, when the seller asks.
TDeleteChoice ConfirmDelete(const TStringGrid *grid, const std::vector<int> &rows, bool bItems)
{
    std::vector<int> going = rows;
    std::sort(going.begin(), going.end());
    const int iPhotos = PhotosGoing(grid, going);
    QString sQuestion;
    if (rows.size() == 1) {
        const QString sItem = grid->Cells(SG_ITEM, rows[0]);
        sQuestion =
            iPhotos == 0 ? QStringLiteral("Delete \"%1\" from the register?\n\n").arg(sItem)
            : iPhotos == 1
                ? QStringLiteral("Delete \"%1\" and its photo from the register?\n\nThe photo "
                                 "in its sale folder is deleted with it. ")
                      .arg(sItem)
                : QStringLiteral("Delete \"%1\" and its %2 photos from the register?\n\nThe "
                                 "photos in its sale folder are deleted with it. ")
                      .arg(sItem)
                      .arg(iPhotos);
        if (iPhotos == 0 && FolderPhotos(grid->Cells(SG_UID, rows[0])) > 0)
            sQuestion += QStringLiteral("Its photos stay, as another row holds the sale. ");
    } else {
        QStringList titles;
        for (const int iRow : rows)
            if (titles.size() < 10)
                titles << QStringLiteral("\"%1\"").arg(grid->Cells(SG_ITEM, iRow));
        if (rows.size() > size_t(titles.size()))
            titles << QStringLiteral("and %1 more").arg(rows.size() - size_t(titles.size()));
        const QString sPhotos = iPhotos == 0 ? QString()
                                : iPhotos == 1
                                    ? QStringLiteral(" and their photo")
                                    : QStringLiteral(" and their %1 photos").arg(iPhotos);
        sQuestion = QStringLiteral("Delete these %1 sales%2 from the register?\n\n%3\n\n")
                        .arg(rows.size())
                        .arg(sPhotos, titles.join(QLatin1Char('\n')));
        if (iPhotos > 0)
            sQuestion += iPhotos == 1
                             ? QStringLiteral("The photo in its sale folder is deleted with "
                                              "them. ")
                             : QStringLiteral("The photos in their sale folders are deleted with "
                                              "them. ");
    }
    if (!bItems)
        return DravoLib_MessageBox(QMessageBox::Question, QStringLiteral("Delete"),
                                   sQuestion + QStringLiteral("This cannot be undone."),
                                   QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes
                   ? TDeleteChoice::Rows
                   : TDeleteChoice::Nothing;
    switch (DravoLib_MessageBox(
        QMessageBox::Question, QStringLiteral("Delete"),
        sQuestion + QStringLiteral("This cannot be undone.\n\nWhat was sold and listed stays in "
                                   "your items' history, unless you forget the item too."),
        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No, QMessageBox::No,
        {{QMessageBox::Yes, QStringLiteral("Delete")},
         {QMessageBox::YesToAll, QStringLiteral("Delete and Forget the Item")},
         {QMessageBox::No, QStringLiteral("Cancel")}})) {
    case QMessageBox::Yes:
        return TDeleteChoice::Rows;
    case QMessageBox::YesToAll:
        return TDeleteChoice::RowsAndItems;
    default:
        return TDeleteChoice::Nothing;
    }
}

// The name of the first photo of the row's list that is not on disk (moved away, say); empty
// when all are there.
QString MissingPhoto(const TStringGrid *grid, int iRow)
{
    for (const QString &sPhoto :
         grid->Cells(SG_IMGPNE, iRow).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!QFileInfo::exists(sPhoto))
            return QFileInfo(QDir::fromNativeSeparators(sPhoto)).fileName();
    return {};
}

// Asks the prices a Re-Sell lists these at, when a price rule proposes a lower one for any of
// them: one per sale, -1 to keep its own. None: the seller cancelled.
std::optional<QList<qint64>> ReSellPrices(const std::vector<TSale> &sales)
{
    const TformMain *form = formMain;
    QList<TReSellPrice> asked;
    bool bLowered = false;
    const QDate today = QDate::currentDate();
    for (const TSale &sale : sales) {
        const TItem *item = form->items->Item(sale.sItemId);
        TReSellPrice price;
        price.sTitle = form->sgListings->Cells(SG_ITEM, SaleRow(sale));
        if (item) {
            price.current = CurrentPrice(*item);
            if (item->state != TItemState::Sold)
                price.proposed = NextPrice(*item, today);
            if (item->priceRule)
                price.sRule = PriceRuleWords(*item->priceRule);
        }
        bLowered = bLowered || price.proposed.has_value();
        asked << price;
    }
    if (!bLowered)
        return QList<qint64>();
    return AskReSellPrices(formMain, asked);
}

} // namespace

void TformMain::btnReSellClick()
{
    // The selected sales as the user sees them: in the view's order, none that the search or a
    // filter hides.
    const std::vector<TSale> sales = SelectedSales();
    // The prices they go at, shown before anything is posted when a price rule lowers one.
    std::optional<QList<qint64>> prices = ReSellPrices(sales);
    if (!prices)
        return ShowStatus(QStringLiteral("Re-Sell: nothing was listed again."));
    // The editor is taken for the re-lists only when there is one to make: an ad being typed is
    // not lost for nothing.
    const bool bAny = std::any_of(sales.begin(), sales.end(), [this](const TSale &sale) {
        const TItem *item = items->Item(sale.sItemId);
        return SaleRow(sale) > 0 && !(item && item->state == TItemState::Sold);
    });
    if (bAny) {
        ClearSale();
        PageControl1->setCurrentIndex(0);
    }
    // Each sale's launch waits its turn behind the one before on that marketplace, and records
    // its own row when posted. A sale that "Sell" would refuse is never posted half empty, and a
    // sale that went is not offered again.
    int iSales = 0;
    QStringList skipped;
    QStringList missing;
    QStringList sold;
    QStringList declined; // the seller would not post them a second time
    for (size_t iSale = 0; iSale < sales.size(); ++iSale) {
        const TSale &sale = sales[iSale];
        // Loading photos lets the window run on: a sale deleted meanwhile is passed over.
        const int iRow = SaleRow(sale);
        if (iRow == 0)
            continue;
        const QString sItem = sgListings->Cells(SG_ITEM, iRow);
        if (const TItem *item = items->Item(sale.sItemId);
            item && item->state == TItemState::Sold) {
            sold << QStringLiteral("\"%1\"").arg(sItem);
            continue;
        }
        if (const QString sPhoto = MissingPhoto(sgListings, iRow); !sPhoto.isEmpty()) {
            missing << QStringLiteral("\"%1\" (photo \"%2\")").arg(sItem, sPhoto);
            continue;
        }
        ClearSale();
        LoadSale(iRow);
        if (const qint64 iPrice = prices->value(qsizetype(iSale), -1); iPrice >= 0)
            edtPrice->setText(QString::number(iPrice));
        if (const std::optional<TAdProblem> problem = AdProblem()) {
            skipped << QStringLiteral("\"%1\" (%2)").arg(edtTitle->text(), problem->sReason);
            Log(QStringLiteral("Re-Sell skipped row %1, \"%2\": %3")
                    .arg(iRow)
                    .arg(edtTitle->text(), problem->sReason),
                memoLog);
            continue;
        }
        SellItem(true);
        // Asked before posting it a second time, the seller may have said no everywhere.
        if (LastSellLaunches() > 0)
            ++iSales;
        else
            declined << QStringLiteral("\"%1\"").arg(edtTitle->text());
    }
    // A single launch said its own part; otherwise the count says what was asked for.
    QStringList parts;
    if (iSales > 1 || (iSales == 1 && !(skipped.isEmpty() && missing.isEmpty() && sold.isEmpty() &&
                                        declined.isEmpty())))
        parts << QStringLiteral("%1 handed to the posting programs, one after another on each "
                                "marketplace")
                     .arg(iSales == 1 ? QStringLiteral("1 sale")
                                      : QStringLiteral("%1 sales").arg(iSales));
    if (!skipped.isEmpty())
        parts << QStringLiteral("not listed again, to be put right and sold by hand: ") +
                     skipped.join(QStringLiteral(", "));
    if (!missing.isEmpty())
        parts << QStringLiteral("not listed again, as a photo is missing: %1; %2")
                     .arg(missing.join(QStringLiteral(", ")),
                          missing.size() == 1
                              ? QStringLiteral("load the sale with a double-click and add the "
                                               "photo again to put it right")
                              : QStringLiteral("load each sale with a double-click and add its "
                                               "photo again to put it right"));
    if (!sold.isEmpty())
        parts << QStringLiteral("not listed again, as marked sold: ") +
                     sold.join(QStringLiteral(", "));
    if (!declined.isEmpty())
        parts << QStringLiteral("not listed again, as you chose not to post it a second time: ") +
                     declined.join(QStringLiteral(", "));
    if (sales.empty())
        parts << QStringLiteral("choose the sales to list again first");
    if (!parts.isEmpty())
        ShowStatus(QStringLiteral("Re-Sell: ") + parts.join(QStringLiteral("; ")) +
                   QLatin1Char('.'));
}

namespace {

enum class TFolderRemoval
{
    None, // there was no sale folder
    Whole,
    InPart
};

// Removes a sale's folder of photo copies.
TFolderRemoval RemoveSaleFolder(const QString &sUID)
{
    // Only a name of the register's own making is a sale folder: nothing else is touched.
    if (!IsPlainFolderName(sUID)) {
        ErrorLog(
            gsLogDataPath_Error,
            QStringLiteral("\"%1\" is not a sale folder's name: nothing removed on disk").arg(sUID),
            QStringLiteral("btnDeleteListingClick"));
        return TFolderRemoval::None;
    }
    const QString sFolder = SaleFolder(sUID);
    if (IsLink(QFileInfo(sFolder))) {
        RemoveEntry(sFolder); // the link only
        return TFolderRemoval::None;
    }
    if (!QFileInfo(sFolder).isDir())
        return TFolderRemoval::None;
    if (const QString sLeft = RemoveFolder(sFolder); !sLeft.isEmpty()) {
        ErrorLog(gsLogDataPath_Error,
                 QStringLiteral("The sale folder \"%1\" was left in part: \"%2\" could not be "
                                "removed")
                     .arg(sFolder, sLeft),
                 QStringLiteral("btnDeleteListingClick"));
        return TFolderRemoval::InPart;
    }
    return TFolderRemoval::Whole;
}

// Of these UIDs, those that no row of the register carries any more.
QStringList UIDsGone(const TStringGrid *grid, const QStringList &uids)
{
    QSet<QString> gone(uids.begin(), uids.end());
    const int iUID = SG_UID;
    for (int iRow = 1; iRow < grid->RowCount() && !gone.isEmpty(); ++iRow)
        gone.remove(grid->Cells(iUID, iRow));
    return QStringList(gone.begin(), gone.end());
}

// Rows taken out of the grid, each with the place it had.
struct TTakenRow
{
    int iRow;
    TGridRow cells;
};

// A few rows go one by one, so that the view keeps what it holds of the others; many go at once,
// the register made anew in one pass. The rows taken are listed top first.
std::vector<TTakenRow> TakeRows(TStringGrid *grid, std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    std::vector<TTakenRow> taken;
    if (rows.size() <= 50) {
        // From the bottom up: the rows still to go keep their numbers.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            QStringList cells;
            for (int iCol = 0; iCol < grid->ColCount(); ++iCol)
                cells << grid->Cells(iCol, *it);
            grid->DeleteRow(*it);
            taken.push_back({*it, cells});
        }
        std::reverse(taken.begin(), taken.end());
        return taken;
    }
    TGridRows all = grid->Rows();
    TGridRows kept;
    kept.reserve(all.size() - rows.size());
    for (int iRow = 0; iRow < int(all.size()); ++iRow) {
        if (taken.size() < rows.size() && rows[taken.size()] == iRow)
            taken.push_back({iRow, std::move(all[size_t(iRow)])});
        else
            kept.push_back(std::move(all[size_t(iRow)]));
    }
    grid->SetRows(std::move(kept));
    return taken;
}

// Puts taken rows back where they were.
void PutBack(TStringGrid *grid, const std::vector<TTakenRow> &taken)
{
    if (taken.size() <= 50) {
        for (const TTakenRow &row : taken)
            grid->InsertRow(row.iRow, row.cells);
    } else {
        TGridRows all = grid->Rows();
        TGridRows merged;
        merged.reserve(all.size() + taken.size());
        auto next = taken.begin();
        for (TGridRow &row : all) {
            for (; next != taken.end() && next->iRow == int(merged.size()); ++next)
                merged.push_back(next->cells);
            merged.push_back(std::move(row));
        }
        for (; next != taken.end(); ++next)
            merged.push_back(next->cells);
        grid->SetRows(std::move(merged));
    }
}

} // namespace

void TformMain::btnDeleteListingClick()
{
    try {
        if (sgListings->RowCount() == 1)
            return ShowStatus(QStringLiteral("Delete: the register holds no sale."));
        const std::vector<TSale> chosen = SelectedSales();
        const auto chosenRows = [&] {
            std::vector<int> rows;
            for (const TSale &sale : chosen)
                for (const int iRow : SaleRows(sale))
                    rows.push_back(iRow);
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            return rows;
        };
        std::vector<int> rows = chosenRows();
        if (rows.empty())
            return ShowStatus(QStringLiteral("Delete: choose a sale first."));
        const bool bItems = std::any_of(chosen.begin(), chosen.end(),
                                        [](const TSale &sale) { return !sale.sItemId.isEmpty(); });
        const TDeleteChoice choice = ConfirmDelete(sgListings, rows, bItems);
        if (choice == TDeleteChoice::Nothing)
            return ShowStatus(QStringLiteral("Delete: nothing was deleted."));
        // The question let the window run on: the sales asked about go, wherever their rows are
        // now, and nothing else.
        rows = chosenRows();
        if (rows.empty())
            return ShowStatus(QStringLiteral("Delete: the sales chosen are no longer in the "
                                             "register."));
        const int iCurrent = tblItems->CurrentLine();
        const std::vector<int> selected = tblItems->SelectedLines();

        // 1. The rows leave the grid.
        const std::vector<TTakenRow> taken = TakeRows(sgListings, rows);
        // 2. The register is saved without them before anything else goes: a register that
        // could not be saved would bring them back at the next start, without their photos.
        if (!SaveGrid()) {
            PutBack(sgListings, taken);
            tblItems->SelectLines(selected, iCurrent);
            return ShowStatus(QStringLiteral("Delete: the register could not be saved, so nothing "
                                             "was deleted (Temp/Logs/GUIErrorLog.txt says why)."));
        }
        // 3. The photo folders that no row needs any more; the listings of the UIDs that no row
        // carries end, and their items stay.
        const int iUID = SG_UID;
        QStringList uids;
        QStringList deleted;
        for (const TTakenRow &row : taken) {
            uids << row.cells[iUID];
            deleted << row.cells[SG_ITEM];
        }
        int iFolders = 0;
        QStringList leftInPart;
        for (const QString &sUID : FoldersFreed(sgListings, uids)) {
            const TFolderRemoval removal = RemoveSaleFolder(sUID);
            iFolders += removal != TFolderRemoval::None;
            if (removal == TFolderRemoval::InPart)
                leftInPart << QStringLiteral("\"%1\"").arg(deleted[uids.indexOf(sUID)]);
        }
        items->RowsDeleted(UIDsGone(sgListings, uids), choice == TDeleteChoice::RowsAndItems);

        // 4. What went.
        const QString sWhat = deleted.size() == 1 ? QStringLiteral("\"%1\"").arg(deleted[0])
                                                  : QStringLiteral("%1 sales").arg(deleted.size());
        if (!leftInPart.isEmpty())
            ShowStatus(QStringLiteral("Deleted %1 from the register; %2 could not all be "
                                      "removed (Temp/Logs/GUIErrorLog.txt says what is left).")
                           .arg(sWhat, deleted.size() == 1
                                           ? QStringLiteral("its photo folder")
                                           : QStringLiteral("the photo folder of ") +
                                                 leftInPart.join(QStringLiteral(", "))));
        else if (iFolders > 0)
            ShowStatus(QStringLiteral("Deleted %1 and %2.")
                           .arg(sWhat, deleted.size() == 1
                                           ? QStringLiteral("its photo folder")
                                           : QStringLiteral("their photo folders")));
        else
            ShowStatus(QStringLiteral("Deleted %1 from the register.").arg(sWhat));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnDeleteListingClick"));
        ShowStatus(QStringLiteral("Delete failed: %1").arg(FailureText(e)));
    }
}

void TformMain::btnReadListedClick()
{
    try {
        // Always the one word: what an earlier launch left in the component is not this run's.
        // A reading run posts nothing, so it carries no listing to record.
        LaunchCompanion(aProcGumTree, {gsGumTreePath, {QStringLiteral("READ")}, nullptr});
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnReadListedClick"));
    }
}
