#include "editor/photoset.h"

#include "DravoLib/dravolib.h"
#include "app/childsizingpanel.h"
#include "app/image.h"
#include "app/textfile.h"
#include "app/unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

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

} // namespace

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
        SetBorderSpacing(img, 2);
        img->setProperty(SOURCE_PNE, sPath);
        img->show();
        Log(QStringLiteral("UploadImage_CURR:") +
            QString::number(PhotoControls().indexOf(img) + 1) + QStringLiteral(":sPath:") + sPath);
        img->setPicture(QPixmap::fromImage(LoadPhoto(sPath, DecodeSide())));
        img->SetHint(CommaFreePhoto(sPath));
        QCoreApplication::processEvents();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("UploadImage"));
    }
    return {};
}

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
        for (const QString &sFile : files) {
            UploadImage(sFile);
            // Each photo shows as soon as it is loaded, and the window keeps answering.
            QCoreApplication::processEvents();
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnUploadClick"));
    }
}

void TformMain::ImgMouseUp(TImage *Sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    try {
        // Destroyed once the mouse event has been dispatched to it; the panel then closes up.
        Sender->deleteLater();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ImgMouseUp"));
    }
}
