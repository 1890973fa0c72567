#include "editor/photoset.h"

#include "DravoLib/dravolib.h"
#include "DravoLib/photoreduce.h"
#include "app/childsizingpanel.h"
#include "app/image.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSaveFile>
#include <QShortcut>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <optional>

namespace {

// Anything larger is not a photo but a decompression bomb.
const qint64 MAX_PIXELS = 200'000'000;
const int MAX_SIDE = 30'000;
// Photos are decoded at about the size the panel shows them, never at full resolution.
const int MIN_DECODE_SIDE = 400;
const int MAX_DECODE_SIDE = 1600;
const QColor PHOTO_BACKGROUND(0xE4, 0xE4, 0xE4);
// The property in which a photo control keeps the file it was added from.
const char *const SOURCE_PNE = "sourcePNE";
// Quarter turns clockwise from that file: as shown, and as last asked for (turns asked in quick
// succession add up before the first is done).
const char *const QUARTER_TURNS = "quarterTurns";
const char *const TURNS_ASKED = "turnsAsked";
const char *const TURN_REQUEST = "turnRequest";
// What the photo names when upright: the file, or its copy without a comma.
const char *const UPRIGHT_PNE = "uprightPNE";
const int TURNED_QUALITY = 92;
// Removed photos kept for Ctrl+Z; older ones are let go.
const int MAX_UNDO = 50;

// Walks a JPEG's markers to its end-of-image marker. A file cut short has none, yet the decoder
// would fill the missing part with grey and report success. Whatever follows the end (phones
// append videos and previews) is not looked at.
bool JpegIsComplete(const uchar *bytes, qint64 iSize)
{
    if (iSize < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    qint64 i = 2;
    while (i < iSize) {
        if (bytes[i] != 0xFF)
            return false;
        while (i < iSize && bytes[i] == 0xFF)
            ++i;
        if (i >= iSize)
            return false;
        const uchar cMarker = bytes[i++];
        if (cMarker == 0xD9)
            return true;
        if (cMarker == 0x01 || (cMarker >= 0xD0 && cMarker <= 0xD7))
            continue;
        if (i + 2 > iSize)
            return false;
        i += (qint64(bytes[i]) << 8) | bytes[i + 1];
        if (cMarker != 0xDA)
            continue;
        // Entropy-coded data runs to the next marker; FF 00 and restart markers belong to it.
        while (i + 1 < iSize && !(bytes[i] == 0xFF && bytes[i + 1] != 0x00 &&
                                  (bytes[i + 1] < 0xD0 || bytes[i + 1] > 0xD7)))
            ++i;
        if (i + 1 >= iSize)
            return false;
    }
    return false;
}

bool JpegIsComplete(const QString &sPath)
{
    QFile file(sPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 iSize = file.size();
    const uchar *bytes = iSize > 0 ? file.map(0, iSize) : nullptr;
    return bytes && JpegIsComplete(bytes, iSize);
}

int DecodeSide()
{
    const QWidget *panel = formMain ? formMain->pnlImgs : nullptr;
    if (!panel)
        return MAX_DECODE_SIDE;
    const QSize area = panel->contentsRect().size() * panel->devicePixelRatioF();
    return qBound(MIN_DECODE_SIDE, qMax(area.width(), area.height()), MAX_DECODE_SIDE);
}

QString PhotoName(const TImage *photo)
{
    const QString sPNE = photo->Hint().isEmpty() ? PhotoSource(photo) : photo->Hint();
    return QFileInfo(sPNE).fileName();
}

// What the photo panel does beyond laying its photos out: carrying a photo to another place,
// taking dropped files, the keys and menu of a photo, the "Cover" mark, and the removed photos
// that can be put back.
class TPhotoPanel : public QObject
{
public:
    ~TPhotoPanel() override { turns.waitForDone(); }

    void Turn(std::function<void()> work) { turns.start(std::move(work)); }

    explicit TPhotoPanel(TformMain *form)
        : QObject(form)
        , form(form)
        // Removed photos wait here, hidden, until they are put back or let go.
        , removed(new QWidget(form))
    {
        removed->hide();
        form->pnlImgs->setAcceptDrops(true);
        form->pnlImgs->installEventFilter(this);
        auto *undo = new QShortcut(QKeySequence::Undo, form->tabMain);
        // Edits keep their own Ctrl+Z: they take it before the page does.
        undo->setContext(Qt::WidgetWithChildrenShortcut);
        connect(undo, &QShortcut::activated, this, [] { UndoPhotoRemoval(); });
        connect(form->lblUndo, &QLabel::linkActivated, this, [] { UndoPhotoRemoval(); });
    }

    void Adopt(TImage *photo)
    {
        photo->setFocusPolicy(Qt::StrongFocus);
        photo->setContextMenuPolicy(Qt::CustomContextMenu);
        photo->installEventFilter(this);
        connect(photo, &TImage::MouseDrag, this, &TPhotoPanel::Carry);
        connect(photo, &TImage::DragEnd, this, &TPhotoPanel::PutDown);
        connect(photo, &QWidget::customContextMenuRequested, this,
                [this, photo](const QPoint &at) { ShowMenu(photo, at); });
    }

    void OrderChanged()
    {
        form->pnlImgs->ScheduleArrange();
        if (bMarkPending)
            return;
        bMarkPending = true;
        QMetaObject::invokeMethod(
            this, [this] { MarkCover(); }, Qt::QueuedConnection);
    }

    void Remove(TImage *photo)
    {
        const int iIndex = int(PhotoControls().indexOf(photo));
        if (iIndex < 0)
            return;
        const bool bHadFocus = photo->hasFocus();
        const QString sName = PhotoName(photo);
        if (photo == carried)
            EndCarry();
        photo->hide();
        photo->setParent(removed);
        undo.push_back({photo, iIndex});
        while (undo.size() > MAX_UNDO)
            delete undo.takeFirst().photo;
        if (bHadFocus)
            FocusAt(iIndex);
        ShowStatus(QStringLiteral("Removed the photo %1.").arg(sName));
        form->lblUndo->show();
    }

    bool Undo()
    {
        while (!undo.isEmpty()) {
            const TRemoved last = undo.takeLast();
            if (!last.photo)
                continue;
            last.photo->setParent(form->pnlImgs);
            MovePhoto(last.photo, last.iIndex);
            last.photo->show();
            last.photo->setFocus();
            ShowStatus(QStringLiteral("Put the photo %1 back.").arg(PhotoName(last.photo)));
            form->lblUndo->setVisible(!undo.isEmpty());
            return true;
        }
        form->lblUndo->hide();
        return false;
    }

    void Forget()
    {
        for (const TRemoved &gone : std::as_const(undo))
            delete gone.photo;
        undo.clear();
        form->lblUndo->hide();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form->pnlImgs)
            return PanelEvent(event);
        if (auto *photo = qobject_cast<TImage *>(watched);
            photo && event->type() == QEvent::KeyPress)
            return PhotoKey(photo, static_cast<QKeyEvent *>(event));
        return false;
    }

private:
    struct TRemoved
    {
        QPointer<TImage> photo;
        int iIndex;
    };

    bool PanelEvent(QEvent *event)
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            OrderChanged();
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(event);
            if (!drag->mimeData()->hasUrls())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!drop->mimeData()->hasUrls())
                return false;
            drop->acceptProposedAction();
            // The file manager waits for the drop to be taken: the photos load after.
            QMetaObject::invokeMethod(
                this, [urls = drop->mimeData()->urls()] { AddDroppedPhotos(urls); },
                Qt::QueuedConnection);
            return true;
        }
        default:
            return false;
        }
    }

    bool PhotoKey(TImage *photo, QKeyEvent *key)
    {
        const int iIndex = int(PhotoControls().indexOf(photo));
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool bCtrl = modifiers == Qt::ControlModifier;
        const bool bPlain = modifiers == Qt::NoModifier;
        const int iStep = key->key() == Qt::Key_Left ? -1 : key->key() == Qt::Key_Right ? 1 : 0;
        if (photo == carried && key->key() == Qt::Key_Escape) {
            MovePhoto(photo, iCarriedFrom);
            EndCarry();
            photo->CancelDrag();
            return true;
        }
        if (iStep != 0 && bCtrl) {
            MoveBy(photo, iStep);
            return true;
        }
        if (iStep != 0 && bPlain) {
            FocusAt(iIndex + iStep);
            return true;
        }
        if (key->key() == Qt::Key_R && (bPlain || modifiers == Qt::ShiftModifier)) {
            TurnPhoto(photo, bPlain ? 1 : -1);
            return true;
        }
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && bPlain) {
            RemovePhoto(photo);
            return true;
        }
        return false;
    }

    void MoveBy(TImage *photo, int iStep)
    {
        const int iTo = int(PhotoControls().indexOf(photo)) + iStep;
        if (iTo < 0 || iTo >= PhotoControls().size())
            return;
        MovePhoto(photo, iTo);
        photo->setFocus();
        SayMoved(photo);
    }

    void FocusAt(int iIndex)
    {
        const QList<TImage *> photos = PhotoControls();
        if (!photos.isEmpty())
            photos[qBound(0, iIndex, int(photos.size()) - 1)]->setFocus();
    }

    void ShowMenu(TImage *photo, const QPoint &at)
    {
        photo->setFocus();
        const int iIndex = int(PhotoControls().indexOf(photo));
        const int iLast = int(PhotoControls().size()) - 1;
        QMenu menu(photo);
        menu.addAction(QStringLiteral("Turn right"), QKeySequence(Qt::Key_R), this,
                       [photo] { TurnPhoto(photo, 1); });
        menu.addAction(QStringLiteral("Turn left"), QKeySequence(Qt::SHIFT | Qt::Key_R), this,
                       [photo] { TurnPhoto(photo, -1); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Make cover"), this,
                       [this, photo] {
                           MovePhoto(photo, 0);
                           SayMoved(photo);
                       })
            ->setEnabled(iIndex > 0);
        menu.addAction(QStringLiteral("Move earlier"), QKeySequence(Qt::CTRL | Qt::Key_Left), this,
                       [this, photo] { MoveBy(photo, -1); })
            ->setEnabled(iIndex > 0);
        menu.addAction(QStringLiteral("Move later"), QKeySequence(Qt::CTRL | Qt::Key_Right), this,
                       [this, photo] { MoveBy(photo, 1); })
            ->setEnabled(iIndex < iLast);
        menu.addSeparator();
        menu.addAction(QStringLiteral("Remove"), QKeySequence(Qt::Key_Delete), this,
                       [photo] { RemovePhoto(photo); });
        menu.exec(photo->mapToGlobal(at));
    }

    // The photo follows the mouse: it takes the place of the photo it is over.
    void Carry(TImage *photo, QPoint globalAt)
    {
        if (carried != photo) {
            EndCarry();
            carried = photo;
            iCarriedFrom = int(PhotoControls().indexOf(photo));
            photo->SetLifted(true);
        }
        const QPoint at = form->pnlImgs->mapFromGlobal(globalAt);
        const QList<TImage *> photos = PhotoControls();
        for (int i = 0; i < photos.size(); ++i)
            if (photos[i] != photo && photos[i]->geometry().contains(at)) {
                MovePhoto(photo, i);
                break;
            }
    }

    void PutDown(TImage *photo)
    {
        if (carried != photo)
            return;
        const bool bMoved = PhotoControls().indexOf(photo) != iCarriedFrom;
        EndCarry();
        if (bMoved)
            SayMoved(photo);
    }

    void EndCarry()
    {
        if (carried)
            carried->SetLifted(false);
        carried = nullptr;
    }

    void SayMoved(TImage *photo)
    {
        const int iIndex = int(PhotoControls().indexOf(photo));
        QString sText =
            iIndex == 0
                ? QStringLiteral("%1 is now the cover photo.").arg(PhotoName(photo))
                : QStringLiteral("Moved %1 to place %2.").arg(PhotoName(photo)).arg(iIndex + 1);
        // The order is kept whatever the file; the bar says when one is gone.
        if (!photo->Hint().isEmpty() && !QFileInfo::exists(photo->Hint()))
            sText += QStringLiteral(" Its file is no longer there, so it will not be sent.");
        ShowStatus(sText);
    }

    void MarkCover()
    {
        bMarkPending = false;
        const QList<TImage *> photos = PhotoControls();
        for (int i = 0; i < photos.size(); ++i) {
            photos[i]->SetMark(i == 0 ? QStringLiteral("Cover") : QString());
            // Tab goes through the photos in their order.
            if (i > 0)
                QWidget::setTabOrder(photos[i - 1], photos[i]);
        }
    }

    TformMain *form;
    QWidget *removed;
    // Turns under way; they end before the panel does.
    QThreadPool turns;
    QList<TRemoved> undo;
    QPointer<TImage> carried;
    int iCarriedFrom = 0;
    bool bMarkPending = false;
};

