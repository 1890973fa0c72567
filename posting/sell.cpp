// "Sell": the ad's checks, then one companion launch per ticked marketplace.
#include "posting/sell.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/arguments.h"
#include "posting/companion.h"
#include "posting/journal.h"
#include "register/gridfile.h"
#include "register/items.h"
#include "register/itemstore.h"
#include "runtime/dotnet.h"

#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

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

// A marketplace the ad was not posted on, and why: "where it is already under way".
struct TSkip
{
    QString sMarketplace;
    QString sWhere;
};

// "Posting on Facebook Marketplace; Gumtree queued behind the post that is running."
QString LaunchReport(const QStringList &started, const QStringList &queued,
                     const std::vector<TSkip> &skipped)
{
    QStringList parts;
    if (!started.isEmpty())
        parts << QStringLiteral("posting on ") + started.join(QStringLiteral(" and "));
    if (!queued.isEmpty())
        parts << queued.join(QStringLiteral(" and ")) +
                     QStringLiteral(" queued behind the post that is running");
    QStringList wheres;
    for (const TSkip &skip : skipped)
        if (!wheres.contains(skip.sWhere))
            wheres << skip.sWhere;
    for (const QString &sWhere : wheres) {
        QStringList names;
        for (const TSkip &skip : skipped)
            if (skip.sWhere == sWhere)
                names << skip.sMarketplace;
        parts << QStringLiteral("not posted again on ") + names.join(QStringLiteral(" and ")) +
                     QStringLiteral(", ") + sWhere;
    }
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
    return DravoLib_MessageBox(
               QMessageBox::Question, QStringLiteral("Sell"),
               QStringLiteral("\"%1\" is already being posted on %2, or waits its turn there.\n\n"
                              "Post it on %2 a second time?")
                   .arg(listing.sTitle, MarketplaceName(component)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// The item's newest listing up on the marketplace; a re-list's own listing is the one it
// replaces, not another.
const TItemListing *ListingThere(const TItem &item, const TListing &listing,
                                 TMarketplace marketplace)
{
    const TItemListing *newest = nullptr;
    for (const TItemListing &held : item.listings) {
        if (held.key.marketplace != marketplace || !IsLive(held) ||
            (listing.bReList && held.key.sUID == listing.sUID))
            continue;
        if (!newest || !(held.listed < newest->listed))
            newest = &held;
    }
    return newest;
}

// " (listing 123, since 3 Jan 2027)", or as much of it as is known.
QString ListingFacts(const TItemListing &listing)
{
    QStringList facts;
    if (!listing.sNumber.isEmpty())
        facts << QStringLiteral("listing ") + listing.sNumber;
    if (listing.listed.isValid())
        facts << QStringLiteral("since ") + FormattedDate(listing.listed);
    return facts.isEmpty() ? QString()
                           : QStringLiteral(" (%1)").arg(facts.join(QStringLiteral(", ")));
}

// When the launch was last heard of before it was found uncertain at a start: about when Quandle
// stopped. The uncertain line's own time is that start's.
QDateTime LastHeardOf(const TJournalEntry &post)
{
    const std::deque<TJournalEntry> &entries = RecentJournal();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->sLaunch == post.sLaunch && it->sMarketplace == post.sMarketplace &&
            it->sEvent != QLatin1String("uncertain"))
            return it->time;
    return post.time;
}

// The latest post there of any of the ad's sales whose outcome nobody knows, and when it was
// last heard of.
std::optional<QDateTime> UncertainPostThere(const TItem *item, const TListing &listing,
                                            const QString &sMarketplace)
{
    QStringList uids{listing.sUID};
    if (item)
        for (const TItemListing &held : item->listings)
            if (!uids.contains(held.key.sUID))
                uids << held.key.sUID;
    std::optional<QDateTime> latest;
    for (const QString &sUID : uids)
        if (!sUID.isEmpty() && IsUncertainPost(sUID, sMarketplace))
            if (const std::optional<TJournalEntry> post = LastPost(sUID, sMarketplace))
                if (const QDateTime heard = LastHeardOf(*post); !latest || heard > *latest)
                    latest = heard;
    return latest;
}

// The ad is up on the marketplace already, or may be: a post there would be a double, which
// the seller is asked about first. Returns why it is not posted there when the answer is No.
std::optional<QString> AskBeforeADouble(const TListing &listing, TMarketplace marketplace,
                                        const QString &sMarketplace)
{
    const TItems *items = formMain->items;
    const TItem *item = items->Item(listing.sItemId);
    if (!item)
        item = items->ItemOfRow(listing.sUID);
    QString sQuestion;
    QString sWhere;
    if (const TItemListing *held = item ? ListingThere(*item, listing, marketplace) : nullptr) {
        sQuestion = QStringLiteral("\"%1\" is already listed on %2%3.\n\nPost it there again?")
                        .arg(listing.sTitle, sMarketplace, ListingFacts(*held));
        sWhere = QStringLiteral("where it is already listed");
    } else if (const std::optional<QDateTime> heard =
                   UncertainPostThere(item, listing, sMarketplace)) {
        const QDateTime local = heard->toLocalTime();
        sQuestion = QStringLiteral("The last post of \"%1\" on %2 may have gone out (Quandle "
                                   "stopped while it was posting%3).\n\nCheck your ads there "
                                   "first. Post it there again?")
                        .arg(listing.sTitle, sMarketplace,
                             local.isValid()
                                 ? QStringLiteral(", ") + FormattedDate(local.date()) +
                                       QLatin1Char(' ') + local.toString(QStringLiteral("HH:mm"))
                                 : QString());
        sWhere = QStringLiteral("where its last post may have gone out");
    } else {
        return std::nullopt;
    }
    if (DravoLib_MessageBox(QMessageBox::Question, QStringLiteral("Sell"), sQuestion,
                            QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) == QMessageBox::Yes)
        return std::nullopt;
    return sWhere;
}

// Why the ad is not posted on the marketplace: the seller would rather not post it there a
// second time. One question at most for each marketplace.
std::optional<QString> NotPostedAgain(TAsyncProcess *component, TMarketplace marketplace,
                                      const TListing &listing)
{
    if (!IsAdUnderWay(component, listing))
        return AskBeforeADouble(listing, marketplace, MarketplaceName(component));
    if (PostAgain(component, listing))
        return std::nullopt;
    return QStringLiteral("where it is already under way");
}

} // namespace

namespace {

int iLastSellLaunches = 0;

} // namespace

int LastSellLaunches()
{
    return iLastSellLaunches;
}

QString SellItem(bool bReList)
{
    iLastSellLaunches = 0;
    QStringList started;
    QStringList queued;
    std::vector<TSkip> skipped;
    TAsyncProcess *launching = nullptr;
    const auto launch = [&](TAsyncProcess *component, TMarketplace marketplace, TLaunch run) {
        if (std::optional<QString> sWhere = NotPostedAgain(component, marketplace, *run.listing)) {
            skipped.push_back({MarketplaceName(component), std::move(*sWhere)});
            return;
        }
        launching = component;
        (LaunchCompanion(component, std::move(run)) == TLaunchStart::Started ? started : queued)
            << MarketplaceName(component);
        ++iLastSellLaunches;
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
            launch(form->aProcFB, TMarketplace::Facebook,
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
            launch(form->aProcGumTree, TMarketplace::Gumtree,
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
