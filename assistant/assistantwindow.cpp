#include "assistant/assistantwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const int THUMBNAIL_SIDE = 96;
// How long a Copy button says "Copied".
const int COPIED_MS = 1500;
// What Quandle tells each companion it starts: its register file, the UID of the sale being
// posted (a re-listed Facebook sale's is its old number) and the file that keeps the report.
const char REGISTER_VARIABLE[] = "QUANDLE_REGISTER_PNE";
const char SALE_UID_VARIABLE[] = "QUANDLE_SALE_UID";
const char REPORT_VARIABLE[] = "QUANDLE_REPORT_PNE";

// Dragged out, the photos are files, as from the file manager: a browser's upload area takes
// them.
class TPhotoStrip : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }

    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override
    {
        QList<QUrl> urls;
        for (const QListWidgetItem *item : items)
            urls << QUrl::fromLocalFile(item->data(Qt::UserRole).toString());
        auto *data = new QMimeData;
        data->setUrls(urls);
        return data;
    }
};

QIcon Thumbnail(const QString &sPhoto)
{
    QImageReader reader(sPhoto);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(size.scaled(THUMBNAIL_SIDE, THUMBNAIL_SIDE, Qt::KeepAspectRatio));
    return QIcon(QPixmap::fromImage(reader.read()));
}

QString gsSystemFolder; // empty: the system's own

// The browser's program, where one of the names is installed.
QString BrowserProgram(const QString &sBrowser)
{
    QStringList names;
    QStringList places; // under a folder of programs
    if (sBrowser == QLatin1String("Edge")) {
        names = {"msedge", "microsoft-edge", "microsoft-edge-stable"};
        places = {"Microsoft/Edge/Application/msedge.exe"};
    } else if (sBrowser == QLatin1String("Chrome")) {
        names = {"chrome", "google-chrome", "google-chrome-stable", "chromium"};
        places = {"Google/Chrome/Application/chrome.exe"};
    }
    for (const QString &sName : names)
        if (const QString sFound = QStandardPaths::findExecutable(sName); !sFound.isEmpty())
            return sFound;
#ifdef Q_OS_WIN
    // The folders are the system's to name, on any drive; Chrome installed for one user alone
    // is in that user's own.
    for (const char *sVariable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        const QString sRoot = qEnvironmentVariable(sVariable);
        if (sRoot.isEmpty())
            continue; // not the current folder
        for (const QString &sPlace : places)
            if (const QString sPNE = QDir(sRoot).filePath(sPlace); QFileInfo(sPNE).isExecutable())
                return sPNE;
    }
#endif
    return {};
}

#ifdef Q_OS_WIN
// The shell's URL handler, by its full path: a bare name would be looked for in the program's
// folder and the current folder first.
QString UrlHandlerProgram()
{
    QString sFolder = gsSystemFolder;
    if (sFolder.isEmpty()) {
        wchar_t folder[MAX_PATH];
        const UINT iLength = GetSystemDirectoryW(folder, MAX_PATH);
        if (iLength == 0 || iLength >= MAX_PATH)
            return {};
        sFolder = QString::fromWCharArray(folder, int(iLength));
    }
    return QDir(sFolder).filePath(QStringLiteral("rundll32.exe"));
}
#endif

bool StartBrowser(const QString &sProgram, const QStringList &arguments)
{
    QProcess browser;
    browser.setProgram(sProgram);
    browser.setArguments(arguments);
#ifdef Q_OS_WIN
    // Quandle runs each companion in a job, so that Stop ends all it started; the seller's
    // browser must not go with it. A job that allows no breakaway refuses the flag (access
    // denied): then the browser starts inside it rather than not at all.
    browser.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *create) {
        create->flags |= CREATE_BREAKAWAY_FROM_JOB;
    });
    if (browser.startDetached())
        return true;
    browser.setCreateProcessArgumentsModifier({});
#endif
    return browser.startDetached();
}

