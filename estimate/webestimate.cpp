#include "estimate/webestimate.h"

#include "DravoLib/dravolib.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "editor/photoset.h"

#include "app/image.h"

#include <QCoreApplication>

#include <QProgressBar>

namespace {

const unsigned WORKER_STACK_SIZE = 4 * 1024 * 1024;

int giEstimatesRunning = 0; // GUI thread only

// The busy bar shows while any estimate runs; "Estimate" stays pressable.
void ShowEstimatesRunning()
{
    formMain->prgEstimate->setVisible(giEstimatesRunning > 0);
    if (giEstimatesRunning == 1)
        ShowStatus(QStringLiteral("Estimating…"));
    else if (giEstimatesRunning > 1)
        ShowStatus(QStringLiteral("Estimating… (%1 running)").arg(giEstimatesRunning));
}

// An estimate has ended, with or without a reply. GUI thread only.
void EstimateEnded(const TRerodizResult &result)
{
    --giEstimatesRunning;
    ShowEstimatesRunning();
    if (result.failure != TEstimateFailure::None)
        return ApplyEstimateFailure(result);
    ApplyEstimate(result.sReply);
    if (giEstimatesRunning == 0)
        ShowStatus(QStringLiteral("The estimate filled in the ad."));
}

} // namespace

TThread_Rerodiz::TThread_Rerodiz(const QString &sPrompt, const QString &sImgCSVPNE, QObject *parent)
    : QThread(parent)
    , sPrompt(sPrompt)
    , sImgCSVPNE(sImgCSVPNE)
{
    setStackSize(WORKER_STACK_SIZE);
}

void TThread_Rerodiz::Execute()
{
    try {
        const TRerodizResult result = RerodizExchange(sPrompt, sImgCSVPNE);
        // Controls belong to the GUI thread; the call is dropped if the window is gone.
        QMetaObject::invokeMethod(
            formMain, [result] { EstimateEnded(result); }, Qt::QueuedConnection);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

void ApplyEstimate(const QString &sReply)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    try {
        TformMain *form = formMain;
        MemoSetText(form->memoGPT, sReply);
        const QString sText = MemoText(form->memoGPT);
        Log(QStringLiteral("sReply:") + sText, form->memoLog);
        const QString sEnd = QStringLiteral("]");
        form->edtTitle->setText(StrExt(sText, QStringLiteral("Title:["), sEnd));
        MemoSetText(form->memoDesc, StrExt(sText, QStringLiteral("Desc:["), sEnd));
        form->edtPrice->setText(StrExt(sText, QStringLiteral("Price:["), sEnd));
        ComboSetText(form->cmbCond, StrExt(sText, QStringLiteral("Condition:["), sEnd));
        form->edtBrand->setText(StrExt(sText, QStringLiteral("Brand:["), sEnd));
        MemoSetText(form->memoTags, StrExt(sText, QStringLiteral("Product Tags:["), sEnd));
        ComboSetText(form->cmbCategory, StrExt(sText, QStringLiteral("Category:["), sEnd));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

void ApplyEstimateFailure(const TRerodizResult &result)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    try {
        // What the user typed stays: a failure is no reply, so no field is written.
        TformMain *form = formMain;
        MemoSetText(form->memoGPT, result.sReply);
        Log(QStringLiteral("sReply:") + MemoText(form->memoGPT), form->memoLog);
        ShowStatus(EstimateFailureText(result.failure, result.iStatus) +
                   QStringLiteral(" The ad was left as it was."));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Execute"));
    }
}

void StopEstimates()
{
    if (!formMain)
        return;
    for (TThread_Rerodiz *worker : formMain->findChildren<TThread_Rerodiz *>()) {
        worker->quit(); // ends the request's wait; it then reports "FAIL"
        worker->wait();
    }
    giEstimatesRunning = 0; // their ends go nowhere: the window is going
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
        QString sPhotos;
        for (const TImage *photo : photos)
            sPhotos = CsvAdd(sPhotos, photo->Hint());
        gsRerodizPNE = sPhotos;
        Log(gsRerodizPNE);
        auto *worker = new TThread_Rerodiz(gsPrompt, gsRerodizPNE, this);
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        gThrdRerodiz = worker;
        worker->start();
        ++giEstimatesRunning;
        ShowEstimatesRunning();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnEstimateClick"));
    }
}
