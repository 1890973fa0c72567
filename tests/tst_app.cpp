// The main window, start-up and the settings files, on the real window.
#include "DravoLib/dravolib.h"
#include "app/childsizingpanel.h"
#include "app/image.h"
#include "app/settings.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "estimate/estimation.h"
#include "estimate/estimationdialog.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"
#include "register/registermodel.h"
#include "testmain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QHeaderView>
#include <QLineEdit>
#include <QLockFile>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QWheelEvent>
#include <QtMath>

#include <functional>

#include <memory>

namespace {

const QString DEFAULT_PROMPT =
    QStringList{
        "Fill out a Facebook Marketplace ad (using English Standard Spelling) for the item in this "
        "image(s) and return in this format (please don't add spaces, it is necessary you add [] "
        "to "
        "the outside of your answers if you remove them):",
        "Title:[]",
        "Price:[] please convert your USD estimate to AUD and return only a numerical value, no "
        "symbols or letters",
        "Brand:[]",
        "Desc:[]",
        "Product Tags:[]",
        "Category:[] please use one of the following categories (separated by .) Tools.Furniture."
        "Household.Garden.Appliances.Video Games.Books, Movies & Music.Bags & Luggage.Women's "
        "clothing & shoes.Men's clothing & shoes.Jewelry & Accessories.Health & beauty.Pet "
        "Supplies."
        "Baby & kids.Toys & Games.Electronics & computers.Mobile phones.Bicycles.Arts & "
        "Crafts.Sports "
        "& Outdoors.Auto parts.Musical Instruments.Antiques & Collectibles.Garage "
        "Sale.Miscellaneous",
        "Condition:[] please use one of the following categories (separated by .) New.Used - Like "
        "New.Used - Good.Used - Fair"}
        .join("\r\n");

QString TextOf(QWidget *control)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->textFormat() == Qt::RichText
                   ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                   : label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
        return MemoText(memo);
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentText();
    return {};
}

// Every file and folder below sRoot, relative to it, folders ending in "/".
QStringList Tree(const QString &sRoot)
{
    QStringList entries;
    QDirIterator it(sRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << QDir(sRoot).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
    }
    entries.sort();
    return entries;
}

// True when the window description binds signal to the handler: disconnecting finds it.
bool IsBound(QObject *sender, const char *signal, QObject *window, const char *handler)
{
    return QObject::disconnect(sender, signal, window, handler);
}

// The workspace that the real program lays out under the per-user data folder sDataHome.
QString ProgramWorkspace(const QString &sDataHome)
{
    return QDir::toNativeSeparators(sDataHome + "/Quandle") + QDir::separator();
}

// Starts the real program offscreen with its per-user data under sDataHome.
void StartProgram(QProcess &program, const QString &sDataHome,
                  const QString &sEstimatorHost = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QUANDLE_ESTIMATOR_HOST");
    if (!sEstimatorHost.isEmpty())
        env.insert("QUANDLE_ESTIMATOR_HOST", sEstimatorHost);
    env.insert("QUANDLE_DATA_HOME", sDataHome);
    env.insert("XDG_DATA_HOME", sDataHome);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUANDLE_EXECUTABLE), {});
}

