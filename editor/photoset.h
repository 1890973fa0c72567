// The photos of the item being edited: image controls in the photo panel, each holding its
// photo's full file name as its hint.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QImage;
class QUrl;
class TImage;
class TformMain;

// Makes the photo panel take dropped files, Ctrl+Z and the "Undo" link put removed photos back,
// and the first photo carry the "Cover" mark.
void SetUpPhotoSet(TformMain *form);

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

// Starts making the photo's reduced form for the estimation service while the user works on,
// unless photos go at full size.
void PrepareForEstimate(const TImage *photo);

// Reads a picture no larger than iLongSide pixels on its long side, upright as its EXIF
// orientation says. Fails on anything that is not a whole, sensibly sized picture.
QImage LoadPhoto(const QString &sPath, int iLongSide);

// A string list's comma text: items joined by commas, an item holding a space, a control
// character, a comma or a double quote put in double quotes (inner quotes doubled).
QString CommaText(const QStringList &items);

// Moves a photo to the place iTo (from 0) in the set; the others close up around it.
void MovePhoto(TImage *photo, int iTo);

// Removes a photo so that UndoPhotoRemoval can put it back where it was.
void RemovePhoto(TImage *photo);
// Puts the photo removed last back in its place; false when there is none.
bool UndoPhotoRemoval();
// A set cleared or loaded anew has no removals to undo.
void ForgetRemovedPhotos();

// Turns a photo by quarter turns, clockwise for positive counts. The turned picture is written
// beside the workspace's other photo copies on a worker thread and the photo then names it;
// the user's own file is never written. Turned back upright, the photo names that file again.
void TurnPhoto(TImage *photo, int iQuarters);

// Adds files dropped on the photo panel as "Select Photo" adds them, in the order given;
// folders and files that are no pictures are refused, by name, in the bottom bar.
void AddDroppedPhotos(const QList<QUrl> &urls);