QPointer<TPhotoPanel> gPhotoPanel; // the window's, GUI thread only

TPhotoPanel *PhotoPanel()
{
    return gPhotoPanel;
}

// Where a turned copy of a photo goes: beside the workspace's other photo copies, named after
// the photo and the turn, never over a file already there.
QString TurnedCopyName(const QString &sOriginal, int iQuarters)
{
    const QString sFolder = gsTempDataPath + QStringLiteral("Photos");
    CreateFolderIfMissing(sFolder);
    QString sBase = QFileInfo(sOriginal).completeBaseName();
    sBase.replace(QLatin1Char(','), QLatin1Char('_'));
    const QString sStem =
        sFolder + QDir::separator() + sBase + QStringLiteral("-turned-%1").arg(iQuarters * 90);
    for (int n = 1; n < 10000; ++n) {
        const QString sPNE =
            sStem + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".jpg");
        if (!QFileInfo::exists(sPNE))
            return sPNE;
    }
    Fail(QStringLiteral("No free name for a turned copy of: %1").arg(sOriginal));
}

// Worker thread: the photo upright at full size, turned, written as a JPEG without an
// orientation tag; what the panel shows of it comes back at the size asked.
QImage WriteTurnedPhoto(const QString &sOriginal, int iQuarters, const QString &sTarget, int iSide)
{
    QImage image = LoadPhoto(sOriginal, MAX_SIDE);
    image = image.transformed(QTransform().rotate(90 * iQuarters));
    QSaveFile file(sTarget);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("%1: %2").arg(file.errorString(), sTarget));
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(TURNED_QUALITY);
    if (!writer.write(image))
        Fail(QStringLiteral("%1: %2").arg(writer.errorString(), sTarget));
    if (!file.commit())
        Fail(QStringLiteral("%1: %2").arg(file.errorString(), sTarget));
    return image.scaled(image.size().boundedTo(QSize(iSide, iSide)), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

} // namespace

