// Files made for a test: pictures from real encoders, hand-made broken ones, and a file that
// fails to be written.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QtEndian>

// A picture with a gradient and a few shapes, so that it compresses like a photo.
inline QImage PhotoLikeImage(int iWidth, int iHeight, QColor tint = Qt::darkGreen)
{
    QImage image(iWidth, iHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, iWidth, iHeight);
    gradient.setColorAt(0, tint);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::darkRed);
    painter.drawEllipse(QRect(iWidth / 4, iHeight / 4, iWidth / 2, iHeight / 2));
    return image;
}

// A JPEG with an EXIF orientation tag (6: the camera was turned a quarter clockwise).
inline QByteArray JpegWithOrientation(const QByteArray &jpeg, quint16 iOrientation)
{
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8); // big-endian TIFF header, first directory at 8
    tiff += QByteArray("\0\x01", 2);          // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    tiff += char(iOrientation >> 8);
    tiff += char(iOrientation & 0xFF);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char((payload.size() + 2) >> 8);
    app1 += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

// The CRC-32 that PNG chunks carry.
inline quint32 Crc32(const QByteArray &data)
{
    quint32 iCrc = 0xFFFFFFFFu;
    for (const char c : data) {
        iCrc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i)
            iCrc = (iCrc >> 1) ^ (0xEDB88320u & (0u - (iCrc & 1u)));
    }
    return ~iCrc;
}

// A valid PNG header that claims an enormous picture, with almost no data behind it.
inline QByteArray PngBomb(quint32 iSide)
{
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        out += type + data;
        QByteArray crc(4, '\0');
        qToBigEndian(Crc32(type + data), crc.data());
        return out + crc;
    };
    QByteArray ihdr(13, '\0');
    qToBigEndian(iSide, ihdr.data());
    qToBigEndian(iSide, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // true colour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
}

// A file whose writing fails after a given number of bytes, as a full disk would.
class TFailingSaveFile : public QSaveFile
{
public:
    TFailingSaveFile(const QString &sPNE, qint64 iFailAfter)
        : QSaveFile(sPNE)
        , iLeft(iFailAfter)
    {}

protected:
    qint64 writeData(const char *data, qint64 iLen) override
    {
        if (iLen > iLeft) {
            if (iLeft > 0)
                QSaveFile::writeData(data, iLeft);
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        iLeft -= iLen;
        return QSaveFile::writeData(data, iLen);
    }

private:
    qint64 iLeft;
};
