// "Estimate" with nine 12-megapixel phone photos, reduced for the service against sent at full
// size: the bytes that go, the time from the press to the request's last byte arriving at a
// service on this machine, and what the program grows by meanwhile. Reduced photos are made
// while the user looks at them; pressed at once, the press waits for them.
#include "DravoLib/dravolib.h"
#include "DravoLib/photoreduce.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "editor/photoset.h"
#include "fakes/testestimator.h"
#include "fixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>

namespace {

// A phone photo: gradients, shapes and sensor noise, saved as a phone saves it (about 5 MB).
QByteArray PhonePhoto(quint32 iSeed)
{
    QImage image = PhotoLikeImage(4032, 3024, QColor::fromHsv(int(iSeed * 40 % 360), 160, 120));
    AddSensorNoise(image, iSeed, 12);
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    image.save(&jpeg, "JPEG", 92);
    return jpeg.data();
}

struct TRun
{
    double fMs;
    double fPeakGrowthMB;
    qint64 iBytes;
};

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    DravoLib_SetMessageBoxAnswerer([](auto, auto &, auto &, auto) { return QMessageBox::Ok; });
    QTemporaryDir dir;
    QStringList photos;
    QStringList copies; // the same, never shown before
    qint64 iOriginalBytes = 0;
    for (quint32 i = 0; i < 9; ++i) {
        // Held upright or sideways, as the phone's orientation tag says.
        const QByteArray jpeg = PhonePhoto(i + 1);
        for (QStringList *set : {&photos, &copies}) {
            *set << dir.filePath(
                QStringLiteral("IMG_%1.jpg").arg(1000 + i + (set == &copies) * 10));
            QFile file(set->last());
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(i % 3 == 0 ? JpegWithOrientation(jpeg, 6) : jpeg) < jpeg.size())
                return 1;
        }
        iOriginalBytes += QFileInfo(photos.last()).size();
    }

    TTestEstimator estimator;
    estimator.bKeepRequests = false;
    qputenv("QUANDLE_ESTIMATOR_HOST", estimator.Host().toUtf8());
    qputenv("QUANDLE_ESTIMATOR_CA_FILE", QUANDLE_TEST_DATA "/tls/test-ca.pem");

    TformMain window;
    window.show();
    window.PageControl1->setCurrentWidget(window.tabMain);

    QElapsedTimer clock;
    double fLastByteMs = 0;
    estimator.answerNow = [&](int) {
        fLastByteMs = double(clock.nsecsElapsed()) / 1e6;
        return true;
    };
    const auto estimate = [&](bool bFullSize) {
        window.chkFullSizePhotos->setChecked(bFullSize);
        const int iRequests = int(estimator.requests.size());
        const qint64 iBytesBefore = estimator.iBodyBytes;
        QCoreApplication::processEvents();
        const double fRssBefore = RssMB();
        ResetPeakRss();
        clock.start();
        window.btnEstimate->click();
        while (estimator.requests.size() == iRequests || window.edtTitle->text().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        window.edtTitle->clear();
        return TRun{fLastByteMs, PeakRssMB() - fRssBefore, estimator.iBodyBytes - iBytesBefore};
    };

    // First, while nothing was reduced in this process yet: pressed the moment the last photo
    // shows, so the press waits for what is not made yet.
    for (const QString &sPhoto : copies)
        UploadImage(sPhoto);
    const TRun atOnce = estimate(false);

    // Then as a user who looks at the photos a moment first.
    window.btnClearClick();
    for (const QString &sPhoto : photos)
        UploadImage(sPhoto);
    while (PhotosBeingPrepared() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    // Alternating, so that neither kind has the warmer caches.
    std::vector<double> reducedMs, fullMs, growth;
    qint64 iReducedBytes = 0;
    for (int i = 0; i < 3; ++i) {
        const TRun full = estimate(true);
        const TRun reduced = estimate(false);
        fullMs.push_back(full.fMs);
        reducedMs.push_back(reduced.fMs);
        growth.push_back(reduced.fPeakGrowthMB);
        iReducedBytes = reduced.iBytes;
        if (full.iBytes < iOriginalBytes)
            return 1;
    }

    PrintBench("estimate_9x12MP_original_MB", double(iOriginalBytes) / 1e6, "MB", "-");
    PrintBench("estimate_9x12MP_bytes_sent_ratio", double(iReducedBytes) / double(iOriginalBytes),
               "ratio", "0.25");
    PrintBench("estimate_9x12MP_full_size_ms", Median(fullMs), "ms", "-");
    PrintBench("estimate_9x12MP_reduced_ms", Median(reducedMs), "ms", "-");
    PrintBench("estimate_9x12MP_time_ratio", Median(reducedMs) / Median(fullMs), "ratio", "0.5");
    PrintBench("estimate_9x12MP_peak_growth", *std::max_element(growth.begin(), growth.end()), "MB",
               "40");
    PrintBench("estimate_9x12MP_pressed_at_once_ms", atOnce.fMs, "ms", "-");
    PrintBench("estimate_9x12MP_pressed_at_once_ratio", atOnce.fMs / Median(fullMs), "ratio", "-");
    PrintBench("estimate_9x12MP_pressed_at_once_peak_growth", atOnce.fPeakGrowthMB, "MB", "40");
    return 0;
}
