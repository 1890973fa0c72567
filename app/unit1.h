// The main window, its handlers and the program-wide globals.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

#include "app/asyncprocess.h"
#include "app/dialogs.h"

#include "ui_unit1.h"

class TItems;
class TItemsProxy;
class TRegisterModel;
class TThread_Rerodiz;
class TThumbnails;

// The window's controls come from its description (unit1.ui) as public members of the same
// names; the process components and the picture dialog are made here.
class TformMain : public QWidget, public Ui::TformMain
{
    Q_OBJECT

public:
    explicit TformMain(QWidget *parent = nullptr);
    ~TformMain() override;

    TAsyncProcess *aProcDotNetCheck;
    TAsyncProcess *aProcEstimator;
    TAsyncProcess *aProcGumTree;
    TAsyncProcess *aProcFB;
    TAsyncProcess *aProcEbay;
    TAsyncProcess *aProcInstall;
    TOpenPictureDialog *OpenPictureDialog1;
    // The "Listed" page as an inventory: the items the register's rows list, the sorted and
    // filtered view of the grid, and the pictures drawn in it.
    TItems *items;
    TRegisterModel *registerModel; // the page's lines: items, and rows no item lists yet
    TThumbnails *thumbnails;
    TItemsProxy *itemsProxy;

public slots:
    void FormCreate(QObject *Sender);
    void btnUploadClick();
    void btnClearClick();
    void btnEstimateClick();
    void btnCancelEstimateClick();
    void chkFullSizePhotosChange();
    void cmbCountryChange();
    void btnGPTClick();
    void Button1Click();
    void btnReadListedClick();
    void btnSellClick();
    void sgListingsDblClick();
    void btnReSellClick();
    void btnDeleteListingClick();
    void edtSearchChange();
    void cmbMarketplaceChange();
    void cmbStateChange();
    void btnMarkSoldClick();
    void btnMarkUnsoldClick();
    void btnExportCsvClick();
    void btnTakeDownClick();
    void btnOpenListingClick();
    void btnPriceRuleClick();
    void btnSplitListingClick();
    void btnReviewProposalsClick();
    void Change();
    void aProcFBReadData(QObject *Sender);
    void aProcFBTerminate(QObject *Sender);
    void aProcGumTreeReadData(QObject *Sender);
    void aProcEbayReadData(QObject *Sender);
    void aProcEbayTerminate(QObject *Sender);
    void aProcDotNetCheckReadData(QObject *Sender);
    void aProcEstimatorReadData(QObject *Sender);
    void ImgMouseUp(TImage *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint At);

protected:
    // Closing while a post runs or waits asks first.
    void closeEvent(QCloseEvent *event) override;
};

extern TformMain *formMain;

extern QString gsProgramInstallPath;
extern QString gsEstimatorPath;
extern QString gsFaceBookPath;
extern QString gsGumTreePath;
extern QString gsCurrVersion;
extern QString gsSettingsPath;
extern QString gsTempDataPath;
extern QString gsLogDataPath;
extern QString gsLogDataPath_Error;
extern QString gsPrompt;
extern QString gsRerodizPNE;
extern bool gbChangin;
extern bool gbNetInstalled;
extern QPointer<TThread_Rerodiz> gThrdRerodiz;

// Where a window designed at design goes on a screen whose free area is available: its size cut
// to fit with the frame (never below minimum), the frame's top left moved in to keep it on the
// screen. The result is the frame's position with the client size.
QRect FitWindowRect(const QRect &design, const QSize &minimum, const QRect &available,
                    const QMargins &frame);
// Applies it to the window before it is first shown: a laptop's screen may be smaller than the
// designed 1123 x 600 at 125 %.
void PlaceOnScreen(TformMain *form);

// What just happened, in the bottom bars of the "Main" and "Listed" pages, with the time: the
// user hears of estimates, launches and recorded sales without a box to dismiss.
// A long text is cut to the bar's two lines, ending in "…", and shown whole in its tooltip.
void ShowStatus(const QString &sText);
// The text last shown, without its time.
QString LastStatus();
void FitStatus(QLabel *bar);

// Appends an item to a comma list: the item alone when the list is empty.
QString CsvAdd(const QString &sCSVString, const QString &sStringToAdd);