void PrepareForEstimate(const TImage *photo)
{
    if (!photo->Hint().isEmpty() && !formMain->chkFullSizePhotos->isChecked())
        PreparePhoto(photo->Hint());
}

QImage LoadPhoto(const QString &sPath, int iLongSide)
{
    if (sPath.isEmpty())
        Fail(QStringLiteral("No file name given for the photo"));
    QImageReader reader(sPath);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid())
        Fail(QStringLiteral("%1: %2").arg(reader.errorString(), sPath));
    if (size.width() > MAX_SIDE || size.height() > MAX_SIDE ||
        qint64(size.width()) * size.height() > MAX_PIXELS)
        Fail(QStringLiteral("The picture is too large (%1 x %2): %3")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(sPath));
    if (reader.format() == "jpeg" && !JpegIsComplete(sPath))
        Fail(QStringLiteral("The picture is incomplete: %1").arg(sPath));
    if (qMax(size.width(), size.height()) > iLongSide)
        reader.setScaledSize(size.scaled(iLongSide, iLongSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        Fail(QStringLiteral("%1: %2").arg(reader.errorString(), sPath));
    return image;
}

QList<TImage *> PhotoControls()
{
    return formMain->pnlImgs->findChildren<TImage *>(Qt::FindDirectChildrenOnly);
}

QString PhotoSource(const TImage *photo)
{
    return photo->property(SOURCE_PNE).toString();
}

QString CommaFreePhoto(const QString &sPNE)
{
    if (!sPNE.contains(QLatin1Char(',')))
        return sPNE;
    if (gsTempDataPath.isEmpty())
        Fail(QStringLiteral("No workspace folder to keep a copy without a comma of: ") + sPNE);
    const QString sFolder = gsTempDataPath + QStringLiteral("Photos");
    CreateFolderIfMissing(sFolder);
    const QFileInfo info(sPNE);
    const QString sBase = info.completeBaseName().replace(QLatin1Char(','), QLatin1Char('_'));
    const QString sSuffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n < 1000; ++n) {
        const QString sCopyPNE = sFolder + QDir::separator() + sBase +
                                 (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + sSuffix;
        if (sCopyPNE.contains(QLatin1Char(',')))
            Fail(QStringLiteral("The workspace folder's path holds a comma, so no photo name "
                                "without one can be made for: %1")
                     .arg(sPNE));
        if (QFileInfo::exists(sCopyPNE))
            continue;
        QFile source(sPNE);
        if (!source.copy(sCopyPNE))
            Fail(QStringLiteral("%1: %2").arg(source.errorString(), sPNE));
        Log(QStringLiteral("A comma cannot stand in a photo list: \"%1\" is used as \"%2\"")
                .arg(sPNE, sCopyPNE));
        return sCopyPNE;
    }
    Fail(QStringLiteral("No free name for a copy of: %1").arg(sPNE));
}

QString CommaText(const QStringList &items)
{
    QStringList quoted;
    for (const QString &sItem : items) {
        const bool bQuote = std::any_of(sItem.begin(), sItem.end(), [](QChar c) {
            return c.unicode() <= 0x20 || c == QLatin1Char(',') || c == QLatin1Char('"');
        });
        quoted << (bQuote ? QLatin1Char('"') +
                                QString(sItem).replace(QLatin1String("\""), QLatin1String("\"\"")) +
                                QLatin1Char('"')
                          : sItem);
    }
    return quoted.join(QLatin1Char(','));
}

QString UploadImage(const QString &sPath)
{
    try {
        Log(QStringLiteral("PATHHHHH:") + sPath);
        auto *img = new TImage(formMain->pnlImgs);
        img->setStretch(true);
        img->setCenter(true);
        // A photo drawn out of its proportions misshows the item: whole, centred, on grey.
        img->setProportional(true);
        img->SetBackground(PHOTO_BACKGROUND);
        img->SetPlaceholder(QStringLiteral("cannot read"));
        QObject::connect(img, &TImage::MouseUp, formMain, &TformMain::ImgMouseUp);
        if (TPhotoPanel *panel = PhotoPanel())
            panel->Adopt(img);
        SetBorderSpacing(img, 2);
        img->setProperty(SOURCE_PNE, sPath);
        img->show();
        Log(QStringLiteral("UploadImage_CURR:") +
            QString::number(PhotoControls().indexOf(img) + 1) + QStringLiteral(":sPath:") + sPath);
        img->setPicture(QPixmap::fromImage(LoadPhoto(sPath, DecodeSide())));
        img->SetHint(CommaFreePhoto(sPath));
        img->setProperty(UPRIGHT_PNE, img->Hint());
        PrepareForEstimate(img);
        QCoreApplication::processEvents();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("UploadImage"));
    }
    return {};
}

