// The Gumtree companion's output: a completion line records the posted sale in the register,
// with a folder of photo copies.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "register/gridfile.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

namespace {

// The row whose UID is sUID, or 0.
int RowOf(const TStringGrid *grid, const QString &sUID)
{
    const int iLast = grid->ColCount() - 1;
    for (int iRow = 1; iRow < grid->RowCount(); ++iRow)
        if (grid->Cells(iLast, iRow) == sUID)
            return iRow;
    return 0;
}

// Copies the photos into the sale's folder as 0.jpg, 1.jpg... and returns the copies' names.
// A photo that fails to copy is still listed: the names go by position. sUID is a plain folder
// name (RecordGumtreeSale sees to it).
QString CopyPhotos(const QStringList &photos, const QString &sUID)
{
    const QString sCurrPNE = SaleFolder(sUID);
    CreateFolderIfMissing(sCurrPNE);
    QString sNewCSV;
    for (int iCnt2 = 0; iCnt2 < photos.size(); ++iCnt2) {
        const QString sCopyPNE =
            sCurrPNE + QDir::separator() + QString::number(iCnt2) + QStringLiteral(".jpg");
        QFile::remove(sCopyPNE);
        QFile source(photos[iCnt2]);
        if (!source.copy(sCopyPNE))
            ErrorLog(gsLogDataPath_Error,
                     QStringLiteral("Photo \"%1\" not copied to \"%2\": %3")
                         .arg(photos[iCnt2], sCopyPNE, source.errorString()),
                     QStringLiteral("aProcGumTreeReadData"));
        sNewCSV = CsvAdd(sNewCSV, sCopyPNE);
    }
    return sNewCSV;
}

} // namespace

bool IsPlainFolderName(const QString &sUID)
{
    // Letters, digits, "-" and "_" only: nothing that a file system, a path or the register's
    // comma lists could read as more than a name.
    if (sUID.isEmpty() || sUID.size() > 64)
        return false;
    for (const QChar c : sUID)
        if (!(c.unicode() < 0x80 &&
              (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))))
            return false;
    return true;
}

void RecordGumtreeSale(TListing &listing)
{
    TStringGrid *grid = formMain->sgListings;
    int iRow = listing.sUID.isEmpty() ? 0 : RowOf(grid, listing.sUID);
    if (iRow == 0) {
        // A new sale; an id the register does not know is kept when it can name a folder.
        if (!IsPlainFolderName(listing.sUID)) {
            const QString sFresh = GenerateUID();
            if (!listing.sUID.isEmpty())
                ErrorLog(gsLogDataPath_Error,
                         QStringLiteral("\"%1\" cannot name a sale folder: the sale is recorded "
                                        "under %2")
                             .arg(listing.sUID, sFresh),
                         QStringLiteral("aProcGumTreeReadData"));
            listing.sUID = sFresh;
        }
        grid->SetRowCount(grid->RowCount() + 1);
        iRow = grid->RowCount() - 1;
        grid->SetCells(grid->ColCount() - 1, iRow, listing.sUID);
        grid->SetCells(SG_IMGPNE, iRow, CopyPhotos(listing.photos, listing.sUID));
        grid->SetCells(SG_FACEBOOK, iRow, QStringLiteral("0"));
    }
    grid->SetCells(SG_ITEM, iRow, listing.sTitle);
    grid->SetCells(SG_DESC, iRow, listing.sDesc);
    grid->SetCells(SG_PRICE, iRow, listing.sPrice);
    grid->SetCells(SG_LISTED, iRow, GetFormattedDate());
    grid->SetCells(SG_CONDITION, iRow, listing.sCond);
    grid->SetCells(SG_CATEGORY, iRow, listing.sCategory);
    grid->SetCells(SG_TAGS, iRow, listing.sTags);
    grid->SetCells(grid->ColCount() - 1, iRow, listing.sUID);
    grid->SetCells(SG_GUMTREE, iRow, QStringLiteral("1"));
    // The editor learns the new UID only while it still shows the listing that was posted.
    if (listing.iEditorLoad == giEditorLoad)
        formMain->edtUID->setText(listing.sUID);
    SaveGrid();
}

void TformMain::aProcGumTreeReadData(QObject *)
{
    try {
        const std::shared_ptr<TListing> listing = RunListing(aProcGumTree);
        for (const QString &sLine : aProcGumTree->ReadLines()) {
            if (sLine.contains(QStringLiteral("GumTree_Listing_Start:[")))
                Log(QStringLiteral("aProcGumTreeReadData_Return:") + sLine);
            if (!sLine.contains(QStringLiteral("GumTree_Listing_Complete")))
                continue;
            Log(QStringLiteral("aProcGumTreeReadData_Return:") + sLine);
            MemoAddLine(memoGPT, StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["),
                                        QStringLiteral("]")));
            if (!listing)
                Fail(QStringLiteral("A completion from a companion run this program did not "
                                    "launch: nothing to record"));
            RecordGumtreeSale(*listing);
            NotePosted(aProcGumTree);
            ShowStatus(QStringLiteral("Gumtree: \"%1\" is posted and recorded in the register.")
                           .arg(listing->sTitle));
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcGumTreeReadData"));
    }
}
