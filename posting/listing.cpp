#include "posting/listing.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/unit1.h"
#include "editor/photoset.h"

#include <QComboBox>
#include <QLineEdit>

int giEditorLoad = 0;
QString gsEditorItemId;

TListing EditorListing(bool bReList)
{
    const TformMain *form = formMain;
    TListing listing;
    for (const TImage *photo : PhotoControls())
        listing.photos << photo->Hint();
    listing.sTitle = form->edtTitle->text();
    listing.sDesc = MemoText(form->memoDesc);
    listing.sPrice = form->edtPrice->text();
    listing.iCond = form->cmbCond->currentIndex();
    listing.sCond = form->cmbCond->currentText();
    listing.sTags = MemoText(form->memoTags);
    listing.iCategory = form->cmbCategory->currentIndex();
    listing.sCategory = form->cmbCategory->currentText();
    listing.bReList = bReList;
    listing.sUID = form->edtUID->text();
    listing.sItemId = gsEditorItemId;
    listing.iEditorLoad = giEditorLoad;
    return listing;
}
