// quandle-estimate-server under load, against a model on this machine that answers at once:
// the memory a 40 MB upload of 8 photos costs the service, and small requests per second from
// 4 clients at a time.
#include "DravoLib/dravolib.h"
#include "benchutil.h"
#include "fakes/fakemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <random>

namespace {

const std::string TLS_DIR = QUANDLE_TEST_DATA "/tls";

std::string AdAnswer()
{
    return TFakeModel::Completion(
        "{\"title\":\"Lamp\",\"description\":\"Brass\",\"price\":20,\"condition\":\"New\","
        "\"brand\":\"\",\"tags\":[\"lamp\"],\"category\":\"Household\"}");
}

// A file that starts like a JPEG, with bytes that do not compress.
bool WritePhoto(const QString &sPNE, qint64 iBytes, std::mt19937 &random)
{
    QByteArray bytes(iBytes, '\0');
    for (char &c : bytes)
        c = char(random());
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    QFile file(sPNE);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == iBytes;
}

QString RerodizOnWorker(const QString &sPhotos)
{
    QString sReply;
    QThread *worker = QThread::create([&] { sReply = Rerodiz(QStringLiteral("prompt"), sPhotos); });
    worker->start();
    while (!worker->wait(10))
        QCoreApplication::processEvents();
    delete worker;
    return sReply;
}

// Each client posts one small photo and the prompt, as the program does, again and again.
double SmallRequestsPerSecond(int iPort, const std::string &sSmallJpeg, double fSeconds)
{
    const std::string sBoundary = "--------121526214500123";
    const std::string sBody = "--" + sBoundary +
                              "\r\nContent-Disposition: form-data; name=\"content\"\r\n"
                              "Content-Type: text/plain\r\nContent-Transfer-Encoding: "
                              "quoted-printable\r\n\r\nDescribe it\r\n--" +
                              sBoundary +
                              "\r\nContent-Disposition: form-data; name=\"csv[]\"; "
                              "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n"
                              "Content-Transfer-Encoding: binary\r\n\r\n" +
                              sSmallJpeg + "\r\n--" + sBoundary + "--\r\n";
    std::atomic<int> iDone{0};
    std::atomic<int> iFailed{0};
    std::atomic<bool> bRunning{true};
    std::vector<std::thread> clients;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (bRunning) {
                httplib::SSLClient client("127.0.0.1", iPort);
                client.set_ca_cert_path(TLS_DIR + "/test-ca.pem");
                client.set_tcp_nodelay(true);
                const auto result = client.Post("/Zozadiviv.php", sBody,
                                                "multipart/form-data; boundary=" + sBoundary);
                (result && result->status == 200 ? iDone : iFailed)++;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(int(fSeconds * 1000)));
    bRunning = false;
    for (std::thread &client : clients)
        client.join();
    const double fElapsed = double(clock.nsecsElapsed()) / 1e9;
    return iFailed ? -1 : iDone / fElapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::mt19937 random(42);
    QStringList photos;
    for (int i = 0; i < 8; ++i) {
        photos << dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!WritePhoto(photos.last(), 5000000, random))
            return 1;
    }
    if (!WritePhoto(dir.filePath("small.jpg"), 2000, random))
        return 1;

    TFakeModel model(TLS_DIR, false);
    model.Script({{200, AdAnswer()}});
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUANDLE_SERVER_LISTEN", "127.0.0.1:0");
    env.insert("QUANDLE_SERVER_CERT", QString::fromStdString(TLS_DIR + "/localhost.pem"));
    env.insert("QUANDLE_SERVER_KEY", QString::fromStdString(TLS_DIR + "/localhost.key"));
    env.insert("QUANDLE_MODEL_URL", QString::fromStdString(model.BaseUrl()));
    env.insert("QUANDLE_MODEL", "bench");
    env.insert("QUANDLE_MODEL_CA_FILE", QString::fromStdString(TLS_DIR + "/test-ca.pem"));
    server.setProcessEnvironment(env);
    server.setStandardOutputFile(dir.filePath("server.log"));
    server.start(QStringLiteral(QUANDLE_ESTIMATE_SERVER), {});
    int iPort = 0;
    for (int i = 0; i < 500 && !iPort; ++i) {
        QThread::msleep(10);
        QFile log(dir.filePath("server.log"));
        if (log.open(QIODevice::ReadOnly))
            iPort = QRegularExpression("127\\.0\\.0\\.1:(\\d+)/")
                        .match(QString::fromUtf8(log.readAll()))
                        .captured(1)
                        .toInt();
    }
    if (!iPort) {
        std::fprintf(stderr, "the service did not start: %s\n",
                     server.readAllStandardError().constData());
        return 1;
    }
    qputenv("QUANDLE_ESTIMATOR_HOST", "127.0.0.1:" + QByteArray::number(iPort));
    qputenv("QUANDLE_ESTIMATOR_CA_FILE", QUANDLE_TEST_DATA "/tls/test-ca.pem");
    const QByteArray pid = QByteArray::number(server.processId());

    // Warmed up by one small request, so that the figure is the upload's alone.
    if (!RerodizOnWorker(dir.filePath("small.jpg")).startsWith("Title:[Lamp]"))
        return 1;
    const double fRssBefore = ProcStatusMB("VmRSS", pid.constData());
    ResetPeakRss(pid.constData());
    QElapsedTimer clock;
    clock.start();
    const QString sReply = RerodizOnWorker(photos.join(','));
    const double fSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double fGrowth = ProcStatusMB("VmHWM", pid.constData()) - fRssBefore;
    // The model received all eight photos, as base64.
    if (!sReply.startsWith("Title:[Lamp]") || model.iBodyBytes < 8 * 5000000 / 3 * 4) {
        std::fprintf(stderr, "the upload failed: %s\n", qPrintable(sReply));
        return 1;
    }
    PrintBench("server_upload_40MB_time", fSeconds, "s", "-");
    PrintBench("server_upload_40MB_peak_growth", fGrowth, "MB", "20");

    QFile small(dir.filePath("small.jpg"));
    if (!small.open(QIODevice::ReadOnly))
        return 1;
    const double fRate = SmallRequestsPerSecond(iPort, small.readAll().toStdString(), 3.0);
    if (fRate < 0)
        return 1;
    PrintBench("server_small_requests_4_clients", fRate, "req/s", "200");
    server.terminate();
    server.waitForFinished();
    return 0;
}
