// The photos of the item being edited: image controls in the photo panel, each holding its
// photo's full file name as its hint.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QImage;
class TImage;

// Adds one photo at the end of the set. The result is always empty.
QString UploadImage(const QString &sPath);

// The photo controls in panel order.
QList<TImage *> PhotoControls();

// The file a photo control was added from, also when it could not be read (its hint is then
// empty).
QString PhotoSource(const TImage *photo);

// A photo list is joined by commas without quoting, for the companions and the register: a
// photo whose name holds a comma is used under a copy, in the workspace's "Temp/Photos", whose
// name has none. Other names come back as they are. Fails when no copy can be made.
QString CommaFreePhoto(const QString &sPNE);

// Reads a picture no larger than iLongSide pixels on its long side, upright as its EXIF
// orientation says. Fails on anything that is not a whole, sensibly sized picture.
QImage LoadPhoto(const QString &sPath, int iLongSide);

// A string list's comma text: items joined by commas, an item holding a space, a control
// character, a comma or a double quote put in double quotes (inner quotes doubled).
QString CommaText(const QStringList &items);
