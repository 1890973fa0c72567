#include "photoreduce.h"

#include "dravolib.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

const int IO_BUFFER = 64 * 1024;
const qint64 MAX_PIXELS = 200'000'000;
const int ROWS_AT_ONCE = 16;

// libjpeg reports failures by calling back and never expecting a return: the callback jumps
// back to the routine that set the jump. No C++ object lives in the frames it skips.
struct TJpegError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char sMessage[JMSG_LENGTH_MAX];
};

[[noreturn]] void FailJpeg(j_common_ptr info, const char *sWhy)
{
    auto *error = reinterpret_cast<TJpegError *>(info->err);
    std::snprintf(error->sMessage, sizeof error->sMessage, "%s", sWhy);
    std::longjmp(error->jump, 1);
}

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    char sWhy[JMSG_LENGTH_MAX];
    info->err->format_message(info, sWhy);
    FailJpeg(info, sWhy);
}

// libjpeg mends damaged data with grey and calls it a warning: a photo is sent reduced only when
// it was read whole.
void OnJpegMessage(j_common_ptr info, int iLevel)
{
    // Stray bytes between markers, which some cameras write, lose nothing.
    if (iLevel < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA)
        OnJpegError(info);
}

// Reads the file a buffer at a time, so that a photo being reduced costs no more than that.
struct TFileSource
{
    jpeg_source_mgr pub;
    QFile *file;
    JOCTET buffer[IO_BUFFER];

    static void Init(j_decompress_ptr) {}
    static void Term(j_decompress_ptr) {}
    static boolean Fill(j_decompress_ptr info)
    {
        auto *source = reinterpret_cast<TFileSource *>(info->src);
        const qint64 iRead =
            source->file->read(reinterpret_cast<char *>(source->buffer), IO_BUFFER);
        if (iRead <= 0)
            FailJpeg(reinterpret_cast<j_common_ptr>(info), "The photo ends too early");
        source->pub.next_input_byte = source->buffer;
        source->pub.bytes_in_buffer = size_t(iRead);
        return TRUE;
    }
    static void Skip(j_decompress_ptr info, long iBytes)
    {
        auto *source = reinterpret_cast<TFileSource *>(info->src);
        while (iBytes > long(source->pub.bytes_in_buffer)) {
            iBytes -= long(source->pub.bytes_in_buffer);
            Fill(info);
        }
        if (iBytes > 0) {
            source->pub.next_input_byte += iBytes;
            source->pub.bytes_in_buffer -= size_t(iBytes);
        }
    }

    explicit TFileSource(QFile &file)
        : file(&file)
    {
        pub.init_source = Init;
        pub.fill_input_buffer = Fill;
        pub.skip_input_data = Skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = Term;
        pub.bytes_in_buffer = 0;
        pub.next_input_byte = nullptr;
    }
};

struct TDeviceDestination
{
    jpeg_destination_mgr pub;
    QIODevice *out;
    JOCTET buffer[IO_BUFFER];

    static void Init(j_compress_ptr info)
    {
        auto *destination = reinterpret_cast<TDeviceDestination *>(info->dest);
        destination->pub.next_output_byte = destination->buffer;
        destination->pub.free_in_buffer = IO_BUFFER;
    }
    static void Write(j_compress_ptr info, qint64 iBytes)
    {
        auto *destination = reinterpret_cast<TDeviceDestination *>(info->dest);
        if (destination->out->write(reinterpret_cast<const char *>(destination->buffer), iBytes) !=
            iBytes)
            FailJpeg(reinterpret_cast<j_common_ptr>(info),
                     "The reduced photo could not be written");
    }
    static boolean Empty(j_compress_ptr info)
    {
        Write(info, IO_BUFFER);
        Init(info);
        return TRUE;
    }
    static void Term(j_compress_ptr info)
    {
        auto *destination = reinterpret_cast<TDeviceDestination *>(info->dest);
        Write(info, IO_BUFFER - qint64(destination->pub.free_in_buffer));
    }

    explicit TDeviceDestination(QIODevice &out)
        : out(&out)
    {
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
    }
};

// The scale, in eighths, that brings the long side to at most REDUCED_LONG_SIDE with as little
// lost as the decoder's steps allow; 0 when even an eighth is too large.
int ScaleEighths(int iLongSide)
{
    for (int iEighths = 8; iEighths > 0; --iEighths)
        if ((qint64(iLongSide) * iEighths + 7) / 8 <= REDUCED_LONG_SIDE)
            return iEighths;
    return 0;
}

