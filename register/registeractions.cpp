// What the "Listed" page does with the register: re-list the selected sales, delete the current
// one with its sale folder, and start the Gumtree companion's reading of current listings.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "posting/sell.h"
#include "register/gridfile.h"
#include "register/salerecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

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

} // namespace

void TformMain::btnReSellClick()
{
    ClearSale();
    PageControl1->setCurrentIndex(0);
    const TGridRect block = sgListings->Selection();
    // Each row's launch waits its turn behind the one before on that marketplace, and records
    // its own row when posted. A row that "Sell" would refuse is never posted half empty.
    int iSales = 0;
    QStringList skipped;
    for (int iRow = qMax(1, block.Top); iRow <= block.Bottom; ++iRow) {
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
    if (iSales > 1 || (iSales == 1 && !skipped.isEmpty()))
        parts << QStringLiteral("%1 handed to the posting programs, one after another on each "
                                "marketplace")
                     .arg(iSales == 1 ? QStringLiteral("1 sale")
                                      : QStringLiteral("%1 sales").arg(iSales));
    if (!skipped.isEmpty())
        parts << QStringLiteral("not listed again, to be put right and sold by hand: ") +
                     skipped.join(QStringLiteral(", "));
    if (iSales == 0 && skipped.isEmpty())
        parts << QStringLiteral("choose the sales to list again first");
    if (!parts.isEmpty())
        ShowStatus(QStringLiteral("Re-Sell: ") + parts.join(QStringLiteral("; ")) +
                   QLatin1Char('.'));
}

void TformMain::btnDeleteListingClick()
{
    try {
        if (sgListings->RowCount() == 1)
            return ShowStatus(QStringLiteral("Delete: the register holds no sale."));
        const int iRow = sgListings->Row();
        if (iRow < 1)
            return ShowStatus(QStringLiteral("Delete: choose a sale first."));
        const QString sUID = sgListings->Cells(sgListings->ColCount() - 1, iRow);
        const QString sItem = sgListings->Cells(SG_ITEM, iRow);
        // Photos deleted are gone for good: the user says so first.
        if (!ConfirmDelete(sItem, sUID))
            return ShowStatus(QStringLiteral("Delete: nothing was deleted."));
        QString sReport = QStringLiteral("Deleted \"%1\" from the register.").arg(sItem);
        // Only a name of the register's own making is a sale folder: nothing else is touched.
        if (!IsPlainFolderName(sUID)) {
            ErrorLog(gsLogDataPath_Error,
                     QStringLiteral("\"%1\" is not a sale folder's name: nothing removed on disk")
                         .arg(sUID),
                     QStringLiteral("btnDeleteListingClick"));
        } else {
            const QString sFolder = SaleFolder(sUID);
            if (QFileInfo(sFolder).isDir() && !QFileInfo(sFolder).isSymLink()) {
                sReport = QStringLiteral("Deleted \"%1\" and its photo folder.").arg(sItem);
                if (const QString sLeft = RemoveFolder(sFolder); !sLeft.isEmpty()) {
                    sReport = QStringLiteral("Deleted \"%1\" from the register; its photo "
                                             "folder could not all be removed "
                                             "(Temp/Logs/GUIErrorLog.txt says what is left).")
                                  .arg(sItem);
                    ErrorLog(gsLogDataPath_Error,
                             QStringLiteral("The sale folder \"%1\" was left in part: \"%2\" "
                                            "could not be removed")
                                 .arg(sFolder, sLeft),
                             QStringLiteral("btnDeleteListingClick"));
                }
            } else if (QFileInfo(sFolder).isSymLink()) {
                QFile::remove(sFolder); // the link only
            }
        }
        sgListings->DeleteRow(iRow);
        SaveGrid();
        ShowStatus(sReport);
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
