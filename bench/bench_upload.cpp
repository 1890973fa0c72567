// Sending 200 MB of photos to the estimation service: the photo parts stream from their files,
// so the process grows by little more than a read buffer.
#include "DravoLib/dravolib.h"
#include "benchutil.h"
#include "fakes/testestimator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString sPhotos;
    const QByteArray block(1 << 20, 'p');
    for (int i = 0; i < 4; ++i) {
        const QString sFile = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        QFile file(sFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int iMB = 0; iMB < 50; ++iMB)
            file.write(block);
        sPhotos += (sPhotos.isEmpty() ? QString() : QStringLiteral(",")) + sFile;
    }

    TTestEstimator estimator;
    estimator.bKeepRequests = false;
    qputenv("QUANDLE_ESTIMATOR_HOST", estimator.Host().toUtf8());
    qputenv("QUANDLE_ESTIMATOR_CA_FILE", QUANDLE_TEST_DATA "/tls/test-ca.pem");

    const double fRssBefore = RssMB();
    ResetPeakRss();
    QElapsedTimer clock;
    clock.start();
    QString sReply;
    QThread *worker = QThread::create([&] { sReply = Rerodiz(QStringLiteral("prompt"), sPhotos); });
    QObject::connect(worker, &QThread::finished, &app, &QCoreApplication::quit);
    worker->start();
    app.exec();
    worker->wait();
    delete worker;
    const double fSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (sReply != QStringLiteral("Title:[Test]") || estimator.iBodyBytes < 200LL << 20)
        return 1;

    PrintBench("upload_200MB_time", fSeconds, "s", "-");
    PrintBench("upload_200MB_peak_growth", PeakRssMB() - fRssBefore, "MB", "20");
    return 0;
}
