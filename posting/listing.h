// The ad as it was launched: read from the editor once, when a sale is launched, and travelling
// with that launch's companion run, so that what a completion records is what was posted.
#pragma once

#include <QString>
#include <QStringList>

struct TListing
{
    QStringList photos; // full file names, in panel order; a photo that did not load is empty
    QString sTitle;
    QString sDesc;
    QString sPrice;
    int iCond = -1;
    QString sCond; // as the condition list shows it
    QString sTags;
    int iCategory = -1;
    QString sCategory; // as the category list shows it
    bool bReList = false;
    QString sUID;         // edtUID at launch; the sale's UID once its first completion is recorded
    QString sItemId;      // gsEditorItemId at launch: the item its posts are listings of
    int iEditorLoad = -1; // giEditorLoad at launch
    bool bRecorded = false; // its run has reported it posted and it is in the register
    // A Facebook line that named this ad under a number the register holds for another sale:
    // recorded at the run's end only when no line with a number of its own came.
    QString sHeldLine;
};

// Counts the times the editor was cleared or loaded with a sale: while it is unchanged since a
// launch, the editor still holds that launch's listing.
extern int giEditorLoad;
// The item the editor's ad is: the one it was loaded from, or the one its first "Sell" reserved;
// empty for an ad not sold yet.
extern QString gsEditorItemId;

// The listing in the editor now.
TListing EditorListing(bool bReList);
