// Recording a posted sale in the register: its row from the listing it was launched with, and a
// sale folder of photo copies named after its UID.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "posting/output.h"
#include "register/gridfile.h"
#include "register/items.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

// The row whose UID is sUID, or 0.
int RowOf(const TStringGrid *grid, const QString &sUID)
{
    return grid->RowOfLast(sUID);
}

// The row that a recording planned with these photo names, or 0: the user may have deleted it,
// and rows may have come and gone, while its save was on its way.
int RowOfPlanned(const TStringGrid *grid, const QString &sUID, const QString &sPlanned)
{
    const int iFirst = grid->RowOfLast(sUID);
    if (iFirst == 0 || grid->Cells(SG_IMGPNE, iFirst) == sPlanned)
        return iFirst;
    // Another row carries the UID first: looked for further down.
    const int iLast = SG_UID;
    for (int iRow = iFirst + 1; iRow < grid->RowCount(); ++iRow)
        if (grid->Cells(iLast, iRow) == sUID && grid->Cells(SG_IMGPNE, iRow) == sPlanned)
            return iRow;
    return 0;
}

// The copy of the photo at iPos in the sale's folder: 0.jpg, 1.jpg...
QString CopyPNE(const QString &sFolder, int iPos)
{
    return sFolder + QDir::separator() + QString::number(iPos) + QStringLiteral(".jpg");
}

// Copies the photos into the sale's folder as 0.jpg, 1.jpg... and returns the list for the
// register. A photo that fails to copy is still listed by its copy's name: the names go by
// position. When the folder cannot be made, nothing is copied and the photos are listed where
// they are, so the sale can still be loaded and listed again from them.
QString KeepPhotos(const QStringList &photos, const QString &sUID, const QString &sFolder,
                   TRecorded &recorded, const QString &sSender, const QString &sErrorPNE)
{
    const auto notKept = [&](const QString &sWhy) {
        ErrorLog(sErrorPNE, sWhy, sSender);
        ++recorded.iPhotosNotKept;
    };
    if (!IsPlainFolderName(sUID)) {
        for (const QString &sPhoto : photos)
            notKept(QStringLiteral("Photo \"%1\" not kept: \"%2\" cannot name a sale folder")
                        .arg(sPhoto, sUID));
        return photos.join(QLatin1Char(','));
    }
    try {
        CreateFolderIfMissing(sFolder);
    } catch (const std::exception &e) {
        for (const QString &sPhoto : photos)
            notKept(QStringLiteral("Photo \"%1\" not kept: %2").arg(sPhoto, FailureText(e)));
        return photos.join(QLatin1Char(','));
    }
    QString sNewCSV;
    for (int iCnt2 = 0; iCnt2 < photos.size(); ++iCnt2) {
        const QString sCopyPNE = CopyPNE(sFolder, iCnt2);
        // A copy never replaces an existing file: whatever an earlier sale left goes first.
        QFile::remove(sCopyPNE);
        QFile source(photos[iCnt2]);
        if (!source.copy(sCopyPNE))
            notKept(QStringLiteral("Photo \"%1\" not copied to \"%2\": %3")
                        .arg(photos[iCnt2], sCopyPNE, source.errorString()));
        sNewCSV = CsvAdd(sNewCSV, sCopyPNE);
    }
    return sNewCSV;
}

// A new row is on disk, listing its copies by the names they will have, before the photos are
// copied: a crash meanwhile loses no sale (the journal then tells it as uncertain). The save goes
// off the GUI thread; the copies follow it, and the report follows them.
void RecordPhotos(TStringGrid *grid, int iRow, const QStringList &photos, const QString &sUID,
                  const QString &sSender, TRecordedReport report)
{
    const QString sFolder = SaleFolder(sUID);
    const QString sErrorPNE = gsLogDataPath_Error;
    QStringList planned = photos;
    if (IsPlainFolderName(sUID))
        for (int i = 0; i < planned.size(); ++i)
            planned[i] = CopyPNE(sFolder, i);
    const QString sPlanned = planned.join(QLatin1Char(','));
    grid->SetCells(SG_IMGPNE, iRow, sPlanned);
    // Megabytes of photos are copied on the register's writer thread, after the row's save.
    SaveGridThen([=](bool bSaved) -> std::function<void()> {
        TRecorded recorded;
        recorded.bSaved = bSaved;
        const QString sKept = KeepPhotos(photos, sUID, sFolder, recorded, sSender, sErrorPNE);
        return [=]() mutable {
            TStringGrid *grid = formMain->sgListings;
            const int iRow = RowOfPlanned(grid, sUID, sPlanned);
            if (sKept == sPlanned || iRow == 0)
                return report(recorded);
            // The folder could not be made: the row names the photos where they are.
            grid->SetCells(SG_IMGPNE, iRow, sKept);
            SaveGridInOrder([recorded, report](bool bSaved) mutable {
                recorded.bSaved = bSaved;
                report(recorded);
            });
        };
    });
}

