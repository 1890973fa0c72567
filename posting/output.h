// The companions' marker lines: what each line says, as pure functions, and the recording of a
// posted sale in the register.
#pragma once

#include "posting/listing.h"

#include <QString>

#include <functional>
#include <optional>

struct TFacebookListing
{
    QString sId;
    QString sTitle;
    QString sDesc;
    QString sPrice;
    QString sDate;
};

// The listing a Facebook companion line reports, when it holds "FaceBook_Listing_Start:[".
std::optional<TFacebookListing> FacebookListingLine(const QString &sLine);

// A UID that may name a folder of its own inside "List": not empty, ".", "..", nor a path, a
// drive, a Windows device name, nor a name with a control character, a comma (the register's
// photo list would split it), one of * ? " < > | or a trailing dot or space.
bool IsPlainFolderName(const QString &sUID);

// Whether a listing line's title is the launched ad's. A "]" or a line break cannot travel in a
// marker's value: where the launched title has them, the reported one may hold a short stand-in
// or nothing, or end there. Spaces are compared collapsed.
bool IsPostedTitle(const QString &sReported, const QString &sLaunched);

struct TRecorded
{
    int iPhotosNotKept = 0; // photos whose copy the sale folder lacks (each one logged)
    bool bSaved = true;     // the register file holds the sale
};
// Told on the GUI thread once a recording's saves have landed and its photos are copied.
using TRecordedReport = std::function<void(const TRecorded &recorded)>;

// "Gumtree: "Oak desk" is posted and recorded in the register.", which photos were not kept, or
// that the register could not be saved.
QString PostedReport(const QString &sMarketplace, const QString &sTitle, const TRecorded &recorded);

// The UID a Gumtree sale is recorded under: the listing's own when the register has it or it can
// name a folder, else a new one (the swap is logged).
void SettleGumtreeUID(TListing &listing);

// Records a posted Gumtree sale from the listing it was launched with: the row of its UID is
// updated, or a new row, sale folder and photo copies are made. The row is written, and its save
// asked for, before the folder is tried. The listing's UID becomes the sale's. Once the register
// is saved, the post is kept as a listing of its item, with sNumber, Gumtree's number for it.
void RecordGumtreeSale(TListing &listing, const QString &sNumber, TRecordedReport report);

// The register row that carries a Facebook listing number, or 0.
int FacebookRowOf(const QString &sId);
// Whether the number belongs to a sale other than the listing's own (a re-list keeps its number).
bool IsOtherSalesNumber(const TListing &listing, const QString &sId);

// Records the Facebook listing line that is the launched ad's: the row of its number is updated
// when that is the launched sale's own, or a new row is made from the listing, with its photos
// copied into a folder named after its UID: the number, or a new UID when the number is another
// sale's (which is never written over). Once the register is saved, the post is kept as a
// listing of its item; a re-list ends the listing it lists again.
void RecordFacebookSale(TListing &listing, const TFacebookListing &line, TRecordedReport report);
