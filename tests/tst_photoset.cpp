// The photo set on the real window: adding through the dialog, removing by click, failures.
#include "DravoLib/dravolib.h"
#include "app/childsizingpanel.h"
#include "app/image.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fixtures.h"
#include "testmain.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// The box of the pixels that differ from the background.
QRect DrawnBox(const QImage &image, const QColor &background)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestPhotoSet : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    std::unique_ptr<TformMain> window;

    QString Fixture(const QString &sName) const { return files.filePath(sName); }

    QStringList Hints() const
    {
        QStringList hints;
        for (const TImage *photo : PhotoControls())
            hints << photo->Hint();
        return hints;
    }

    QString LogText() const
    {
        return QString::fromUtf8(ReadBytes(DravoLib_WorkspacePath() + "Log.txt"));
    }

    int UploadErrors() const { return int(ReadBytes(gsLogDataPath_Error).count(":UploadImage:")); }

private slots:
    void initTestCase()
    {
        FailOnMessageBoxes();
        const QList<QColor> tints{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
        for (int i = 0; i < 5; ++i)
            QVERIFY(
                PhotoLikeImage(120, 90, tints[i]).save(Fixture(QString("photo %1.jpg").arg(i))));
        QVERIFY(PhotoLikeImage(4000, 3000).save(Fixture("large.jpg"), "JPEG", 90));
        QByteArray jpeg = ReadBytes(Fixture("photo 0.jpg"));
        QVERIFY(WriteBytes(Fixture("turned.jpg"), JpegWithOrientation(jpeg, 6)));
        QVERIFY(WriteBytes(Fixture("cut short.jpg"), ReadBytes(Fixture("large.jpg")).left(200000)));
        QVERIFY(WriteBytes(Fixture("bomb.png"), PngBomb(60000)));
        QVERIFY(WriteBytes(Fixture("notes.jpg"), "These are not the pixels you are looking for"));
    }

    void init()
    {
        FreshWorkspace(DravoLib_WorkspacePath());
        window = std::make_unique<TformMain>();
        window->show();
        window->PageControl1->setCurrentWidget(window->tabMain);
    }

    void cleanup() { window.reset(); }

    void fivePhotosInDialogOrder()
    {
        const QStringList chosen{Fixture("photo 3.jpg"), Fixture("photo 0.jpg"),
                                 Fixture("photo 4.jpg"), Fixture("photo 1.jpg"),
                                 Fixture("photo 2.jpg")};
        TOpenPictureDialog::SetNextAnswer(chosen);
        window->btnUploadClick();
        QCOMPARE(Hints(), chosen);

        const QList<TImage *> photos = PhotoControls();
        QTRY_VERIFY(photos[3]->y() > photos[0]->y()); // laid out once the children settle
        for (int i : {1, 2})
            QVERIFY(photos[i]->y() == photos[0]->y() && photos[i]->x() > photos[i - 1]->x());
        QCOMPARE(photos[4]->y(), photos[3]->y());
        QCOMPARE(photos[3]->x(), photos[0]->x());
        for (TImage *photo : photos) {
            QVERIFY(!photo->picture().isNull());
            QVERIFY(photo->stretch() && photo->center() && photo->proportional());
        }

        const QString sLog = LogText();
        QVERIFY(sLog.contains("btnUploadClick_COMMATEXT:\"" + chosen.join("\",\"") + "\"\r\n"));
        QVERIFY(sLog.contains("btnUploadClick_COMMATEXT3-1:" + chosen[0] + "\r\n"));
        QVERIFY(sLog.contains("btnUploadClick_COMMATEXTCNT:5\r\n"));
        for (int i = 0; i < 5; ++i) {
            QVERIFY(sLog.contains("PATHHHHH:" + chosen[i] + "\r\n"));
            QVERIFY(sLog.contains(
                QString("UploadImage_CURR:%1:sPath:%2\r\n").arg(i + 1).arg(chosen[i])));
        }
        QCOMPARE(UploadErrors(), 0);
    }

    void cancellingAddsNothing()
    {
        TOpenPictureDialog::SetNextAnswer({});
        window->btnUploadClick();
        QVERIFY(PhotoControls().isEmpty());
        QVERIFY(!QFile::exists(DravoLib_WorkspacePath() + "Log.txt"));
    }

    void commaText()
    {
        QCOMPARE(CommaText({"/a/b.jpg", "/c d.jpg", "x,y", "say \"hi\"", "", "tab\there"}),
                 QString("/a/b.jpg,\"/c d.jpg\",\"x,y\",\"say \"\"hi\"\"\",,\"tab\there\""));
    }

    QStringList Marks() const
    {
        QStringList marks;
        for (const TImage *photo : PhotoControls())
            marks << photo->Mark();
        return marks;
    }

    QStringList Photos(std::initializer_list<int> numbers) const
    {
        QStringList photos;
        for (int i : numbers)
            photos << Fixture(QString("photo %1.jpg").arg(i));
        return photos;
    }

    void AddPhotos(std::initializer_list<int> numbers)
    {
        for (const QString &sPhoto : Photos(numbers))
            UploadImage(sPhoto);
        QTRY_VERIFY(PhotoControls().last()->width() > 20); // laid out
    }

    QString Status() const { return window->lblStatus->toolTip(); }

    // A left or middle click removes a photo at once; Ctrl+Z or the bar's "Undo" puts the last
    // removed back in its place, one after another. The right button opens the photo's menu.
    void clickRemovesAndUndoPutsBack_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("byLink");
        QTest::newRow("left, Ctrl+Z") << Qt::LeftButton << false;
        QTest::newRow("middle, Undo link") << Qt::MiddleButton << true;
    }

    void clickRemovesAndUndoPutsBack()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, byLink);
        AddPhotos({0, 1, 2, 3});
        const auto click = [&](int iIndex) {
            QPointer<TImage> clicked = PhotoControls()[iIndex];
            QTest::mouseRelease(clicked, button, Qt::ShiftModifier, QPoint(5, 5));
            QTRY_VERIFY(!PhotoControls().contains(clicked.data()));
        };
        const auto undo = [&] {
            if (byLink)
                emit window->lblUndo->linkActivated("undo");
            else
                QTest::keyClick(window->btnEstimate, Qt::Key_Z, Qt::ControlModifier);
        };
        click(1);
        QCOMPARE(Hints(), Photos({0, 2, 3}));
        QVERIFY(Status().endsWith("Removed the photo photo 1.jpg."));
        QVERIFY(!window->lblUndo->isHidden());
        click(0);
        QCOMPARE(Hints(), Photos({2, 3}));
        QTRY_COMPARE(Marks(), QStringList({"Cover", ""}));
        // The panel closes the gap.
        QTRY_VERIFY(qAbs(PhotoControls()[1]->x() -
                         (PhotoControls()[0]->x() + PhotoControls()[0]->width() + 4)) <= 1);

        // Ctrl+Z in a text field is the field's own.
        window->edtTitle->setFocus();
        QTest::keyClicks(window->edtTitle, "Lamp");
        QTest::keyClick(window->edtTitle, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Hints(), Photos({2, 3}));
        window->btnEstimate->setFocus();

        undo();
        QCOMPARE(Hints(), Photos({0, 2, 3}));
        QVERIFY(Status().endsWith("Put the photo photo 0.jpg back."));
        undo();
        QCOMPARE(Hints(), Photos({0, 1, 2, 3}));
        QTRY_COMPARE(Marks(), QStringList({"Cover", "", "", ""}));
        QVERIFY(window->lblUndo->isHidden());
        undo(); // nothing more to put back
        QCOMPARE(Hints(), Photos({0, 1, 2, 3}));
        // New photos go after the others; a cleared ad has nothing to put back.
        UploadImage(Fixture("photo 4.jpg"));
        QCOMPARE(Hints(), Photos({0, 1, 2, 3, 4}));
        click(4);
        window->btnClearClick();
        undo();
        QVERIFY(PhotoControls().isEmpty());
    }

    void rightButtonOpensTheMenu()
    {
        AddPhotos({0, 1});
        QString sSeen;
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (const QAction *action : menu->actions())
                sSeen += action->text() + '|';
            menu->close();
        });
        TImage *photo = PhotoControls()[1];
        QTest::mousePress(photo, Qt::RightButton, {}, QPoint(5, 5));
        QTest::mouseRelease(photo, Qt::RightButton, {}, QPoint(5, 5));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    photo->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(photo, &menuEvent);
        QCOMPARE(sSeen,
                 QString("Turn right|Turn left||Make cover|Move earlier|Move later||Remove|"));
        QCOMPARE(Hints(), Photos({0, 1}));
    }

    // Ctrl+Left/Right moves the focused photo; the first carries the cover mark.
    void keyboardReorders()
    {
        AddPhotos({0, 1, 2});
        TImage *photo = PhotoControls()[0];
        photo->setFocus();
        QTest::keyClick(photo, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(photo, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(photo, Qt::Key_Right, Qt::ControlModifier); // already last
        QCOMPARE(Hints(), Photos({1, 2, 0}));
        QVERIFY(Status().endsWith("Moved photo 0.jpg to place 3."));
        QTest::keyClick(photo, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(Hints(), Photos({1, 0, 2}));
        QTRY_COMPARE(Marks(), QStringList({"Cover", "", ""}));
        QVERIFY(photo->hasFocus());
        QTest::keyClick(photo, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(Hints(), Photos({0, 1, 2}));
        QVERIFY(Status().endsWith("photo 0.jpg is now the cover photo."));
        QTRY_COMPARE(PhotoControls()[0]->Mark(), QString("Cover"));
        // Laid out in the new order; a photo whose file went is moved and named.
        QTRY_VERIFY(PhotoControls()[0]->x() < PhotoControls()[1]->x());
        QVERIFY(QFile::copy(Fixture("photo 2.jpg"), Fixture("gone.jpg")));
        UploadImage(Fixture("gone.jpg"));
        QVERIFY(QFile::remove(Fixture("gone.jpg")));
        TImage *gone = PhotoControls()[3];
        gone->setFocus();
        QTest::keyClick(gone, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(Hints(),
                 (Photos({0, 1}) + QStringList{Fixture("gone.jpg"), Fixture("photo 2.jpg")}));
        QVERIFY(Status().endsWith("Its file is no longer there, so it will not be sent."));
    }

    // Dragging carries a photo: the others make way as it passes them; the release is no click.
    // Esc puts it back where it was.
    void dragReorders()
    {
        AddPhotos({0, 1, 2, 3});
        const QList<TImage *> photos = PhotoControls();
        TImage *carried = photos[0];
        const QPoint overThird =
            carried->mapFromGlobal(photos[2]->mapToGlobal(photos[2]->rect().center()));
        QTest::mousePress(carried, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(carried, QPoint(30, 12));
        QVERIFY(carried->Lifted());
        QTest::mouseMove(carried, overThird);
        QCOMPARE(Hints(), Photos({1, 2, 0, 3}));
        QTest::mouseRelease(carried, Qt::LeftButton, {}, overThird);
        QTRY_COMPARE(Marks(), QStringList({"Cover", "", "", ""}));
        QCOMPARE(Hints(), Photos({1, 2, 0, 3})); // still there: not a click
        QVERIFY(!carried->Lifted());
        QVERIFY(Status().endsWith("Moved photo 0.jpg to place 3."));

        QTRY_VERIFY(PhotoControls()[3]->y() > PhotoControls()[0]->y()); // laid out anew
        TImage *last = PhotoControls()[3];
        const QPoint overFirst = last->mapFromGlobal(
            PhotoControls()[0]->mapToGlobal(PhotoControls()[0]->rect().center()));
        QTest::mousePress(last, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(last, overFirst);
        QCOMPARE(Hints(), Photos({3, 1, 2, 0}));
        QTest::keyClick(last, Qt::Key_Escape);
        QCOMPARE(Hints(), Photos({1, 2, 0, 3}));
        QVERIFY(!last->Lifted());
        QTest::mouseMove(last, overFirst + QPoint(5, 5)); // the drag is over: no carrying
        QTest::mouseRelease(last, Qt::LeftButton, {}, overFirst);
        QCOMPARE(Hints(), Photos({1, 2, 0, 3}));

        // Removed while carried: it comes back where it was carried to, not lifted.
        QTest::mousePress(last, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(last, overFirst);
        QTest::keyClick(last, Qt::Key_Delete);
        QCOMPARE(Hints(), Photos({1, 2, 0}));
        QTest::mouseRelease(last, Qt::LeftButton, {}, overFirst);
        QVERIFY(Status().endsWith("Removed the photo photo 3.jpg."));
        QVERIFY(UndoPhotoRemoval());
        QCOMPARE(Hints(), Photos({3, 1, 2, 0}));
        QVERIFY(!last->Lifted());
    }

    // Files dropped from a file manager are added in their order; what is no picture is named.
    void dropAddsPhotos()
    {
        AddPhotos({0});
        QVERIFY(WriteBytes(Fixture("notes.txt"), "shopping list"));
        QDir(files.path()).mkdir("Holiday");
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(Fixture("photo 3.jpg")), QUrl::fromLocalFile(Fixture("Holiday")),
             QUrl::fromLocalFile(Fixture("notes.txt")), QUrl::fromLocalFile(Fixture("photo 1.jpg")),
             QUrl("https://example.org/photo.jpg")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window->pnlImgs, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window->pnlImgs, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(Hints(), Photos({0, 3, 1}));
        QVERIFY2(Status().endsWith("Added 2 photos. Not added: Holiday (a folder), notes.txt (not "
                                   "a picture), https://example.org/photo.jpg (not a file on this "
                                   "computer)."),
                 qPrintable(Status()));
        QVERIFY(LogText().contains("pnlImgsDrop_COMMATEXT:\"" + Fixture("photo 3.jpg") + "\",\"" +
                                   Fixture("photo 1.jpg") + "\"\r\n"));
        QCOMPARE(UploadErrors(), 0);
    }

    // R turns the focused photo a quarter clockwise, Shift+R back: the set then names an upright
    // JPEG in the workspace; the user's file is never written.
    void turnWritesACopy()
    {
        UploadImage(Fixture("turned.jpg")); // shown 90 x 120 by its orientation tag
        const QByteArray before = ReadBytes(Fixture("turned.jpg"));
        TImage *photo = PhotoControls()[0];
        photo->setFocus();
        QTest::keyClick(photo, Qt::Key_R);
        const QString sFolder = DravoLib_WorkspacePath() + "Temp/Photos/";
        QTRY_COMPARE(photo->Hint(), QDir::toNativeSeparators(sFolder + "turned-turned-90.jpg"));
        QImageReader reader(photo->Hint());
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
        QImageReader upright(Fixture("turned.jpg"));
        upright.setAutoTransform(true);
        const QImage expected = upright.read().transformed(QTransform().rotate(90));
        const QImage turned = reader.read();
        QCOMPARE(turned.size(), expected.size());
        for (const QPoint &corner : {QPoint(2, 2), QPoint(117, 87), QPoint(117, 2)})
            QVERIFY(qAbs(qGray(turned.pixel(corner)) - qGray(expected.pixel(corner))) < 24);
        QCOMPARE(photo->picture().size(), QSize(120, 90));
        QVERIFY(Status().endsWith("Turned turned.jpg; your own file is left as it was."));
        // Shift+R twice: a quarter anticlockwise of the upright picture, from the user's file.
        QTest::keyClick(photo, Qt::Key_R, Qt::ShiftModifier);
        QTRY_COMPARE(photo->Hint(), Fixture("turned.jpg"));
        QCOMPARE(photo->picture().size(), QSize(90, 120));
        QTest::keyClick(photo, Qt::Key_R, Qt::ShiftModifier);
        QTRY_COMPARE(photo->Hint(), QDir::toNativeSeparators(sFolder + "turned-turned-270.jpg"));
        QCOMPARE(QImage(photo->Hint()).size(), QSize(120, 90));
        QCOMPARE(ReadBytes(Fixture("turned.jpg")), before);
        // Two turns asked at once: the last decides and the other copy is not left behind.
        QTest::keyClick(photo, Qt::Key_R, Qt::ShiftModifier);
        QTest::keyClick(photo, Qt::Key_R);
        QTRY_COMPARE(photo->Hint(), QDir::toNativeSeparators(sFolder + "turned-turned-270-2.jpg"));
        QTRY_COMPARE(QDir(sFolder).entryList(QDir::Files),
                     QStringList({"turned-turned-270-2.jpg", "turned-turned-270.jpg",
                                  "turned-turned-90.jpg"}));
        QCOMPARE(ReadBytes(Fixture("turned.jpg")), before);
    }

    void turnOfAPhotoThatWent()
    {
        QVERIFY(QFile::copy(Fixture("photo 1.jpg"), Fixture("soon gone.jpg")));
        AddPhotos({0});
        UploadImage(Fixture("soon gone.jpg"));
        QVERIFY(QFile::remove(Fixture("soon gone.jpg")));
        TImage *photo = PhotoControls()[1];
        photo->setFocus();
        QTest::keyClick(photo, Qt::Key_R);
        QVERIFY(Status().endsWith("soon gone.jpg is no longer there, so it cannot be turned."));
        QCOMPARE(Hints(), QStringList({Fixture("photo 0.jpg"), Fixture("soon gone.jpg")}));
    }

    // What the dialog refuses never gets this far; a sale loaded back may still hold such files.
    void unreadablePictureLeavesAnEmptyControl_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("chosen"); // in the dialog, else loaded as a sale's photo
        QTest::newRow("not a picture") << "notes.jpg" << false;
        QTest::newRow("truncated JPEG") << "cut short.jpg" << true;
        QTest::newRow("decompression bomb") << "bomb.png" << true;
        QTest::newRow("missing file") << "gone.jpg" << false;
    }

    void unreadablePictureLeavesAnEmptyControl()
    {
        QFETCH(QString, file);
        QFETCH(bool, chosen);
        const QStringList files{Fixture("photo 0.jpg"), Fixture(file), Fixture("photo 1.jpg")};
        if (chosen) {
            TOpenPictureDialog::SetNextAnswer(files);
            window->btnUploadClick();
        } else {
            for (const QString &sFile : files)
                UploadImage(sFile);
        }
        const QList<TImage *> photos = PhotoControls();
        QCOMPARE(photos.size(), 3);
        QCOMPARE(Hints(), QStringList({Fixture("photo 0.jpg"), "", Fixture("photo 1.jpg")}));
        QVERIFY(photos[1]->picture().isNull());
        QVERIFY(!photos[0]->picture().isNull() && !photos[2]->picture().isNull());
        QCOMPARE(UploadErrors(), 1);
        // Not a blank tile: the placeholder is drawn on the tile's grey.
        QTRY_VERIFY(photos[1]->width() > 40);
        const QImage tile = photos[1]->grab().toImage();
        QCOMPARE(tile.pixelColor(0, 0), QColor(0xE4, 0xE4, 0xE4));
        QVERIFY(DrawnBox(tile, QColor(0xE4, 0xE4, 0xE4)).isValid());
    }

    // A file chosen in the dialog that is no picture (a renamed text file), or has gone, is not
    // added, not even as the cover, and the bottom bar names it.
    void dialogRefusesWhatIsNoPicture()
    {
        TOpenPictureDialog::SetNextAnswer(
            {Fixture("notes.jpg"), Fixture("photo 0.jpg"), Fixture("gone.jpg")});
        window->btnUploadClick();
        QCOMPARE(Hints(), QStringList{Fixture("photo 0.jpg")});
        QVERIFY2(window->lblStatus->toolTip().endsWith(
                     "Not added: notes.jpg (not a picture), gone.jpg (not found)."),
                 qPrintable(window->lblStatus->toolTip()));
        QCOMPARE(UploadErrors(), 0);
    }

    // A 4:3 photo in a tile of another shape is drawn whole, 4:3 and centred.
    void photosKeepTheirShape_data()
    {
        QTest::addColumn<QSize>("panel");
        QTest::newRow("tall tiles") << QSize(300, 900);
        QTest::newRow("wide tiles") << QSize(1200, 300);
    }

    void photosKeepTheirShape()
    {
        QFETCH(QSize, panel);
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(Qt::darkRed);
        QVERIFY(photo.save(Fixture("red 4x3.png")));
        UploadImage(Fixture("red 4x3.png"));
        window->pnlImgs->setFixedSize(panel);
        TImage *tile = PhotoControls()[0];
        QTRY_VERIFY(qAbs(tile->width() - tile->height()) > 50);
        const QImage drawn = tile->grab().toImage();
        const QRect box = DrawnBox(drawn, QColor(0xE4, 0xE4, 0xE4));
        QVERIFY2(qAbs(box.width() * 3 - box.height() * 4) <= 8,
                 qPrintable(QString("%1 x %2").arg(box.width()).arg(box.height())));
        // Touching two opposite sides, centred between the other two.
        QVERIFY(box.width() >= drawn.width() - 1 || box.height() >= drawn.height() - 1);
        QVERIFY(qAbs(box.center().x() - drawn.rect().center().x()) <= 1);
        QVERIFY(qAbs(box.center().y() - drawn.rect().center().y()) <= 1);
    }

    // The dialog offers every type Qt reads, in both letter cases, and opens where the user
    // last chose photos from.
    void pictureDialog()
    {
        const QString sFilter = TOpenPictureDialog::PictureFilter();
        for (const char *sPattern : {"*.jpg", "*.JPG", "*.jpeg", "*.png", "*.PNG", "*.gif"})
            QVERIFY2(sFilter.contains(QString(sPattern) + ' ') ||
                         sFilter.contains(QString(sPattern) + ')'),
                     qPrintable(sFilter));
        if (QImageReader::supportedImageFormats().contains("webp"))
            QVERIFY(sFilter.contains("*.webp") && sFilter.contains("*.WEBP"));
        TOpenPictureDialog *dialog = window->OpenPictureDialog1;
        const QString sPictures =
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QCOMPARE(dialog->Directory, QFileInfo(sPictures).isDir() ? sPictures : QDir::homePath());
        TOpenPictureDialog::SetNextAnswer({Fixture("photo 1.jpg")});
        window->btnUploadClick();
        QCOMPARE(dialog->Directory, QFileInfo(Fixture("photo 1.jpg")).absolutePath());
        TOpenPictureDialog::SetNextAnswer({});
        window->btnUploadClick(); // cancelled: the folder stays
        QCOMPARE(dialog->Directory, QFileInfo(Fixture("photo 1.jpg")).absolutePath());
    }

    void decodesAtTheSizeItIsShown()
    {
        const QByteArray before = ReadBytes(Fixture("large.jpg"));
        UploadImage(Fixture("large.jpg"));
        const QSize shown = PhotoControls()[0]->picture().size();
        QVERIFY2(qMax(shown.width(), shown.height()) <= 1600,
                 qPrintable(QString::number(shown.width())));
        QVERIFY(shown.width() >= 400);
        QVERIFY(qAbs(shown.width() * 3 - shown.height() * 4) <= 4); // proportions kept
        QCOMPARE(ReadBytes(Fixture("large.jpg")), before);
    }

    void phonePhotosShowUpright()
    {
        const QByteArray before = ReadBytes(Fixture("turned.jpg"));
        UploadImage(Fixture("turned.jpg"));
        const QSize shown = PhotoControls()[0]->picture().size();
        QCOMPARE(shown, QSize(90, 120)); // stored 120 x 90, taken upright
        QCOMPARE(ReadBytes(Fixture("turned.jpg")), before);
        QCOMPARE(UploadErrors(), 0);
    }
};

QUANDLE_TEST_MAIN(TestPhotoSet)
#include "tst_photoset.moc"