// Where the pixel at (iX, iY) of the upright picture lies in the stored one, for the turns an
// orientation tag asks for: mirror or flip first, then a quarter turn clockwise.
inline const JSAMPLE *StoredPixel(const std::vector<JSAMPLE> &stored, int iWidth, int iHeight,
                                  QImageIOHandler::Transformations turn, int iX, int iY)
{
    if (turn & QImageIOHandler::TransformationRotate90) {
        const int iTurnedX = iY;
        iY = iHeight - 1 - iX;
        iX = iTurnedX;
    }
    if (turn & QImageIOHandler::TransformationMirror)
        iX = iWidth - 1 - iX;
    if (turn & QImageIOHandler::TransformationFlip)
        iY = iHeight - 1 - iY;
    return stored.data() + (size_t(iY) * iWidth + iX) * 3;
}

struct TJpegReduction
{
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    TJpegError error{};
    TFileSource source;
    TDeviceDestination destination;
    std::vector<JSAMPLE> rows;
    std::vector<JSAMPLE> stored; // the whole picture, when it must be turned

    TJpegReduction(QFile &file, QIODevice &device)
        : source(file)
        , destination(device)
    {}
};

// False when the photo is no JPEG that this path reduces (another colour model, a giant):
// the general path takes it.
bool ReduceJpeg(TJpegReduction &job, QImageIOHandler::Transformations turn,
                const std::atomic<bool> &cancelled)
{
    jpeg_decompress_struct &in = job.in;
    jpeg_compress_struct &out = job.out;
    in.err = jpeg_std_error(&job.error.pub);
    out.err = &job.error.pub;
    job.error.pub.error_exit = OnJpegError;
    job.error.pub.emit_message = OnJpegMessage;
    if (setjmp(job.error.jump)) {
        jpeg_destroy_decompress(&in);
        jpeg_destroy_compress(&out);
        Fail(QString::fromLocal8Bit(job.error.sMessage));
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    in.src = &job.source.pub;
    jpeg_read_header(&in, TRUE);
    const int iEighths = ScaleEighths(int(qMax(in.image_width, in.image_height)));
    if (iEighths == 0 || in.jpeg_color_space == JCS_CMYK || in.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&in);
        jpeg_destroy_compress(&out);
        return false;
    }
    in.scale_num = unsigned(iEighths);
    in.scale_denom = 8;
    in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&in);
    const int iWidth = int(in.output_width);
    const int iHeight = int(in.output_height);
    const bool bTurn = turn != QImageIOHandler::TransformationNone;
    const bool bQuarter = turn & QImageIOHandler::TransformationRotate90;

    out.dest = &job.destination.pub;
    out.image_width = JDIMENSION(bQuarter ? iHeight : iWidth);
    out.image_height = JDIMENSION(bQuarter ? iWidth : iHeight);
    out.input_components = 3;
    out.in_color_space = JCS_RGB;
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, REDUCED_QUALITY, TRUE);

    const size_t iRowBytes = size_t(iWidth) * 3;
    if (bTurn)
        job.stored.resize(iRowBytes * size_t(iHeight));
    else
        job.rows.resize(iRowBytes * ROWS_AT_ONCE);
    if (!bTurn)
        jpeg_start_compress(&out, TRUE);
    while (in.output_scanline < in.output_height) {
        if (cancelled.load(std::memory_order_relaxed))
            FailJpeg(reinterpret_cast<j_common_ptr>(&in), "Cancelled");
        JSAMPROW rowPointers[ROWS_AT_ONCE];
        JSAMPLE *first =
            bTurn ? job.stored.data() + iRowBytes * in.output_scanline : job.rows.data();
        for (int i = 0; i < ROWS_AT_ONCE; ++i)
            rowPointers[i] = first + iRowBytes * size_t(i);
        const int iToRead = qMin<int>(ROWS_AT_ONCE, int(in.output_height - in.output_scanline));
        const JDIMENSION iRead = jpeg_read_scanlines(&in, rowPointers, JDIMENSION(iToRead));
        if (!bTurn)
            jpeg_write_scanlines(&out, rowPointers, iRead);
    }
    jpeg_finish_decompress(&in);

    if (bTurn) {
        jpeg_start_compress(&out, TRUE);
        const int iOutWidth = int(out.image_width);
        const size_t iOutRowBytes = size_t(iOutWidth) * 3;
        job.rows.resize(iOutRowBytes * ROWS_AT_ONCE);
        JSAMPROW rowPointers[ROWS_AT_ONCE];
        for (int i = 0; i < ROWS_AT_ONCE; ++i)
            rowPointers[i] = job.rows.data() + iOutRowBytes * size_t(i);
        for (int iTop = 0; iTop < int(out.image_height); iTop += ROWS_AT_ONCE) {
            if (cancelled.load(std::memory_order_relaxed))
                FailJpeg(reinterpret_cast<j_common_ptr>(&out), "Cancelled");
            const int iRows = qMin(ROWS_AT_ONCE, int(out.image_height) - iTop);
            // A band of rows at a time, column by column: under a quarter turn a column of the
            // band is a run of one stored row, read in order rather than a row apart each.
            for (int iX = 0; iX < iOutWidth; ++iX)
                for (int k = 0; k < iRows; ++k)
                    std::memcpy(rowPointers[k] + iX * 3,
                                StoredPixel(job.stored, iWidth, iHeight, turn, iX, iTop + k), 3);
            jpeg_write_scanlines(&out, rowPointers, JDIMENSION(iRows));
        }
    }
    jpeg_finish_compress(&out);
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    return true;
}

