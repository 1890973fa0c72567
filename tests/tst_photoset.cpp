// The photo set on the real window: adding through the dialog, removing by click, failures.
#include "DravoLib/dravolib.h"
#include "app/childsizingpanel.h"
#include "app/image.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fixtures.h"
#include "testmain.h"

#include <QImageReader>
#include <QStandardPaths>
#include <QTabWidget>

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

    void anyMouseButtonRemovesAPhoto_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }

    void anyMouseButtonRemovesAPhoto()
    {
        QFETCH(Qt::MouseButton, button);
        for (int i = 0; i < 3; ++i)
            UploadImage(Fixture(QString("photo %1.jpg").arg(i)));
        QPointer<TImage> clicked = PhotoControls()[1];
        QTRY_VERIFY(clicked->width() > 20);
        QTest::mouseRelease(clicked, button, Qt::ShiftModifier, QPoint(5, 5));
        QTRY_VERIFY(!clicked);
        QCOMPARE(Hints(), QStringList({Fixture("photo 0.jpg"), Fixture("photo 2.jpg")}));
        // The panel closes the gap; new photos go after the remaining ones.
        QTRY_VERIFY(qAbs(PhotoControls()[1]->x() -
                         (PhotoControls()[0]->x() + PhotoControls()[0]->width() + 4)) <= 1);
        UploadImage(Fixture("photo 4.jpg"));
        QCOMPARE(Hints(), QStringList({Fixture("photo 0.jpg"), Fixture("photo 2.jpg"),
                                       Fixture("photo 4.jpg")}));
    }

    void unreadablePictureLeavesAnEmptyControl_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("not a picture") << "notes.jpg";
        QTest::newRow("truncated JPEG") << "cut short.jpg";
        QTest::newRow("decompression bomb") << "bomb.png";
        QTest::newRow("missing file") << "gone.jpg";
    }

    void unreadablePictureLeavesAnEmptyControl()
    {
        QFETCH(QString, file);
        TOpenPictureDialog::SetNextAnswer(
            {Fixture("photo 0.jpg"), Fixture(file), Fixture("photo 1.jpg")});
        window->btnUploadClick();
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