namespace {

// Why a file chosen or dropped is not added as a photo; none when it is a picture.
std::optional<QString> RefusedPhoto(const QString &sPNE)
{
    const QFileInfo info(sPNE);
    if (info.isDir())
        return QStringLiteral("%1 (a folder)").arg(info.fileName());
    if (!info.exists())
        return QStringLiteral("%1 (not found)").arg(info.fileName());
    if (!QImageReader(sPNE).canRead())
        return QStringLiteral("%1 (not a picture)").arg(info.fileName());
    return std::nullopt;
}

// " Not added: notes.jpg (not a picture)." for the bottom bar.
QString NotAdded(const QStringList &refused, bool bAfterText)
{
    if (refused.isEmpty())
        return {};
    return (bAfterText ? QStringLiteral(" ") : QString()) +
           QStringLiteral("Not added: %1.").arg(refused.join(QStringLiteral(", ")));
}

} // namespace

void TformMain::btnUploadClick()
{
    try {
        if (!OpenPictureDialog1->Execute())
            return;
        if (OpenPictureDialog1->FileName.isEmpty() ||
            !QFileInfo::exists(OpenPictureDialog1->FileName))
            return;
        const QStringList files = OpenPictureDialog1->Files;
        Log(QStringLiteral("btnUploadClick_COMMATEXT:") + CommaText(files));
        Log(QStringLiteral("btnUploadClick_COMMATEXT3-1:") + files.first());
        Log(QStringLiteral("btnUploadClick_COMMATEXTCNT:") + QString::number(files.size()));
        // A file that is no picture (a renamed text file) never becomes a photo of the ad.
        QStringList refused;
        for (const QString &sFile : files) {
            if (const std::optional<QString> sWhy = RefusedPhoto(sFile)) {
                refused << *sWhy;
                continue;
            }
            UploadImage(sFile);
            // Each photo shows as soon as it is loaded, and the window keeps answering.
            QCoreApplication::processEvents();
        }
        if (!refused.isEmpty())
            ShowStatus(NotAdded(refused, false));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnUploadClick"));
    }
}