// Any other picture: decoded by Qt at the reduced size, upright.
void ReduceAnyPicture(const QString &sPNE, QIODevice &out)
{
    QImageReader reader(sPNE);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid())
        Fail(reader.errorString());
    if (qMax(size.width(), size.height()) > REDUCED_LONG_SIDE)
        reader.setScaledSize(
            size.scaled(REDUCED_LONG_SIDE, REDUCED_LONG_SIDE, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        Fail(reader.errorString());
    // JPEG has no transparency: what was see-through shows on white, as on a page.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(REDUCED_QUALITY);
    if (!writer.write(image))
        Fail(writer.errorString());
}

} // namespace

bool PhotoNeedsReducing(const QString &sPNE)
{
    const QSize size = QImageReader(sPNE).size();
    if (!size.isValid())
        return false;
    return qMax(size.width(), size.height()) > REDUCED_LONG_SIDE ||
           QFileInfo(sPNE).size() > REDUCE_ABOVE_BYTES;
}

void WriteReducedPhoto(const QString &sPNE, QIODevice &out, const std::atomic<bool> &cancelled)
{
    QImageReader reader(sPNE);
    // A picture larger than any camera's is a decompression bomb, not a photo.
    const QSize size = reader.size();
    if (qint64(size.width()) * size.height() > MAX_PIXELS)
        Fail(QStringLiteral("The picture is too large (%1 x %2)")
                 .arg(size.width())
                 .arg(size.height()));
    if (reader.format() == "jpeg") {
        const QImageIOHandler::Transformations turn = reader.transformation();
        QFile file(sPNE);
        if (!file.open(QIODevice::ReadOnly))
            Fail(file.errorString());
        // Nothing is written before the photo is known to suit this path.
        auto job = std::make_unique<TJpegReduction>(file, out);
        if (ReduceJpeg(*job, turn, cancelled))
            return;
    }
    ReduceAnyPicture(sPNE, out);
}

TReducedPhoto::TReducedPhoto(std::unique_ptr<QIODevice> file)
    : file(std::move(file))
    , iSize(this->file->size())
{}

TReducedPhoto::~TReducedPhoto() = default;

bool TReducedPhoto::ReadAt(qint64 iOffset, char *data, qint64 iBytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    return file->seek(iOffset) && file->read(data, iBytes) == iBytes;
}