// The process that a lock file names as its holder; 0 when there is no lock file.
qint64 LockHolder(const QString &sLockPNE)
{
    qint64 iPid = 0;
    QString sHost, sApp;
    QLockFile(sLockPNE).getLockInfo(&iPid, &sHost, &sApp);
    return iPid;
}

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    QString sVersionPNE;
    QStringList boxes;

    std::unique_ptr<TformMain> StartWindow()
    {
        auto window = std::make_unique<TformMain>();
        window->show();
        return window;
    }

    QString Settings(const QString &sFile) const { return gsSettingsPath + sFile; }

    // A settings file as a workspace has it before the window starts.
    bool WriteSettingsFile(const QString &sFile, const QByteArray &bytes) const
    {
        return QDir().mkpath(sWorkspace + "Settings") &&
               WriteBytes(sWorkspace + "Settings/" + sFile, bytes);
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        sVersionPNE = QCoreApplication::applicationDirPath() + "/Current_Version.txt";
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            boxes << sMsg;
            return QMessageBox::NoButton;
        });
    }

    void init()
    {
        QDir(sWorkspace).removeRecursively();
        QVERIFY(WriteBytes(sVersionPNE, "1.4.0\r\n"));
        boxes.clear();
    }

    void cleanup() { QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n'))); }

    void cleanupTestCase() { QFile::remove(sVersionPNE); }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QRect>("place"); // width and height 0: only the position is fixed
        auto row = [](const char *name, const char *kind, const QString &text, bool shown,
                      QRect place = {}, bool enabled = true) {
            QTest::newRow(name) << name << kind << text << shown << enabled << place;
        };
        // Bottom bar of the "Main" page (places: windowAndPages).
        row("btnUpload", "QPushButton", "Select Photo", true);
        row("btnClear", "QPushButton", "Clear", true);
        row("btnEstimate", "QPushButton", "Estimate", true);
        row("Bevel1", "QFrame", "", true);
        row("btnReadListed", "QPushButton", "Get Current Listings", false);
        row("btnGPT", "QPushButton", "Rerodiz", false);
        row("Button1", "QPushButton", "Button1", false, {461, 12, 75, 25});
        row("btnSell", "QPushButton", "Sell", true);
        // Field panel
        row("Label1", "QLabel", "Title", true);
        row("edtTitle", "QLineEdit", "", true);
        row("Label2", "QLabel", "Description", true);
        row("memoDesc", "TMemo", "", true);
        row("Label3", "QLabel", "Price", true);
        row("edtPrice", "QLineEdit", "", true);
        row("Label4", "QLabel", "Condition", true);
        row("cmbCond", "QComboBox", "New", true);
        row("Label5", "QLabel", "Brand", false, {}, false);
        row("edtBrand", "QLineEdit", "", false, {}, false);
        row("Label6", "QLabel", "Product Tags (search terms)", true);
        row("memoTags", "TMemo", "", true);
        row("Label7", "QLabel", "Category (fb)", true);
        row("cmbCategory", "QComboBox", "Tools", true);
        row("chkFb", "QCheckBox", "Facebook Marketplace", true);
        row("chkGumtree", "QCheckBox", "Gumtree", true);
        row("chkEbay", "QCheckBox", "eBay", false);
        row("memoEbay", "TMemo", "memoEbay", false);
        row("edtTknCost", "QLineEdit", "", false);
        row("edtTkns", "QLineEdit", "", false);
        row("Label8", "QLabel", "Unique Sale ID", true);
        row("edtUID", "QLineEdit", "", true);
        row("chkReList", "QCheckBox", "Re-List Item", true);
        row("pnlImgs", "TChildSizingPanel", "", true);
        // "Listed" page
        row("tblItems", "TItemsView", "", true);
        row("sgListings", "TStringGrid", "", false); // the rows behind the page's lines
        row("btnUpload1", "QPushButton", "Find Listings", false);
        row("btnReSell", "QPushButton", "Re-Sell", true, {1, 1, 75, 48});
        row("btnDeleteListing", "QPushButton", "Delete", true, {76, 1, 75, 48});
        // Hidden page and "Debug" page
        row("memoGPT", "TMemo", "", true);
        row("chkWaitForMe", "QCheckBox", "I Press The Button", true);
        row("Label10", "QLabel", "Prompt For Estimate", true);
        row("Memo1", "TMemo", DEFAULT_PROMPT, true);
        row("Label9", "QLabel", "Browser:", true);
        row("radEdge", "QRadioButton", "Edge", true);
        row("imgEdgeIco", "TImage", "", true);
        row("radChrome", "QRadioButton", "Chrome", true);
        row("imgChromeIco", "TImage", "", true);
        row("lblCountry", "QLabel", "Country:", true);
        row("cmbCountry", "QComboBox", "Australia", true);
        row("lblLog", "QLabel", "Logs", true);
        row("memoLog", "TMemo", "", true);
        row("lblVersion", "QLabel", "1.4.0", true);
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        QFETCH(QRect, place);
        auto window = StartWindow();
        auto *control = window->findChild<QWidget *>(name);
        QVERIFY(control);
        for (QWidget *page : {window->tabMain, window->tabCurrentSales, window->tabDebug})
            if (page->isAncestorOf(control))
                window->PageControl1->setCurrentWidget(page);
        QApplication::processEvents();
        QCOMPARE(control->metaObject()->className(), kind.toLatin1());
        QCOMPARE(TextOf(control), text);
        QCOMPARE(!control->isHidden(), shown);
        QCOMPARE(control->isEnabled(), enabled);
        if (!place.isNull() || place.topLeft() != QPoint()) {
            QCOMPARE(control->pos(), place.topLeft());
            if (place.width() > 0)
                QCOMPARE(control->size(), place.size());
        }
    }

    void windowAndPages()
    {
        auto window = StartWindow();
        QCOMPARE(window->windowTitle(), QString("Quandle"));
        QCOMPARE(window->size(), QSize(1123, 600));
        QTabWidget *pages = window->PageControl1;
        QStringList shownTabs;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->isTabVisible(i))
                shownTabs << pages->tabText(i);
        QCOMPARE(shownTabs, QStringList({"Main", "Listed", "Debug"}));
        QCOMPARE(pages->currentWidget(), window->tabCurrentSales);
        QCOMPARE(pages->tabText(pages->indexOf(window->tabOptions)), QString("tabOptions"));
        QCOMPARE(pages->cornerWidget(Qt::TopRightCorner), window->lblVersion);

        // The bottom bar: 50 high, stacked from the left, at least as wide as designed (wider
        // where a caption needs it), a 1-pixel gap before the bevel, "Sell" at the right end.
        pages->setCurrentWidget(window->tabMain);
        QTRY_COMPARE(window->btnSell->geometry().right(), window->Panel1->width() - 1);
        int iX = 0;
        for (QWidget *button : {window->btnUpload, window->btnClear, window->btnEstimate}) {
            QCOMPARE(button->pos(), QPoint(iX, 0));
            QCOMPARE(button->height(), 50);
            QVERIFY(button->width() >= 75);
            iX += button->width();
        }
        QCOMPARE(window->Bevel1->geometry(), QRect(iX + 1, 0, 4, 50));
        QCOMPARE(window->btnSell->size(), QSize(75, 50));
        QCOMPARE(window->Panel1->height(), 50);
        // The field panel and the photos share the width about as designed (588 and 520).
        QVERIFY2(qAbs(window->Panel3->width() - 588) <= 16,
                 qPrintable(QString::number(window->Panel3->width())));
        QCOMPARE(window->pnlImgs->x(), window->Panel3->width());
        QCOMPARE(window->pnlImgs->frameShadow(), QFrame::Sunken);
        pages->setCurrentWidget(window->tabDebug);
        QTRY_COMPARE(window->Panel6->height(), 50);
        // The prompt and the log take the height, at least what they were designed with.
        QVERIFY(window->Panel4->height() >= 242);
        QCOMPARE(window->Panel13->height(), 26);
        QVERIFY(window->Panel5->height() >= 198);
        QCOMPARE(window->Panel5->geometry().bottom(), window->tabDebug->height() - 1 - 4);
        QCOMPARE(window->imgEdgeIco->size(), QSize(27, 26));
        QCOMPARE(window->imgEdgeIco->picture().size(), QSize(400, 400));
        QCOMPARE(window->imgChromeIco->picture().size(), QSize(512, 512));
        QVERIFY(window->chkWaitForMe->isChecked());
        QVERIFY(window->chkWaitForMe->font().bold());
        QCOMPARE(window->chkWaitForMe->font().pixelSize(), 20);
        QVERIFY(window->radEdge->isChecked() && !window->radChrome->isChecked());
    }

    // The field panel keeps the designed order and grouping: the ad's fields down the left,
    // the marketplaces and the sale's id down the right; its fields grow with the window.
    void fieldPanelLayout()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabMain);
        QApplication::processEvents();
        const QList<QWidget *> left{window->Label1,   window->edtTitle, window->Label2,
                                    window->memoDesc, window->Label3,   window->edtPrice,
                                    window->Label4,   window->cmbCond,  window->Label6,
                                    window->memoTags, window->Label7,   window->cmbCategory};
        const QList<QWidget *> right{window->chkFb, window->chkGumtree, window->Label8,
                                     window->edtUID, window->chkReList};
        for (const QList<QWidget *> &column : {left, right})
            for (int i = 1; i < column.size(); ++i) {
                QCOMPARE(column[i]->x(), column[0]->x());
                QVERIFY2(column[i]->y() > column[i - 1]->geometry().bottom(),
                         qPrintable(column[i]->objectName()));
            }
        QCOMPARE(left[0]->x(), 8);
        QVERIFY(right[0]->x() > window->edtTitle->geometry().right());
        QVERIFY(window->chkReList->geometry().bottom() < window->Panel3->height());

        const QSize title = window->edtTitle->size();
        const QSize desc = window->memoDesc->size();
        const QSize prompt = window->Memo1->size();
        window->resize(1366, 900);
        QApplication::processEvents();
        QVERIFY(window->edtTitle->width() > title.width());
        QVERIFY(window->memoDesc->height() > desc.height() &&
                window->memoDesc->width() > desc.width());
        QCOMPARE(window->cmbCategory->geometry().bottom(), window->Panel3->height() - 1 - 8);
        window->PageControl1->setCurrentWidget(window->tabDebug);
        QApplication::processEvents();
        QVERIFY(window->Memo1->height() > prompt.height());
    }

    // On a laptop's screen the whole window fits, "Sell" included, and at its smallest nothing is
    // squeezed below what it needs. The suite runs this at 100 %, 125 % (1366 x 768) and 150 %
    // (1920 x 1080) scaling.
    void windowFitsALaptop()
    {
        auto window = StartWindow();
        // As a user would have it: every page shown once, so that every control is polished.
        for (QWidget *page : {window->tabMain, window->tabCurrentSales, window->tabDebug}) {
            window->PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
        }
        const qreal fScale = window->devicePixelRatioF();
        const QSize screen = fScale <= 1.25 ? QSize(1366, 768) : QSize(1920, 1080);
        const int iTaskbar = 40;
        const QRect available(0, 0, qFloor(screen.width() / fScale),
                              qFloor((screen.height() - iTaskbar) / fScale));
        const QMargins frame(8, 31, 8, 8);
        const QRect place =
            FitWindowRect(QRect(270, 159, 1123, 600), window->minimumSizeHint(), available, frame);
        QVERIFY2(available.contains(place.marginsAdded(QMargins(0, 0, 16, 39))),
                 qPrintable(QString("%1 x %2 at %3 on %4 x %5")
                                .arg(place.width())
                                .arg(place.height())
                                .arg(fScale)
                                .arg(available.width())
                                .arg(available.height())));
        window->resize(window->minimumSizeHint());
        for (QWidget *page : {window->tabMain, window->tabCurrentSales, window->tabDebug}) {
            window->PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
            for (QWidget *control : page->findChildren<QWidget *>()) {
                if (!control->isVisible() || control->inherits("TImage") ||
                    control->parentWidget()->inherits("QAbstractScrollArea") ||
                    control->parentWidget()->inherits("QAbstractSpinBox") ||
                    control->inherits("QScrollBar") || control->inherits("QHeaderView"))
                    continue;
                // Buttons keep their designed widths; captionsFit checks that their text fits.
                QSize needs = control->minimumSizeHint();
                if (qobject_cast<QPushButton *>(control))
                    needs.setWidth(0);
                QVERIFY2(control->width() >= needs.width() && control->height() >= needs.height(),
                         qPrintable(QString("%1: %2 x %3, needs %4 x %5")
                                        .arg(control->objectName())
                                        .arg(control->width())
                                        .arg(control->height())
                                        .arg(needs.width())
                                        .arg(needs.height())));
                QVERIFY2(control->parentWidget()->rect().contains(control->geometry()),
                         qPrintable(control->objectName()));
            }
        }
        window->PageControl1->setCurrentWidget(window->tabMain);
        QApplication::processEvents();
        QVERIFY(window->rect().contains(
            QRect(window->btnSell->mapTo(window.get(), QPoint()), window->btnSell->size())));
        // The estimation settings too, with room for their frame.
        OpenEstimationSettings();
        const QWidget *estimation = window->findChild<TformEstimation *>();
        QVERIFY(estimation);
        QApplication::processEvents();
        QVERIFY2(estimation->width() + 16 <= available.width() &&
                     estimation->height() + 39 <= available.height() &&
                     estimation->size().expandedTo(estimation->minimumSizeHint()) ==
                         estimation->size(),
                 qPrintable(QString("%1 x %2 on %3 x %4")
                                .arg(estimation->width())
                                .arg(estimation->height())
                                .arg(available.width())
                                .arg(available.height())));
    }

    // Each memo's frame is drawn on all four sides, wherever the layout puts it; at 150 % a
    // memo may start half-way into a screen pixel. The suite runs this scaled too.
    void memoFramesShow()
    {
        auto window = StartWindow();
        window->resize(1123, 611); // heights that put the tags memo on a half pixel at 150 %
        for (QWidget *page : {window->tabMain, window->tabDebug}) {
            window->PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
            const QImage shot = window->grab().toImage();
            const qreal fScale = shot.devicePixelRatio();
            for (QPlainTextEdit *memo : page->findChildren<QPlainTextEdit *>()) {
                if (!memo->isVisible())
                    continue;
                const QRectF box = QRectF(memo->mapTo(window.get(), QPoint()), memo->size());
                // The darkest pixel within two pixels inside each edge, half-way along it.
                const auto darkest = [&](QPointF from, QPointF step) {
                    int iDarkest = 255;
                    for (int i = -1; i <= 5; ++i) {
                        const QPoint at = ((from + step * i) * fScale).toPoint();
                        if (shot.rect().contains(at))
                            iDarkest = qMin(iDarkest, qGray(shot.pixel(at)));
                    }
                    return iDarkest;
                };
                const QPointF down(0, 0.4);
                const QPointF across(0.4, 0);
                const int iTop = darkest({box.center().x(), box.top()}, down);
                const int iBottom = darkest({box.center().x(), box.bottom()}, -down);
                const int iLeft = darkest({box.left(), box.center().y()}, across);
                const int iRight = darkest({box.right(), box.center().y()}, -across);
                QVERIFY2(qMax(qMax(iTop, iBottom), qMax(iLeft, iRight)) < 230,
                         qPrintable(QString("%1: %2 %3 %4 %5")
                                        .arg(memo->objectName())
                                        .arg(iTop)
                                        .arg(iBottom)
                                        .arg(iLeft)
                                        .arg(iRight)));
            }
        }
    }

    void placeOnScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("place");
        const QSize minimum(600, 430);
        QTest::newRow("room enough: as designed")
            << QRect(0, 0, 1920, 1040) << QRect(270, 159, 1123, 600);
        QTest::newRow("1366 x 768 at 125 %: smaller, moved in")
            << QRect(0, 0, 1092, 582) << QRect(0, 0, 1076, 543);
        QTest::newRow("a second screen to the right")
            << QRect(1920, 0, 1366, 728) << QRect(1920, 89, 1123, 600);
        QTest::newRow("smaller than the minimum: the minimum")
            << QRect(0, 0, 500, 400) << QRect(0, 0, minimum.width(), minimum.height());
    }

    void placeOnScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, place);
        QCOMPARE(FitWindowRect(QRect(270, 159, 1123, 600), QSize(600, 430), available,
                               QMargins(8, 31, 8, 8)),
                 place);
    }

    // Every caption that shows is drawn whole on every page, at the platform's font. The suite
    // runs this again with the screen scaled to 150 %.
    void captionsFit()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabDebug);
        OpenEstimationSettings();
        QWidget *estimation = window->findChild<TformEstimation *>();
        QVERIFY(estimation);
        QApplication::processEvents();
        for (QWidget *page :
             {window->tabMain, window->tabCurrentSales, window->tabDebug, estimation}) {
            if (page != estimation)
                window->PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
            int iCaptions = 0;
            for (QWidget *control : page->findChildren<QWidget *>()) {
                if (!control->isVisible() || TextOf(control).isEmpty())
                    continue;
                QRect area = control->contentsRect();
                QStyleOptionButton option;
                option.initFrom(control);
                option.text = TextOf(control);
                if (qobject_cast<QPushButton *>(control))
                    area = control->style()->subElementRect(QStyle::SE_PushButtonContents, &option,
                                                            control);
                else if (qobject_cast<QCheckBox *>(control))
                    area = control->style()->subElementRect(QStyle::SE_CheckBoxContents, &option,
                                                            control);
                else if (qobject_cast<QRadioButton *>(control))
                    area = control->style()->subElementRect(QStyle::SE_RadioButtonContents, &option,
                                                            control);
                else if (!qobject_cast<QLabel *>(control))
                    continue;
                // A label that wraps has its lines' room.
                const auto *label = qobject_cast<QLabel *>(control);
                const QSize text = label && label->wordWrap()
                                       ? control->fontMetrics()
                                             .boundingRect(area, Qt::TextWordWrap, TextOf(control))
                                             .size()
                                       : control->fontMetrics().size(0, TextOf(control));
                QVERIFY2(text.width() <= area.width() && text.height() <= area.height(),
                         qPrintable(QStringLiteral("%1: %2x%3 in %4x%5 pixels")
                                        .arg(control->objectName())
                                        .arg(text.width())
                                        .arg(text.height())
                                        .arg(area.width())
                                        .arg(area.height())));
                ++iCaptions;
            }
            QVERIFY(iCaptions >= 2);
        }
    }

    // Shift+Enter breaks a memo's line like Enter: the text has a line break there, not an
    // invisible separator.
    void shiftEnterBreaksTheLine()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabMain);
        window->memoDesc->setFocus();
        QTest::keyClicks(window->memoDesc, "one");
        QTest::keyClick(window->memoDesc, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(window->memoDesc, "two");
        QTest::keyClick(window->memoDesc, Qt::Key_Return);
        QTest::keyClicks(window->memoDesc, "three");
        QCOMPARE(MemoText(window->memoDesc), QString("one\r\ntwo\r\nthree"));
    }

    // The hidden page stays out of reach: arrow keys on the tab bar, Ctrl+Tab and Ctrl+PgDn
    // either way, and the mouse wheel all pass it by, from every page.
    void hiddenPageIsOutOfReach()
    {
        auto window = StartWindow();
        QTabWidget *pages = window->PageControl1;
        QTabBar *bar = pages->tabBar();
        const QList<std::function<void()>> moves{
            [&] { QTest::keyClick(bar, Qt::Key_Right); },
            [&] { QTest::keyClick(bar, Qt::Key_Left); },
            [&] { QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier); },
            [&] {
                QTest::keyClick(pages, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            },
            [&] { QTest::keyClick(pages, Qt::Key_PageDown, Qt::ControlModifier); },
            [&] { QTest::keyClick(pages, Qt::Key_PageUp, Qt::ControlModifier); },
            [&] {
                for (const int iDelta : {-120, 120}) {
                    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), {},
                                      {0, iDelta}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(bar, &wheel);
                }
            },
        };
        for (QWidget *start : {window->tabMain, window->tabCurrentSales, window->tabDebug})
            for (int iMove = 0; iMove < moves.size(); ++iMove) {
                pages->setCurrentWidget(start);
                for (int i = 0; i < 4; ++i) {
                    moves[iMove]();
                    QVERIFY2(
                        pages->currentWidget() != window->tabOptions,
                        qPrintable(
                            QStringLiteral("move %1 from %2").arg(iMove).arg(start->objectName())));
                }
            }
        // The neighbours of the hidden page are still next to each other.
        pages->setCurrentWidget(window->tabCurrentSales);
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(pages->currentWidget(), window->tabDebug);
        QTest::keyClick(pages, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pages->currentWidget(), window->tabCurrentSales);
        QVERIFY(window->memoGPT->isEnabled());
    }

    void dropDownLists()
    {
        auto window = StartWindow();
        auto items = [](QComboBox *combo) {
            QStringList list;
            for (int i = 0; i < combo->count(); ++i)
                list << combo->itemText(i);
            return list;
        };
        QCOMPARE(items(window->cmbCond),
                 QStringList({"New", "Used - Like New", "Used - Good", "Used - Fair"}));
        QCOMPARE(items(window->cmbCategory), QStringList({"Tools",
                                                          "Furniture",
                                                          "Household",
                                                          "Garden",
                                                          "Appliances",
                                                          "Video Games",
                                                          "Books, Movies & Music",
                                                          "Bags & Luggage",
                                                          "Women's clothing & shoes",
                                                          "Men's clothing & shoes",
                                                          "Jewelry & Accessories",
                                                          "Health & beauty",
                                                          "Pet Supplies",
                                                          "Baby & kids",
                                                          "Toys & Games",
                                                          "Electronics & computers",
                                                          "Mobile phones",
                                                          "Bicycles",
                                                          "Arts & Crafts",
                                                          "Sports & Outdoors",
                                                          "Auto parts",
                                                          "Musical Instruments",
                                                          "Antiques & Collectibles",
                                                          "Garage Sale",
                                                          "Miscellaneous"}));
        QVERIFY(!window->cmbCond->isEditable() && !window->cmbCategory->isEditable());
    }

    // A long message keeps to the bar's two lines, cut with "…", and is whole in the tooltip; a
    // wider window shows more of it.
    void statusBarElidesLongMessages()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabMain);
        window->resize(1123, 600);
        QApplication::processEvents();
        const QString sTitle = QString("Oak writing desk with two drawers ").repeated(12);
        ShowStatus("Gumtree: \"" + sTitle + "\" is posted and recorded in the register.");
        QLabel *bar = window->lblStatus;
        QVERIFY(bar->toolTip().endsWith(sTitle + "\" is posted and recorded in the register."));
        const QString sShown = bar->text();
        QVERIFY2(sShown.endsWith(QChar(0x2026)) && sShown.size() < bar->toolTip().size(),
                 qPrintable(sShown));
        QVERIFY(bar->heightForWidth(bar->width()) <= 2 * bar->fontMetrics().lineSpacing() + 4);
        window->resize(1366, 600);
        QApplication::processEvents();
        QVERIFY(bar->text().size() > sShown.size());
        ShowStatus("Short.");
        QVERIFY(bar->text().endsWith("  Short."));
    }

    // The price refuses letters, typed or pasted, and keeps every other key as typed: what the
    // user sees is what "Sell" checks, never a number made from it.
    void priceRefusesLettersOnly()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabMain);
        QLineEdit *price = window->edtPrice;
        QTest::keyClicks(price, "1a2.x50");
        QCOMPARE(price->text(), QString("12.50"));
        price->clear();
        QTest::keyClicks(price, "£4 0$");
        QCOMPARE(price->text(), QString("£4 0$"));
        window->edtPrice->setText("about 40"); // text the program sets is not filtered
        QCOMPARE(price->text(), QString("about 40"));
        // but keys typed into it still are
        price->setCursorPosition(8);
        QTest::keyClicks(price, "b1");
        QCOMPARE(price->text(), QString("about 401"));
        QTest::keyClick(price, Qt::Key_Backspace);
        QCOMPARE(price->text(), QString("about 40"));
        for (const QString &sComposed : {QString("x9"), QString("\u200b")}) {
            QInputMethodEvent composed;
            composed.setCommitString(sComposed);
            QApplication::sendEvent(price, &composed);
            QCOMPARE(price->text(), QString("about 40"));
        }
        // A paste is taken whole or not at all.
        price->clear();
        for (const auto &[sPasted, sShown] : {std::pair<QString, QString>{"£12.50", "£12.50"},
                                              {"abc12.50", "£12.50"},
                                              {"7\u200b5", "£12.50"}}) {
            price->selectAll();
            QApplication::clipboard()->setText(sPasted);
            price->paste();
            QCOMPARE(price->text(), sShown);
        }
    }

    // The row of a UID is looked up, not searched, and stays the first row that carries it
    // however rows and cells change: checked against a plain search after every change.
    void rowOfAUIDFollowsEveryChange()
    {
        auto window = StartWindow();
        TStringGrid *grid = window->sgListings;
        const auto searched = [grid](const QString &sUID) {
            for (int iRow = 1; iRow < grid->RowCount(); ++iRow)
                if (grid->Cells(10, iRow) == sUID)
                    return iRow;
            return 0;
        };
        QRandomGenerator random(30);
        const QStringList uids{"A", "B", "C", "D"};
        for (int iStep = 0; iStep < 2000; ++iStep) {
            const int iRows = grid->RowCount() - 1;
            switch (random.bounded(iRows ? 6 : 1)) {
            case 0:
                grid->SetRowCount(grid->RowCount() + 1);
                break;
            case 1:
            case 2:
                grid->SetCells(10, 1 + int(random.bounded(iRows)),
                               random.bounded(5) ? uids[int(random.bounded(4))] : QString());
                break;
            case 3:
                grid->DeleteRow(1 + int(random.bounded(iRows)));
                break;
            case 4:
                grid->InsertRow(1 + int(random.bounded(iRows + 1)),
                                {"x", "", "", "", "", "", "", "", "", "", uids[iStep % 4]});
                break;
            default:
                grid->SetRowCount(1 + int(random.bounded(iRows + 1)));
            }
            for (const QString &sUID : uids)
                QCOMPARE(grid->RowOfLast(sUID), searched(sUID));
        }
        QCOMPARE(grid->RowOfLast(""), 0);
    }

    void listingsGrid()
    {
        auto window = StartWindow();
        TStringGrid *grid = window->sgListings;
        QCOMPARE(grid->ColCount(), 11);
        QCOMPARE(grid->RowCount(), 1);
        const QStringList titles{"Item",      "Desc",     "Price",   "Listed",
                                 "Condition", "Facebook", "Gumtree", "Images PNE",
                                 "Category",  "Tags",     "Title"};
        for (int iCol = 0; iCol < 11; ++iCol) {
            QCOMPARE(grid->Cells(iCol, 0), QString()); // titles are not cells
            QCOMPARE(grid->Column(iCol).sTitle, titles[iCol]);
            QCOMPARE(grid->model()->headerData(iCol, Qt::Horizontal).toString(), titles[iCol]);
            QCOMPARE(grid->Column(iCol).bCheckBox, iCol == 5 || iCol == 6);
            QCOMPARE(grid->isColumnHidden(iCol), iCol == 10);
        }
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The page shows the rows through its table: every column but the UID, each wide
        // enough to read, the item's state after them, and none editable.
        TItemsView *table = window->tblItems;
        const QStringList shownTitles{"Item",      "Desc",     "Price",   "Listed",
                                      "Condition", "Facebook", "Gumtree", "Photos",
                                      "Category",  "Tags",     "UID",     "State"};
        QCOMPARE(table->model()->columnCount(), int(shownTitles.size()));
        for (int iCol = 0; iCol < table->model()->columnCount(); ++iCol) {
            QCOMPARE(table->model()->headerData(iCol, Qt::Horizontal).toString(),
                     shownTitles[iCol]);
            QCOMPARE(table->isColumnHidden(iCol), iCol == SG_UID);
            if (iCol != SG_UID)
                QVERIFY2(table->columnWidth(iCol) > 50, qPrintable(shownTitles[iCol]));
        }
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

        grid->SetRowCount(3);
        grid->SetCells(5, 1, "1");
        grid->SetCells(5, 2, "0");
        grid->SetCells(10, 2, "UID");
        const QModelIndex ticked = grid->model()->index(0, 5);
        QCOMPARE(ticked.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QCOMPARE(grid->model()->index(1, 5).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                 Qt::Unchecked);
        // Read as yes/no: empty (a row the other marketplace recorded) is not ticked, and only
        // what is no yes/no at all shows undecided.
        for (const auto &[sCell, state] : {std::pair<QString, Qt::CheckState>{"", Qt::Unchecked},
                                           {"True", Qt::Checked},
                                           {"2", Qt::Checked},
                                           {"false", Qt::Unchecked},
                                           {"yes", Qt::PartiallyChecked}}) {
            grid->SetCells(6, 1, sCell);
            QCOMPARE(grid->model()->index(0, 6).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                     state);
        }
        QVERIFY(!(grid->model()->flags(ticked) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));
        QCOMPARE(grid->Cells(10, 2), QString("UID"));

        // A double-click on the page's line of a row reaches the handler's signal, that line
        // made current.
        QSignalSpy dblClicks(table, &TItemsView::DblClick);
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        QTRY_VERIFY(table->isVisible());
        const TRegisterModel *lines = window->registerModel;
        const QModelIndex shown =
            window->itemsProxy->mapFromSource(lines->index(lines->LineOfGridRow(2), 0));
        QVERIFY(shown.isValid());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {},
                           table->visualRect(shown).center());
        QCOMPARE(dblClicks.count(), 1);
        QCOMPARE(lines->LatestGridRowAt(table->CurrentLine()), 2);
    }

    void eventsAreBound_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QByteArray>("handler");
        auto row = [](const char *sender, const char *signal, const char *handler) {
            QTest::addRow("%s %s", sender, handler)
                << sender << QByteArray(signal) << QByteArray(handler);
        };
        row("btnUpload", SIGNAL(clicked()), SLOT(btnUploadClick()));
        row("btnClear", SIGNAL(clicked()), SLOT(btnClearClick()));
        row("btnEstimate", SIGNAL(clicked()), SLOT(btnEstimateClick()));
        row("btnGPT", SIGNAL(clicked()), SLOT(btnGPTClick()));
        row("Button1", SIGNAL(clicked()), SLOT(Button1Click()));
        row("btnReadListed", SIGNAL(clicked()), SLOT(btnReadListedClick()));
        row("btnUpload1", SIGNAL(clicked()), SLOT(btnReadListedClick()));
        row("btnSell", SIGNAL(clicked()), SLOT(btnSellClick()));
        row("tblItems", SIGNAL(DblClick()), SLOT(sgListingsDblClick()));
        row("btnReSell", SIGNAL(clicked()), SLOT(btnReSellClick()));
        row("btnDeleteListing", SIGNAL(clicked()), SLOT(btnDeleteListingClick()));
        row("chkWaitForMe", SIGNAL(toggled(bool)), SLOT(Change()));
        row("Memo1", SIGNAL(textChanged()), SLOT(Change()));
        row("radEdge", SIGNAL(toggled(bool)), SLOT(Change()));
        row("radChrome", SIGNAL(toggled(bool)), SLOT(Change()));
    }

    void eventsAreBound()
    {
        QFETCH(QString, sender);
        QFETCH(QByteArray, signal);
        QFETCH(QByteArray, handler);
        auto window = StartWindow();
        QObject *object = window->findChild<QObject *>(sender);
        QVERIFY(object);
        QVERIFY(IsBound(object, signal, window.get(), handler));
    }

    void processEventsAreBound()
    {
        auto window = StartWindow();
        TformMain *w = window.get();
        QVERIFY(QObject::disconnect(w->aProcFB, &TAsyncProcess::ReadData, w,
                                    &TformMain::aProcFBReadData));
        QVERIFY(QObject::disconnect(w->aProcGumTree, &TAsyncProcess::ReadData, w,
                                    &TformMain::aProcGumTreeReadData));
        QVERIFY(QObject::disconnect(w->aProcEbay, &TAsyncProcess::ReadData, w,
                                    &TformMain::aProcEbayReadData));
        QVERIFY(QObject::disconnect(w->aProcEbay, &TAsyncProcess::Terminate, w,
                                    &TformMain::aProcEbayTerminate));
        QVERIFY(QObject::disconnect(w->aProcDotNetCheck, &TAsyncProcess::ReadData, w,
                                    &TformMain::aProcDotNetCheckReadData));
        QVERIFY(QObject::disconnect(w->aProcEstimator, &TAsyncProcess::ReadData, w,
                                    &TformMain::aProcEstimatorReadData));
        QCOMPARE(w->aProcInstall->Options, TAsyncProcess::poNoConsole | TAsyncProcess::poDetached);
        QCOMPARE(w->aProcEstimator->Options, TAsyncProcess::TOptions(TAsyncProcess::poUsePipes));
        QCOMPARE(w->aProcFB->Options, TAsyncProcess::poUsePipes | TAsyncProcess::poNoConsole);
    }

    void controlsWithoutEvents()
    {
        auto window = StartWindow();
        for (QObject *quiet : std::initializer_list<QObject *>{window->chkFb, window->chkGumtree,
                                                               window->chkReList, window->cmbCond})
            QVERIFY(!QObject::disconnect(quiet, nullptr, window.get(), nullptr));
    }

    void tabOrder()
    {
        auto window = StartWindow();
        const QList<QWidget *> expected{
            window->edtTitle, window->memoDesc,    window->edtPrice,      window->memoEbay,
            window->cmbCond,  window->edtBrand,    window->memoTags,      window->edtTknCost,
            window->edtTkns,  window->cmbCategory, window->chkFb,         window->chkGumtree,
            window->chkEbay,  window->edtUID,      window->chkReList,     window->btnUpload,
            window->btnClear, window->btnEstimate, window->btnReadListed, window->btnGPT,
            window->Button1,  window->btnSell};
        QList<QWidget *> chain;
        QWidget *widget = window->edtTitle;
        do {
            if (expected.contains(widget))
                chain << widget;
            widget = widget->nextInFocusChain();
        } while (widget != window->edtTitle);
        QCOMPARE(chain, expected);
        QVERIFY(window->Memo1->tabChangesFocus() && window->memoDesc->tabChangesFocus());
    }

    void photoPanelLaysOutThreeToALine()
    {
        auto window = StartWindow();
        window->PageControl1->setCurrentWidget(window->tabMain);
        TChildSizingPanel *panel = window->pnlImgs;
        QList<TImage *> photos;
        for (int i = 0; i < 5; ++i)
            photos << new TImage(panel);
        const QRect area = panel->contentsRect();
        QTRY_VERIFY(photos.last()->y() > area.top()); // laid out once the children settle
        for (int i = 0; i < 5; ++i) {
            const QRect cell = photos[i]->geometry();
            QVERIFY2(qAbs(cell.left() - (area.left() + area.width() * (i % 3) / 3)) <= 1,
                     qPrintable(QString::number(i)));
            QCOMPARE(cell.top(), area.top() + area.height() * (i / 3) / 2);
            QVERIFY(qAbs(cell.width() - area.width() / 3) <= 1);
            QVERIFY(qAbs(cell.height() - area.height() / 2) <= 1);
        }
        // A third line makes every photo shorter; removing one closes the gap.
        photos << new TImage(panel) << new TImage(panel);
        QTRY_VERIFY(qAbs(photos[0]->height() - area.height() / 3) <= 1);
        delete photos.takeAt(1);
        QTRY_COMPARE(photos[1]->pos(), photos[0]->pos() + QPoint(photos[0]->width(), 0));
        QVERIFY(qAbs(photos[1]->x() - (area.left() + area.width() / 3)) <= 1);
    }

    void developmentLayout_data()
    {
        QTest::addColumn<QString>("exeFolder");
        QTest::addColumn<QString>("devRoot");
        QTest::addColumn<bool>("development");
        const QString sRoot = QDir::toNativeSeparators("/home/dev/Quandle");
        const QString sSep = QDir::separator();
        QTest::newRow("installed elsewhere")
            << QDir::toNativeSeparators("/opt/Quandle/") << sRoot << false;
        QTest::newRow("sub-folder of the root") << sRoot + sSep + "build" + sSep << sRoot << true;
        QTest::newRow("the root itself") << sRoot + sSep << sRoot << true;
        QTest::newRow("other letter case") << sRoot.toLower() + sSep << sRoot << false;
        QTest::newRow("no root configured") << sRoot + sSep << "" << false;
    }

    void developmentLayout()
    {
        QFETCH(QString, exeFolder);
        QFETCH(QString, devRoot);
        QFETCH(bool, development);
        QCOMPARE(IsDevelopmentLayout(exeFolder, devRoot), development);
        const TInstallLayout layout = InstallLayout(exeFolder, devRoot);
        const QString sBase = development ? devRoot + QDir::separator() : exeFolder;
        const QString sMid = development ? QDir::toNativeSeparators("/bin/Debug/net8.0/")
                                         : QString(QDir::separator());
        const QString sExe = ExeSuffix();
        QCOMPARE(layout.sInstallPath, sBase);
        QCOMPARE(layout.sGumTreePath, sBase + "DozidozAzad" + sMid + "DozidozAzad" + sExe);
        QCOMPARE(layout.sFaceBookPath, sBase + "VovizodiZede" + sMid + "VovizodiZede" + sExe);
        QCOMPARE(layout.sEstimatorPath, sBase + "Zozadiviv" + sMid + "Zozadiviv" + sExe);
    }

    void firstStartCreatesTheWorkspace()
    {
        auto window = StartWindow();
        QCOMPARE(Tree(sWorkspace), QStringList({"Settings/", "Temp/", "Temp/ChromeDriver/",
                                                "Temp/EdgeDriver/", "Temp/List/", "Temp/Logs/"}));
        const QString sSep = QDir::separator();
        const QString sNative = QDir::toNativeSeparators(sWorkspace);
        QCOMPARE(gsSettingsPath, sNative + "Settings" + sSep);
        QCOMPARE(gsTempDataPath, sNative + "Temp" + sSep);
        QCOMPARE(gsLogDataPath, sNative + "Temp" + sSep + "Logs" + sSep);
        QCOMPARE(gsLogDataPath_Error, gsLogDataPath + "GUIErrorLog.txt");
        QCOMPARE(gsProgramInstallPath,
                 QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + sSep);
        QCOMPARE(gsGumTreePath,
                 gsProgramInstallPath + "DozidozAzad" + sSep + "DozidozAzad" + ExeSuffix());
        QCOMPARE(window->sgListings->RowCount(), 1);
    }

    void startLeavesExistingFilesAlone()
    {
        const QStringList files{"Settings/notes.txt", "Temp/List/keep.bin", "Temp/Logs/old.txt",
                                "Temp/EdgeDriver/driver"};
        for (const QString &sFile : files) {
            QDir().mkpath(QFileInfo(sWorkspace + sFile).path());
            QVERIFY(WriteBytes(sWorkspace + sFile, sFile.toUtf8()));
        }
        const QStringList before = Tree(sWorkspace);
        auto window = StartWindow();
        QStringList expected = before;
        expected << "Temp/ChromeDriver/";
        expected.sort();
        QCOMPARE(Tree(sWorkspace), expected);
        for (const QString &sFile : files)
            QCOMPARE(ReadBytes(sWorkspace + sFile), sFile.toUtf8());
        QCOMPARE(window->sgListings->RowCount(), 1); // a List folder without Grid.txt
    }

    void versionLabel()
    {
        QVERIFY(WriteBytes(sVersionPNE, "1.4.0\r\nbuild 77"));
        auto window = StartWindow();
        QCOMPARE(gsCurrVersion, QString("1.4.0\r\nbuild 77\r\n"));
        QCOMPARE(window->lblVersion->text(), QString("1.4.0\nbuild 77"));

        // Shown as it stands, never read as markup.
        QVERIFY(WriteBytes(sVersionPNE, "<b>1.5</b> &amp; more"));
        window = StartWindow();
        QCOMPARE(window->lblVersion->text(), QString("<b>1.5</b> &amp; more"));
        const int iPlainWidth =
            window->lblVersion->fontMetrics().horizontalAdvance("<b>1.5</b> &amp; more");
        QVERIFY(window->lblVersion->sizeHint().width() >= iPlainWidth);
    }

    void missingVersionFileStillLoadsTheSettings()
    {
        QVERIFY(QFile::remove(sVersionPNE));
        QDir().mkpath(sWorkspace + "Settings");
        QVERIFY(WriteBytes(sWorkspace + "Settings/Settings.txt", "2\r\n0\r\n"));
        QVERIFY(WriteBytes(sWorkspace + "Settings/Prompt.txt", "Saved prompt\r\n"));
        auto window = StartWindow();
        QCOMPARE(window->lblVersion->text(), QString("lblVersion"));
        const QStringList errors =
            QString::fromUtf8(ReadBytes(gsLogDataPath_Error)).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].mid(19, 12), QString(":FormCreate:"));
        QVERIFY(window->radChrome->isChecked());
        QVERIFY(!window->chkWaitForMe->isChecked());
        QCOMPARE(MemoText(window->Memo1), QString("Saved prompt\r\n"));
    }

    void settingsLoad_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no file
        QTest::addColumn<bool>("chrome");
        QTest::addColumn<bool>("wait");
        QTest::addColumn<bool>("loads");
        QTest::newRow("no file") << QByteArray() << false << true << true;
        QTest::newRow("Chrome, unticked") << QByteArray("2\r\n0\r\n") << true << false << true;
        QTest::newRow("Edge, True") << QByteArray("1\r\nTrue\r\n") << false << true << true;
        QTest::newRow("false") << QByteArray("1\r\nfalse\r\n") << false << false << true;
        QTest::newRow("1 ticks") << QByteArray("2\r\n1") << true << true << true;
        QTest::newRow("any other number ticks")
            << QByteArray("2\r\n-1\r\n") << true << true << true;
        QTest::newRow("unknown browser keeps Edge")
            << QByteArray("3\r\n0\r\n") << false << false << true;
        QTest::newRow("empty lines change nothing")
            << QByteArray("\r\n\r\n") << false << true << true;
        QTest::newRow("browser line only") << QByteArray("2\r\n") << true << true << true;
        QTest::newRow("a word that is neither")
            << QByteArray("2\r\nmaybe\r\n") << true << true << false;
    }

    void settingsLoad()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, chrome);
        QFETCH(bool, wait);
        QFETCH(bool, loads);
        QDir().mkpath(sWorkspace + "Settings");
        const QByteArray prompt("Custom prompt\r\nTitle:[]\r\n");
        QVERIFY(WriteBytes(sWorkspace + "Settings/Prompt.txt", prompt));
        if (!settings.isEmpty())
            QVERIFY(WriteBytes(sWorkspace + "Settings/Settings.txt", settings));

        auto window = StartWindow();
        QCOMPARE(window->radChrome->isChecked(), chrome);
        QCOMPARE(window->radEdge->isChecked(), !chrome);
        QCOMPARE(window->chkWaitForMe->isChecked(), wait);
        QCOMPARE(MemoText(window->Memo1), loads ? QString::fromUtf8(prompt) : DEFAULT_PROMPT);
        const QByteArray errors = ReadBytes(gsLogDataPath_Error);
        QCOMPARE(errors.count(":Settings_Load:"), loads ? 0 : 1);
        QVERIFY(!gbChangin);
        // Loading never rewrites either file.
        QCOMPARE(ReadBytes(sWorkspace + "Settings/Prompt.txt"), prompt);
        QCOMPARE(QFile::exists(sWorkspace + "Settings/Settings.txt"), !settings.isEmpty());
        if (!settings.isEmpty())
            QCOMPARE(ReadBytes(sWorkspace + "Settings/Settings.txt"), settings);
    }

    void promptNotLoaded_data()
    {
        QTest::addColumn<QByteArray>("prompt");
        QTest::newRow("empty first line") << QByteArray("\r\nTitle:[]\r\n");
        QTest::newRow("empty file") << QByteArray();
    }

    void promptNotLoaded()
    {
        QFETCH(QByteArray, prompt);
        QDir().mkpath(sWorkspace + "Settings");
        QVERIFY(WriteBytes(sWorkspace + "Settings/Prompt.txt", prompt));
        auto window = StartWindow();
        QCOMPARE(MemoText(window->Memo1), DEFAULT_PROMPT);
    }

    void changesSaveBothFiles()
    {
        auto window = StartWindow();
        QVERIFY(!QFile::exists(Settings("Settings.txt")));
        window->radChrome->setChecked(true);
        QCOMPARE(ReadBytes(Settings("Settings.txt")), QByteArray("2\r\n-1\r\n"));
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), DEFAULT_PROMPT.toUtf8() + "\r\n");
        window->chkWaitForMe->setChecked(false);
        QCOMPARE(ReadBytes(Settings("Settings.txt")), QByteArray("2\r\n0\r\n"));
        window->radEdge->setChecked(true);
        QCOMPARE(ReadBytes(Settings("Settings.txt")), QByteArray("1\r\n0\r\n"));
        MemoSetText(window->Memo1, "Line one\r\n\r\nLine three");
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), QByteArray("Line one\r\n\r\nLine three\r\n"));
        MemoSetText(window->Memo1, "");
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), QByteArray());
        // Typing saves too.
        window->PageControl1->setCurrentWidget(window->tabDebug);
        QTest::keyClicks(window->Memo1, "ab");
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), QByteArray("ab\r\n"));
    }

    void savingALoadedPromptWritesTheSameLines()
    {
        QDir().mkpath(sWorkspace + "Settings");
        const QByteArray prompt("First\r\n\r\nThird \xe2\x82\xac\r\n");
        QVERIFY(WriteBytes(sWorkspace + "Settings/Prompt.txt", prompt));
        auto window = StartWindow();
        QCOMPARE(MemoText(window->Memo1), QString::fromUtf8(prompt)); // shows an empty last line
        QCOMPARE(Settings_Save(), QString("OK"));
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), prompt);
    }

    void settingsSaveFailureIsLogged()
    {
        auto window = StartWindow();
        QVERIFY(QDir().mkdir(Settings("Settings.txt"))); // a folder where the file goes
        QCOMPARE(Settings_Save(), QString("FAIL"));
        QCOMPARE(ReadBytes(gsLogDataPath_Error).count(":Settings_Save:"), 1);
        gbChangin = true;
        QCOMPARE(Settings_Save(), QString("FAIL"));
        gbChangin = false;
        QCOMPARE(ReadBytes(gsLogDataPath_Error).count(":Settings_Save:"), 1);
    }

    // The seller's country is kept in Options.txt as soon as it is chosen, in its own line, the
    // others kept as they are, and is there again at the next start. Loading writes nothing, and
    // a country this version has no Gumtree for is left for the version that wrote it.
    void countrySurvivesARestart_data()
    {
        QTest::addColumn<QByteArray>("options"); // Options.txt at the start; empty: none
        QTest::addColumn<QString>("chosen");     // empty: nothing chosen
        QTest::addColumn<QString>("shown");      // after a restart
        QTest::addColumn<QByteArray>("saved");   // Options.txt then; empty: none
        QTest::newRow("nothing chosen") << QByteArray() << ""
                                        << "Australia" << QByteArray();
        QTest::newRow("United Kingdom") << QByteArray() << "United Kingdom"
                                        << "United Kingdom" << QByteArray("GumtreeCountry=GB\r\n");
        QTest::newRow("beside other options")
            << QByteArray("FullSizePhotos=1\r\nLaterOption=x = y\r\n") << "United Kingdom"
            << "United Kingdom"
            << QByteArray("FullSizePhotos=1\r\nLaterOption=x = y\r\nGumtreeCountry=GB\r\n");
        QTest::newRow("back to Australia, in its place")
            << QByteArray("GumtreeCountry=GB\r\nLaterOption=1\r\n") << "Australia"
            << "Australia" << QByteArray("GumtreeCountry=AU\r\nLaterOption=1\r\n");
        QTest::newRow("loaded in small letters")
            << QByteArray("GumtreeCountry=gb\r\n") << ""
            << "United Kingdom" << QByteArray("GumtreeCountry=gb\r\n");
        QTest::newRow("a country without a Gumtree here")
            << QByteArray("GumtreeCountry=ZA\r\n") << ""
            << "Australia" << QByteArray("GumtreeCountry=ZA\r\n");
    }

    void countrySurvivesARestart()
    {
        QFETCH(QByteArray, options);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        if (!options.isEmpty())
            QVERIFY(WriteSettingsFile("Options.txt", options));
        auto window = StartWindow();
        if (!chosen.isEmpty()) {
            window->cmbCountry->setCurrentText(chosen);
            QCOMPARE(window->cmbCountry->currentText(), chosen);
        }
        window = StartWindow();
        QCOMPARE(window->cmbCountry->currentText(), shown);
        QCOMPARE(GumtreeCountry(), shown == "Australia" ? QString("AU") : QString("GB"));
        QCOMPARE(QFile::exists(Settings("Options.txt")), !saved.isEmpty());
        QCOMPARE(ReadBytes(Settings("Options.txt")), saved);
        QCOMPARE(ReadBytes(gsLogDataPath_Error), QByteArray());
    }

    // Only a workspace that had no prompt of its own when the window started asks in the chosen
    // country's currency, and only while its prompt is a default one; the prompt is saved as
    // any change of it is. A workspace with a Prompt.txt keeps its prompt whatever the country.
    void promptCurrencyFollowsTheCountry_data()
    {
        QTest::addColumn<QByteArray>("prompt");  // Prompt.txt at the start; null: none
        QTest::addColumn<QByteArray>("options"); // Options.txt at the start; empty: none
        QTest::addColumn<QStringList>("steps"); // a country, "chrome", "edit", "default", "restart"
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved"); // Prompt.txt then; null: none
        const QString sPounds = QString(DEFAULT_PROMPT).replace("to AUD and", "to GBP and");
        const QByteArray dollarsFile = DEFAULT_PROMPT.toUtf8() + "\r\n";
        const QByteArray poundsFile = sPounds.toUtf8() + "\r\n";
        QTest::newRow("a new workspace, the United Kingdom")
            << QByteArray() << QByteArray() << QStringList{"United Kingdom"} << sPounds
            << poundsFile;
        QTest::newRow("a new workspace, back to Australia")
            << QByteArray() << QByteArray() << QStringList{"United Kingdom", "Australia"}
            << DEFAULT_PROMPT << dollarsFile;
        QTest::newRow("a new workspace whose browser was changed first")
            << QByteArray() << QByteArray() << QStringList{"chrome", "United Kingdom"} << sPounds
            << poundsFile;
        QTest::newRow("a new workspace whose prompt was changed first")
            << QByteArray() << QByteArray() << QStringList{"edit", "United Kingdom"} << "In dollars"
            << QByteArray("In dollars\r\n");
        QTest::newRow("a new workspace, the United Kingdom from the last run")
            << QByteArray() << QByteArray("GumtreeCountry=GB\r\n") << QStringList{} << sPounds
            << QByteArray();
        QTest::newRow("an empty Prompt.txt")
            << QByteArray("") << QByteArray() << QStringList{"United Kingdom"} << sPounds
            << poundsFile;
        QTest::newRow("a workspace with the default prompt saved")
            << dollarsFile << QByteArray() << QStringList{"United Kingdom"}
            << DEFAULT_PROMPT + "\r\n"
            << dollarsFile;
        QTest::newRow("a workspace whose prompt was set back to the default")
            << QByteArray("In dollars\r\n") << QByteArray()
            << QStringList{"default", "United Kingdom"} << DEFAULT_PROMPT << dollarsFile;
        QTest::newRow("a workspace saved in pounds, then Australia")
            << QByteArray() << QByteArray() << QStringList{"United Kingdom", "restart", "Australia"}
            << sPounds + "\r\n"
            << poundsFile;
    }

    void promptCurrencyFollowsTheCountry()
    {
        QFETCH(QByteArray, prompt);
        QFETCH(QByteArray, options);
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        if (!prompt.isNull())
            QVERIFY(WriteSettingsFile("Prompt.txt", prompt));
        if (!options.isEmpty())
            QVERIFY(WriteSettingsFile("Options.txt", options));
        auto window = StartWindow();
        for (const QString &sStep : steps) {
            if (sStep == "chrome")
                window->radChrome->setChecked(true);
            else if (sStep == "edit")
                MemoSetText(window->Memo1, "In dollars");
            else if (sStep == "default")
                MemoSetText(window->Memo1, DEFAULT_PROMPT);
            else if (sStep == "restart")
                window = StartWindow();
            else
                window->cmbCountry->setCurrentText(sStep);
        }
        QCOMPARE(MemoText(window->Memo1), shown);
        QCOMPARE(QFile::exists(Settings("Prompt.txt")), !saved.isNull());
        QCOMPARE(ReadBytes(Settings("Prompt.txt")), saved);
    }

    // The real program starts offscreen, lays out its workspace and keeps running.
    void programStarts()
    {
        QTemporaryDir dataHome;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUANDLE_DATA_HOME", dataHome.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUANDLE_EXECUTABLE), {});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dataHome.path() + "/Quandle/Temp/List").isDir(), 10000);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(!QFile::exists(dataHome.path() + "/Quandle/Temp/Logs/GUIErrorLog.txt"));
        TSingleInstance other(ProgramWorkspace(dataHome.path()));
        QCOMPARE(other.Claim(), TSingleInstance::TClaim::HeldByAnother);
        program.kill();
        program.waitForFinished();
        // Taking over the killed program's workspace also clears its socket file away.
        QCOMPARE(other.Claim(), TSingleInstance::TClaim::Claimed);
    }

    // A second start over a running program's workspace makes no window: it asks the running
    // one to come forward and ends with success. The estimation service its start names goes
    // along, for the running window to tell that it does not take it.
    void secondStartHandsOver_data()
    {
        QTest::addColumn<QString>("estimatorHost");
        QTest::newRow("as it is") << QString();
        QTest::newRow("naming a service") << QString("estimates.example:8443");
    }

    void secondStartHandsOver()
    {
        QFETCH(QString, estimatorHost);
        QTemporaryDir dataHome;
        FreshWorkspace(sWorkspace); // where this process logs the hand-over
        const QString sProgramWorkspace = ProgramWorkspace(dataHome.path());
        TSingleInstance running(sProgramWorkspace);
        QCOMPARE(running.Claim(), TSingleInstance::TClaim::Claimed);
        QSignalSpy raised(&running, &TSingleInstance::Raise);
        QProcess second;
        StartProgram(second, dataHome.path(), estimatorHost);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(raised.count(), 1);
        QCOMPARE(raised[0][0].toString(), estimatorHost);
        // Start-up, which lays out the workspace, never ran.
        QCOMPARE(Tree(sProgramWorkspace), QStringList{TSingleInstance::LOCK_FILE_NAME});
        QVERIFY(ReadBytes(sWorkspace + "Log.txt").contains("handed over to this window"));
    }

    // A program killed outright leaves its lock file and, on Unix, its socket file behind: the
    // next start still opens its window, and the start after that finds it.
    void killedProgramDoesNotLockTheWorkspace()
    {
        QTemporaryDir dataHome;
        const QString sProgramWorkspace = ProgramWorkspace(dataHome.path());
        const QString sLock = sProgramWorkspace + TSingleInstance::LOCK_FILE_NAME;
        QProcess killed;
        StartProgram(killed, dataHome.path());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(sProgramWorkspace + "Temp/List").isDir(), 10000);
        QCOMPARE(LockHolder(sLock), killed.processId());
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QVERIFY(QFile::exists(sLock));

        QProcess next;
        StartProgram(next, dataHome.path());
        QTRY_COMPARE_WITH_TIMEOUT(LockHolder(sLock), next.processId(), 10000);
        QProcess third;
        StartProgram(third, dataHome.path());
        QTRY_COMPARE_WITH_TIMEOUT(third.state(), QProcess::NotRunning, 30000);
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(next.state(), QProcess::Running);
        QTRY_VERIFY(
            ReadBytes(sProgramWorkspace + "Log.txt").contains("handed over to this window"));
        next.kill();
        QVERIFY(next.waitForFinished());
        QCOMPARE(TSingleInstance(sProgramWorkspace).Claim(), TSingleInstance::TClaim::Claimed);
    }

    // Each workspace has its own program: a start in one leaves the other's alone.
    void workspacesAreSeparate()
    {
        QTemporaryDir dataHomeA, dataHomeB;
        FreshWorkspace(sWorkspace);
        TSingleInstance runningA(ProgramWorkspace(dataHomeA.path()));
        TSingleInstance runningB(ProgramWorkspace(dataHomeB.path()));
        QCOMPARE(runningA.Claim(), TSingleInstance::TClaim::Claimed);
        QCOMPARE(runningB.Claim(), TSingleInstance::TClaim::Claimed);
        QSignalSpy raisedA(&runningA, &TSingleInstance::Raise);
        QSignalSpy raisedB(&runningB, &TSingleInstance::Raise);
        QProcess second;
        StartProgram(second, dataHomeB.path());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(raisedB.count(), 1);
        QCOMPARE(raisedA.count(), 0);
    }

    void startBeforeTheWindow_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<int>("exitCode");     // -1: this start makes the window
        QTest::addColumn<QByteArray>("error"); // the sender in "ErorrLog.txt"; empty: no entry
        QTest::newRow("nobody") << "nobody" << -1 << QByteArray();
        QTest::newRow("a program that does not answer")
            << "silent" << 1 << QByteArray(":ExitBeforeWindow:");
        QTest::newRow("a file where the workspace goes")
            << "file" << -1 << QByteArray(":TSingleInstance.Claim:");
    }

    void startBeforeTheWindow()
    {
        QFETCH(QString, holder);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, error);
        QTemporaryDir dataHome;
        FreshWorkspace(sWorkspace); // for the error log
        const QString sProgramWorkspace = ProgramWorkspace(dataHome.path());
        const QString sLock = sProgramWorkspace + TSingleInstance::LOCK_FILE_NAME;
        // A lock whose holder lives but never listens: a program that hangs.
        QLockFile silent(sLock);
        if (holder == "silent")
            QVERIFY(QDir().mkpath(sProgramWorkspace) && silent.tryLock());
        if (holder == "file")
            QVERIFY(WriteBytes(QDir::cleanPath(sProgramWorkspace), "in the way"));

        TSingleInstance start(sProgramWorkspace);
        QCOMPARE(ExitBeforeWindow(start).value_or(-1), exitCode);
        const QByteArray errors = ReadBytes(sWorkspace + "ErorrLog.txt");
        QCOMPARE(errors.isEmpty(), error.isEmpty());
        QVERIFY(errors.contains(error));
        // The user hears why no window opens, and of the file that keeps it closed.
        QCOMPARE(boxes.size(), exitCode > 0 ? 1 : 0);
        if (exitCode > 0)
            QVERIFY(boxes[0].contains(QDir::toNativeSeparators(sLock)));
        boxes.clear();
        if (holder == "nobody")
            QCOMPARE(TSingleInstance(sProgramWorkspace).Claim(),
                     TSingleInstance::TClaim::HeldByAnother);
    }
};

QUANDLE_TEST_MAIN(TestApp)
#include "tst_app.moc"