void TformMain::ImgMouseUp(TImage *Sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    try {
        // Taken away once the mouse event has been dispatched to it; the panel then closes up.
        QMetaObject::invokeMethod(
            this, [photo = QPointer<TImage>(Sender)] { RemovePhoto(photo); }, Qt::QueuedConnection);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ImgMouseUp"));
    }
}

void SetUpPhotoSet(TformMain *form)
{
    gPhotoPanel = new TPhotoPanel(form);
}

void MovePhoto(TImage *photo, int iTo)
{
    const QList<TImage *> photos = PhotoControls();
    const int iFrom = int(photos.indexOf(photo));
    iTo = qBound(0, iTo, int(photos.size()) - 1);
    if (iFrom < 0 || iFrom == iTo)
        return;
    // The panel's children are the set: their order is the order everywhere.
    if (iTo < iFrom)
        photo->stackUnder(photos[iTo]);
    else if (iTo + 1 < photos.size())
        photo->stackUnder(photos[iTo + 1]);
    else
        photo->raise();
    if (TPhotoPanel *panel = PhotoPanel())
        panel->OrderChanged();
}

void RemovePhoto(TImage *photo)
{
    TPhotoPanel *panel = PhotoPanel();
    if (!photo)
        return;
    if (!panel) {
        delete photo;
        return;
    }
    panel->Remove(photo);
}