bool OpenInDefaultBrowser(const QUrl &url)
{
#ifdef Q_OS_WIN
    // A browser the shell starts from here would be in Quandle's job too: the shell's own URL
    // handler, started outside it, starts the browser instead, and is the only way to it.
    const QString sHandler = UrlHandlerProgram();
    return QFileInfo(sHandler).isExecutable() &&
           StartBrowser(sHandler, {QStringLiteral("url.dll,FileProtocolHandler"),
                                   url.toString(QUrl::FullyEncoded)});
#else
    // Some of Qt's platforms open no pages (offscreen, minimal): the desktop's opener then.
    if (QDesktopServices::openUrl(url))
        return true;
    const QString sOpener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !sOpener.isEmpty() && StartBrowser(sOpener, {url.toString(QUrl::FullyEncoded)});
#endif
}

bool OpenInBrowser(const QUrl &url, const QString &sBrowser)
{
    const QString sProgram = BrowserProgram(sBrowser);
    return (!sProgram.isEmpty() && StartBrowser(sProgram, {url.toString()})) ||
           OpenInDefaultBrowser(url);
}

TAssistantWindow::TPageOpener &PageOpener()
{
    static TAssistantWindow::TPageOpener opener = OpenInBrowser;
    return opener;
}

bool PrintToStandardOutput(const QByteArray &output)
{
    // A reader that has gone fails the flush (main ignores SIGPIPE), rather than ending us.
    return std::fwrite(output.constData(), 1, size_t(output.size()), stdout) ==
               size_t(output.size()) &&
           std::fflush(stdout) == 0;
}

TAssistantWindow::TOutputWriter &OutputWriter()
{
    static TAssistantWindow::TOutputWriter writer = PrintToStandardOutput;
    return writer;
}

// The Gumtree of the country Quandle named for this run.
TGumtreeSite GivenGumtree()
{
    return GumtreeSite(qEnvironmentVariable(GUMTREE_COUNTRY_VARIABLE));
}

// The marketplace as the window names it: a Gumtree by its country, so that the seller sees
// which one opens.
QString ShownName(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Gumtree ? GivenGumtree().sName
                                                : MarketplaceName(marketplace);
}

// A value shown for copying: one line, or several for the description.
QWidget *ValueField(const QString &sValue, bool bMultiLine)
{
    if (!bMultiLine) {
        auto *edit = new QLineEdit(sValue);
        edit->setReadOnly(true);
        edit->setCursorPosition(0);
        return edit;
    }
    auto *memo = new QPlainTextEdit(sValue);
    memo->setReadOnly(true);
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 5 + 12);
    return memo;
}

} // namespace

TAssistantWindow::TAssistantWindow(const std::variant<TAssistantRun, QString> &parsed,
                                   QWidget *parent)
    : QWidget(parent)
    , lblMarketplace(new QLabel(this))
    , lblMessage(new QLabel(this))
    , lstPhotos(new TPhotoStrip(this))
    , edtLink(new QLineEdit(this))
    , btnOpen(new QPushButton(this))
    , btnCopyAll(new QPushButton(QStringLiteral("Copy all"), this))
    , btnPosted(new QPushButton(QStringLiteral("Posted"), this))
    , btnNotPosted(new QPushButton(QStringLiteral("Not posted"), this))
{
    // Beside the browser, above it: the user goes back and forth between the two.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    QFont bold = lblMarketplace->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblMarketplace->setFont(bold);
    lblMessage->setWordWrap(true);
    lblMessage->setTextFormat(Qt::PlainText);
    if (const auto *sError = std::get_if<QString>(&parsed))
        BuildError(*sError);
    else
        BuildAd(std::get<TAssistantRun>(parsed));
}

TAssistantWindow::~TAssistantWindow()
{
    if (checker)
        checker->wait();
}

void TAssistantWindow::SetPageOpener(TPageOpener opener)
{
    PageOpener() = opener ? std::move(opener) : TPageOpener(OpenInBrowser);
}

