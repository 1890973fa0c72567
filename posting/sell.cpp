// "Sell": the ad's checks, then one companion launch per ticked marketplace.
#include "posting/sell.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/arguments.h"
#include "posting/companion.h"
#include "register/gridfile.h"
#include "register/items.h"
#include "runtime/dotnet.h"

#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>

#include <algorithm>
#include <memory>

namespace {

// Said with the launch report of the "Sell" under way.
QString gsLaunchNotice;

// A photo still there to be handed over; its name for the user when not.
std::optional<QString> UnreadablePhoto(const TImage *photo)
{
    const QString sPNE = photo->Hint();
    if (sPNE.isEmpty())
        return PhotoSource(photo);
    if (!QFileInfo(sPNE).isReadable() || !QImageReader(sPNE).canRead())
        return sPNE;
    return std::nullopt;
}

} // namespace

bool IsWholeAmount(const QString &sPrice)
{
    return !sPrice.isEmpty() && std::all_of(sPrice.begin(), sPrice.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

std::optional<TAdProblem> AdProblem()
{
    const TformMain *form = formMain;
    const QList<TImage *> photos = PhotoControls();
    if (photos.isEmpty())
        return TAdProblem{form->btnUpload, QStringLiteral("no photos")};
    for (TImage *photo : photos)
        if (const std::optional<QString> sPNE = UnreadablePhoto(photo))
            return TAdProblem{photo, QStringLiteral("the photo \"%1\" cannot be read; remove it "
                                                    "or add it again")
                                         .arg(QFileInfo(*sPNE).fileName())};
    if (form->edtTitle->text().isEmpty())
        return TAdProblem{form->edtTitle, QStringLiteral("no title")};
    if (MemoText(form->memoDesc).isEmpty())
        return TAdProblem{form->memoDesc, QStringLiteral("no description")};
    const QString sPrice = form->edtPrice->text();
    if (sPrice.isEmpty())
        return TAdProblem{form->edtPrice, QStringLiteral("no price")};
    // The companions take digits; the price must be posted as the user sees it.
    if (!IsWholeAmount(sPrice))
        return TAdProblem{form->edtPrice,
                          QStringLiteral("the price \"%1\" is not a whole amount: whole amounts "
                                         "only, digits without a sign or a point")
                              .arg(sPrice)};
    if (form->cmbCategory->currentText().isEmpty())
        return TAdProblem{form->cmbCategory, QStringLiteral("no category")};
    if (form->cmbCond->currentText().isEmpty())
        return TAdProblem{form->cmbCond, QStringLiteral("no condition")};
    return std::nullopt;
}

void TformMain::btnSellClick()
{
    if (DotnetInstallerRunning())
        return ShowStatus(QStringLiteral("Sell: the .NET runtime installer is running; sell "
                                         "once it has finished."));
    // The first part of the ad that is missing is pointed out, and nothing else happens.
    if (const std::optional<TAdProblem> problem = AdProblem()) {
        ShowStatus(QStringLiteral("Sell: ") + problem->sReason + QLatin1Char('.'));
        ShakeShake(problem->control, 3, 100, 4);
        return;
    }
    // Only .NET companions need the runtime; the posting assistant is none.
    const bool bDotnet = (chkFb->isChecked() && IsDotnetProgram(gsFaceBookPath)) ||
                         (chkGumtree->isChecked() && IsDotnetProgram(gsGumTreePath));
    if (bDotnet && !Check_NetFramework()) {
        // Where no installer is offered the sale still goes ahead, but the user hears why it
        // may fail.
        if (!DotnetInstallerOffered())
            gsLaunchNotice = QStringLiteral("The posting programs need the .NET 8 runtime, which "
                                            "is not installed; see README.");
        DownloadNetFrameWork();
    }
    SellItem(chkReList->isChecked());
    gsLaunchNotice.clear();
}

namespace {

// "Posting on Facebook Marketplace; Gumtree queued behind the post that is running."
QString LaunchReport(const QStringList &started, const QStringList &queued,
                     const QStringList &skipped)
{
    QStringList parts;
    if (!started.isEmpty())
        parts << QStringLiteral("posting on ") + started.join(QStringLiteral(" and "));
    if (!queued.isEmpty())
        parts << queued.join(QStringLiteral(" and ")) +
                     QStringLiteral(" queued behind the post that is running");
    if (!skipped.isEmpty())
        parts << QStringLiteral("not posted again on ") + skipped.join(QStringLiteral(" and ")) +
                     QStringLiteral(", where it is already under way");
    if (parts.isEmpty())
        return QStringLiteral("Sell: no marketplace is ticked, so nothing was posted.");
    QString sReport = parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    sReport[0] = sReport[0].toUpper();
    return sReport;
}

} // namespace

namespace {

// A second "Sell" of an ad that is posting or waiting there would post it twice.
bool PostAgain(TAsyncProcess *component, const TListing &listing)
{
    if (!IsAdUnderWay(component, listing))
        return true;
    return DravoLib_MessageBox(
               QMessageBox::Question, QStringLiteral("Sell"),
               QStringLiteral("\"%1\" is already being posted on %2, or waits its turn there.\n\n"
                              "Post it on %2 a second time?")
                   .arg(listing.sTitle, MarketplaceName(component)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

QString SellItem(bool bReList)
{
    QStringList started;
    QStringList queued;
    QStringList skipped;
    TAsyncProcess *launching = nullptr;
    const auto launch = [&](TAsyncProcess *component, TLaunch run) {
        if (!PostAgain(component, *run.listing)) {
            skipped << MarketplaceName(component);
            return;
        }
        launching = component;
        (LaunchCompanion(component, std::move(run)) == TLaunchStart::Started ? started : queued)
            << MarketplaceName(component);
        launching = nullptr;
    };
    try {
        TformMain *form = formMain;
        // A new ad's posts on both marketplaces, now or later, are listings of one item.
        if (gsEditorItemId.isEmpty() && (form->chkFb->isChecked() || form->chkGumtree->isChecked()))
            gsEditorItemId = form->items->ReserveItemId();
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
        SaveGridInOrder();
        ShowStatus(LaunchReport(started, queued, skipped) +
                   (gsLaunchNotice.isEmpty() ? QString() : QLatin1Char(' ') + gsLaunchNotice));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("SellItem"));
        ShowStatus(launching ? QStringLiteral("Sell stopped: the %1 posting program could not be "
                                              "started (Temp/Logs/GUIErrorLog.txt says why).")
                                   .arg(MarketplaceName(launching))
                             : QStringLiteral("Sell stopped: %1").arg(FailureText(e)));
    }
    return {};
}