namespace {

// A scratch file that nothing outlives: whatever ends the process, the system takes it away
// (Linux's QTemporaryFile has no name at all; Windows deletes this one when it is closed).
std::unique_ptr<QIODevice> OpenScratchFile(QString &sError)
{
#ifdef Q_OS_WIN
    const QString sPNE = QDir::toNativeSeparators(
        QDir::tempPath() + QStringLiteral("/quandle-photo-%1")
                               .arg(QRandomGenerator::system()->generate64(), 16, 16, QChar('0')));
    const HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t *>(sPNE.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        sError = QStringLiteral("Cannot make a file in %1 (Windows error %2)")
                     .arg(QDir::toNativeSeparators(QDir::tempPath()))
                     .arg(GetLastError());
        return nullptr;
    }
    const int iDescriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (iDescriptor < 0) {
        CloseHandle(handle);
        sError = QStringLiteral("Cannot open a file in %1")
                     .arg(QDir::toNativeSeparators(QDir::tempPath()));
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(iDescriptor, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        _close(iDescriptor);
        sError = file->errorString();
        return nullptr;
    }
    return file;
#else
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/quandle-photo-XXXXXX"));
    if (!file->open()) {
        sError = file->errorString();
        return nullptr;
    }
    return file;
#endif
}

TReduction Reduce(const QString &sPNE, const std::atomic<bool> &cancelled)
{
    if (!PhotoNeedsReducing(sPNE))
        return {};
    QString sError;
    std::unique_ptr<QIODevice> file = OpenScratchFile(sError);
    if (!file)
        return {nullptr, sError};
    try {
        WriteReducedPhoto(sPNE, *file, cancelled);
    } catch (const std::exception &e) {
        return {nullptr, FailureText(e)};
    }
    return {std::make_shared<TReducedPhoto>(std::move(file)), {}};
}

// What a reduction was made from: a photo changed since is made again.
struct TStamp
{
    qint64 iSize = -1;
    qint64 iModified = 0;
    bool operator==(const TStamp &other) const
    {
        return iSize == other.iSize && iModified == other.iModified;
    }
};

TStamp StampOf(const QString &sPNE)
{
    const QFileInfo info(sPNE);
    return {info.exists() ? info.size() : -1, info.lastModified().toMSecsSinceEpoch()};
}

// Photos reduced ahead, on a thread of their own, the newest kept.
class TPreparedPhotos
{
public:
    static TPreparedPhotos &Instance()
    {
        static TPreparedPhotos instance;
        return instance;
    }

    ~TPreparedPhotos() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bStop = true;
            queue.clear();
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        // A request still holding a reduction keeps it.
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
        bStop = false;
    }

    void Prepare(const QString &sPNE, const TStamp &stamp)
    {
        std::lock_guard<std::mutex> lock(mutex);
        TEntry &entry = entries[sPNE];
        if (entry.stamp == stamp && entry.state != TState::Dropped)
            return;
        entry = {stamp, TState::Queued, {}, ++iAge};
        queue.push_back(sPNE);
        if (!worker.joinable())
            worker = std::thread([this] { Work(); });
        wake.notify_all();
        Trim();
    }

    int Pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count_if(entries.begin(), entries.end(), [](const auto &entry) {
            return entry.second.state == TState::Queued || entry.second.state == TState::Working;
        }));
    }

    TReduction Take(const QString &sPNE, const TStamp &stamp, const std::atomic<bool> &cancelled)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The photo under way now is waited for; one still waiting is made here. Entries may go
        // while the lock is let go: each wait looks again.
        for (;;) {
            const auto found = entries.find(sPNE);
            if (found == entries.end() || !(found->second.stamp == stamp))
                break;
            if (found->second.state == TState::Done)
                return found->second.result;
            if (found->second.state == TState::Queued)
                found->second.state = TState::Dropped;
            if (found->second.state != TState::Working || cancelled.load())
                break;
            wake.wait_for(lock, std::chrono::milliseconds(50));
        }
        lock.unlock();
        return Reduce(sPNE, cancelled);
    }

private:
    enum class TState
    {
        Queued,
        Working,
        Done,
        Dropped // taken by a request before its turn
    };
    struct TEntry
    {
        TStamp stamp;
        TState state = TState::Dropped;
        TReduction result;
        quint64 iAge = 0;
    };

    void Work()
    {
        // Made while the user looks at the photos: the window comes first.
        LowerThreadPriority();
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return bStop || !queue.empty(); });
            if (bStop)
                return;
            const QString sPNE = queue.front();
            queue.pop_front();
            const auto found = entries.find(sPNE);
            if (found == entries.end() || found->second.state != TState::Queued)
                continue;
            const TStamp stamp = found->second.stamp;
            found->second.state = TState::Working;
            lock.unlock();
            // A photo that changes while it is read is not kept.
            TReduction result = Reduce(sPNE, bStop);
            const bool bUnchanged = StampOf(sPNE) == stamp;
            lock.lock();
            const auto done = entries.find(sPNE);
            if (done != entries.end() && done->second.stamp == stamp &&
                done->second.state == TState::Working) {
                done->second.state = bStop || !bUnchanged ? TState::Dropped : TState::Done;
                done->second.result = std::move(result);
            }
            Trim();
            wake.notify_all();
        }
    }

    // The oldest finished ones go first: a request holding one keeps it.
    void Trim()
    {
        while (entries.size() > MAX_PREPARED) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.state != TState::Working && it->second.state != TState::Queued &&
                    (oldest == entries.end() || it->second.iAge < oldest->second.iAge))
                    oldest = it;
            if (oldest == entries.end())
                return;
            entries.erase(oldest);
        }
    }

    static constexpr size_t MAX_PREPARED = 64;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QString> queue;
    std::map<QString, TEntry> entries;
    std::thread worker;
    std::atomic<bool> bStop{false};
    quint64 iAge = 0;
};

} // namespace

TReduction ReducedPhoto(const QString &sPNE, const std::atomic<bool> &cancelled)
{
    return TPreparedPhotos::Instance().Take(sPNE, StampOf(sPNE), cancelled);
}

void PreparePhoto(const QString &sPNE)
{
    TPreparedPhotos::Instance().Prepare(sPNE, StampOf(sPNE));
}

int PhotosBeingPrepared()
{
    return TPreparedPhotos::Instance().Pending();
}

void StopPreparingPhotos()
{
    TPreparedPhotos::Instance().Stop();
}
