// "Sell": the ad's checks, then one companion launch per ticked marketplace.
#include "posting/sell.h"

#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/arguments.h"
#include "posting/companion.h"
#include "register/gridfile.h"
#include "runtime/dotnet.h"

#include <QComboBox>
#include <QLineEdit>

#include <memory>

void TformMain::btnSellClick()
{
    // The first part of the ad that is missing is pointed out, and nothing else happens.
    QWidget *missing = nullptr;
    if (PhotoControls().isEmpty())
        missing = btnUpload;
    else if (edtTitle->text().isEmpty())
        missing = edtTitle;
    else if (MemoText(memoDesc).isEmpty())
        missing = memoDesc;
    else if (edtPrice->text().isEmpty())
        missing = edtPrice;
    else if (cmbCategory->currentText().isEmpty())
        missing = cmbCategory;
    else if (cmbCond->currentText().isEmpty())
        missing = cmbCond;
    if (missing) {
        ShakeShake(missing, 3, 100, 4);
        return;
    }
    if (!Check_NetFramework())
        DownloadNetFrameWork();
    SellItem(chkReList->isChecked());
}

QString SellItem(bool bReList)
{
    try {
        TformMain *form = formMain;
        const TListing listing = EditorListing(bReList);
        if (form->chkFb->isChecked()) {
            const QStringList arguments = FacebookArguments(listing);
            Log(FacebookTestLine(arguments), form->memoLog);
            LaunchCompanion(form->aProcFB,
                            {gsFaceBookPath, arguments, std::make_shared<TListing>(listing)});
        }
        if (form->chkGumtree->isChecked()) {
            const QStringList arguments =
                GumtreeArguments(listing, form->radEdge->isChecked(), gsTempDataPath,
                                 form->chkWaitForMe->isChecked());
            Log(QStringLiteral("GumtreeBegin"), form->memoLog);
            Log(QStringLiteral("GumtreeBegin1"), form->memoLog);
            Log(GumtreeTestLine(arguments), form->memoLog);
            Log(QStringLiteral("GumtreeBegin2"));
            Log(QStringLiteral("GumtreeBegin3"));
            Log(DotnetRunLines(arguments), form->memoLog);
            Log(QuotedValues({gsGumTreePath}) + QLatin1Char(' ') + QuotedValues(arguments));
            LaunchCompanion(form->aProcGumTree,
                            {gsGumTreePath, arguments, std::make_shared<TListing>(listing)});
        }
        SaveGrid();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SellItem"));
    }
    return {};
}
