// Thumbnails of real picture files: decoded off the GUI thread, cropped, kept, and asked in
// the order a scrolling view asks them.
#include "app/thumbnails.h"
#include "fixtures.h"
#include "testmain.h"

#include <QImageReader>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

namespace {

// Runs TThumbnails on picture files in a temporary folder and checks the pixels, the order of the
// answers and what is kept. Picture returns a null image for a key it has no answer for and queues
// the request; a worker decodes it, Ready reports the key, and asking again with the same key and
// side gives the result. Answers arrive as posted events, so a test sees them only once it lets
// events run, and several tests hold events back to look at the queue in a known state. The files
// must be written by initTestCase before the tests run.
const QColor RED(Qt::red);
const QColor BLUE(Qt::blue);
const QColor GREEN(Qt::green);

// Red then blue along the long side, each half reaching a little beyond the centre square and
// green beyond that, so a picture squeezed or cropped off centre shows green.
QImage HalvesImage(int iWidth, int iHeight, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(iWidth, iHeight, format);
    const bool bWide = iWidth >= iHeight;
    const int iLong = qMax(iWidth, iHeight);
    const int iShort = qMin(iWidth, iHeight);
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x) {
            const int iAt = bWide ? x : y;
            // Twice the distance from the centre is compared, which avoids halves in integer
            // arithmetic. For 400 x 200 the bound is 200 + 80 = 280, so columns 60 to 340 are red
            // or blue and the rest green. The centre square covers 100 to 299, which leaves about
            // 40 columns on each side, so that smoothing or JPEG blur does not bring green into a
            // correct crop.
            const bool bOutside = qAbs(2 * iAt - iLong) > iShort + 2 * iShort / 5;
            image.setPixelColor(x, y, bOutside ? GREEN : iAt < iLong / 2 ? RED : BLUE);
        }
    return image;
}

QImage Plain(const QColor &color)
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// JPEG and scaling shift colours a little, hence the tolerance. Red, green and blue differ by 255
// in two channels, so none can pass for another.
bool Near(const QColor &seen, const QColor &wanted)
{
    return qAbs(seen.red() - wanted.red()) < 48 && qAbs(seen.green() - wanted.green()) < 48 &&
           qAbs(seen.blue() - wanted.blue()) < 48;
}

// The first argument of Ready is the key. The list keeps the order in which the signals came,
// which the tests of the request order rely on.
QStringList ReadyKeys(const QSignalSpy &spy)
{
    QStringList keys;
    for (const QList<QVariant> &arguments : spy)
        keys << arguments.at(0).toString();
    return keys;
}

// qWaitFor runs the event loop, without which no answer would be delivered. The whole record is
// searched, so a key recorded earlier ends the wait at once; clear the spy before waiting for the
// same key a second time.
bool ReadyArrives(const QSignalSpy &spy, const QString &sKey)
{
    return QTest::qWaitFor([&] { return ReadyKeys(spy).contains(sKey); }, 10000);
}

// Waits, serving no events, until the worker has taken every pending request.
bool WorkerTookAll(const TThumbnails &thumbnails)
{
    // Sleeping instead of QTest::qWait keeps posted answers undelivered, as the caller needs. A
    // count of zero means that the requests were taken, not that the last one is decoded.
    QDeadlineTimer deadline(10000);
    while (thumbnails.PendingCount() > 0 && !deadline.hasExpired())
        QThread::msleep(1);
    return thumbnails.PendingCount() == 0;
}

} // namespace

class TestThumbnails : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    // The limit belongs to QImageReader as a whole, not to one reader, so a test that lowers it
    // changes it for the whole process. The value read before the first test is kept here for
    // cleanup.
    int iDefaultAllocationLimit = 0;

    QString F(const QString &sName) const { return files.filePath(sName); }

    // Keeps the order of the names, since the order of the candidates decides which file is used.
    QStringList Fs(const QStringList &names) const
    {
        QStringList pnes;
        for (const QString &sName : names)
            pnes << F(sName);
        return pnes;
    }

