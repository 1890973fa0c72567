// The Facebook Marketplace companion's output: the listing line that is the launched ad is
// recorded from that ad, photos included; any other listing line not already in the grid's last
// row becomes a row as the line tells it.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"
#include "register/gridfile.h"

std::optional<TFacebookListing> FacebookListingLine(const QString &sLine)
{
    static const QString sStart = QStringLiteral("FaceBook_Listing_Start:[");
    if (!sLine.contains(sStart))
        return std::nullopt;
    const QString sEnd = QStringLiteral("]");
    return TFacebookListing{StrExt(sLine, sStart, sEnd),
                            StrExt(sLine, QStringLiteral("FaceBook_Listing_Title:["), sEnd),
                            StrExt(sLine, QStringLiteral("FaceBook_Listing_Desc:["), sEnd),
                            StrExt(sLine, QStringLiteral("FaceBook_Listing_Price:["), sEnd),
                            StrExt(sLine, QStringLiteral("FaceBook_Listing_Date:["), sEnd)};
}

namespace {

// A listing the companion found, recorded as its line tells it.
void AddListingRow(TStringGrid *grid, const TFacebookListing &listing)
{
    grid->SetRowCount(grid->RowCount() + 1);
    const int iRow = grid->RowCount() - 1;
    grid->SetCells(grid->ColCount() - 1, iRow, listing.sId);
    grid->SetCells(SG_FACEBOOK, iRow, QStringLiteral("1"));
    grid->SetCells(SG_ITEM, iRow, listing.sTitle);
    grid->SetCells(SG_DESC, iRow, listing.sDesc);
    grid->SetCells(SG_PRICE, iRow, listing.sPrice);
    grid->SetCells(SG_LISTED, iRow, listing.sDate);
}

} // namespace

void TformMain::aProcFBReadData(QObject *)
{
    bool bAdded = false;
    try {
        const std::shared_ptr<TListing> launched = RunListing(aProcFB);
        for (const QString &sLine : aProcFB->ReadLines()) {
            const std::optional<TFacebookListing> listing = FacebookListingLine(sLine);
            if (!listing)
                continue;
            Log(QStringLiteral("aProcFBReadData_Return:") + sLine);
            MemoAddLine(memoGPT, listing->sId);
            // A companion may print every listing it finds: one of them is the posted ad.
            if (launched && !launched->bRecorded &&
                IsPostedTitle(listing->sTitle, launched->sTitle)) {
                JournalPosted(aProcFB, listing->sId, listing->sDate);
                const TRecorded recorded = RecordFacebookSale(*launched, *listing);
                bAdded = true;
                NotePosted(aProcFB);
                ShowStatus(PostedReport(QStringLiteral("Facebook Marketplace"), launched->sTitle,
                                        recorded));
                continue;
            }
            TStringGrid *grid = sgListings;
            if (grid->Cells(grid->ColCount() - 1, grid->RowCount() - 1) == listing->sId)
                continue;
            AddListingRow(grid, *listing);
            bAdded = true;
            NotePosted(aProcFB);
            ShowStatus(QStringLiteral("Facebook Marketplace: \"%1\" is recorded in the register.")
                           .arg(listing->sTitle));
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcFBReadData"));
    }
    // A posted listing must not vanish because the program closed before some later save.
    if (bAdded)
        SaveGridSoon();
}