bool TAssistantWindow::OpenPage(const QUrl &url, const QString &sBrowser)
{
    return PageOpener()(url, sBrowser);
}

void TAssistantWindow::SetSystemFolder(const QString &sFolder)
{
    gsSystemFolder = sFolder;
}

void TAssistantWindow::SetOutputWriter(TOutputWriter writer)
{
    OutputWriter() = writer ? std::move(writer) : TOutputWriter(PrintToStandardOutput);
}

QUrl TAssistantWindow::NewListingPage(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Facebook
               ? QUrl(QStringLiteral("https://www.facebook.com/marketplace/create/item"))
               : GivenGumtree().newListing;
}

QUrl TAssistantWindow::OwnListingsPage(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Facebook
               ? QUrl(QStringLiteral("https://www.facebook.com/marketplace/you/selling"))
               : GivenGumtree().ownListings;
}

void TAssistantWindow::BuildError(const QString &sError)
{
    setWindowTitle(QStringLiteral("Quandle posting assistant"));
    lblMarketplace->setText(QStringLiteral("Nothing to post"));
    lblMessage->setText(sError);
    iExitOnClose = EXIT_BAD_ARGUMENTS;
    closeOutput.clear();
    for (QWidget *unused : {static_cast<QWidget *>(lstPhotos), static_cast<QWidget *>(edtLink),
                            static_cast<QWidget *>(btnOpen), static_cast<QWidget *>(btnCopyAll),
                            static_cast<QWidget *>(btnPosted)})
        unused->hide();
    btnNotPosted->setText(QStringLiteral("Close"));
    connect(btnNotPosted, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblMarketplace);
    layout->addWidget(lblMessage);
    layout->addWidget(btnNotPosted, 0, Qt::AlignRight);
}

