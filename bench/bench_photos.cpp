// Adding 20 twelve-megapixel JPEGs to the photo set, against decoding them at full size: photos
// are decoded at about the size they are shown at.
#include "DravoLib/dravolib.h"
#include "DravoLib/photoreduce.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "editor/photoset.h"
#include "fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTabWidget>

namespace {

// Gradients, shapes and a little sensor noise: compresses like a real photo (3-4 MB).
QImage TwelveMegapixels()
{
    QImage image = PhotoLikeImage(4000, 3000);
    AddSensorNoise(image, 7, 6);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    DravoLib_SetMessageBoxAnswerer([](auto, auto &, auto &, auto) { return QMessageBox::Ok; });
    QTemporaryDir dir;
    QStringList files;
    {
        const QString sFirst = dir.filePath(QStringLiteral("photo00.jpg"));
        TwelveMegapixels().save(sFirst, "JPEG", 90);
        for (int i = 0; i < 20; ++i) {
            files << dir.filePath(QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            if (i > 0)
                QFile::copy(sFirst, files.last());
        }
    }

    TformMain window;
    window.show();
    window.PageControl1->setCurrentWidget(window.tabMain);
    QCoreApplication::processEvents();

    const double fRssBefore = RssMB();
    ResetPeakRss();
    QElapsedTimer clock;
    clock.start();
    TOpenPictureDialog::SetNextAnswer(files);
    window.btnUploadClick();
    const double fAdd = double(clock.nsecsElapsed()) / 1e6;
    const double fPeakGrowth = PeakRssMB() - fRssBefore;
    const double fHeldGrowth = RssMB() - fRssBefore;
    if (PhotoControls().size() != files.size())
        return 1;

    // The reduced forms made for the estimate in the background do not share the full decode's
    // processor.
    while (PhotosBeingPrepared() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    clock.restart();
    for (const QString &sFile : files) {
        QImageReader reader(sFile);
        if (reader.read().isNull())
            return 1;
    }
    const double fFull = double(clock.nsecsElapsed()) / 1e6;

    PrintBench("photos_add_20x12MP", fAdd, "ms", "-");
    PrintBench("photos_full_decode_20x12MP", fFull, "ms", "-");
    PrintBench("photos_add_vs_full_decode", fAdd / fFull, "ratio", "0.35");
    PrintBench("photos_add_peak_growth", fPeakGrowth, "MB", "100");
    PrintBench("photos_add_held_growth", fHeldGrowth, "MB", "100");
    return 0;
}
