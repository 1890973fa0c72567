// What the "Listed" page does with the register: re-list the selected sales, delete them with
// their sale folders, and start the Gumtree companion's reading of current listings.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "posting/sell.h"
#include "register/gridfile.h"
#include "register/itemstates.h"
#include "register/listingsview.h"
#include "register/salerecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Removes the folder's content depth first, then the folder. A link (or junction) is removed
// itself, never what it points at. Stops at the first item that cannot be removed and returns
// it; empty when all went.
QString RemoveFolder(const QString &sFolder)
{
    const QFileInfoList entries = QDir(sFolder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString sPNE = entry.filePath();
        if (entry.isSymLink() || entry.isJunction() || !entry.isDir()) {
            if (!QFile::remove(sPNE) && !QDir().rmdir(sPNE))
                return sPNE;
            continue;
        }
        if (const QString sLeft = RemoveFolder(sPNE); !sLeft.isEmpty())
            return sLeft;
    }
    return QDir().rmdir(sFolder) ? QString() : sFolder;
}

// The photos the sale's folder holds: what deleting it takes away.
int FolderPhotos(const QString &sUID)
{
    if (!IsPlainFolderName(sUID) || QFileInfo(SaleFolder(sUID)).isSymLink())
        return 0;
    return int(QDir(SaleFolder(sUID)).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

bool ConfirmDelete(const QString &sItem, const QString &sUID)
{
    const int iPhotos = FolderPhotos(sUID);
    const QString sPhotos =
        iPhotos == 0 ? QString()
        : iPhotos == 1
            ? QStringLiteral(", with the photo kept in its sale folder")
            : QStringLiteral(", with the %1 photos kept in its sale folder").arg(iPhotos);
    return DravoLib_MessageBox(QMessageBox::Question, QStringLiteral("Delete"),
                               QStringLiteral("Delete \"%1\" from the register%2?\n\nThis cannot "
                                              "be undone.")
                                   .arg(sItem, sPhotos),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

// Several sales at once: each is named, up to a few.
bool ConfirmDeleteSales(const TStringGrid *grid, const std::vector<int> &rows)
{
    int iPhotos = 0;
    QStringList titles;
    for (const int iRow : rows) {
        iPhotos += FolderPhotos(grid->Cells(grid->ColCount() - 1, iRow));
        if (titles.size() < 10)
            titles << QStringLiteral("\"%1\"").arg(grid->Cells(SG_ITEM, iRow));
    }
    if (rows.size() > size_t(titles.size()))
        titles << QStringLiteral("and %1 more").arg(rows.size() - size_t(titles.size()));
    const QString sPhotos =
        iPhotos == 0
            ? QString()
            : QStringLiteral(", with the %1 photo(s) kept in their sale folders").arg(iPhotos);
    return DravoLib_MessageBox(QMessageBox::Question, QStringLiteral("Delete"),
                               QStringLiteral("Delete these %1 sales from the register%2?\n\n%3"
                                              "\n\nThis cannot be undone.")
                                   .arg(rows.size())
                                   .arg(sPhotos, titles.join(QLatin1Char('\n'))),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

void TformMain::btnReSellClick()
{
    // The selected sales as the user sees them: in the view's order, none that the search or a
    // filter hides.
    const std::vector<int> rows = sgListings->SelectedRows();
    ClearSale();
    PageControl1->setCurrentIndex(0);
    // Each row's launch waits its turn behind the one before on that marketplace, and records
    // its own row when posted. A row that "Sell" would refuse is never posted half empty, and a
    // sale that went is not offered again.
    int iSales = 0;
    QStringList skipped;
    QStringList sold;
    for (const int iRow : rows) {
        if (listingsView->IsSold(iRow - 1)) {
            sold << QStringLiteral("\"%1\"").arg(sgListings->Cells(SG_ITEM, iRow));
            continue;
        }
        ClearSale();
        LoadSale(iRow);
        if (const std::optional<TAdProblem> problem = AdProblem()) {
            skipped << QStringLiteral("\"%1\" (%2)").arg(edtTitle->text(), problem->sReason);
            Log(QStringLiteral("Re-Sell skipped row %1, \"%2\": %3")
                    .arg(iRow)
                    .arg(edtTitle->text(), problem->sReason),
                memoLog);
            continue;
        }
        SellItem(true);
        ++iSales;
    }
    // A single launch said its own part; otherwise the count says what was asked for.
    QStringList parts;
    if (iSales > 1 || (iSales == 1 && !(skipped.isEmpty() && sold.isEmpty())))
        parts << QStringLiteral("%1 handed to the posting programs, one after another on each "
                                "marketplace")
                     .arg(iSales == 1 ? QStringLiteral("1 sale")
                                      : QStringLiteral("%1 sales").arg(iSales));
    if (!skipped.isEmpty())
        parts << QStringLiteral("not listed again, to be put right and sold by hand: ") +
                     skipped.join(QStringLiteral(", "));
    if (!sold.isEmpty())
        parts << QStringLiteral("not listed again, as marked sold: ") +
                     sold.join(QStringLiteral(", "));
    if (rows.empty())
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
    if (QFileInfo(sFolder).isSymLink()) {
        QFile::remove(sFolder); // the link only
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
    const int iUID = grid->ColCount() - 1;
    for (int iRow = 1; iRow < grid->RowCount() && !gone.isEmpty(); ++iRow)
        gone.remove(grid->Cells(iUID, iRow));
    return QStringList(gone.begin(), gone.end());
}

} // namespace

void TformMain::btnDeleteListingClick()
{
    try {
        if (sgListings->RowCount() == 1)
            return ShowStatus(QStringLiteral("Delete: the register holds no sale."));
        std::vector<int> rows = sgListings->SelectedRows();
        if (rows.empty())
            return ShowStatus(QStringLiteral("Delete: choose a sale first."));
        const int iUID = sgListings->ColCount() - 1;
        // Photos deleted are gone for good: the user says so first.
        const bool bConfirmed = rows.size() == 1
                                    ? ConfirmDelete(sgListings->Cells(SG_ITEM, rows[0]),
                                                    sgListings->Cells(iUID, rows[0]))
                                    : ConfirmDeleteSales(sgListings, rows);
        if (!bConfirmed)
            return ShowStatus(QStringLiteral("Delete: nothing was deleted."));
        QStringList deleted;
        QStringList leftInPart;
        int iFolders = 0;
        QStringList uids;
        // From the bottom of the register up: the rows still to go keep their numbers. Many
        // rows go at once, a few one by one, so that the view keeps what it holds of the others.
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        const bool bMany = rows.size() > 50;
        if (bMany)
            sgListings->BeginUpdate();
        auto endUpdate = qScopeGuard([this, bMany] {
            if (bMany)
                sgListings->EndUpdate();
        });
        for (const int iRow : rows) {
            const QString sUID = sgListings->Cells(iUID, iRow);
            const QString sItem = sgListings->Cells(SG_ITEM, iRow);
            const TFolderRemoval removal = RemoveSaleFolder(sUID);
            iFolders += removal != TFolderRemoval::None;
            if (removal == TFolderRemoval::InPart)
                leftInPart.prepend(QStringLiteral("\"%1\"").arg(sItem));
            sgListings->DeleteRow(iRow);
            uids << sUID;
            deleted.prepend(sItem);
        }
        endUpdate.dismiss();
        if (bMany)
            sgListings->EndUpdate();
        // Their sold state goes with them, unless another row carries the same UID; but only
        // once the register is saved without them, or they would come back unsold.
        if (SaveGrid()) {
            for (const QString &sUID : UIDsGone(sgListings, uids))
                itemStates->Remove(sUID);
            itemStates->Save();
        }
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
