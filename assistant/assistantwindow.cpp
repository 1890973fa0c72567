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
#include <QVBoxLayout>

namespace {

const int THUMBNAIL_SIDE = 96;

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

// The browser's program, where one of the names is installed.
QString BrowserProgram(const QString &sBrowser)
{
    QStringList names;
    QStringList places;
    if (sBrowser == QLatin1String("Edge")) {
        names = {"msedge", "microsoft-edge", "microsoft-edge-stable"};
        places = {"C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe",
                  "C:/Program Files/Microsoft/Edge/Application/msedge.exe"};
    } else if (sBrowser == QLatin1String("Chrome")) {
        names = {"chrome", "google-chrome", "google-chrome-stable", "chromium"};
        places = {"C:/Program Files/Google/Chrome/Application/chrome.exe",
                  "C:/Program Files (x86)/Google/Chrome/Application/chrome.exe"};
    }
    for (const QString &sName : names)
        if (const QString sFound = QStandardPaths::findExecutable(sName); !sFound.isEmpty())
            return sFound;
    for (const QString &sPlace : places)
        if (QFileInfo(sPlace).isExecutable())
            return sPlace;
    return {};
}

TAssistantWindow::TPageOpener &PageOpener()
{
    static TAssistantWindow::TPageOpener opener = [](const QUrl &url, const QString &sBrowser) {
        const QString sProgram = BrowserProgram(sBrowser);
        if (sProgram.isEmpty() || !QProcess::startDetached(sProgram, {url.toString()}))
            QDesktopServices::openUrl(url);
    };
    return opener;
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

void TAssistantWindow::SetPageOpener(TPageOpener opener)
{
    PageOpener() = std::move(opener);
}

void TAssistantWindow::OpenPage(const QUrl &url, const QString &sBrowser)
{
    PageOpener()(url, sBrowser);
}

QUrl TAssistantWindow::NewListingPage(TMarketplace marketplace)
{
    return QUrl(marketplace == TMarketplace::Facebook
                    ? QStringLiteral("https://www.facebook.com/marketplace/create/item")
                    : QStringLiteral("https://www.gumtree.com/postad"));
}

QUrl TAssistantWindow::OwnListingsPage(TMarketplace marketplace)
{
    return QUrl(marketplace == TMarketplace::Facebook
                    ? QStringLiteral("https://www.facebook.com/marketplace/you/selling")
                    : QStringLiteral("https://www.gumtree.com/manage/ads"));
}

void TAssistantWindow::BuildError(const QString &sError)
{
    setWindowTitle(QStringLiteral("Quandle posting assistant"));
    lblMarketplace->setText(QStringLiteral("Nothing to post"));
    lblMessage->setText(sError);
    iExitOnClose = EXIT_BAD_ARGUMENTS;
    for (QWidget *unused : {static_cast<QWidget *>(lstPhotos), static_cast<QWidget *>(edtLink),
                            static_cast<QWidget *>(btnOpen), static_cast<QWidget *>(btnCopyAll),
                            static_cast<QWidget *>(btnPosted)})
        unused->hide();
    btnNotPosted->setText(QStringLiteral("Close"));
    connect(btnNotPosted, &QPushButton::clicked, this, [this] { Finish({}, EXIT_BAD_ARGUMENTS); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblMarketplace);
    layout->addWidget(lblMessage);
    layout->addWidget(btnNotPosted, 0, Qt::AlignRight);
}

void TAssistantWindow::BuildAd(const TAssistantRun &ad)
{
    run = ad;
    const QString sMarketplace = MarketplaceName(run.marketplace);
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
        connect(copy, &QPushButton::clicked, this,
                [sValue = sValue] { QApplication::clipboard()->setText(sValue); });
        row->addWidget(copy, 0, Qt::AlignTop);
        form->addRow(sName, row);
        all << sName + QStringLiteral(": ") + sValue;
    }
    connect(btnCopyAll, &QPushButton::clicked, this,
            [all] { QApplication::clipboard()->setText(all.join(QLatin1Char('\n'))); });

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
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFileInfo(run.photos.value(0)).absolutePath()));
    });

    btnOpen->setText(QStringLiteral("Open ") + sMarketplace);
    connect(btnOpen, &QPushButton::clicked, this,
            [this] { OpenPage(NewListingPage(run.marketplace), run.sBrowser); });
    edtLink->setPlaceholderText(QStringLiteral("The posted ad's link, or its number"));
    connect(edtLink, &QLineEdit::returnPressed, this, &TAssistantWindow::PostedClick);
    connect(btnPosted, &QPushButton::clicked, this, &TAssistantWindow::PostedClick);
    connect(btnNotPosted, &QPushButton::clicked, this, [this] { Finish({}, EXIT_NOT_POSTED); });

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
        OpenPage(NewListingPage(run.marketplace), run.sBrowser);
}

void TAssistantWindow::PostedClick()
{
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
    Finish(PostedLines(run, sNumber, QDate::currentDate()), EXIT_POSTED);
}

void TAssistantWindow::Finish(const QByteArray &output, int iExitCode)
{
    if (bFinished)
        return;
    bFinished = true;
    emit Finished(output, iExitCode);
    close();
}

void TAssistantWindow::closeEvent(QCloseEvent *event)
{
    // Closing is "Not posted": nothing is recorded.
    Finish({}, iExitOnClose);
    QWidget::closeEvent(event);
}
