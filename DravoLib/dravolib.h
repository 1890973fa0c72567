// dravolib: logs, marked text and comma lists, message boxes, waiting and shaking.
// Knows nothing of Quandle's window, so other programs can share it.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>

class QComboBox;
class QPlainTextEdit;
class QWidget;

// ---- Failures ----------------------------------------------------------------------------------

// Ends the current routine with a failure; its guard logs sMsg.
[[noreturn]] void Fail(const QString &sMsg);
// The message of a caught failure.
QString FailureText(const std::exception &e);

// ---- Logs --------------------------------------------------------------------------------------

// The per-user workspace folder: local application data + the executable's name, with a
// trailing separator. Computed on each call so that it works before start-up has run.
QString DravoLib_WorkspacePath();

// Local time as "yyyy-mm-dd hh:nn:ss", the colons being the locale's time separator.
QString DravoLib_TimeStamp();

// Appends a time-stamped entry and an empty line to "Log.txt" (and the entry to senMemo).
// Returns the entry, or empty text when the file could not be written.
QString Log(const QString &sMsg, QPlainTextEdit *senMemo = nullptr);

// "OK" or "FAIL". Writes "ErorrLog.txt" in the workspace folder.
QString DravoLib_ErrorLog(const QString &sError, const QString &sender);

// "OK" or "FAIL". Writes the error log named by the caller.
QString ErrorLog(const QString &sErorrSavePNE, const QString &sError, const QString &sender);

// Runs a write that ends in a QSaveFile commit, again while only the commit fails (returns
// false), for up to about a second: on Windows another program (an indexer, antivirus, a sync
// tool) may hold the file for a moment, and renaming over a held file fails. True once a commit
// succeeded. Other failures are the write's own to throw.
bool DravoLib_CommitWithRetry(const std::function<bool()> &writeAndCommit);

// True when the file exists and another program holds it open.
bool IsFileOpen(const QString &FileName);

// ---- Marked text and comma lists ---------------------------------------------------------------

// The text between the first sFind and the next sEnd after it; empty when either is missing.
QString StrExt(const QString &sSrc, const QString &sFind, const QString &sEnd);

// The number of commas; a list has that many items plus one.
int CsvCount(const QString &sCSV);

// The item at iPos (from 1); empty when out of range or the list is empty.
QString CsvExt(const QString &sCsv, int iPos);

// Lowers the calling thread's share of the processors, not to none: background work (pictures,
// photos made ready) gives way to the window.
void LowerThreadPriority();

// ---- Estimation request ----------------------------------------------------------------------

// POSTs the prompt and the photos named in the comma list to the estimation service over TLS 1.2
// and returns the reply's body, or "FAIL". Blocks; for worker threads. The service is the one
// QUANDLE_ESTIMATOR_HOST names (environment, else the build setting), with
// QUANDLE_ESTIMATOR_CA_FILE naming extra certificate authorities to trust and
// QUANDLE_ESTIMATOR_TOKEN a shared service's access token; where neither names a host, the one
// the endpoint source gives.
QString Rerodiz(const QString &sRequest, const QString &sImgCSVPNE);

// Where an estimate goes.
struct TEstimatorEndpoint
{
    QString sHost;   // host or host:port; empty: none is set up
    QString sCaFile; // a certificate authority to trust for this service; empty: none
    // The authority of sCaFile alone is trusted, not the system's: a service this program runs
    // with a certificate it made.
    bool bOnlyThisCa = false;
    QByteArray token; // a shared service's access token, sent as a bearer token; never logged
    QString sWhyNot;  // with no host: why, in the seller's words ("" when nothing is set up)
};
// Called on an estimate's worker thread for each estimate; it may wait (for a service that is
// starting) until cancelled is set. Set by the window, its owner.
using TEstimatorEndpointSource = std::function<TEstimatorEndpoint(const std::atomic<bool> *)>;
void DravoLib_SetEstimatorEndpointSource(TEstimatorEndpointSource source, const void *owner);
// Takes the owner's source away, if it is still the one set, once no call of it is under way:
// the owner may go then. Release what its calls wait for first.
void DravoLib_ClearEstimatorEndpointSource(const void *owner);
// The endpoint that QUANDLE_ESTIMATOR_HOST and its companions set from outside the window; its
// host is empty when they set none.
TEstimatorEndpoint OutsideEstimatorEndpoint();

