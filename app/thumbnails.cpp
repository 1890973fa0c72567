#include "app/thumbnails.h"

#include "DravoLib/dravolib.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <new>
#include <string_view>

namespace {

// Larger pictures are not photos but decompression bombs: their pixels are never decoded.
const qint64 MAX_SOURCE_PIXELS = 100'000'000;
// A picture of extreme shape, scaled to cover the square, would be huge before its crop.
const qint64 MAX_SCALED_PIXELS = 16'000'000;
const qint64 MIN_CACHE_BYTES = qint64(TThumbnails::MAX_SIDE) * TThumbnails::MAX_SIDE * 4;

// A JPEG cut short still decodes, its missing part filled with grey, so a file without an end
// marker after its first scan is no picture. Entropy-coded data never holds FF D9, and the
// segments before the scan (an EXIF preview with its own end marker among them) are stepped
// over by their lengths. What follows the end (phones append videos) is not looked at.
bool JpegIsWhole(QFile &file)
{
    const qint64 iSize = file.size();
    const uchar *bytes = iSize > 4 ? file.map(0, iSize) : nullptr;
    if (!bytes)
        return iSize > 4; // a file that cannot be mapped is left to the decoder
    const std::string_view data(reinterpret_cast<const char *>(bytes), size_t(iSize));
    size_t i = 2;
    while (i + 1 < data.size() && uchar(data[i]) == 0xFF) {
        while (i < data.size() && uchar(data[i]) == 0xFF)
            ++i;
        if (i + 2 >= data.size())
            return false;
        const uchar cMarker = uchar(data[i++]);
        if (cMarker == 0x01 || (cMarker >= 0xD0 && cMarker <= 0xD7))
            continue;
        if (cMarker == 0xD9)
            return false;
        i += (size_t(uchar(data[i])) << 8) | uchar(data[i + 1]);
        if (cMarker == 0xDA)
            return data.find(std::string_view("\xFF\xD9", 2), i) != std::string_view::npos;
    }
    return false;
}

// The size that covers a square of iSide with the picture's shape kept; invalid when too large.
QSize CoverSize(const QSize &size, int iSide)
{
    const qint64 iShort = qMin(size.width(), size.height());
    const qint64 iLong = qMax(size.width(), size.height());
    const qint64 iScaledLong = (iLong * iSide + iShort - 1) / iShort;
    if (iScaledLong * iSide > MAX_SCALED_PIXELS)
        return {};
    return size.width() <= size.height() ? QSize(iSide, int(iScaledLong))
                                         : QSize(int(iScaledLong), iSide);
}

QImage CentreSquare(QImage image, int iSide)
{
    // Decoders may stop short of the scaled size by a rounding.
    if (image.width() < iSide || image.height() < iSide)
        image =
            image.scaled(iSide, iSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect square((image.width() - iSide) / 2, (image.height() - iSide) / 2, iSide, iSide);
    return image.copy(square).convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

QImage FirstThatDecodes(const QStringList &candidatePNEs, int iSide)
{
    for (const QString &sPNE : candidatePNEs) {
        try {
            const QImage image = DecodeThumbnail(sPNE, iSide);
            if (!image.isNull())
                return image;
        } catch (const std::bad_alloc &) {
            // A picture the memory cannot hold is one that does not decode; the worker goes on.
        }
    }
    return {};
}

} // namespace

QImage DecodeThumbnail(const QString &sPNE, int iSide)
{
    QFile file(sPNE);
    if (iSide < 1 || !file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    // Size and scaled size are both before the EXIF turn, and covering a square needs the same
    // factor either way round.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        qint64(size.width()) * size.height() > MAX_SOURCE_PIXELS)
        return {};
    if (reader.format() == "jpeg" && !JpegIsWhole(file))
        return {};
    const QSize cover = CoverSize(size, iSide);
    if (!cover.isValid())
        return {};
    // JPEG then decodes at a fraction of its size (DCT scaling) instead of whole.
    reader.setScaledSize(cover);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return CentreSquare(image, iSide);
}

TThumbnails::TThumbnails(QObject *parent)
    : QObject(parent)
    , kept(DEFAULT_CACHE_BYTES)
    , worker([this] { Work(); })
{}

TThumbnails::~TThumbnails()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        bStop = true;
    }
    wake.notify_all();
    worker.join();
}

QImage TThumbnails::Picture(const QString &sKey, const QStringList &candidatePNEs, int iSide)
{
    if (iSide < 1 || iSide > MAX_SIDE)
        return {};
    if (const TKept *picture = kept.object(sKey)) {
        if (picture->iSide == iSide)
            return picture->image;
        kept.remove(sKey);
    }
    if (!failedKeys.contains(sKey))
        Queue(sKey, candidatePNEs, iSide);
    return {};
}

void TThumbnails::Forget(const QString &sKey)
{
    kept.remove(sKey);
    failedKeys.remove(sKey);
    awaited.remove(sKey);
    Unqueue(sKey);
}

void TThumbnails::Clear()
{
    kept.clear();
    failedKeys.clear();
    awaited.clear();
    std::lock_guard<std::mutex> lock(mutex);
    pending.clear();
}

void TThumbnails::SetCacheBytes(qint64 iBytes)
{
    kept.setMaxCost(qMax(iBytes, MIN_CACHE_BYTES));
}

void TThumbnails::SetPendingCap(int iCount)
{
    iPendingCap = qMax(1, iCount);
    TrimPending();
}

int TThumbnails::PendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(pending.size());
}

