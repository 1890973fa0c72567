// The companions' marker lines: what each line says, as pure functions, and the recording of a
// posted Gumtree sale in the register.
#pragma once

#include "posting/listing.h"

#include <QString>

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

// A UID that may name a folder of its own inside "List": 1 to 64 ASCII letters, digits, "-" and
// "_", so never ".", "..", a path, a drive or a device, nor anything a comma list would split.
bool IsPlainFolderName(const QString &sUID);

// Records a posted Gumtree sale from the listing it was launched with: the row of its UID is
// updated, or a new row, sale folder and photo copies are made. The listing's UID becomes the
// sale's. Saves the register.
void RecordGumtreeSale(TListing &listing);
