#include "unit1.h"

#include "app/stringgrid.h"
#include "estimate/webestimate.h"

#include <QRegularExpressionValidator>

TformMain *formMain = nullptr;

QString gsProgramInstallPath;
QString gsEstimatorPath;
QString gsFaceBookPath;
QString gsGumTreePath;
QString gsCurrVersion;
QString gsSettingsPath;
QString gsTempDataPath;
QString gsLogDataPath;
QString gsLogDataPath_Error;
QString gsPrompt;
QString gsRerodizPNE;
bool gbChangin = false;
bool gbNetInstalled = false;
QPointer<TThread_Rerodiz> gThrdRerodiz;

namespace {

std::vector<TGridColumn> ListingColumns()
{
    return {
        {"Item", 124},
        {"Desc", 124},
        {"Price", 124},
        {"Listed", 124},
        {"Condition", 123},
        {"Facebook", 123, true},
        {"Gumtree", 123, true},
        {"Images PNE", 123},
        {"Category", 123},
        {"Tags", 0, false, true, true},
        {"Title", 0, false, false, true},
    };
}

} // namespace

TformMain::TformMain(QWidget *parent)
    : QWidget(parent)
    , aProcDotNetCheck(
          new TAsyncProcess(TAsyncProcess::poUsePipes | TAsyncProcess::poNoConsole, this))
    , aProcEstimator(new TAsyncProcess(TAsyncProcess::poUsePipes, this))
    , aProcGumTree(new TAsyncProcess(TAsyncProcess::poUsePipes | TAsyncProcess::poNoConsole, this))
    , aProcFB(new TAsyncProcess(TAsyncProcess::poUsePipes | TAsyncProcess::poNoConsole, this))
    , aProcEbay(new TAsyncProcess(TAsyncProcess::poUsePipes | TAsyncProcess::poNoConsole, this))
    , aProcInstall(new TAsyncProcess(TAsyncProcess::poNoConsole | TAsyncProcess::poDetached, this))
    , OpenPictureDialog1(new TOpenPictureDialog(this))
{
    // The routines the creation event runs reach the window through formMain.
    formMain = this;
    // Resources of a static library must be registered by hand.
    Q_INIT_RESOURCE(resources);
    setupUi(this);
    move(270, 159);

    // What the window description cannot say.
    PageControl1->setCornerWidget(lblVersion, Qt::TopRightCorner);
    PageControl1->setTabVisible(PageControl1->indexOf(tabOptions), false);
    edtPrice->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtPrice));
    QFont waitFont = chkWaitForMe->font();
    waitFont.setBold(true);
    waitFont.setPixelSize(20);
    chkWaitForMe->setFont(waitFont);
    sgListings->SetColumns(ListingColumns());

    connect(aProcFB, &TAsyncProcess::ReadData, this, &TformMain::aProcFBReadData);
    connect(aProcGumTree, &TAsyncProcess::ReadData, this, &TformMain::aProcGumTreeReadData);
    connect(aProcEbay, &TAsyncProcess::ReadData, this, &TformMain::aProcEbayReadData);
    connect(aProcEbay, &TAsyncProcess::Terminate, this, &TformMain::aProcEbayTerminate);
    connect(aProcDotNetCheck, &TAsyncProcess::ReadData, this, &TformMain::aProcDotNetCheckReadData);
    connect(aProcEstimator, &TAsyncProcess::ReadData, this, &TformMain::aProcEstimatorReadData);

    FormCreate(this);
}

TformMain::~TformMain()
{
    StopEstimates();
    if (formMain == this)
        formMain = nullptr;
}

QString CsvAdd(const QString &sCSVString, const QString &sStringToAdd)
{
    if (sCSVString.isEmpty())
        return sStringToAdd;
    return sCSVString + QLatin1Char(',') + sStringToAdd;
}
