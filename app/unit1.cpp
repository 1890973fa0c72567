#include "unit1.h"

#include "DravoLib/photoreduce.h"
#include "app/stringgrid.h"
#include "app/thumbnails.h"
#include "editor/photoset.h"
#include "estimate/estimation.h"
#include "estimate/webestimate.h"
#include "posting/companion.h"
#include "register/gridfile.h"
#include "register/inventoryactions.h"
#include "register/items.h"
#include "register/itemsproxy.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTextLayout>
#include <QTime>
#include <QValidator>

#include <algorithm>
#include <cmath>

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

QString gsLastStatus; // what the bottom bars last said, without its time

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

// A price refuses letters, typed or pasted, and takes everything else as it comes: a typed
// "12.50" must stay what the user sees, never silently become 1250. "Sell" asks for digits.
// Invisible characters are refused too: a price that looks like digits must be digits.
bool HasLetter(const QString &sText)
{
    return std::any_of(sText.begin(), sText.end(),
                       [](QChar c) { return c.isLetter() || c.category() == QChar::Other_Format; });
}

class TNoLetters : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &sInput, int &) const override
    {
        const bool bControl = std::any_of(sInput.begin(), sInput.end(), [](QChar c) {
            return c.category() == QChar::Other_Control;
        });
        return HasLetter(sInput) || bControl ? Invalid : Acceptable;
    }
};

// Keys typed into the price: a validator alone lets anything through once the program has put
// a letter there (an estimate's "about 40"), so typed letters are refused here too.
class TNoTypedLetters : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        QString sTyped;
        if (event->type() == QEvent::KeyPress)
            sTyped = static_cast<QKeyEvent *>(event)->text();
        else if (event->type() == QEvent::InputMethod)
            sTyped = static_cast<QInputMethodEvent *>(event)->commitString();
        return HasLetter(sTyped) || QObject::eventFilter(watched, event);
    }
};

// A status bar keeps its text fitted to its width as the window is resized.
class TRefitStatus : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            FitStatus(static_cast<QLabel *>(watched));
        return QObject::eventFilter(watched, event);
    }
};

// Shift+Enter in a memo breaks the line like Enter. The editor would put a line separator
// (U+2028) there instead, which looks the same but is not a line of the memo's text.
class TPlainLineBreaks : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->matches(QKeySequence::InsertLineSeparator)) {
            auto *memo = static_cast<QPlainTextEdit *>(watched);
            if (!memo->isReadOnly())
                memo->textCursor().insertBlock();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A memo's frame is a one-pixel line along each edge. At a fractional scale (125 %, 150 %) an
// edge may fall part-way into a screen pixel, and the line the style draws there lies outside
// what the memo may paint: that side of the frame vanishes. Each side is drawn moved onto the
// nearest whole pixel inside the memo.
class TWholePixelFrame : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *memo = static_cast<QFrame *>(watched);
        const qreal fScale = memo->devicePixelRatioF();
        if (event->type() != QEvent::Paint || qFuzzyCompare(fScale, qreal(qRound(fScale))))
            return QObject::eventFilter(watched, event);
        // Where the memo's edges fall on the screen's pixels, and the whole ones just inside.
        const QPointF origin = QPointF(memo->mapTo(memo->window(), QPoint())) * fScale;
        const QSizeF size = QSizeF(memo->size()) * fScale;
        const qreal fTop = (std::ceil(origin.y()) - origin.y()) / fScale;
        const qreal fLeft = (std::ceil(origin.x()) - origin.x()) / fScale;
        const qreal fBottom = (std::floor(origin.y() + size.height()) - 1 - origin.y()) / fScale -
                              (memo->height() - 1);
        const qreal fRight =
            (std::floor(origin.x() + size.width()) - 1 - origin.x()) / fScale - (memo->width() - 1);

        QStyleOptionFrame option;
        option.initFrom(memo);
        option.rect = memo->frameRect();
        option.lineWidth = memo->lineWidth();
        option.midLineWidth = memo->midLineWidth();
        option.frameShape = memo->frameShape();
        if (memo->frameShadow() == QFrame::Sunken)
            option.state |= QStyle::State_Sunken;
        else if (memo->frameShadow() == QFrame::Raised)
            option.state |= QStyle::State_Raised;
        const int iEdge = 3;
        const QRect area = memo->rect();
        const QList<QPair<QRect, QPointF>> sides{
            {QRect(0, 0, area.width(), iEdge), {0, fTop}},
            {QRect(0, 0, iEdge, area.height()), {fLeft, 0}},
            {QRect(0, area.height() - iEdge, area.width(), iEdge), {0, fBottom}},
            {QRect(area.width() - iEdge, 0, iEdge, area.height()), {fRight, 0}}};
        QPainter painter(memo);
        for (const auto &[strip, shift] : sides) {
            painter.save();
            painter.setClipRect(strip);
            painter.translate(shift);
            memo->style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, memo);
            painter.restore();
        }
        return true;
    }
};