void TAssistantWindow::BuildAd(const TAssistantRun &ad)
{
    run = ad;
    const QString sMarketplace = ShownName(run.marketplace);
    setWindowTitle(sMarketplace + (run.bReList ? QStringLiteral(": re-list") : QString()) +
                   QStringLiteral(" - Quandle posting assistant"));
    lblMarketplace->setText(sMarketplace);
    lblMessage->setText(QStringLiteral("Copy each part into the ad form and drag the photos onto "
                                       "it. Once the ad is up, paste its link here and press "
                                       "Posted."));

    // The ad, part by part, as the marketplace's form asks for it.
    QList<QPair<QString, QString>> parts{{QStringLiteral("Title"), run.sTitle},
                                         {QStringLiteral("Description"), run.sDesc},
                                         {QStringLiteral("Price"), run.sPrice},
                                         {QStringLiteral("Condition"), run.sCondition}};
    if (run.marketplace == TMarketplace::Facebook)
        parts << QPair<QString, QString>{QStringLiteral("Category"), run.sCategory}
              << QPair<QString, QString>{QStringLiteral("Tags"), run.sTags};
    auto *form = new QFormLayout;
    QStringList all;
    for (const auto &[sName, sValue] : parts) {
        auto *row = new QHBoxLayout;
        row->addWidget(ValueField(sValue, sName == QLatin1String("Description")), 1);
        auto *copy = new QPushButton(QStringLiteral("Copy"), this);
        copy->setObjectName(QStringLiteral("btnCopy") + sName);
        CopyOnClick(copy, sValue);
        row->addWidget(copy, 0, Qt::AlignTop);
        form->addRow(sName, row);
        all << sName + QStringLiteral(": ") + sValue;
    }
    CopyOnClick(btnCopyAll, all.join(QLatin1Char('\n')));

    // The photos in their order, the first being the cover.
    lstPhotos->setViewMode(QListView::IconMode);
    lstPhotos->setIconSize(QSize(THUMBNAIL_SIDE, THUMBNAIL_SIDE));
    lstPhotos->setFlow(QListView::LeftToRight);
    lstPhotos->setWrapping(false);
    lstPhotos->setMovement(QListView::Static);
    lstPhotos->setDragEnabled(true);
    lstPhotos->setDragDropMode(QAbstractItemView::DragOnly);
    lstPhotos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstPhotos->setFixedHeight(THUMBNAIL_SIDE + 2 * lstPhotos->fontMetrics().height() + 16);
    for (const QString &sPhoto : run.photos) {
        auto *item = new QListWidgetItem(Thumbnail(sPhoto), QFileInfo(sPhoto).fileName());
        item->setData(Qt::UserRole, sPhoto);
        item->setToolTip(QDir::toNativeSeparators(sPhoto));
        lstPhotos->addItem(item);
    }
    auto *openFolder = new QPushButton(QStringLiteral("Open photo folder"), this);
    connect(openFolder, &QPushButton::clicked, this, [this] {
        const QString sFolder = QFileInfo(run.photos.value(0)).absolutePath();
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(sFolder)))
            lblMessage->setText(QStringLiteral("The photo folder could not be opened; it is %1.")
                                    .arg(QDir::toNativeSeparators(sFolder)));
    });

    btnOpen->setText(QStringLiteral("Open ") + sMarketplace);
    btnOpen->setToolTip(NewListingPage(run.marketplace).toString());
    connect(btnOpen, &QPushButton::clicked, this, &TAssistantWindow::OpenMarketplace);
    edtLink->setPlaceholderText(QStringLiteral("The posted ad's link, or its number"));
    connect(edtLink, &QLineEdit::returnPressed, this, &TAssistantWindow::PostedClick);
    connect(btnPosted, &QPushButton::clicked, this, &TAssistantWindow::PostedClick);
    connect(btnNotPosted, &QPushButton::clicked, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblMarketplace);
    layout->addWidget(lblMessage);
    layout->addLayout(form);
    layout->addWidget(btnCopyAll, 0, Qt::AlignRight);
    layout->addWidget(lstPhotos);
    auto *actions = new QHBoxLayout;
    actions->addWidget(openFolder);
    actions->addStretch();
    actions->addWidget(btnOpen);
    layout->addLayout(actions);
    auto *answer = new QHBoxLayout;
    answer->addWidget(edtLink, 1);
    answer->addWidget(btnPosted);
    answer->addWidget(btnNotPosted);
    layout->addLayout(answer);
    btnPosted->setDefault(true);

    // "I Press The Button" unticked: the user means to go straight on.
    if (!run.bWait)
        OpenMarketplace();
}

void TAssistantWindow::CopyOnClick(QPushButton *button, const QString &sText)
{
    // LF throughout, the description's own line ends too: Qt gives Windows' clipboard CR LF for
    // each, so every system gets one kind, its own.
    const QString sCopied = WithLineFeeds(sText);
    const QString sCaption = button->text();
    auto *restore = new QTimer(button);
    restore->setSingleShot(true);
    restore->setInterval(COPIED_MS);
    connect(restore, &QTimer::timeout, button, [button, sCaption] { button->setText(sCaption); });
    connect(button, &QPushButton::clicked, this, [button, restore, sCopied] {
        QApplication::clipboard()->setText(sCopied);
        button->setText(QStringLiteral("Copied"));
        restore->start();
    });
}

void TAssistantWindow::OpenMarketplace()
{
    const QUrl url = NewListingPage(run.marketplace);
    if (!OpenPage(url, run.sBrowser))
        lblMessage->setText(QStringLiteral("No web browser could be found to open %1. Open %2 "
                                           "in your browser yourself.")
                                .arg(ShownName(run.marketplace), url.toString()));
}

