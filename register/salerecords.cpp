#include "register/salerecords.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/listing.h"
#include "register/gridfile.h"
#include "register/items.h"
#include "register/itemsview.h"
#include "register/registermodel.h"

#include <QComboBox>

namespace {

bool TickCell(const QString &sCell)
{
    return !sCell.isEmpty() && StrToBool(sCell);
}

} // namespace

std::vector<TSale> SelectedSales()
{
    const TRegisterModel *lines = formMain->registerModel;
    const TStringGrid *grid = formMain->sgListings;
    std::vector<TSale> sales;
    for (const int iLine : formMain->tblItems->SelectedLines())
        sales.push_back({lines->ItemIdAt(iLine), lines->UIDAt(iLine),
                         grid->RowRef(lines->LatestGridRowAt(iLine))});
    return sales;
}

int SaleRow(const TSale &sale)
{
    const TRegisterModel *lines = formMain->registerModel;
    if (!sale.sItemId.isEmpty())
        return lines->LatestGridRowAt(lines->LineOfItem(sale.sItemId));
    const TStringGrid *grid = formMain->sgListings;
    const int iRow = grid->RefRow(sale.row);
    return iRow > 0 && grid->Cells(SG_UID, iRow) == sale.sUID ? iRow : 0;
}

std::vector<int> SaleRows(const TSale &sale)
{
    const TRegisterModel *lines = formMain->registerModel;
    if (!sale.sItemId.isEmpty()) {
        const int iLine = lines->LineOfItem(sale.sItemId);
        return iLine < 0 ? std::vector<int>() : lines->GridRowsAt(iLine);
    }
    const int iRow = SaleRow(sale);
    return iRow > 0 ? std::vector<int>{iRow} : std::vector<int>();
}

void ClearSale()
{
    ++giEditorLoad;
    gsEditorItemId.clear();
    try {
        TformMain *form = formMain;
        form->edtTitle->clear();
        MemoSetText(form->memoDesc, QString());
        form->edtPrice->clear();
        form->cmbCond->setCurrentIndex(0);
        form->edtBrand->clear();
        form->cmbCategory->setCurrentIndex(0);
        form->chkFb->setChecked(false);
        form->chkGumtree->setChecked(false);
        form->chkReList->setChecked(false);
        form->edtUID->clear();
        MemoSetText(form->memoTags, QString());
        const QList<TImage *> photos = PhotoControls();
        for (auto it = photos.rbegin(); it != photos.rend(); ++it)
            delete *it;
        ForgetRemovedPhotos();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ClearSale"));
    }
}

void LoadSale(int iRow)
{
    ++giEditorLoad;
    try {
        TformMain *form = formMain;
        const TStringGrid *grid = form->sgListings;
        form->edtTitle->setText(grid->Cells(SG_ITEM, iRow));
        MemoSetText(form->memoDesc, grid->Cells(SG_DESC, iRow));
        ComboSetText(form->cmbCond, grid->Cells(SG_CONDITION, iRow));
        // Read like the condition, but a category the list lacks gives the first one, as a
        // cleared editor has it: a re-listed sale goes out under the category it was recorded
        // with.
        form->cmbCategory->setCurrentIndex(qMax(
            0, form->cmbCategory->findText(grid->Cells(SG_CATEGORY, iRow), Qt::MatchFixedString)));
        form->edtPrice->setText(grid->Cells(SG_PRICE, iRow));
        MemoSetText(form->memoTags, grid->Cells(SG_TAGS, iRow));
        form->edtUID->setText(grid->Cells(SG_UID, iRow));
        const TItem *item = form->items->ItemOfRow(form->edtUID->text());
        gsEditorItemId = item ? item->sId : QString();
        // A row recorded by one marketplace's output may leave the other's cell empty: not
        // ticked there.
        form->chkFb->setChecked(TickCell(grid->Cells(SG_FACEBOOK, iRow)));
        form->chkGumtree->setChecked(TickCell(grid->Cells(SG_GUMTREE, iRow)));
        // A sale recorded without photos loads none, rather than a photo that cannot be read.
        const QString sPhotos = grid->Cells(SG_IMGPNE, iRow);
        for (int i = 1; !sPhotos.isEmpty() && i <= CsvCount(sPhotos) + 1; ++i)
            UploadImage(CsvExt(sPhotos, i));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("LoadSale"));
    }
}

void TformMain::btnClearClick()
{
    try {
        ClearSale();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnClearClick"));
    }
}

void TformMain::sgListingsDblClick()
{
    try {
        ClearSale();
        const int iLine = tblItems->CurrentLine();
        const int iRow = iLine >= 0 ? registerModel->LatestGridRowAt(iLine) : 0;
        if (iRow <= 0)
            return;
        LoadSale(iRow);
        PageControl1->setCurrentIndex(0);
        chkReList->setChecked(true);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("sgListingsDblClick"));
    }
}