void TThumbnails::Queue(const QString &sKey, const QStringList &candidatePNEs, int iSide)
{
    const auto known = awaited.constFind(sKey);
    const bool bAsked = known != awaited.cend() && known->iSide == iSide;
    TRequest request{sKey, candidatePNEs, iSide, bAsked ? known->iToken : ++iLastToken};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto waiting = std::find_if(pending.begin(), pending.end(),
                                          [&](const TRequest &r) { return r.sKey == sKey; });
        if (waiting != pending.end())
            pending.erase(waiting); // asked again, so on screen again: to the top
        else if (bAsked)
            return; // being decoded, or its answer is on the way
        pending.push_back(request);
    }
    awaited.insert(sKey, {request.iToken, iSide});
    TrimPending();
    if (!bReleasePosted) {
        // The worker takes what a turn of the GUI thread asked once that turn is over, so that
        // the newest of a whole paint's requests goes first, not the first one asked.
        bReleasePosted = true;
        QMetaObject::invokeMethod(this, &TThumbnails::ReleaseWorker, Qt::QueuedConnection);
    }
}

void TThumbnails::Unqueue(const QString &sKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const TRequest &r) { return r.sKey == sKey; }),
                  pending.end());
}

void TThumbnails::TrimPending()
{
    std::lock_guard<std::mutex> lock(mutex);
    while (int(pending.size()) > iPendingCap) {
        const TRequest &oldest = pending.front();
        if (awaited.value(oldest.sKey).iToken == oldest.iToken)
            awaited.remove(oldest.sKey);
        pending.pop_front();
    }
}

void TThumbnails::ReleaseWorker()
{
    bReleasePosted = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = true;
    }
    wake.notify_one();
}

void TThumbnails::Work()
{
    // Pictures give way to the window: on a machine of two processors, a decode must not hold
    // it back while it scrolls.
    LowerThreadPriority();
    for (;;) {
        TRequest request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return bStop || (bReleased && !pending.empty()); });
            if (bStop)
                return;
            request = std::move(pending.back());
            pending.pop_back();
            if (pending.empty())
                bReleased = false;
        }
        const QImage image = FirstThatDecodes(request.candidatePNEs, request.iSide);
        // Posted to this object: if it goes first, the answer goes with it.
        QMetaObject::invokeMethod(
            this,
            [this, request, image] { Deliver(request.sKey, request.iToken, request.iSide, image); },
            Qt::QueuedConnection);
    }
}

void TThumbnails::Deliver(const QString &sKey, quint64 iToken, int iSide, const QImage &image)
{
    const auto it = awaited.find(sKey);
    if (it == awaited.end() || it->iToken != iToken)
        return;
    awaited.erase(it);
    if (image.isNull())
        failedKeys.insert(sKey);
    else
        kept.insert(sKey, new TKept{image, iSide}, qMax<qsizetype>(1, image.sizeInBytes()));
    emit Ready(sKey);
}
