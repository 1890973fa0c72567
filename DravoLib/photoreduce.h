// Photos sized for the estimation service: a phone photo goes as a JPEG of at most 2048 pixels
// on its long side, which is all a vision model looks at, instead of the whole file.
#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>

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