// A recording that copies no photos: reported once its save has landed.
void SaveAndReport(TRecordedReport report)
{
    SaveGridInOrder([report](bool bSaved) {
        TRecorded recorded;
        recorded.bSaved = bSaved;
        report(recorded);
    });
}

// The listing's fields, the same for both marketplaces.
void WriteListing(TStringGrid *grid, int iRow, const TListing &listing)
{
    grid->SetCells(SG_ITEM, iRow, listing.sTitle);
    grid->SetCells(SG_DESC, iRow, listing.sDesc);
    grid->SetCells(SG_PRICE, iRow, listing.sPrice);
    grid->SetCells(SG_CONDITION, iRow, listing.sCond);
    grid->SetCells(SG_CATEGORY, iRow, listing.sCategory);
    grid->SetCells(SG_TAGS, iRow, listing.sTags);
}

// A line break or "]" cannot travel inside a marker's value, so a companion puts something else
// in its place (or the value ends there): those runs of the launched title match anything.
QStringList TitlePieces(const QString &sTitle)
{
    static const QRegularExpression unsayable(QStringLiteral("[\\]\\r\\n]+"));
    QStringList pieces = sTitle.split(unsayable);
    for (QString &sPiece : pieces)
        sPiece = sPiece.simplified();
    return pieces;
}

} // namespace

bool IsPlainFolderName(const QString &sUID)
{
    if (sUID.isEmpty() || sUID == QLatin1String(".") || sUID == QLatin1String(".."))
        return false;
    // Separators and drives make a path; a comma would split the register's photo list. The rest
    // Windows refuses in a name, wherever the register was made: it moves between machines.
    static const QString REFUSED = QStringLiteral("/\\:,*?\"<>|");
    for (const QChar c : sUID)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || REFUSED.contains(c))
            return false;
    // Windows drops a trailing dot or space from a name, so it would be another folder's.
    if (sUID.endsWith(QLatin1Char('.')) || sUID.endsWith(QLatin1Char(' ')))
        return false;
    // Device names are no folders on Windows, with any extension.
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|(COM|LPT)[0-9\\x{B9}\\x{B2}\\x{B3}])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return !device.match(sUID).hasMatch();
}

bool IsPostedTitle(const QString &sReported, const QString &sLaunched)
{
    // What a companion writes in place of a "]" or a line break: a space, "&#93;", "\\u005D".
    const qsizetype MAX_STAND_IN = 8;
    const QStringList pieces = TitlePieces(sLaunched);
    const QString sText = sReported.simplified();
    if (sText == pieces.first())
        return true; // the whole title, or the value ended at a "]" left in
    if (pieces.size() == 1 || !sText.startsWith(pieces.first()))
        return false;
    qsizetype iAt = pieces.first().size();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const bool bLast = i + 1 == pieces.size();
        const qsizetype iFound =
            bLast ? sText.size() - pieces[i].size() : sText.indexOf(pieces[i], iAt);
        if (iFound < iAt || iFound - iAt > MAX_STAND_IN || (bLast && !sText.endsWith(pieces[i])))
            return false;
        iAt = iFound + pieces[i].size();
    }
    return true;
}

QString PostedReport(const QString &sMarketplace, const QString &sTitle, const TRecorded &recorded)
{
    if (!recorded.bSaved)
        return QStringLiteral("%1: \"%2\" is posted, but the register could not be saved "
                              "(Temp/Logs/GUIErrorLog.txt says why); the sale is kept in the list "
                              "and saved with the next change.")
            .arg(sMarketplace, sTitle);
    QString sReport = QStringLiteral("%1: \"%2\" is posted and recorded in the register")
                          .arg(sMarketplace, sTitle);
    if (recorded.iPhotosNotKept > 0)
        sReport += QStringLiteral(", but %1 of its photos could not be kept in its sale folder "
                                  "(Temp/Logs/GUIErrorLog.txt says why)")
                       .arg(recorded.iPhotosNotKept);
    return sReport + QLatin1Char('.');
}

void SettleGumtreeUID(TListing &listing)
{
    if (!listing.sUID.isEmpty() && RowOf(formMain->sgListings, listing.sUID) > 0) {
        // Posted anew, not as a re-list, while the row's own ad is still up on Gumtree: both are
        // up now, and the one up keeps its row; this one is a sale of its own, of the same item.
        const TItemListing *up =
            formMain->items->Store().Listing({listing.sUID, TMarketplace::Gumtree});
        if (listing.bReList || !up || !IsLive(*up))
            return;
        const QString sFresh = GenerateUID();
        Log(QStringLiteral("\"%1\" is still up on Gumtree under %2: the new post is recorded "
                           "under %3")
                .arg(listing.sTitle, listing.sUID, sFresh));
        listing.sUID = sFresh;
        return;
    }
    // A new sale; an id the register does not know is kept when it can name a folder.
    if (IsPlainFolderName(listing.sUID))
        return;
    const QString sFresh = GenerateUID();
    if (!listing.sUID.isEmpty())
        ErrorLog(gsLogDataPath_Error,
                 QStringLiteral("\"%1\" cannot name a sale folder: the sale is recorded under %2")
                     .arg(listing.sUID, sFresh),
                 QStringLiteral("aProcGumTreeReadData"));
    listing.sUID = sFresh;
}