// Why an estimate request brought no reply.
enum class TEstimateFailure
{
    None,
    NotConfigured,
    CannotConnect,
    CertificateRefused,
    NoSecureConnection,
    ErrorStatus,
    NoAnswerInTime,
    ConnectionBroken,
    Cancelled,
    Other
};
struct TRerodizResult
{
    QString sReply; // "FAIL" when failure is not None
    TEstimateFailure failure = TEstimateFailure::None;
    int iStatus = 0;       // the HTTP status, when an answer came
    QString sAnswer;       // its status line and the first line of its body, for the window
    QString sWhyNot;       // NotConfigured: why no service was there, in the seller's words
    qint64 iBodyBytes = 0; // the size of the request's body
    int iPhotos = 0;       // the photos it held
    bool bBrokeWhileSending = false; // the connection ended before the body had all gone
    // Photos that went as they are though they were to go reduced, each with why.
    QStringList unreduced;
};
struct TRerodizOptions
{
    // Photos larger than the service needs go reduced unless this is set.
    bool bFullSizePhotos = false;
    // Set from another thread to abandon the exchange; the thread is then also told to quit.
    const std::atomic<bool> *cancelled = nullptr;
};
// Rerodiz, telling also why it failed. The exchange gives up when nothing has moved on the
// connection for the silence limit (build setting QUANDLE_ESTIMATE_SILENCE_SECONDS).
TRerodizResult RerodizExchange(const QString &sRequest, const QString &sImgCSVPNE,
                               const TRerodizOptions &options = {});
// A short sentence for the window.
QString EstimateFailureText(TEstimateFailure failure, int iStatus);
QString EstimateFailureText(const TRerodizResult &result);
// Chooses Qt's OpenSSL TLS backend, shipped with the program, so that certificate checks and
// the CA-file setting behave alike on every machine (Qt on Windows would otherwise take
// Schannel where the OpenSSL libraries do not load). Call before any TLS is used.
void DravoLib_UseOpenSsl();

// Overrides the silence limit; 0 restores the build setting. For tests.
void DravoLib_SetEstimateSilenceLimit(int iMilliseconds);

// ---- Memo lines --------------------------------------------------------------------------------

// Adds sLine as the memo's last line, as a memo's Lines.Add does: line breaks inside it make
// more lines. From another thread the line is handed to the memo's thread.
void MemoAddLine(QPlainTextEdit *memo, const QString &sLine);

// A memo's text as lines joined by CR LF, whatever line breaks the editor keeps inside.
QString MemoText(const QPlainTextEdit *memo);
// Sets a memo's text; CR LF, CR and LF all break lines.
void MemoSetText(QPlainTextEdit *memo, const QString &sText);

// Sets a drop-down list's text: the first item equal to it without regard to letter case is
// selected; with none, nothing is selected and the list reads as empty text.
void ComboSetText(QComboBox *combo, const QString &sText);

// ---- Message boxes, delays and shaking ---------------------------------------------------------

// Asks a yes/no question; Yes is the default. True only when the user answers Yes.
bool Alert_User(const QString &sTitle, const QString &sMsg);

// Waits while the event loop keeps running; returns early when the application quits.
void MyDelay(qint64 milliSecondsDelay);

// Moves Sender iDistance pixels right and left iLoop times, then puts every sibling back as it
// was. "OK" when it ran to the end, "FAIL" otherwise (also when a sibling is already shaking).
QString ShakeShake(QWidget *Sender, int iLoop, int iDelay, int iDistance);

// Every modal box of the program goes through here. With an answerer installed no box is shown:
// the answerer gets the box's icon, title, text and buttons and gives the answer. For tests.
using TMessageBoxAnswerer = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon, const QString &sTitle, const QString &sMsg, QMessageBox::StandardButtons)>;
void DravoLib_SetMessageBoxAnswerer(TMessageBoxAnswerer answerer);
// Buttons may be given words of their own ("Delete Rows" for Yes).
QMessageBox::StandardButton
DravoLib_MessageBox(QMessageBox::Icon icon, const QString &sTitle, const QString &sMsg,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                    const QList<QPair<QMessageBox::StandardButton, QString>> &captions = {});
