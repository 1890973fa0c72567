// Photos sized for the estimation service: a phone photo goes as a JPEG of at most 2048 pixels
// on its long side, which is all a vision model looks at, instead of the whole file.
#pragma once

#include "multipartstream.h"

#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// Photos larger than this on their long side, or in bytes, are sent reduced.
constexpr int REDUCED_LONG_SIDE = 2048;
constexpr qint64 REDUCE_ABOVE_BYTES = 3'000'000;
constexpr int REDUCED_QUALITY = 85;

// Whether the photo is to be reduced. A file that is no readable picture is not: it goes as it
// is, and the service says what it makes of it.
bool PhotoNeedsReducing(const QString &sPNE);

// Writes the photo to out as an upright JPEG (no orientation tag) of at most REDUCED_LONG_SIDE
// pixels on its long side. A JPEG is decoded at a fraction of its size and encoded a few rows at
// a time; only a photo that must be turned upright is held whole, at the reduced size. Throws
// with the reason when the photo cannot be read whole or out cannot be written; stops with an
// exception as soon as cancelled is set.
void WriteReducedPhoto(const QString &sPNE, QIODevice &out, const std::atomic<bool> &cancelled);

// A reduced photo, waiting in a file of its own (without a name where the system allows, so a
// crash leaves nothing behind). Read from any thread.
class TReducedPhoto : public TPartSource
{
public:
    explicit TReducedPhoto(std::unique_ptr<QIODevice> file);
    ~TReducedPhoto() override;
    qint64 Size() const override { return iSize; }
    bool ReadAt(qint64 iOffset, char *data, qint64 iBytes) override;

private:
    std::mutex mutex;
    std::unique_ptr<QIODevice> file;
    qint64 iSize;
};

struct TReduction
{
    std::shared_ptr<TReducedPhoto> photo; // none: the photo goes as it is
    QString sWhyNot;                      // why, when it was to be reduced
};

// Reduces a photo that needs it; photos made ahead by PreparePhoto are taken as they are, the
// one being made is waited for. Any thread; gives up when cancelled is set.
TReduction ReducedPhoto(const QString &sPNE, const std::atomic<bool> &cancelled);

// Starts making a photo's reduced form in the background, one photo at a time at a lower
// priority, so that "Estimate" finds it ready. A photo changed on disk since is made again.
void PreparePhoto(const QString &sPNE);
// How many photos are waiting or being made.
int PhotosBeingPrepared();
// Stops the background work and waits for it; for when the window goes.
void StopPreparingPhotos();
