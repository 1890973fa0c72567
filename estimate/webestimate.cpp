#include "estimate/webestimate.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "estimate/estimation.h"
#include "posting/listing.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <functional>
#include <map>
#include <vector>

namespace {

const unsigned WORKER_STACK_SIZE = 4 * 1024 * 1024;
// The most photos one estimate sends: what the estimation service takes unless set otherwise.
const int MAX_ESTIMATE_PHOTOS = 8;

// Kept in step with the entries of gEstimateBases, and lowered only for an end whose entry is
// still there. An end arriving after a cancel therefore cannot take it below 0.
int giEstimatesRunning = 0; // GUI thread only
// Only goes up, even across a cancel, so the late end of an abandoned estimate cannot match the
// number of a newer one.
int giLastEstimate = 0;
// The base of each estimate still running, by its number. GUI thread only.
std::map<int, TEstimateBase> gEstimateBases;
// The worker of each estimate still running. GUI thread only.
std::map<int, QPointer<TThread_Rerodiz>> gEstimateWorkers;

// The seven ad fields an estimate writes, in the order it writes them.
struct TAdField
{
    // The opening marker, bracket included; StrExt gets it together with "]" as the closing one.
    QString sKey;
    QString sName; // as the window labels it
    std::function<QString()> get;
    std::function<void(const QString &)> set;
};

// The position in this list is what ties a field to its recorded text: EstimateBase() stores by
// this order and ApplyEstimate() compares by it, so both must go on using this one list.
std::vector<TAdField> AdFields(TformMain *form)
{
    const auto edit = [](QLineEdit *control) {
        return std::make_pair([control] { return control->text(); },
                              [control](const QString &sText) { control->setText(sText); });
    };
    const auto memo = [](QPlainTextEdit *control) {
        return std::make_pair([control] { return MemoText(control); },
                              [control](const QString &sText) { MemoSetText(control, sText); });
    };
    const auto combo = [](QComboBox *control) {
        return std::make_pair([control] { return control->currentText(); },
                              [control](const QString &sText) { ComboSetText(control, sText); });
    };
    std::vector<TAdField> fields;
    // The access parameter is generic because each control kind yields its own pair of closure
    // types; they become std::function only inside TAdField.
    const auto add = [&](const char *sKey, const char *sName, auto access) {
        fields.push_back({QLatin1String(sKey), QLatin1String(sName), access.first, access.second});
    };
    add("Title:[", "Title", edit(form->edtTitle));
    add("Desc:[", "Description", memo(form->memoDesc));
    add("Price:[", "Price", edit(form->edtPrice));
    add("Condition:[", "Condition", combo(form->cmbCond));
    add("Brand:[", "Brand", edit(form->edtBrand));
    add("Product Tags:[", "Product Tags", memo(form->memoTags));
    add("Category:[", "Category", combo(form->cmbCategory));
    return fields;
}

// How many photos an estimate sent, of those the ad had whose files are there.
struct TPhotosSent
{
    int iSent = 0;
    int iInAd = 0;
};

// The first photos whose files are there, as the request would leave out the others.
QString PhotosToSend(const QString &sImgCSVPNE, TPhotosSent &count)
{
    QString sPhotos;
    for (const QString &sPiece : sImgCSVPNE.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString sPNE = sPiece.trimmed();
        if (!QFileInfo(sPNE).isFile())
            continue;
        ++count.iInAd;
        if (count.iSent < MAX_ESTIMATE_PHOTOS) {
            sPhotos = CsvAdd(sPhotos, sPNE);
            ++count.iSent;
        }
    }
    return sPhotos;
}

// Shows the reply and writes the ad as ApplyEstimate does; sFromPhotos, when not empty, says
// in the bar which photos the estimate saw.
void ApplyReply(const QString &sReply, const TEstimateBase &base, const QString &sFromPhotos);

// The busy bar and "Cancel" show while any estimate runs; "Estimate" stays pressable.
void ShowEstimatesRunning()
{
    // At a count of 0 this hides both controls but writes no status, leaving the line to the
    // caller's own message.
    formMain->prgEstimate->setVisible(giEstimatesRunning > 0);
    formMain->btnCancelEstimate->setVisible(giEstimatesRunning > 0);
    if (giEstimatesRunning == 1)
        ShowStatus(QStringLiteral("Estimating…"));
    else if (giEstimatesRunning > 1)
        ShowStatus(QStringLiteral("Estimating… (%1 running)").arg(giEstimatesRunning));
}

// An estimate has ended, with or without a reply. GUI thread only.
void EstimateEnded(int iEstimate, const TRerodizResult &result, const TPhotosSent &photos)
{
    const auto found = gEstimateBases.find(iEstimate);
    if (found == gEstimateBases.end())
        return; // the window has stopped the estimates
    const TEstimateBase base = found->second;
    gEstimateBases.erase(found);
    gEstimateWorkers.erase(iEstimate);
    --giEstimatesRunning;
    ShowEstimatesRunning();
    if (result.failure != TEstimateFailure::None)
        ApplyEstimateFailure(result);
    else
        ApplyReply(result.sReply, base,
                   photos.iInAd > photos.iSent
                       ? QStringLiteral("estimated from the first %1 of %2 photos")
                             .arg(photos.iSent)
                             .arg(photos.iInAd)
                       : QString());
    if (!result.unreduced.isEmpty())
        ShowStatus(LastStatus() + QLatin1Char(' ') +
                   (result.unreduced.size() == 1
                        ? QStringLiteral("One photo could not be made smaller and went as it "
                                         "is: %1.")
                        : QStringLiteral("%2 photos could not be made smaller and went as they "
                                         "are: %1."))
                       .arg(result.unreduced.join(QStringLiteral(", ")))
                       .arg(result.unreduced.size()));
}

// Title, Price and Brand become "Title, Price and Brand"; two names get only the "and", and a
// single name comes back as it is.
QString Listed(const QStringList &names)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

} // namespace

