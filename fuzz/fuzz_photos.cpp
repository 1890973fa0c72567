// Arbitrary bytes as a photo to be sent reduced. Whatever the reduction makes is a whole JPEG of
// at most 2048 pixels on its long side with no orientation left to apply; anything else is a
// failure with a reason, never a crash, a hang or a picture made up of a damaged one.
#include "DravoLib/photoreduce.h"

#include "fuzzinit.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString sPNE = folder.filePath(QStringLiteral("photo.jpg"));
    {
        QFile file(sPNE);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    if (!PhotoNeedsReducing(sPNE))
        return 0;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    const std::atomic<bool> never{false};
    try {
        WriteReducedPhoto(sPNE, out, never);
    } catch (const std::exception &) {
        return 0;
    }
    out.seek(0);
    QImageReader reader(&out, "jpeg");
    if (reader.transformation() != QImageIOHandler::TransformationNone)
        std::abort();
    const QImage image = reader.read();
    if (image.isNull() || qMax(image.width(), image.height()) > REDUCED_LONG_SIDE)
        std::abort();
    return 0;
}