namespace {

// The post as its item keeps it, once the register's save has landed, and then the report.
TRecordedReport KeepingThePost(TPostedListing posted, int iEditorLoad, TRecordedReport report)
{
    return [posted = std::move(posted), iEditorLoad,
            report = std::move(report)](const TRecorded &recorded) {
        if (TformMain *form = formMain) {
            const QString sItemId = form->items->RecordPosted(posted);
            // The editor's ad, posted elsewhere next, joins the same item.
            if (!sItemId.isEmpty() && iEditorLoad == giEditorLoad)
                gsEditorItemId = sItemId;
        }
        report(recorded);
    };
}

TPostedListing PostedListing(const TListing &listing, const QString &sLaunchUID,
                             const TListingKey &key, const QString &sNumber, const QString &sDate)
{
    TPostedListing posted;
    posted.sItemId = listing.sItemId;
    posted.sLaunchUID = sLaunchUID;
    posted.key = key;
    posted.sNumber = sNumber;
    posted.date = RegisterDate(sDate);
    posted.iPrice = WholePrice(listing.sPrice);
    posted.bReList = listing.bReList;
    return posted;
}

} // namespace

void RecordGumtreeSale(TListing &listing, const QString &sNumber, TRecordedReport report)
{
    TStringGrid *grid = formMain->sgListings;
    const QString sLaunchUID = listing.sUID;
    SettleGumtreeUID(listing);
    int iRow = RowOf(grid, listing.sUID);
    const bool bNew = iRow == 0;
    if (bNew) {
        grid->SetRowCount(grid->RowCount() + 1);
        iRow = grid->RowCount() - 1;
        grid->SetCells(SG_FACEBOOK, iRow, QStringLiteral("0"));
    }
    // What the row said before this post rewrites it stays in its listing's history.
    const std::optional<qint64> iOldPrice =
        bNew ? std::nullopt : WholePrice(grid->Cells(SG_PRICE, iRow));
    const QDate oldListed = bNew ? QDate() : RegisterDate(grid->Cells(SG_LISTED, iRow));
    // The ad is in the row before anything on disk is tried: the sale is posted either way.
    WriteListing(grid, iRow, listing);
    grid->SetCells(SG_LISTED, iRow, GetFormattedDate());
    grid->SetCells(SG_UID, iRow, listing.sUID);
    grid->SetCells(SG_GUMTREE, iRow, QStringLiteral("1"));
    listing.bRecorded = true;
    TPostedListing posted =
        PostedListing(listing, sLaunchUID, {listing.sUID, TMarketplace::Gumtree}, sNumber,
                      grid->Cells(SG_LISTED, iRow));
    posted.iOldPrice = iOldPrice;
    posted.oldListed = oldListed;
    report = KeepingThePost(std::move(posted), listing.iEditorLoad, std::move(report));
    // The editor learns the new UID only while it still shows the listing that was posted.
    if (listing.iEditorLoad == giEditorLoad)
        formMain->edtUID->setText(listing.sUID);
    if (bNew)
        RecordPhotos(grid, iRow, listing.photos, listing.sUID,
                     QStringLiteral("aProcGumTreeReadData"), std::move(report));
    else
        SaveAndReport(std::move(report));
}

int FacebookRowOf(const QString &sId)
{
    return RowOf(formMain->sgListings, sId);
}

bool IsOtherSalesNumber(const TListing &listing, const QString &sId)
{
    return sId != listing.sUID && FacebookRowOf(sId) > 0;
}

void RecordFacebookSale(TListing &listing, const TFacebookListing &line, TRecordedReport report)
{
    TStringGrid *grid = formMain->sgListings;
    // A number the register holds for another sale never takes that sale's row: the ad is
    // kept as a sale of its own under a UID of its own.
    const QString sUID = IsOtherSalesNumber(listing, line.sId) ? GenerateUID() : line.sId;
    int iRow = RowOf(grid, sUID);
    const bool bNew = iRow == 0;
    if (bNew) {
        grid->SetRowCount(grid->RowCount() + 1);
        iRow = grid->RowCount() - 1;
        grid->SetCells(SG_UID, iRow, sUID);
        grid->SetCells(SG_GUMTREE, iRow, QStringLiteral("0"));
    }
    WriteListing(grid, iRow, listing);
    grid->SetCells(SG_LISTED, iRow, line.sDate.isEmpty() ? GetFormattedDate() : line.sDate);
    grid->SetCells(SG_FACEBOOK, iRow, QStringLiteral("1"));
    listing.bRecorded = true;
    report = KeepingThePost(PostedListing(listing, listing.sUID, {sUID, TMarketplace::Facebook},
                                          line.sId, grid->Cells(SG_LISTED, iRow)),
                            listing.iEditorLoad, std::move(report));
    if (bNew)
        RecordPhotos(grid, iRow, listing.photos, sUID, QStringLiteral("aProcFBReadData"),
                     std::move(report));
    else
        SaveAndReport(std::move(report));
}