TThread_Rerodiz::TThread_Rerodiz(const QString &sPrompt, const QString &sImgCSVPNE, int iEstimate,
                                 bool bFullSizePhotos, QObject *parent)
    : QThread(parent)
    , sPrompt(sPrompt)
    , sImgCSVPNE(sImgCSVPNE)
    , iEstimate(iEstimate)
    , bFullSizePhotos(bFullSizePhotos)
{
    // The stack size counts only if set before start(), hence here.
    setStackSize(WORKER_STACK_SIZE);
}

void TThread_Rerodiz::Cancel()
{
    // Set before quit(), so that code woken from the wait already finds the flag raised. Nothing
    // lowers it again: a worker serves one estimate.
    bCancelled = true;
    quit(); // ends the request's wait, or makes it end at once when it comes
}

void TThread_Rerodiz::Execute()
{
    try {
        // Looked for here, not on the GUI thread: a photo's folder may be slow to answer.
        TPhotosSent photos;
        const QString sPhotos = PhotosToSend(sImgCSVPNE, photos);
        const TRerodizResult result =
            RerodizExchange(sPrompt, sPhotos, {bFullSizePhotos, &bCancelled});
        // Controls belong to the GUI thread; the call is dropped if the window is gone.
        QMetaObject::invokeMethod(
            formMain,
            [result, photos, iEstimate = iEstimate] { EstimateEnded(iEstimate, result, photos); },
            Qt::QueuedConnection);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

TEstimateBase EstimateBase()
{
    TEstimateBase base{giEditorLoad, {}};
    for (const TAdField &field : AdFields(formMain))
        base.fields << field.get();
    return base;
}

void ApplyEstimate(const QString &sReply)
{
    // With the base taken at this moment, the editor load matches and the fields count as
    // unchanged.
    ApplyEstimate(sReply, EstimateBase());
}

void ApplyEstimate(const QString &sReply, const TEstimateBase &base)
{
    ApplyReply(sReply, base, QString());
}

namespace {

void ApplyReply(const QString &sReply, const TEstimateBase &base, const QString &sFromPhotos)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    try {
        TformMain *form = formMain;
        MemoSetText(form->memoGPT, sReply);
        const QString sText = MemoText(form->memoGPT);
        Log(QStringLiteral("sReply:") + sText, form->memoLog);
        // A reply that finds another ad in the editor is not this ad's.
        if (base.iEditorLoad != giEditorLoad)
            return ShowStatus(QStringLiteral("An estimate came back after the ad was cleared or "
                                             "another sale loaded: the ad was left as it is "
                                             "(the reply is in the Debug page's log)."));
        QStringList kept;
        const std::vector<TAdField> fields = AdFields(form);
        for (size_t i = 0; i < fields.size(); ++i) {
            const QString sBefore = fields[i].get();
            if (sBefore != base.fields.value(int(i))) {
                kept << fields[i].sName;
                continue;
            }
            fields[i].set(StrExt(sText, fields[i].sKey, QStringLiteral("]")));
            // What the program wrote is not the user's change to the estimates still running.
            const QString sAfter = fields[i].get();
            for (auto &[iEstimate, other] : gEstimateBases)
                if (other.iEditorLoad == base.iEditorLoad && other.fields.value(int(i)) == sBefore)
                    other.fields[int(i)] = sAfter;
        }
        const QString sFrom =
            sFromPhotos.isEmpty() ? QString() : QStringLiteral(", ") + sFromPhotos;
        if (!kept.isEmpty())
            ShowStatus(QStringLiteral("The estimate filled in the ad%3 but left %1 as you changed "
                                      "%2 meanwhile (the reply is in the Debug page's log).")
                           .arg(Listed(kept),
                                kept.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                                sFrom.isEmpty() ? QString() : sFrom + QLatin1Char(',')));
        else if (giEstimatesRunning == 0)
            ShowStatus(QStringLiteral("The estimate filled in the ad") + sFrom + QLatin1Char('.'));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

} // namespace

void ApplyEstimateFailure(const TRerodizResult &result)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    try {
        // What the user typed stays: a failure is no reply, so no field is written.
        TformMain *form = formMain;
        MemoSetText(form->memoGPT, result.sReply);
        Log(QStringLiteral("sReply:") + MemoText(form->memoGPT), form->memoLog);
        const QString sWhy =
            EstimateFailureText(result) + QStringLiteral(" The ad was left as it was.");
        // Where the estimate's set-up is at fault, the way to its settings goes with the words.
        if (result.failure == TEstimateFailure::NotConfigured ||
            (result.failure == TEstimateFailure::CannotConnect && gEstimation &&
             !gEstimation->Problem().isEmpty()))
            ShowEstimateProblem(sWhy);
        else
            ShowStatus(sWhy);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

void StopEstimates()
{
    if (!formMain)
        return;
    // Searched among the window's children, not in gEstimateWorkers, because a cancel empties that
    // map while its threads may still be running. Destroying a QThread that still runs would abort
    // the program, hence the wait.
    for (TThread_Rerodiz *worker : formMain->findChildren<TThread_Rerodiz *>()) {
        worker->Cancel(); // ends the request's wait and its photos' reduction
        worker->wait();
    }
    giEstimatesRunning = 0; // their ends go nowhere: the window is going
    gEstimateBases.clear();
    gEstimateWorkers.clear();
}

void CancelEstimates()
{
    if (giEstimatesRunning == 0)
        return;
    // Does not wait, so the window stays responsive. The QPointer is null once its worker has been
    // deleted.
    for (auto &[iEstimate, worker] : gEstimateWorkers)
        if (worker)
            worker->Cancel();
    // Their ends, when they come, find no estimate to apply to.
    gEstimateWorkers.clear();
    gEstimateBases.clear();
    giEstimatesRunning = 0;
    // Must follow the zeroed count, which is what hides the bar and the button.
    ShowEstimatesRunning();
    ShowStatus(EstimateFailureText(TEstimateFailure::Cancelled, 0) +
               QStringLiteral(" The ad was left as it was."));
}

void TformMain::btnCancelEstimateClick()
{
    try {
        CancelEstimates();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnCancelEstimateClick"));
    }
}

void TformMain::btnEstimateClick()
{
    try {
        const QList<TImage *> photos = PhotoControls();
        if (photos.isEmpty()) {
            ShakeShake(btnUpload, 3, 100, 4);
            return;
        }
        gsPrompt = MemoText(Memo1);
        // In the panel's order, the cover first; the worker sends the first MAX_ESTIMATE_PHOTOS
        // of them whose files are there.
        QString sPhotos;
        for (const TImage *photo : photos)
            sPhotos = CsvAdd(sPhotos, photo->Hint());
        gsRerodizPNE = sPhotos;
        Log(gsRerodizPNE);
        const int iEstimate = ++giLastEstimate;
        // Recorded before the worker starts, so the reply is compared with the ad as it stood at
        // the press.
        gEstimateBases[iEstimate] = EstimateBase();
        auto *worker = new TThread_Rerodiz(gsPrompt, gsRerodizPNE, iEstimate,
                                           chkFullSizePhotos->isChecked(), this);
        gEstimateWorkers[iEstimate] = worker;
        // Connected before start(), so that even a worker ending at once is deleted.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        gThrdRerodiz = worker;
        worker->start();
        // Counting after start() is early enough: the worker's end is a queued call, taken up only
        // when the GUI thread is back in its event loop.
        ++giEstimatesRunning;
        ShowEstimatesRunning();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnEstimateClick"));
    }
}