void TAssistantWindow::PostedClick()
{
    if (checker || bFinished)
        return;
    const QString sNumber = ListingNumber(edtLink->text(), run.marketplace);
    if (sNumber.isEmpty()) {
        lblMessage->setText(
            run.marketplace == TMarketplace::Facebook
                ? QStringLiteral("Paste the posted ad's link (it holds \"marketplace/item/\" and "
                                 "a number), or type its number.")
                : QStringLiteral("Paste the posted ad's link (it ends in the ad's number), or "
                                 "type its number."));
        edtLink->setFocus();
        return;
    }
    auto check = std::make_shared<TPostCheck>();
    check->sNumber = sNumber;
    check->lines = PostedLines(run, sNumber, QDate::currentDate());
    // On Facebook the listing's number is the register row's UID; a Gumtree row's UID is
    // Quandle's own, never the listing's number.
    const QString sRegister = run.marketplace == TMarketplace::Facebook
                                  ? qEnvironmentVariable(REGISTER_VARIABLE)
                                  : QString();
    const bool bLookUp = !sRegister.isEmpty() && sNumber != qEnvironmentVariable(SALE_UID_VARIABLE);
    const QString sReport = qEnvironmentVariable(REPORT_VARIABLE);
    // The register may be tens of MB: read, and the report written, off the window's thread.
    checker = QThread::create([check, sRegister, bLookUp, sReport] {
        if (bLookUp)
            check->sOwner = RegisterTitle(sRegister, check->sNumber);
        // Before anything is printed: a Quandle that is gone by then records the sale from this
        // file when it next starts.
        if (!check->sOwner && !sReport.isEmpty())
            check->report = WriteReport(sReport, check->lines) ? TReport::Written : TReport::Failed;
    });
    checker->setParent(this);
    connect(checker, &QThread::finished, this, [this, check] { PostedChecked(*check); });
    SetAnswerable(false);
    if (bLookUp)
        lblMessage->setText(
            QStringLiteral("Looking for listing %1 in Quandle's register...").arg(sNumber));
    checker->start();
}

void TAssistantWindow::PostedChecked(const TPostCheck &check)
{
    checker->deleteLater();
    checker = nullptr;
    SetAnswerable(true);
    if (check.sOwner) {
        lblMessage->setText(QStringLiteral("Listing %1 is already in Quandle's register as "
                                           "\"%2\". Paste the link of the ad you have just "
                                           "posted.")
                                .arg(check.sNumber, *check.sOwner));
        if (bCloseAsked) {
            close();
            return;
        }
        edtLink->selectAll();
        edtLink->setFocus();
        return;
    }
    const bool bPrinted = Finish(check.lines, EXIT_POSTED);
    QString sTold;
    if (!bPrinted)
        sTold = check.report == TReport::Written
                    ? QStringLiteral("Quandle has closed: it records this sale when it next "
                                     "starts.")
                    : QStringLiteral("Quandle has closed: it will not record this sale.");
    else if (check.report == TReport::Failed)
        sTold = QStringLiteral("The ad is posted, but its report file could not be written: the "
                               "sale is recorded only if Quandle is still open.");
    if (sTold.isEmpty()) {
        close();
        return;
    }
    // The window stays for the seller to read what became of the sale.
    lblMessage->setText(sTold);
    for (QWidget *done : {static_cast<QWidget *>(edtLink), static_cast<QWidget *>(btnPosted),
                          static_cast<QWidget *>(btnOpen)})
        done->hide();
    btnNotPosted->setText(QStringLiteral("Close"));
}

void TAssistantWindow::SetAnswerable(bool bAnswerable)
{
    edtLink->setEnabled(bAnswerable);
    btnPosted->setEnabled(bAnswerable);
    btnNotPosted->setEnabled(bAnswerable);
}

bool TAssistantWindow::Finish(const QByteArray &output, int iExitCode)
{
    bFinished = true;
    const bool bPrinted = output.isEmpty() || OutputWriter()(output);
    emit Finished(output, iExitCode);
    return bPrinted;
}

void TAssistantWindow::closeEvent(QCloseEvent *event)
{
    // While "Posted" is being checked the run cannot end yet: it ends as the check turns out.
    if (checker) {
        bCloseAsked = true;
        event->ignore();
        return;
    }
    // Closing without posting is "Not posted".
    if (!bFinished)
        Finish(closeOutput, iExitOnClose);
    QWidget::closeEvent(event);
}