bool UndoPhotoRemoval()
{
    TPhotoPanel *panel = PhotoPanel();
    return panel && panel->Undo();
}

void ForgetRemovedPhotos()
{
    if (TPhotoPanel *panel = PhotoPanel())
        panel->Forget();
}

void TurnPhoto(TImage *photo, int iQuarters)
{
    try {
        const QString sOriginal = PhotoSource(photo);
        const QString sName = QFileInfo(sOriginal).fileName();
        if (photo->Hint().isEmpty())
            return ShowStatus(
                QStringLiteral("%1 could not be read, so it cannot be turned.").arg(sName));
        if (!QFileInfo(sOriginal).isFile())
            return ShowStatus(
                QStringLiteral("%1 is no longer there, so it cannot be turned.").arg(sName));
        const int iTurns = ((photo->property(TURNS_ASKED).toInt() + iQuarters) % 4 + 4) % 4;
        photo->setProperty(TURNS_ASKED, iTurns);
        const int iRequest = photo->property(TURN_REQUEST).toInt() + 1;
        photo->setProperty(TURN_REQUEST, iRequest);
        const QPointer<TImage> target(photo);
        const auto done = [target, iTurns, iRequest, sName](const QString &sTurnedPNE,
                                                            const QImage &shown,
                                                            const QString &sFailure) {
            // A later turn of the same photo decides; this one's copy is nobody's.
            if (!target || target->property(TURN_REQUEST).toInt() != iRequest) {
                if (!sTurnedPNE.isEmpty())
                    QFile::remove(sTurnedPNE);
                return;
            }
            if (!sFailure.isEmpty()) {
                target->setProperty(TURNS_ASKED, target->property(QUARTER_TURNS));
                return ShowStatus(
                    QStringLiteral("%1 could not be turned: %2").arg(sName, sFailure));
            }
            target->setProperty(QUARTER_TURNS, iTurns);
            target->SetHint(sTurnedPNE);
            PrepareForEstimate(target);
            target->setPicture(QPixmap::fromImage(shown));
            ShowStatus(iTurns == 0 ? QStringLiteral("%1 is upright as taken again.").arg(sName)
                                   : QStringLiteral("Turned %1; your own file is left as it "
                                                    "was.")
                                         .arg(sName));
        };
        if (iTurns == 0)
            return done(photo->property(UPRIGHT_PNE).toString(), LoadPhoto(sOriginal, DecodeSide()),
                        {});
        const QString sTarget = TurnedCopyName(sOriginal, iTurns);
        // Claimed now, so that a second turn under way picks another name.
        if (QFile claim(sTarget); !claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            Fail(QStringLiteral("%1: %2").arg(claim.errorString(), sTarget));
        const int iSide = DecodeSide();
        TPhotoPanel *panel = PhotoPanel();
        if (!panel)
            Fail(QStringLiteral("The photo panel is not set up"));
        panel->Turn([=] {
            QString sFailure;
            QImage shown;
            try {
                shown = WriteTurnedPhoto(sOriginal, iTurns, sTarget, iSide);
            } catch (const std::exception &e) {
                sFailure = FailureText(e);
                QFile::remove(sTarget);
            }
            QMetaObject::invokeMethod(
                panel, [=] { done(sFailure.isEmpty() ? sTarget : QString(), shown, sFailure); },
                Qt::QueuedConnection);
        });
    } catch (const std::exception &e) {
        photo->setProperty(TURNS_ASKED, photo->property(QUARTER_TURNS));
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("TurnPhoto"));
        ShowStatus(QStringLiteral("The photo could not be turned: %1").arg(FailureText(e)));
    }
}

void AddDroppedPhotos(const QList<QUrl> &urls)
{
    try {
        QStringList files;
        QStringList refused;
        for (const QUrl &url : urls) {
            if (!url.isLocalFile())
                refused << QStringLiteral("%1 (not a file on this computer)")
                               .arg(url.toDisplayString());
            else if (const std::optional<QString> sWhy = RefusedPhoto(url.toLocalFile()))
                refused << *sWhy;
            else
                files << QFileInfo(url.toLocalFile()).absoluteFilePath();
        }
        Log(QStringLiteral("pnlImgsDrop_COMMATEXT:") + CommaText(files));
        for (const QString &sFile : files)
            UploadImage(sFile);
        QString sText;
        if (!files.isEmpty())
            sText =
                files.size() == 1
                    ? QStringLiteral("Added the photo %1.").arg(QFileInfo(files.first()).fileName())
                    : QStringLiteral("Added %1 photos.").arg(files.size());
        ShowStatus(sText + NotAdded(refused, !sText.isEmpty()));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("AddDroppedPhotos"));
    }
}
