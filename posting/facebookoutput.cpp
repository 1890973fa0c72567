// The Facebook Marketplace companion's output: the listing line that is the launched ad is
// recorded from that ad, photos included; any other listing line whose number the register does
// not hold becomes a row as the line tells it.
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
    grid->SetCells(SG_UID, iRow, listing.sId);
    grid->SetCells(SG_FACEBOOK, iRow, QStringLiteral("1"));
    grid->SetCells(SG_ITEM, iRow, listing.sTitle);
    grid->SetCells(SG_DESC, iRow, listing.sDesc);
    grid->SetCells(SG_PRICE, iRow, listing.sPrice);
    grid->SetCells(SG_LISTED, iRow, listing.sDate);
}

} // namespace

namespace {

// The launched ad is in the register: say so once its row is saved and its photos copied.
void RecordPosted(TListing &launched, const TFacebookListing &line)
{
    const bool bHeld = IsOtherSalesNumber(launched, line.sId);
    const QString sOther =
        bHeld ? formMain->sgListings->Cells(SG_ITEM, FacebookRowOf(line.sId)) : QString();
    JournalPosted(formMain->aProcFB, line.sId, line.sId);
    NotePosted(formMain->aProcFB);
    RecordFacebookSale(
        launched, line,
        [sTitle = launched.sTitle, sId = line.sId, sOther, bHeld](const TRecorded &recorded) {
            QString sReport =
                PostedReport(QStringLiteral("Facebook Marketplace"), sTitle, recorded);
            if (bHeld)
                sReport += QStringLiteral(" The posting program reported listing %1, which "
                                          "the register already holds for \"%2\": both are "
                                          "kept, \"%3\" as a sale of its own; check its "
                                          "number on Facebook Marketplace.")
                               .arg(sId, sOther, sTitle);
            ShowStatus(sReport);
        });
}

} // namespace

void TformMain::aProcFBReadData(QObject *)
{
    // A read holds up to a few hundred lines: the memo and the bottom bar are told once a read.
    QStringList ids;
    QStringList added;
    try {
        const std::shared_ptr<TListing> launched = RunListing(aProcFB);
        for (const QString &sLine : aProcFB->ReadLines()) {
            if (sLine.contains(NOT_POSTED_LINE))
                NoteNotPosted(aProcFB);
            const std::optional<TFacebookListing> listing = FacebookListingLine(sLine);
            if (!listing)
                continue;
            Log(QStringLiteral("aProcFBReadData_Return:") + sLine);
            ids << listing->sId;
            // A companion may print every listing it finds: one of them is the posted ad. One
            // that carries another sale's number is an older listing, unless no other comes.
            if (launched && !launched->bRecorded &&
                IsPostedTitle(listing->sTitle, launched->sTitle)) {
                if (!IsOtherSalesNumber(*launched, listing->sId)) {
                    RecordPosted(*launched, *listing);
                    continue;
                }
                if (launched->sHeldLine.isEmpty())
                    launched->sHeldLine = sLine;
            }
            // Every number is compared, not only the last row's: a number is one sale's.
            if (FacebookRowOf(listing->sId) > 0)
                continue;
            AddListingRow(sgListings, *listing);
            added << listing->sTitle;
            NotePosted(aProcFB);
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcFBReadData"));
    }
    if (!ids.isEmpty())
        MemoAddLine(memoGPT, ids.join(QStringLiteral("\r\n")));
    if (added.size() == 1)
        ShowStatus(QStringLiteral("Facebook Marketplace: \"%1\" is recorded in the register.")
                       .arg(added.first()));
    else if (added.size() > 1)
        ShowStatus(QStringLiteral("Facebook Marketplace: %1 listings are recorded in the "
                                  "register, the last \"%2\".")
                       .arg(added.size())
                       .arg(added.last()));
    // A posted listing must not vanish because the program closed before some later save.
    if (!added.isEmpty())
        SaveGridSoon();
}

void TformMain::aProcFBTerminate(QObject *)
{
    try {
        const std::shared_ptr<TListing> launched = RunListing(aProcFB);
        if (!launched || launched->bRecorded || launched->sHeldLine.isEmpty())
            return;
        // Its only report came under another sale's number: the sale is not lost for that.
        if (const std::optional<TFacebookListing> line = FacebookListingLine(launched->sHeldLine))
            RecordPosted(*launched, *line);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcFBTerminate"));
    }
}