private slots:
    // Qt Test calls this once before the first test, and skips the tests if a check in here fails.
    void initTestCase()
    {
        iDefaultAllocationLimit = QImageReader::allocationLimit();
        QVERIFY(HalvesImage(400, 200).save(F("wide.png")));
        QVERIFY(HalvesImage(200, 400).save(F("tall.png")));
        QVERIFY(HalvesImage(400, 200, QImage::Format_ARGB32).save(F("wide alpha.png")));
        QVERIFY(HalvesImage(400, 200).save(F("wide.jpg"), "JPEG", 95));
        QVERIFY(HalvesImage(6000, 2000).save(F("12 MP.jpg"), "JPEG", 90));
        QVERIFY(Plain(RED).save(F("red.png")));
        QVERIFY(Plain(BLUE).save(F("blue.jpg"), "JPEG", 95));

        // Stored wide, left red; turned a quarter clockwise (orientation 6) the red half is on top.
        QVERIFY(
            WriteBytes(F("turned by hand.jpg"), JpegWithOrientation(ReadBytes(F("wide.jpg")), 6)));

        QVERIFY(PhotoLikeImage(800, 600).save(F("photo.png")));
        QVERIFY(PhotoLikeImage(800, 600).save(F("photo.jpg"), "JPEG", 90));
        for (const QString &sName : QStringList{"photo.jpg", "photo.png"}) {
            // The start of the file stays intact and the data ends early. The tests expect such a
            // file to count as unreadable, not to give a picture with its lower part missing.
            const QByteArray bytes = ReadBytes(F(sName));
            QVERIFY(WriteBytes(F("cut " + sName), bytes.left(bytes.size() / 2)));
        }
        QVERIFY(WriteBytes(F("bomb.png"), PngBomb(60000)));
        // Text, no bytes at all and a folder, each under a picture's name: the ending alone must
        // not make a file count as a picture.
        QVERIFY(WriteBytes(F("notes.jpg"), "These are not the pixels you are looking for"));
        QVERIFY(WriteBytes(F("empty.jpg"), {}));
        QVERIFY(QDir(files.path()).mkdir("folder.jpg"));
    }

    // Runs after each test, also after a failed one, so a lowered limit does not reach the next
    // test.
    void cleanup() { QImageReader::setAllocationLimit(iDefaultAllocationLimit); }

    void pictureIsTheCentreSquareUpright_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("redOnTop"); // else red on the left; blue in the other half
        QTest::newRow("wide PNG") << "wide.png" << 40 << false;
        QTest::newRow("tall PNG") << "tall.png" << 64 << true;
        QTest::newRow("PNG with alpha") << "wide alpha.png" << 50 << false;
        QTest::newRow("wide JPEG") << "wide.jpg" << 48 << false;
        // The centre square of this file is 200 pixels wide. The result must have the side asked
        // for all the same, so a smaller source is scaled up.
        QTest::newRow("larger than the file") << "wide.jpg" << TThumbnails::MAX_SIDE << false;
        QTest::newRow("JPEG turned by an EXIF tag") << "turned by hand.jpg" << 40 << true;
    }

    void pictureIsTheCentreSquareUpright()
    {
        QFETCH(QString, file);
        QFETCH(int, side);
        QFETCH(bool, redOnTop);
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        QVERIFY(thumbnails.Picture("k", {F(file)}, side).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        // One request gives exactly one Ready.
        QCOMPARE(spy.count(), 1);
        const QImage picture = thumbnails.Picture("k", {F(file)}, side);
        QCOMPARE(picture.size(), QSize(side, side));
        // Format_ARGB32 is not accepted, so a decoded picture with alpha has to be converted
        // before it is handed out.
        QVERIFY(picture.format() == QImage::Format_RGB32 ||
                picture.format() == QImage::Format_ARGB32_Premultiplied);
        // Near the four corners: only the two halves, no green from beyond the centre square.
        const int iNear = side / 10;
        // A tenth of the side in from each edge: for side 40 the points lie at 4 and 35.
        const int iFar = side - 1 - side / 10;
        for (const QPoint &at :
             {QPoint(iNear, iNear), QPoint(iNear, iFar), QPoint(iFar, iNear), QPoint(iFar, iFar)}) {
            // With red on top the two upper points are red, otherwise the two left ones. A picture
            // left unturned or turned the wrong way therefore fails at one corner at least.
            const bool bFirstHalf = redOnTop ? at.y() == iNear : at.x() == iNear;
            const QColor seen = picture.pixelColor(at);
            QVERIFY2(Near(seen, bFirstHalf ? RED : BLUE),
                     qPrintable(QString("%1,%2 is %3").arg(at.x()).arg(at.y()).arg(seen.name())));
        }
    }

    // A 12-megapixel JPEG comes in even where a whole decode of it is not allowed.
    void largeJpegDecodesAtAFraction()
    {
        // The limit is in megabytes. 6000 x 2000 pixels at 4 bytes take 48,000,000 bytes, well
        // above it. The plain read that follows proves that the limit bites, so a thumbnail can
        // come only from a decode at reduced size.
        QImageReader::setAllocationLimit(16);
        QVERIFY(QImageReader(F("12 MP.jpg")).read().isNull());
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        QVERIFY(thumbnails.Picture("k", {F("12 MP.jpg")}, 96).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        const QImage picture = thumbnails.Picture("k", {F("12 MP.jpg")}, 96);
        QCOMPARE(picture.size(), QSize(96, 96));
        // The centre square runs from column 2000 to 3999 of the file. Thumbnail columns 10 and 85
        // fall near 2208 and 3770, on either side of the colour change at 3000.
        QVERIFY(Near(picture.pixelColor(10, 48), RED) && Near(picture.pixelColor(85, 48), BLUE));
    }

    // Each row pairs files of different colours, so the colour of the centre pixel tells which
    // candidate was used.
    void firstCandidateThatDecodesIsUsed_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("first missing") << QStringList{"gone.jpg", "red.png"} << RED;
        QTest::newRow("first not a picture") << QStringList{"notes.jpg", "blue.jpg"} << BLUE;
        QTest::newRow("first cut short") << QStringList{"cut photo.jpg", "red.png"} << RED;
        QTest::newRow("first a bomb") << QStringList{"bomb.png", "blue.jpg"} << BLUE;
        // With two readable files the order decides, not the format or the name.
        QTest::newRow("both decode") << QStringList{"blue.jpg", "red.png"} << BLUE;
    }

    void firstCandidateThatDecodesIsUsed()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QColor, colour);
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        QVERIFY(thumbnails.Picture("k", Fs(candidates), 32).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        const QImage picture = thumbnails.Picture("k", Fs(candidates), 32);
        QCOMPARE(picture.size(), QSize(32, 32));
        QVERIFY(Near(picture.pixelColor(16, 16), colour));
    }

    void nothingThatDecodesIsRememberedAsNull_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("no candidates") << QStringList{};
        QTest::newRow("missing") << QStringList{"gone.jpg"};
        QTest::newRow("empty file") << QStringList{"empty.jpg"};
        QTest::newRow("not a picture") << QStringList{"notes.jpg"};
        QTest::newRow("a folder") << QStringList{"folder.jpg"};
        QTest::newRow("JPEG cut short") << QStringList{"cut photo.jpg"};
        QTest::newRow("PNG cut short") << QStringList{"cut photo.png"};
        QTest::newRow("decompression bomb") << QStringList{"bomb.png"};
        QTest::newRow("all of them")
            << QStringList{"gone.jpg", "notes.jpg", "cut photo.jpg", "cut photo.png", "bomb.png"};
    }

    void nothingThatDecodesIsRememberedAsNull()
    {
        QFETCH(QStringList, candidates);
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        QVERIFY(thumbnails.Picture("k", Fs(candidates), 48).isNull());
        // Ready comes for a failure too; otherwise whoever waits for the key would never learn
        // that there is no picture.
        QVERIFY(ReadyArrives(spy, "k"));
        QVERIFY(thumbnails.Picture("k", Fs(candidates), 48).isNull());
        // A failure holds for other sides as well, since files that do not decode at 48 will not
        // at 64. A picture, by contrast, is kept for one side only.
        QVERIFY(thumbnails.Picture("k", Fs(candidates), 64).isNull());
        QCOMPARE(thumbnails.PendingCount(), 0);
        // Gives a wrongly queued second request the chance to show up before the signals are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
    }

    void forgettingReadsTheFilesAgain_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::newRow("Forget") << false;
        QTest::newRow("Clear") << true;
    }

    void forgettingReadsTheFilesAgain()
    {
        QFETCH(bool, clear);
        const QStringList candidates{F("changing.png")};
        QVERIFY(Plain(RED).save(candidates[0]));
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        QVERIFY(Plain(BLUE).save(candidates[0]));
        // The file is blue by now, but the kept picture is still given: a changed file goes
        // unnoticed until its key is forgotten.
        QVERIFY(Near(thumbnails.Picture("k", candidates, 32).pixelColor(16, 16), RED));
        QVERIFY(thumbnails.Picture("asked, then dropped", {F("red.png")}, 32).isNull());
        // The request stays in the queue because no events have run since it was made. This lets
        // the test drop it before the worker can take it.
        QCOMPARE(thumbnails.PendingCount(), 1);

        if (clear) {
            thumbnails.Clear();
        } else {
            thumbnails.Forget("k");
            thumbnails.Forget("asked, then dropped");
        }
        QCOMPARE(thumbnails.PendingCount(), 0);
        // Without this the earlier Ready for "k" would end the next wait at once.
        spy.clear();
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        QVERIFY(Near(thumbnails.Picture("k", candidates, 32).pixelColor(16, 16), BLUE));
        // The dropped request must stay unanswered, so "k" is the only key.
        QCOMPARE(ReadyKeys(spy), QStringList{"k"});
    }

    // Qt Test finds the rows by the name of the test, so the shared table needs a slot of this
    // name.
    void forgottenWhileDecodingIsReadAgain_data() { forgettingReadsTheFilesAgain_data(); }

    // The answer on its way for a forgotten key is an old one: it is dropped.
    void forgottenWhileDecodingIsReadAgain()
    {
        QFETCH(bool, clear);
        const QStringList candidates{F("changing.png")};
        QVERIFY(Plain(RED).save(candidates[0]));
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        // Asked first and therefore served last, as the newest request goes first. Once the worker
        // takes this one, it is done with "k".
        thumbnails.Picture("other", {F("blue.jpg")}, 32);
        thumbnails.Picture("k", candidates, 32);
        // Only the worker's release is posted yet; answers posted from now on wait.
        QCoreApplication::sendPostedEvents(&thumbnails, QEvent::MetaCall);
        // The worker has taken "other", so the answer for "k" is posted.
        QVERIFY(WorkerTookAll(thumbnails));
        // The answer for "k" is posted but not delivered, so there is no picture yet, and the key
        // still counts as asked.
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        QCOMPARE(thumbnails.PendingCount(), 0); // not queued twice

        // The file may change only now, after the worker has read it. The answer under way is then
        // red and a fresh one blue, which tells them apart.
        QVERIFY(Plain(BLUE).save(candidates[0]));
        if (clear)
            thumbnails.Clear();
        else
            thumbnails.Forget("k");
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        // Forgetting also ends the state of being asked, so the key is queued anew although its
        // old answer has yet to be delivered.
        QCOMPARE(thumbnails.PendingCount(), 1);
        QVERIFY(ReadyArrives(spy, "k"));
        QVERIFY(Near(thumbnails.Picture("k", candidates, 32).pixelColor(16, 16), BLUE));
        // Two signals would mean that the old answer was let through. Only "k" is counted, because
        // "other" may be answered as well.
        QCOMPARE(ReadyKeys(spy).count("k"), 1);
    }

    void anotherSideReplacesThePicture()
    {
        TThumbnails thumbnails;
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        const QStringList candidates{F("wide.png")};
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        QCOMPARE(thumbnails.Picture("k", candidates, 32).size(), QSize(32, 32));
        spy.clear();
        QVERIFY(thumbnails.Picture("k", candidates, 48).isNull());
        QVERIFY(ReadyArrives(spy, "k"));
        QCOMPARE(thumbnails.Picture("k", candidates, 48).size(), QSize(48, 48));
        // A key holds one picture, for the side asked last. Asking for 32 again starts another
        // decode, so two views with different sides should not share a key, or they would keep
        // replacing each other's picture.
        QVERIFY(thumbnails.Picture("k", candidates, 32).isNull());
        QCOMPARE(thumbnails.PendingCount(), 1);
    }

    // Scrolling fast through a long register: the rows asked last are on screen.
    void newestRequestsGoFirstWithinTheCap()
    {
        const int iCap = 16;
        TThumbnails thumbnails;
        thumbnails.SetPendingCap(iCap);
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        const QStringList photos = Fs({"red.png", "blue.jpg", "wide.png"});
        int iMostPending = 0;
        // No events run in this loop, so nothing leaves the queue except by the cap. Each request
        // beyond 16 pushes out the oldest, which leaves k984 to k999.
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(thumbnails.Picture(QString("k%1").arg(i), {photos[i % 3]}, 24).isNull());
            iMostPending = qMax(iMostPending, thumbnails.PendingCount());
        }
        QCOMPARE(iMostPending, iCap);
        // Asked again: on screen again, so first; and not queued twice.
        QVERIFY(thumbnails.Picture("k990", {photos[990 % 3]}, 24).isNull());
        QCOMPARE(thumbnails.PendingCount(), iCap);

        // k990 comes first, then k999 down to k984 without k990: 1 + 15 = 16 keys.
        QStringList expected{"k990"};
        for (int i = 999; i > 999 - iCap; --i)
            if (i != 990)
                expected << QString("k%1").arg(i);
        QTRY_COMPARE(spy.count(), iCap);
        QCOMPARE(ReadyKeys(spy), expected);
        QCOMPARE(thumbnails.PendingCount(), 0);
        // The empty candidate list shows that a kept picture is found by key and side alone,
        // without looking at the files.
        for (const QString &sKey : expected)
            QCOMPARE(thumbnails.Picture(sKey, {}, 24).size(), QSize(24, 24));

        // A request dropped from the full stack is queued again when asked again.
        QVERIFY(thumbnails.Picture("k0", {photos[0]}, 24).isNull());
        // A request pushed out by the cap leaves no mark, neither as asked nor as failed, so the
        // key can simply be asked again.
        QCOMPARE(thumbnails.PendingCount(), 1);
        QVERIFY(ReadyArrives(spy, "k0"));
        QCOMPARE(thumbnails.Picture("k0", {photos[0]}, 24).size(), QSize(24, 24));
    }

    void keptPicturesStayWithinTheCacheBytes()
    {
        TThumbnails thumbnails;
        thumbnails.SetCacheBytes(1024 * 1024);
        QSignalSpy spy(&thumbnails, &TThumbnails::Ready);
        const int iSide = 128; // 64 KiB each: 16 of them fill the cache
        // The pending cap is left at its default here, which must be at least 20, or some requests
        // would be dropped and the count below never reached.
        for (int i = 0; i < 20; ++i)
            thumbnails.Picture(QString("k%1").arg(i), {F("red.png")}, iSide);
        QTRY_COMPARE(spy.count(), 20);
        // Answered newest first, so k0 came last and k19 first.
        int iKept = 0;
        // The four pictures answered first, k19 to k16, had to make room, so k0 to k15 remain.
        // Together they take exactly 1 MiB, which the limit still allows. Asking for a missing one
        // queues it again, but no events run in the loop, so the cache does not change while it is
        // counted.
        for (int i = 0; i < 20; ++i)
            if (!thumbnails.Picture(QString("k%1").arg(i), {F("red.png")}, iSide).isNull())
                ++iKept;
            else
                QVERIFY2(i >= 16, qPrintable(QString("k%1 was not kept").arg(i)));
        QCOMPARE(iKept, 16);
    }

    void destroyingWithRequestsPendingIsSafe()
    {
        // Held by pointer so that the test can destroy it midway. The spy lives longer than its
        // sender, which Qt permits, as a connection ends with the object.
        auto thumbnails = std::make_unique<TThumbnails>();
        QSignalSpy spy(thumbnails.get(), &TThumbnails::Ready);
        for (int i = 0; i < 100; ++i)
            thumbnails->Picture(QString("k%1").arg(i), {F("12 MP.jpg")}, 256);
        // The newest request is answered first. Large files keep the worker busy, so that most
        // likely many of the other 99 are still waiting when this answer arrives.
        QVERIFY(ReadyArrives(spy, "k99"));
        QVERIFY(thumbnails->PendingCount() > 0);
        thumbnails.reset();
        // Answers decoded meanwhile were posted to the object that is gone.
        QCoreApplication::sendPostedEvents();
        // There is nothing to compare at the end: the test passes if neither the destructor nor
        // the delivery of events crashes or hangs.
        QCoreApplication::processEvents();
    }
};

// The moc file is included after the class because a Q_OBJECT class defined in a source file needs
// its generated code in the same translation unit.
QUANDLE_TEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