// Pixels that a control's caption lacks to be drawn whole: where the style draws it, against
// what the text needs.
int CaptionShortfall(QWidget *control)
{
    QString sText;
    QRect area = control->contentsRect();
    QStyleOptionButton option;
    option.initFrom(control);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        sText = label->text();
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        sText = button->text();
        option.text = sText;
        const QStyle::SubElement element =
            qobject_cast<QCheckBox *>(control)      ? QStyle::SE_CheckBoxContents
            : qobject_cast<QRadioButton *>(control) ? QStyle::SE_RadioButtonContents
                                                    : QStyle::SE_PushButtonContents;
        area = control->style()->subElementRect(element, &option, control);
    }
    if (sText.isEmpty())
        return 0;
    // A button's caption also keeps the style's margin clear on both sides.
    const int iMargin =
        qobject_cast<QPushButton *>(control)
            ? control->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, control)
            : 0;
    const int iNeeded = control->fontMetrics().size(Qt::TextShowMnemonic, sText).width() + iMargin;
    return qMax(0, iNeeded - area.width());
}

// The design widths suit one font; where the platform's is wider, a control grows to its caption
// rather than clip it.
void FitCaptions(QWidget *window)
{
    for (QWidget *control : window->findChildren<QWidget *>()) {
        const int iShortfall = CaptionShortfall(control);
        if (iShortfall == 0)
            continue;
        const int iWidth = control->width() + iShortfall;
        control->setMaximumWidth(qMax(control->maximumWidth(), iWidth));
        if (control->minimumWidth() > 0)
            control->setMinimumWidth(iWidth);
        control->resize(iWidth, control->height());
    }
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
    , items(new TItems(this))
    , thumbnails(new TThumbnails(this))
    , registerModel(nullptr)
    , itemsProxy(new TItemsProxy(items, thumbnails, this))
{
    // The routines the creation event runs reach the window through formMain.
    formMain = this;
    gsLastStatus.clear(); // a new window's bars are empty
    // Resources of a static library must be registered by hand.
    Q_INIT_RESOURCE(resources);
    setupUi(this);
    move(270, 159);

    // What the window description cannot say.
    PageControl1->setCornerWidget(lblVersion, Qt::TopRightCorner);
    // Hidden, and disabled on the tab bar too: the arrow keys, Ctrl+Tab and the mouse wheel skip
    // only disabled tabs. The page itself stays enabled.
    const int iOptions = PageControl1->indexOf(tabOptions);
    PageControl1->setTabVisible(iOptions, false);
    PageControl1->tabBar()->setTabEnabled(iOptions, false);
    edtPrice->setValidator(new TNoLetters(edtPrice));
    edtPrice->installEventFilter(new TNoTypedLetters(edtPrice));
    lblVersion->setTextFormat(Qt::PlainText);
    lblStatus->setTextFormat(Qt::PlainText);
    lblListedStatus->setTextFormat(Qt::PlainText);
    auto *refitStatus = new TRefitStatus(this);
    lblStatus->installEventFilter(refitStatus);
    lblListedStatus->installEventFilter(refitStatus);
    QFont waitFont = chkWaitForMe->font();
    waitFont.setBold(true);
    waitFont.setPixelSize(20);
    chkWaitForMe->setFont(waitFont);
    sgListings->SetColumns(ListingColumns());
    Q_ASSERT(sgListings->ColCount() == SG_UID + 1);
    SetUpInventory(this);
    SetUpPhotoSet(this);
    SetUpEstimation(this);
    // The register takes what room there is; the posts keep a few lines.
    splListed->setStretchFactor(0, 1);
    splListed->setStretchFactor(1, 0);
    splListed->setSizes({400, 130});
    FitCaptions(this);
    auto *plainLineBreaks = new TPlainLineBreaks(this);
    auto *wholePixelFrame = new TWholePixelFrame(this);
    for (QPlainTextEdit *memo : findChildren<QPlainTextEdit *>()) {
        memo->installEventFilter(plainLineBreaks);
        memo->installEventFilter(wholePixelFrame);
    }

    connect(aProcFB, &TAsyncProcess::ReadData, this, &TformMain::aProcFBReadData);
    // Connected before the launches' own handler, so a sale recorded at the end is known there.
    connect(aProcFB, &TAsyncProcess::Terminate, this, &TformMain::aProcFBTerminate);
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
    StopPreparingPhotos();
    // A program still running is ended with its component, which reports that: by then this
    // window is gone, and no handler of it may run.
    for (TAsyncProcess *component :
         {aProcDotNetCheck, aProcEstimator, aProcGumTree, aProcFB, aProcEbay, aProcInstall})
        component->disconnect(this);
    SaveGridPending();
    items->WaitForWrites();
    WaitForExport();
    if (formMain == this)
        formMain = nullptr;
}

void TformMain::closeEvent(QCloseEvent *event)
{
    QStringList underWay;
    for (TAsyncProcess *component : {aProcFB, aProcGumTree})
        if (const QString sPosts = PostsUnderWay(component); !sPosts.isEmpty())
            underWay << sPosts + QLatin1Char('.');
    if (!underWay.isEmpty()) {
        const QString sQuestion =
            QStringLiteral("Posting is under way:\n%1\n\nIf you close Quandle now, a posting "
                           "program that runs is left to finish on its own: a sale the posting "
                           "assistant reports is recorded when Quandle next starts, what another "
                           "posting program posts is not recorded. The posts that wait are not "
                           "started.\n\nClose anyway?")
                .arg(underWay.join(QLatin1Char('\n')));
        // What waits must still be waiting when the answer comes, as the question says.
        for (TAsyncProcess *component : {aProcFB, aProcGumTree})
            HoldLaunches(component, true);
        const bool bClose = DravoLib_MessageBox(QMessageBox::Question, windowTitle(), sQuestion,
                                                QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::No) == QMessageBox::Yes;
        for (TAsyncProcess *component : {aProcFB, aProcGumTree}) {
            if (bClose)
                AbandonLaunches(component);
            HoldLaunches(component, false);
        }
        if (!bClose)
            return event->ignore();
    }
    QWidget::closeEvent(event);
}

QRect FitWindowRect(const QRect &design, const QSize &minimum, const QRect &available,
                    const QMargins &frame)
{
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize size = design.size().boundedTo(available.size() - frameSize).expandedTo(minimum);
    // The frame's top left: where designed, moved in as far as the screen asks.
    const int iX = qMax(available.left(),
                        qMin(design.x(), available.right() + 1 - size.width() - frameSize.width()));
    const int iY = qMax(available.top(), qMin(design.y(), available.bottom() + 1 - size.height() -
                                                              frameSize.height()));
    return QRect(QPoint(iX, iY), size);
}

void PlaceOnScreen(TformMain *form)
{
    const QScreen *screen = form->screen();
    if (!screen)
        return;
    // The real frame is known only once shown; this is a usual one.
    const QMargins frame(8, 31, 8, 8);
    const QRect place = FitWindowRect(QRect(form->pos(), form->size()), form->minimumSizeHint(),
                                      screen->availableGeometry(), frame);
    form->resize(place.size());
    form->move(place.topLeft());
}

QString LastStatus()
{
    return gsLastStatus;
}

void ShowStatus(const QString &sText)
{
    if (!formMain)
        return;
    gsLastStatus = sText;
    // Its link belongs to the message that offered it.
    for (QLabel *link :
         {formMain->lblUndo, formMain->lblSetUpEstimate, formMain->lblListedSetUpEstimate})
        link->hide();
    // Both pages' bars: a sale may be recorded while the user looks at either.
    const QString sLine =
        QTime::currentTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") + sText;
    for (QLabel *bar : {formMain->lblStatus, formMain->lblListedStatus}) {
        bar->setToolTip(sLine);
        FitStatus(bar);
    }
}

void FitStatus(QLabel *bar)
{
    // The whole text is the tooltip; the bar shows what its two lines hold.
    const QString sText = bar->toolTip();
    const int iWidth = bar->contentsRect().width() - bar->indent() - 2;
    QTextLayout layout(sText, bar->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 3;
         line = layout.createLine()) {
        line.setLineWidth(iWidth);
        lines << line;
    }
    layout.endLayout();
    if (lines.size() < 3 || iWidth <= 0)
        return bar->setText(sText);
    const int iSecond = lines[1].textStart();
    bar->setText(sText.left(iSecond) +
                 bar->fontMetrics().elidedText(sText.mid(iSecond), Qt::ElideRight, iWidth));
}

QString CsvAdd(const QString &sCSVString, const QString &sStringToAdd)
{
    if (sCSVString.isEmpty())
        return sStringToAdd;
    return sCSVString + QLatin1Char(',') + sStringToAdd;
}
