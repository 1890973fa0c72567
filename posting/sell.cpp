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

namespace {

// "Posting on Facebook Marketplace; Gumtree queued behind the post that is running."
QString LaunchReport(const QStringList &started, const QStringList &queued)
{
    QStringList parts;
    if (!started.isEmpty())
        parts << QStringLiteral("posting on ") + started.join(QStringLiteral(" and "));
    if (!queued.isEmpty())
        parts << queued.join(QStringLiteral(" and ")) +
                     QStringLiteral(" queued behind the post that is running");
    if (parts.isEmpty())
        return QStringLiteral("Sell: no marketplace is ticked, so nothing was posted.");
    QString sReport = parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    sReport[0] = sReport[0].toUpper();
    return sReport;
}

} // namespace

QString SellItem(bool bReList)
{
    QStringList started;
    QStringList queued;
    TAsyncProcess *launching = nullptr;
    const auto launch = [&](TAsyncProcess *component, TLaunch run) {
        launching = component;
        (LaunchCompanion(component, std::move(run)) == TLaunchStart::Started ? started : queued)
            << MarketplaceName(component);
        launching = nullptr;
    };
    try {
        TformMain *form = formMain;
        const TListing listing = EditorListing(bReList);
        if (form->chkFb->isChecked()) {
            const QStringList arguments = FacebookArguments(listing);
            Log(FacebookTestLine(arguments), form->memoLog);
            launch(form->aProcFB, {gsFaceBookPath, arguments, std::make_shared<TListing>(listing)});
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
            launch(form->aProcGumTree,
                   {gsGumTreePath, arguments, std::make_shared<TListing>(listing)});
        }
        SaveGrid();
        ShowStatus(LaunchReport(started, queued));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SellItem"));
        ShowStatus(launching ? QStringLiteral("Sell stopped: the %1 posting program could not be "
                                              "started (Temp/Logs/GUIErrorLog.txt says why).")
                                   .arg(MarketplaceName(launching))
                             : QStringLiteral("Sell stopped: %1").arg(FailureText(e)));
    }
    return {};
}
