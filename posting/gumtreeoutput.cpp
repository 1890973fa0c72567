// The Gumtree companion's output: a completion line records the posted sale in the register,
// with a folder of photo copies.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "posting/companion.h"
#include "posting/output.h"

void TformMain::aProcGumTreeReadData(QObject *)
{
    try {
        const std::shared_ptr<TListing> listing = RunListing(aProcGumTree);
        for (const QString &sLine : aProcGumTree->ReadLines()) {
            if (sLine.contains(NOT_POSTED_LINE))
                NoteNotPosted(aProcGumTree);
            if (sLine.contains(QStringLiteral("GumTree_Listing_Start:[")))
                Log(QStringLiteral("aProcGumTreeReadData_Return:") + sLine);
            if (!sLine.contains(QStringLiteral("GumTree_Listing_Complete")))
                continue;
            Log(QStringLiteral("aProcGumTreeReadData_Return:") + sLine);
            MemoAddLine(memoGPT, StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["),
                                        QStringLiteral("]")));
            if (!listing) {
                Log(QStringLiteral("A completion line from the reading of current listings: a "
                                   "reading posts no sale, so nothing is recorded"));
                continue;
            }
            SettleGumtreeUID(*listing);
            JournalPosted(
                aProcGumTree, listing->sUID,
                StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["), QStringLiteral("]")));
            NotePosted(aProcGumTree);
            RecordGumtreeSale(
                *listing,
                StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["), QStringLiteral("]")),
                [sTitle = listing->sTitle](const TRecorded &recorded) {
                    ShowStatus(PostedReport(QStringLiteral("Gumtree"), sTitle, recorded));
                });
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcGumTreeReadData"));
    }
}
