// The web estimate against a real TLS server: the request to the byte, TLS failures, and the
// reply applied to the real window.
#include "DravoLib/dravolib.h"
#include "DravoLib/photoreduce.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "estimate/webestimate.h"
#include "fakes/testestimator.h"
#include "fixtures.h"
#include "posting/companion.h"
#include "register/gridfile.h"
#include "register/itemsview.h"
#include "testmain.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <memory>

namespace {

// Filled by ParseRequest from the raw bytes the test server kept. Header names are lowered on the
// way in, so a lookup such as "content-type" works whatever case the client wrote, and a header
// sent twice keeps its last value.
struct TRequest
{
    QByteArray requestLine;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Cuts one raw request at its first blank line: the head before it, the body after it. Tests pass
// requests.value(0), which is empty when nothing arrived. Splitting empty bytes still gives one
// empty line, so takeFirst() has something to take and the test fails on its comparisons instead
// of crashing.
TRequest ParseRequest(const QByteArray &raw)
{
    TRequest request;
    const qsizetype iHeadEnd = raw.indexOf("\r\n\r\n");
    // The split is at LF alone, so each line keeps its CR until trimmed() takes it off.
    QList<QByteArray> lines = raw.left(iHeadEnd).split('\n');
    request.requestLine = lines.takeFirst().trimmed();
    for (const QByteArray &line : lines) {
        // The first colon ends the name, so a value with a colon in it, such as a host with its
        // port, stays whole.
        const qsizetype iColon = line.indexOf(':');
        request.headers[line.left(iColon).trimmed().toLower()] = line.mid(iColon + 1).trimmed();
    }
    request.body = raw.mid(iHeadEnd + 4);
    return request;
}

// A plain RFC 2045 decoder: "=XX" is a byte, "=" at a line's end a soft break, and a line break
// in the encoded text a CR LF of the data.
QByteArray DecodeQuotedPrintable(const QByteArray &encoded)
{
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i) != '=') {
            // CR LF pairs in the encoded text also come through here, copied as they stand, which
            // makes them line breaks of the data.
            out += encoded.at(i);
        } else if (encoded.mid(i + 1, 2) == "\r\n") {
            // Steps over CR and LF; the loop's own ++i has the "=" covered. Nothing is added to
            // the output, since a soft break is no part of the data.
            i += 2;
        } else {
            // The two digits are read as hexadecimal: "=3D" gives 61, the "=" itself, and "=C3=A9"
            // gives the two UTF-8 bytes of an e with an acute accent.
            out += char(encoded.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// One file part of a multipart body, as PhotoParts cuts it out. The file name is kept as it stands
// in the header, so an encoded name stays encoded, and the data is the exact bytes between the
// part's head and the next delimiter.
struct TPart
{
    QByteArray fileName;
    QByteArray contentType;
    QByteArray data;
};

// The photo parts of a request, in order.
QList<TPart> PhotoParts(const TRequest &request)
{
    // The delimiter in the body is the header's boundary with two more dashes before it. Taking
    // the piece after the first "=" relies on the boundary holding no "=" itself, which
    // requestToTheByte checks.
    const QByteArray boundary = "--" + request.headers.value("content-type").split('=').value(1);
    QList<TPart> parts;
    // Each turn starts with i on the dashes of a delimiter. The search for the next one includes
    // the CR LF before it, because that line break belongs to the delimiter and not to the data.
    // At the closing delimiter no further one follows, so the loop ends there.
    for (qsizetype i = request.body.indexOf(boundary); i >= 0;) {
        const qsizetype iHeadEnd = request.body.indexOf("\r\n\r\n", i);
        const qsizetype iNext = request.body.indexOf("\r\n" + boundary, i + 1);
        if (iHeadEnd < 0 || iNext < 0)
            break;
        const QByteArray head = request.body.mid(i, iHeadEnd - i);
        // The prompt part has no filename and is passed over by this test. Latin-1 maps each byte
        // to one character and back, so the name's bytes survive the trip through QString.
        const QRegularExpression name("filename=\"([^\"]*)\"");
        const auto match = name.match(QString::fromLatin1(head));
        // With the head ending at 100 and the next delimiter's CR LF at 150, the data is the 46
        // bytes from 104 to 149. The 14 is the length of "Content-Type: ".
        if (match.hasMatch())
            parts.push_back({match.captured(1).toLatin1(),
                             head.mid(head.indexOf("Content-Type: ") + 14).split('\r').first(),
                             request.body.mid(iHeadEnd + 4, iNext - iHeadEnd - 4)});
        // Skips the CR LF, so that i is again on the delimiter's dashes.
        i = iNext + 2;
    }
    return parts;
}

// A picture's look at a small size: whether two pictures show the same scene the same way up.
double Difference(const QImage &a, const QImage &b)
{
    // scaled() ignores the aspect ratio by default, so pictures of any two sizes end on the same
    // 48 by 48 grid. A wrong shape therefore goes unnoticed here, and largePhotosGoReduced
    // compares width to height separately.
    const QImage small1 = a.scaled(48, 48).convertToFormat(QImage::Format_RGB32);
    const QImage small2 = b.scaled(48, 48).convertToFormat(QImage::Format_RGB32);
    double fSum = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const QRgb p1 = small1.pixel(x, y);
            const QRgb p2 = small2.pixel(x, y);
            fSum += qAbs(qRed(p1) - qRed(p2)) + qAbs(qGreen(p1) - qGreen(p2)) +
                    qAbs(qBlue(p1) - qBlue(p2));
        }
    // The mean difference per colour channel, over 6912 samples: 0 for equal pictures, 255 for
    // black against white. Callers allow a few units for what JPEG coding and scaling change.
    return fSum / (48 * 48 * 3);
}

} // namespace

// Runs estimates against a local TLS server and checks both ends. initTestCase writes the photo
// fixtures once; init gives each test and data row a new workspace and server. A test then either
// calls the library through RerodizOnWorker, or builds the window and clicks its Estimate button.
// The work runs on another thread, so window tests wait with the QTRY macros before they look at
// the server's stored requests, the logs and the window. Functions ending in _data supply the rows
// for the test of the same name.
class TestEstimate : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    // Replaced through UseEstimator, which also points the library at the new server. A test that
    // needs a special certificate or protocol swaps the one init made.
    std::unique_ptr<TTestEstimator> estimator;
    // Null in the tests that call the library directly. Tests that create it leave its destruction
    // to cleanup, unless closing the window is what they are about.
    std::unique_ptr<TformMain> window;

    QString Fixture(const QString &sName) const { return files.filePath(sName); }
    // Long enough for several encoded words, with two-, three- and four-byte characters that a
    // careless cut would split.
    static QString LongName()
    {
        // The name is 120 bytes in UTF-8: 30 times 2, 8 times 3 + 4, and 4 for the extension. An
        // encoded word of 75 characters has room for at most 45 bytes in Base64, so at least three
        // words are needed.
        return QString::fromUtf8("\xc3\xa9").repeated(30) +
               QString::fromUtf8("\xe2\x82\xac\xf0\x9f\x98\x80").repeated(8) + ".jpg";
    }
    QByteArray LibraryErrors() const
    {
        // Several tests count the entries in this log, so it must hold nothing from an earlier
        // test; init starts each one on a fresh workspace.
        return ReadBytes(DravoLib_WorkspacePath() + "ErorrLog.txt");
    }

    // Takes ownership of the server and destroys the one before it. The host is passed in the
    // environment, which is shared by the whole process: a test may set it to something else, and
    // the next init sets it back by calling this.
    void UseEstimator(TTestEstimator *server)
    {
        estimator.reset(server);
        qputenv("QUANDLE_ESTIMATOR_HOST", server->Host().toUtf8());
    }

private slots:
    void initTestCase()
    {
        // Makes the library accept the authority that signed the test server's usual certificate.
        // It stays set for the whole run, so the rows with a rogue authority or a wrong host name
        // still fail on their certificates.
        qputenv("QUANDLE_ESTIMATOR_CA_FILE", QUANDLE_TEST_DATA "/tls/test-ca.pem");
        FailOnMessageBoxes();
        QByteArray binary;
        // Every byte value once, among them NUL, CR, LF and "=", so that a photo handled as text
        // at any point would arrive changed.
        for (int i = 0; i < 256; ++i)
            binary += char(i);
        // The middle line looks like the start of a multipart delimiter. The photo must still
        // arrive whole, so nothing may take a line of dashes for the boundary.
        QVERIFY(WriteBytes(Fixture("front.jpg"), binary + "\r\n--------0101\r\n" + binary));
        // The library gets its photos as one comma-separated list, so this path falls into two
        // pieces that name no file. requestToTheByte expects it to be left out; the window avoids
        // the problem by sending a copy under another name.
        QVERIFY(WriteBytes(Fixture("sofa, blue.jpg"), "comma in the name"));
        QVERIFY(WriteBytes(Fixture(QString::fromUtf8("Ünïcødé photo.png")), "png bytes"));
        // An extension that stands for no known picture type, expected to go as
        // application/octet-stream.
        QVERIFY(WriteBytes(Fixture("scan.xyz"), "unknown kind"));
        // The extension is in capitals and must still give image/jpeg.
        QVERIFY(WriteBytes(Fixture("IMG_0001.JPG"), "camera name"));
#ifndef Q_OS_WIN // a name Windows cannot give a file
        QVERIFY(WriteBytes(Fixture("say \"cheese\".png"), "quoted name"));
#endif
        QVERIFY(WriteBytes(Fixture(LongName()), "long name"));
        QVERIFY(PhotoLikeImage(60, 40).save(Fixture("shown.jpg")));
        QVERIFY(PhotoLikeImage(40, 60).save(Fixture("shown, side.jpg")));
        // Phone-sized photos, one scene under each orientation a camera writes: a mark off
        // every axis of symmetry tells which way up a picture is.
        QImage scene = PhotoLikeImage(4000, 3000);
        // The mark lies left of the centre and below it: its middle is at 650, 2150 in a picture
        // of 4000 by 3000. The temporary painter is destroyed at the end of the statement, so the
        // drawing is finished before the picture is saved.
        QPainter(&scene).fillRect(QRect(300, 1900, 700, 500), Qt::blue);
        // The scene is encoded once and the eight files differ only in their orientation mark. Any
        // difference in how they come out is then due to the orientation alone.
        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        QVERIFY(scene.save(&jpeg, "JPEG", 90));
        // 1 to 8 are the orientation values Exif defines: four turns, each plain or mirrored.
        for (int iOrientation = 1; iOrientation <= 8; ++iOrientation)
            QVERIFY(WriteBytes(Fixture(QString("phone %1.jpg").arg(iOrientation)),
                               JpegWithOrientation(jpeg.data(), quint16(iOrientation))));
        // Damaged after its head: it ends half way, yet with an end marker, so the panel shows
        // it (grey where the data is missing) but it cannot be reduced whole.
        QVERIFY(WriteBytes(Fixture("phone cut short.jpg"),
                           jpeg.data().left(jpeg.size() / 2) + "\xFF\xD9"));
        // A video after the picture, as some phones write: whole, and 30 MB.
        QVERIFY(WriteBytes(Fixture("phone with video.jpg"),
                           ReadBytes(Fixture("shown.jpg")) + QByteArray(30'000'000, 'v')));
        // Wider than the 2048 pixels a photo may have when sent, and no JPEG. Reduced, it is 2048
        // by 819, since 1000 * 2048 / 2500 is 819.2, and its name ends in .jpg.
        QVERIFY(PhotoLikeImage(2500, 1000).save(Fixture("screenshot.png")));
    }

    // Stands among the private slots, but Qt Test runs only slots that return void, so this stays
    // a helper. The paths are in orientation order, which makes the first one the photo that needs
    // no turning.
    QStringList PhonePhotos() const
    {
        QStringList photos;
        for (int iOrientation = 1; iOrientation <= 8; ++iOrientation)
            photos << Fixture(QString("phone %1.jpg").arg(iOrientation));
        return photos;
    }

    // Runs before each test and each data row. The silence limit is set for the library as a
    // whole, so it is put back here after a row that shortened it.
    void init()
    {
        FreshWorkspace(DravoLib_WorkspacePath());
        UseEstimator(new TTestEstimator);
        DravoLib_SetEstimateSilenceLimit(0);
    }

    // Runs after a failed test too. The window goes first: an estimate still running in it has to
    // end while the server it talks to exists.
    void cleanup()
    {
        window.reset();
        estimator.reset();
    }

    // Calls the library without the window and checks the body from front to back: the prompt
    // part, then the photo parts with fixed heads compared as one block, and last the photo with
    // the long name, whose split into encoded words is checked by rule and not by exact text.
    void requestToTheByte()
    {
        // Each piece tries a rule of quoted-printable: characters outside ASCII, "=" in the middle
        // and at the very end, spaces before a line break, a tab at the start of a line, 200
        // letters that do not fit on one line, and a lone LF and a lone CR.
        const QString sPrompt = QString::fromUtf8("Fill out an ad \xe2\x80\x94 caf\xc3\xa9 = "
                                                  "caf\xc3\xa9 \r\nTitle:[]   \r\n\tTabbed\r\n") +
                                QString(200, 'x') + "\r\nlone\nbreaks\rhere=";
        // Mixes files that are there with paths that lead to none. The entry with a space and a
        // tab around it must still be found, so the library has to trim each path.
        QStringList photos{Fixture("front.jpg"),
                           Fixture("missing.jpg"),
                           Fixture("sofa, blue.jpg"),
                           Fixture(QString::fromUtf8("Ünïcødé photo.png")),
                           " \t" + Fixture("scan.xyz") + " ",
                           Fixture("IMG_0001.JPG")};
#ifndef Q_OS_WIN
        photos << Fixture("say \"cheese\".png");
#endif
        photos << Fixture(LongName());
        estimator->replies = {"Title:[Oak desk]"};
        // The boundary begins with the date. It is taken before the call and again after it, and
        // either may match, so a run across midnight passes.
        const QString sBefore = QDateTime::currentDateTime().toString("MMddyy");
        QCOMPARE(RerodizOnWorker(sPrompt, photos.join(',')), QString("Title:[Oak desk]"));
        QCOMPARE(estimator->requests.size(), 1);

        const TRequest request = ParseRequest(estimator->requests[0]);
        QCOMPARE(request.requestLine, QByteArray("POST /Zozadiviv.php HTTP/1.1"));
        const QByteArray contentType = request.headers.value("content-type");
        // Eight dashes and fifteen digits. The inner group holds the digits alone, the outer one
        // the whole boundary for use below.
        const QRegularExpression form("^multipart/form-data; boundary=(--------(\\d{15}))$");
        const auto match = form.match(QString::fromLatin1(contentType));
        QVERIFY2(match.hasMatch(), contentType);
        QVERIFY(match.captured(2).startsWith(sBefore) ||
                match.captured(2).startsWith(QDateTime::currentDateTime().toString("MMddyy")));
        const QByteArray boundary = match.captured(1).toLatin1();
        QCOMPARE(request.headers.value("content-length").toLongLong(), request.body.size());

        // The prompt part, its data cut out to be decoded on its own.
        const QByteArray promptHead = "--" + boundary +
                                      "\r\nContent-Disposition: form-data; name=\"content\"\r\n"
                                      "Content-Type: text/plain\r\n"
                                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        QVERIFY(request.body.startsWith(promptHead));
        // The search starts behind the prompt's head and ends at the CR LF before the next
        // delimiter. That CR LF counts as part of the delimiter, which is why the expected photo
        // parts begin with one.
        const qsizetype iPromptEnd = request.body.indexOf("\r\n--" + boundary, promptHead.size());
        const QByteArray encoded =
            request.body.mid(promptHead.size(), iPromptEnd - promptHead.size());
        QCOMPARE(DecodeQuotedPrintable(encoded), sPrompt.toUtf8());
        // RFC 2045 allows 76 characters on a line, not counting the CR LF. The split leaves the CR
        // on each line, so the checks for a space or tab at the end look for it followed by CR.
        for (const QByteArray &line : encoded.split('\n')) {
            QVERIFY2(line.trimmed().size() <= 76, line);
            QVERIFY2(!line.endsWith(" \r") && !line.endsWith("\t\r"), line); // no bare end spaces
            // Anything outside printable ASCII has to be written as "=XX". CR is let through as
            // the rest of the line break, and a tab because it may stand inside a line.
            for (const char c : line)
                QVERIFY(c == '\r' || c == '\t' || (c >= 32 && c < 127));
        }

        // Then the photos that exist, in list order, and the closing delimiter.
        auto filePart = [&](const QByteArray &fileName, const QByteArray &type,
                            const QString &sPNE) {
            // The caller gives the name as it must look in the header, already encoded or escaped.
            // The data is read from the fixture when the lambda runs, so it is compared with the
            // file itself.
            return "\r\n--" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"csv[]\"; filename=\"" + fileName +
                   "\"\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                   ReadBytes(sPNE);
        };
        // The missing file and the name with a comma are absent here, without leaving a gap or an
        // empty part. A plain ASCII name goes as it is, one with other characters as a Base64
        // encoded word, and a quotation mark as %22.
        const QByteArray expectedRest =
            filePart("front.jpg", "image/jpeg", Fixture("front.jpg")) +
            filePart("=?UTF-8?B?" + QString::fromUtf8("Ünïcødé photo.png").toUtf8().toBase64() +
                         "?=",
                     "image/png", Fixture(QString::fromUtf8("Ünïcødé photo.png"))) +
            filePart("scan.xyz", "application/octet-stream", Fixture("scan.xyz")) +
            filePart("IMG_0001.JPG", "image/jpeg", Fixture("IMG_0001.JPG"))
#ifndef Q_OS_WIN
            + filePart("say %22cheese%22.png", "image/png", Fixture("say \"cheese\".png"))
#endif
            ;
        QVERIFY(request.body.mid(iPromptEnd).startsWith(expectedRest));

        // The long name: encoded words of at most 75 characters, each whole UTF-8 on its own,
        // that together give the name.
        const QByteArray longPart = request.body.mid(iPromptEnd + expectedRest.size());
        const QRegularExpression longHead("^\r\n--" + QRegularExpression::escape(boundary) +
                                          "\r\nContent-Disposition: form-data; name=\"csv\\[\\]\"; "
                                          "filename=\"([^\"]*)\"\r\nContent-Type: image/jpeg\r\n");
        const auto head = longHead.match(QString::fromLatin1(longPart));
        QVERIFY2(head.hasMatch(), longPart.left(400));
        const QStringList words = head.captured(1).split(' ');
        // 120 bytes at no more than 45 to a word make at least three.
        QVERIFY(words.size() > 2);
        QString sDecoded;
        for (const QString &sWord : words) {
            QVERIFY2(sWord.size() <= 75 && sWord.startsWith("=?UTF-8?B?") && sWord.endsWith("?="),
                     qPrintable(sWord));
            // The opening "=?UTF-8?B?" is 10 characters and the closing "?=" 2, so the Base64 text
            // starts at 10 and is 12 shorter than the word.
            const QByteArray utf8 =
                QByteArray::fromBase64(sWord.mid(10, sWord.size() - 12).toLatin1());
            // Half a character decodes to the replacement character, which encodes back to other
            // bytes. A word cut inside a character fails here even if the words joined together
            // would give the right name.
            QVERIFY2(QString::fromUtf8(utf8).toUtf8() == utf8 &&
                         !QString::fromUtf8(utf8).contains(QChar::ReplacementCharacter),
                     qPrintable(sWord)); // no character split between two words
            sDecoded += QString::fromUtf8(utf8);
        }
        QCOMPARE(sDecoded, LongName());
        // The last photo's data runs straight into the closing delimiter, so nothing follows the
        // last entry of the list.
        QVERIFY(longPart.endsWith("long name\r\n--" + boundary + "--\r\n"));
        QVERIFY(LibraryErrors().isEmpty());
    }

    void promptAloneWhenNoPhotoExists_data()
    {
        QTest::addColumn<QString>("photos");
        QTest::newRow("no photo file exists")
            << Fixture("gone.jpg") + "," + Fixture("also gone.jpg");
        QTest::newRow("empty photo list") << QString();
    }

    // A list without one usable file is no failure: the prompt goes out alone and the server's
    // standard reply comes back. The whole body is compared, so a stray empty photo part would
    // show.
    void promptAloneWhenNoPhotoExists()
    {
        QFETCH(QString, photos);
        QCOMPARE(RerodizOnWorker("Just the prompt", photos), QString("Title:[Test]"));
        const TRequest request = ParseRequest(estimator->requests.value(0));
        // "multipart/form-data; boundary=" is 30 characters long.
        const QByteArray boundary = request.headers.value("content-type").mid(30);
        QCOMPARE(request.body, "--" + boundary +
                                   "\r\nContent-Disposition: form-data; name=\"content\"\r\n"
                                   "Content-Type: text/plain\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                   "Just the prompt\r\n--" +
                                   boundary + "--\r\n");
    }

    // One fault in each row. The first three stop the exchange during the TLS handshake and leave
    // the status empty; the last one gets through and is refused by its HTTP status. That
    // difference decides how many requests the test expects.
    void exchangeFailures_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("server offers only TLS 1.3")
            << "localhost" << int(QSsl::TlsV1_3) << QByteArray();
        QTest::newRow("untrusted authority")
            << "rogue-localhost" << int(QSsl::TlsV1_2OrLater) << QByteArray();
        QTest::newRow("certificate for another host")
            << "other-host" << int(QSsl::TlsV1_2OrLater) << QByteArray();
        QTest::newRow("error status")
            << "localhost" << int(QSsl::TlsV1_2OrLater) << QByteArray("500 Oops");
    }

    void exchangeFailures()
    {
        QFETCH(QString, cert);
        QFETCH(int, protocol);
        QFETCH(QByteArray, status);
        auto *server = new TTestEstimator(cert, QSsl::SslProtocol(protocol));
        // An empty status in the row means the server keeps its own.
        server->statusLine = status.isEmpty() ? server->statusLine : status;
        UseEstimator(server);
        QCOMPARE(RerodizOnWorker("prompt", Fixture("front.jpg")), QString("FAIL"));
        QVERIFY(estimator->iHandshakes >= 1); // it did reach the server
        // When the handshake fails, neither the prompt nor a photo may have left. With the error
        // status the request did arrive, once.
        QCOMPARE(estimator->requests.size(), status.isEmpty() ? 0 : 1);
        const QByteArray errors = LibraryErrors();
        // One failure gives one line in the log, however many steps it passed through on its way
        // out.
        QCOMPARE(errors.count("\r\n"), 1);
        QVERIFY2(errors.contains(":Rerodiz:"), errors);
    }

    void replyFraming_data()
    {
        using TFraming = TTestEstimator::TFraming;
        QTest::addColumn<int>("framing");
        QTest::addColumn<bool>("keepTcpOpen");
        QTest::addColumn<int>("trickleMs");
        QTest::newRow("length") << int(TFraming::Length) << false << 0;
        QTest::newRow("chunks") << int(TFraming::Chunked) << false << 0;
        QTest::newRow("until the connection closes") << int(TFraming::Close) << false << 0;
        QTest::newRow("until TLS ends, TCP left open") << int(TFraming::Close) << true << 0;
        // The server pauses for 15 ms while it sends, so that the reply as a whole takes longer
        // than the limit. It must still be accepted, because the limit is on silence and not on
        // the total time.
        QTest::newRow("slow but moving, past the silence limit")
            << int(TFraming::Chunked) << false << 15;
    }

    void replyFraming()
    {
        QFETCH(int, framing);
        QFETCH(bool, keepTcpOpen);
        QFETCH(int, trickleMs);
        estimator->framing = TTestEstimator::TFraming(framing);
        estimator->iTrickleMs = trickleMs;
        const QString sReply = "Title:[Framed] Desc:[" + QString(300, 'd') + "]";
        estimator->replies = {sReply.toUtf8()};
        // Declared outside the branch so that the relay lives until the call has returned. It
        // stands between the library and the server and keeps the TCP connection open when the
        // server has finished, so the end of TLS must be enough to end the reply.
        std::unique_ptr<TKeepOpenRelay> relay;
        if (keepTcpOpen) {
            relay = std::make_unique<TKeepOpenRelay>(estimator->Port());
            qputenv("QUANDLE_ESTIMATOR_HOST", relay->Host().toUtf8());
        }
        // Short enough to show an exchange that waits on after the reply is complete: it would
        // meet 400 ms of silence.
        DravoLib_SetEstimateSilenceLimit(400);
        QCOMPARE(RerodizOnWorker("prompt", Fixture("front.jpg")), sReply);
        QCOMPARE(LibraryErrors(), QByteArray());
    }

    // A failure is no reply: the reply memo says "FAIL", the window says why, and what the user
    // typed stays.
    void failedEstimateKeepsTheAd_data()
    {
        // The test picks its setup by this key, partly by how it begins or ends: "413 count", "of
        // one", " early". A key without a branch of its own falls through to the last one, the
        // silent server, so a new row needs a new branch. The reason is looked for as a part of
        // the status text, so it need not be the full message.
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("reason");
        QTest::newRow("none configured")
            << "none"
            << "No estimation service is set up. Set up the estimate: Debug page, Estimation.";
        QTest::newRow("nobody listening") << "refused"
                                          << "Cannot connect to the estimation service.";
        QTest::newRow("untrusted certificate")
            << "untrusted"
            << "The estimation service's certificate was refused.";
        QTest::newRow("error status")
            << "status"
            << "The estimation service answered 502 Bad Gateway: The model was not asked.";
        // The service's refusals by count and by size, each in its own words.
        QTest::newRow("too many photos")
            << "413 count"
            << "The estimate failed: the estimation service takes at most 2 photos (3 sent). The "
               "service said: More than 2 photos were sent. The ad was left as it was.";
        QTest::newRow("one photo too many")
            << "413 count of one"
            << "The estimate failed: the estimation service takes at most one photo (3 sent).";
        QTest::newRow("a photo too large")
            << "413 photo size"
            << "The estimate failed: the photos are too large for the estimation service (0.0 MB "
               "sent). The service said: Photo 1 is larger than 200000 bytes. The ad was left as "
               "it was.";
        QTest::newRow("the body too large")
            << "413 body size"
            << "The estimate failed: the photos are too large for the estimation service (0.0 MB "
               "sent). The service said: The body is larger than 1048576 bytes.";
        QTest::newRow("refused before the body was read")
            << "413 early"
            << "The estimate failed: the photos are too large for the estimation service (30 "
               "MB sent).";
        QTest::newRow("closed on the body")
            << "closed early"
            << "The connection to the estimation service broke off while the photos were being "
               "sent (30 MB): the service may not take that much.";
        QTest::newRow("type refused") << "415"
                                      << "The estimate failed: the service did not take a "
                                         "photo's type.";
        QTest::newRow("silent") << "silent"
                                << "No answer from the estimation service in time.";
    }

    void failedEstimateKeepsTheAd()
    {
        QFETCH(QString, service);
        QFETCH(QString, reason);
        window = std::make_unique<TformMain>();
        // Without a photo the Estimate button does not start an estimate, as
        // estimateWithoutPhotosShakes shows.
        UploadImage(Fixture("shown.jpg"));
        // Every field gets a value that no reply here would give, so a field that was emptied or
        // overwritten is noticed at the end.
        window->edtTitle->setText("My own title");
        MemoSetText(window->memoDesc, "My own words\r\nline two");
        window->edtPrice->setText("12");
        window->cmbCond->setCurrentIndex(2);
        MemoSetText(window->memoTags, "my, tags");
        window->cmbCategory->setCurrentIndex(3);
        if (service == "none") {
            qputenv("QUANDLE_ESTIMATOR_HOST", "");
        } else if (service == "refused") {
            // Listening gives a port that is free at this moment. The socket closes at the end of
            // this branch, before the button is clicked, so the connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            qputenv("QUANDLE_ESTIMATOR_HOST",
                    "127.0.0.1:" + QByteArray::number(closed.serverPort()));
        } else if (service == "untrusted") {
            UseEstimator(new TTestEstimator("rogue-localhost"));
        } else if (service == "status") {
            estimator->statusLine = "502 Bad Gateway";
            estimator->replies = {"The model was not asked.\r\nSecond line"};
        } else if (service.startsWith("413 count")) {
            estimator->statusLine = "413 Payload Too Large";
            // The expected message goes from the service's first line straight on to "The ad was
            // left as it was.", so the second line must not be shown.
            estimator->replies = {service.endsWith("of one")
                                      ? "More than 1 photo was sent."
                                      : "More than 2 photos were sent.\r\nSee the manual"};
            // With the photo uploaded above this makes the three that the message counts as sent.
            UploadImage(Fixture("shown, side.jpg"));
            UploadImage(Fixture("screenshot.png"));
        } else if (service == "413 photo size") {
            estimator->statusLine = "413 Payload Too Large";
            estimator->replies = {"Photo 1 is larger than 200000 bytes.\r\nSee the manual"};
        } else if (service == "413 body size") {
            estimator->statusLine = "413 Payload Too Large";
            estimator->replies = {"The body is larger than 1048576 bytes."};
        } else if (service.endsWith(" early")) {
            estimator->statusLine = "413 Payload Too Large";
            // The service gives no words of its own here, so the message has to stand without a
            // quotation.
            estimator->replies = {""};
            // Both end the exchange before the body is read: one with the 413 status, the other by
            // closing without an answer. The window must explain the second case too, though it
            // has no status to go by.
            estimator->early = service == "413 early" ? TTestEstimator::TEarly::Answer
                                                      : TTestEstimator::TEarly::Close;
            // At full size the file goes as it is, with the 30 MB behind its picture. The messages
            // name that size, and a body this large is still being sent when the server breaks in.
            window->chkFullSizePhotos->setChecked(true);
            UploadImage(Fixture("phone with video.jpg"));
        } else if (service == "415") {
            estimator->statusLine = "415 Unsupported Media Type";
        } else {
            // The request is taken and not answered; the limit of 300 ms then ends the wait.
            estimator->answerNow = [](int) { return false; };
            DravoLib_SetEstimateSilenceLimit(300);
        }
        window->btnEstimate->click();
        // The memo is what tells that the estimate has ended, so the fields below are compared
        // after the failure was handled and not while it was still under way.
        QTRY_COMPARE_WITH_TIMEOUT(MemoText(window->memoGPT), QString("FAIL"), 20000);
        QCOMPARE(window->edtTitle->text(), QString("My own title"));
        QCOMPARE(MemoText(window->memoDesc), QString("My own words\r\nline two"));
        QCOMPARE(window->edtPrice->text(), QString("12"));
        QCOMPARE(window->cmbCond->currentIndex(), 2);
        QCOMPARE(MemoText(window->memoTags), QString("my, tags"));
        QCOMPARE(window->cmbCategory->currentIndex(), 3);
        QVERIFY2(window->lblStatus->toolTip().contains(reason),
                 qPrintable(window->lblStatus->toolTip()));
        QVERIFY(window->prgEstimate->isHidden());
        QVERIFY(ReadBytes(DravoLib_WorkspacePath() + "Log.txt").contains("sReply:FAIL"));
        // The window gives the reason in plain words; the error log gets the technical side, in
        // one entry.
        QCOMPARE(LibraryErrors().count(":Rerodiz:"), 1); // the details
    }

    // Phone photos go to the service reduced: upright JPEGs of at most 2048 pixels, in the set's
    // order. A small photo goes byte for byte; one that cannot be reduced goes as it is, and the
    // bar says so. With the Debug page's setting, every photo goes as it is. Each set is no more
    // than an estimate sends.
    void largePhotosGoReduced_data()
    {
        // Two sets of photos, each with the setting off and on. The eight phone photos are as many
        // as one estimate sends, so none is dropped and the parts can be matched to the photos one
        // by one.
        QTest::addColumn<bool>("fullSize");
        QTest::addColumn<QStringList>("photos");
        const QStringList others{Fixture("shown.jpg"), Fixture("phone cut short.jpg"),
                                 Fixture("screenshot.png")};
        QTest::newRow("reduced, every orientation") << false << PhonePhotos();
        QTest::newRow("reduced, small, damaged and wide") << false << others;
        QTest::newRow("full size setting, every orientation") << true << PhonePhotos();
        QTest::newRow("full size setting, small, damaged and wide") << true << others;
    }

    void largePhotosGoReduced()
    {
        QFETCH(bool, fullSize);
        QFETCH(QStringList, photos);
        window = std::make_unique<TformMain>();
        window->chkFullSizePhotos->setChecked(fullSize);
        for (const QString &sPhoto : photos)
            UploadImage(sPhoto);
        window->btnEstimate->click();
        // The title comes from the server's standard reply. The wait is long because eight photos
        // of 12 megapixels may have to be decoded and encoded first.
        QTRY_COMPARE_WITH_TIMEOUT(window->edtTitle->text(), QString("Test"), 60000);
        const QList<TPart> parts = PhotoParts(ParseRequest(estimator->requests.value(0)));
        // A failed comparison leaves the test here, so the loop below cannot read past the end of
        // the parts.
        QCOMPARE(parts.size(), photos.size());
        for (int i = 0; i < photos.size(); ++i) {
            const QByteArray original = ReadBytes(photos[i]);
            const QString sName = QFileInfo(photos[i]).fileName();
            // The small photo needs no reducing and the damaged one cannot be reduced. Both keep
            // their bytes and their name, like every photo under the full size setting.
            const bool bAsItIs = fullSize || sName == "shown.jpg" || sName == "phone cut short.jpg";
            if (bAsItIs) {
                QVERIFY2(parts[i].data == original, qPrintable(sName));
                QCOMPARE(parts[i].fileName, sName.toUtf8());
                continue;
            }
            QCOMPARE(parts[i].contentType, QByteArray("image/jpeg"));
            // Only the last extension is replaced: "screenshot.png" becomes "screenshot.jpg", and
            // "phone 1.jpg" keeps its name.
            QCOMPARE(parts[i].fileName, QFileInfo(sName).completeBaseName().toUtf8() + ".jpg");
            // QBuffer wants a pointer it could write through, but QImageReader opens the device
            // for reading, so the part's data is not changed.
            QBuffer sent(const_cast<QByteArray *>(&parts[i].data));
            QImageReader reader(&sent);
            QCOMPARE(reader.format(), QByteArray("jpeg"));
            // The turn must be in the pixels, with no orientation mark left beside it. With both,
            // a viewer that follows the mark would turn the photo a second time.
            QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
            const QImage image = reader.read();
            // The longer side is held to 2048, so 4000 by 3000 becomes 2048 by 1536, or 1536 by
            // 2048 when the photo stands upright. The lower bound catches a photo made smaller
            // than it needs to be.
            QVERIFY2(qMax(image.width(), image.height()) <= 2048 &&
                         qMax(image.width(), image.height()) > 1500,
                     qPrintable(sName));
            // Reads the original with its orientation applied, which gives the picture as a person
            // would see it.
            QImageReader upright(photos[i]);
            upright.setAutoTransform(true);
            const QImage expected = upright.read();
            // Rounding to whole pixels shifts the ratio a little: 2048 / 819 is 2.5006 where the
            // screenshot has 2.5.
            QVERIFY(qAbs(double(image.width()) / image.height() -
                         double(expected.width()) / expected.height()) < 0.01);
            // With the proportions settled above, this finds a photo that was turned or mirrored
            // the wrong way, through the blue mark.
            QVERIFY2(Difference(image, expected) < 6, qPrintable(sName));
            // Reducing should make the file smaller. An original below 400,000 bytes is excused,
            // since its JPEG may come out larger than it was.
            QVERIFY(parts[i].data.size() < original.size() || original.size() < 400'000);
        }
        const QString sStatus = window->lblStatus->toolTip();
        // The note about a photo that went as it is belongs to a failed attempt to reduce it.
        // Under the full size setting no attempt is made, so the same damaged photo is not
        // mentioned.
        const bool bUnreduced = !fullSize && photos.contains(Fixture("phone cut short.jpg"));
        QCOMPARE(sStatus.contains("phone cut short.jpg ("), bUnreduced);
        QVERIFY2(sStatus.contains("One photo could not be made smaller and went as it is") ==
                     bUnreduced,
                 qPrintable(sStatus));
        QVERIFY2(sStatus.contains("The estimate filled in the ad.") &&
                     !sStatus.contains("estimated from"),
                 qPrintable(sStatus));
        // The setting has a file of its own; the two settings files keep their form.
        QCOMPARE(ReadBytes(gsSettingsPath + "Options.txt"),
                 QByteArray(fullSize ? "FullSizePhotos=1\r\n" : ""));
        // The old window is destroyed before the new one is built. A plain assignment would build
        // the new one first, and it could then read the settings before the old one was gone.
        window.reset();
        window = std::make_unique<TformMain>();
        QCOMPARE(window->chkFullSizePhotos->isChecked(), fullSize);
    }

    // A reduced photo waits in a file that nothing outlives: a window that is killed leaves none
    // in the temporary folder.
    void killedWindowLeavesNoReducedPhoto()
    {
        // A temporary folder for the child alone, so that files of other programs cannot disturb
        // the count. Qt looks at TMPDIR on Unix and the system at TMP and TEMP on Windows, so all
        // three are set.
        QTemporaryDir temp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"TMPDIR", "TMP", "TEMP"})
            environment.insert(name, QDir::toNativeSeparators(temp.path()));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationDirPath() + "/delayapp" + ExeSuffix(),
                    {"--reduce", PhonePhotos()[0]});
        QVERIFY(child.waitForStarted());
        // The child prints its line once the reduced photo is there. Killing it earlier would
        // prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 30000);
        // What follows the eight characters of "reduced " must be a number above zero.
        const QByteArray line = child.readLine().trimmed();
        QVERIFY2(line.startsWith("reduced ") && line.mid(8).toLongLong() > 0, line);
        // kill() ends the process without letting it run any cleanup, so the file has to vanish by
        // some means that needs no destructor.
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(QDir(temp.path()).entryList({"quandle-photo-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // A photo made ready in the background and then changed on disk goes as it is now.
    void photoChangedAfterItWasPrepared()
    {
        window = std::make_unique<TformMain>();
        // Works on a copy, since later tests use the phone photo. QFile::copy does not overwrite,
        // so the new name must not yet exist in the folder.
        QVERIFY(QFile::copy(Fixture("phone 1.jpg"), Fixture("changing.jpg")));
        UploadImage(Fixture("changing.jpg"));
        // The reduced version has to be ready before the file changes, or there would be nothing
        // outdated to send by mistake.
        QTRY_COMPARE(PhotosBeingPrepared(), 0);
        QVERIFY(WriteBytes(Fixture("changing.jpg"), ReadBytes(Fixture("screenshot.png"))));
        window->btnEstimate->click();
        QTRY_COMPARE(window->edtTitle->text(), QString("Test"));
        const QList<TPart> parts = PhotoParts(ParseRequest(estimator->requests.value(0)));
        QCOMPARE(parts.size(), 1);
        // The new content gives 2048 by 819. The photo prepared earlier would have been 2048 by
        // 1536, so the size alone tells which one went.
        QCOMPARE(QImage::fromData(parts[0].data).size(), QSize(2048, 819));
    }

    // The order the user gives the photos is the request's; a turned photo goes as its upright
    // copy, and the user's file is left as it was.
    void arrangedPhotosReachTheRequest()
    {
        window = std::make_unique<TformMain>();
        // The photos are moved and turned by key presses, which need the focus and therefore a
        // visible window.
        window->show();
        const QByteArray shown = ReadBytes(Fixture("shown.jpg"));
        UploadImage(Fixture("shown.jpg"));
        UploadImage(Fixture("screenshot.png"));
        // PhotoControls() follows the panel's order. Ctrl+Left moves the screenshot to the front,
        // so the same index, asked for again below, then gives the other photo.
        TImage *screenshot = PhotoControls()[1];
        screenshot->setFocus();
        QTest::keyClick(screenshot, Qt::Key_Left, Qt::ControlModifier);
        TImage *turned = PhotoControls()[1];
        turned->setFocus();
        QTest::keyClick(turned, Qt::Key_R, Qt::ShiftModifier);
        // The turned copy is written after the key press has returned. Its path appearing in the
        // hint is the sign that it is ready.
        QTRY_VERIFY(turned->Hint().endsWith("shown-turned-270.jpg"));
        window->btnEstimate->click();
        QTRY_COMPARE(window->edtTitle->text(), QString("Test"));
        const QList<TPart> parts = PhotoParts(ParseRequest(estimator->requests.value(0)));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].fileName, QByteArray("screenshot.jpg"));
        QCOMPARE(QImage::fromData(parts[0].data).size(), QSize(2048, 819));
        QCOMPARE(parts[1].fileName, QByteArray("shown-turned-270.jpg"));
        // The turned copy is small, so it goes byte for byte; the screenshot before it was
        // reduced.
        QCOMPARE(parts[1].data, ReadBytes(turned->Hint()));
        // 270 degrees clockwise is the same as 90 the other way, hence the -90.
        const QImage upright = QImage::fromData(shown);
        QVERIFY(Difference(QImage::fromData(parts[1].data),
                           upright.transformed(QTransform().rotate(-90))) < 8);
        QCOMPARE(ReadBytes(Fixture("shown.jpg")), shown);
    }

    // An estimate sends no more photos than the service takes: the first in the panel's order
    // among those whose files are there. The bar says so when the ad had more.
    void firstPhotosGoToTheEstimate_data()
    {
        QTest::addColumn<int>("inPanel");     // uploaded in turn; the last is then made the cover
        QTest::addColumn<int>("gone");        // the upload whose file is removed before; -1: none
        QTest::addColumn<bool>("typeTitle");  // the user types a title while the estimate runs
        QTest::addColumn<QList<int>>("sent"); // the uploads the request holds, in its order
        QTest::addColumn<QString>("status");
        // Twelve uploads are numbered 0 to 11. Number 11 is made the cover and comes first, then 0
        // to 6 fill the remaining seven of the eight places.
        QTest::newRow("twelve") << 12 << -1 << false << QList<int>{11, 0, 1, 2, 3, 4, 5, 6}
                                << "The estimate filled in the ad, estimated from the first 8 of "
                                   "12 photos.";
        QTest::newRow("eight") << 8 << -1 << false << QList<int>{7, 0, 1, 2, 3, 4, 5, 6}
                               << "The estimate filled in the ad.";
        // Upload 2 is gone, so 7 moves up into the request. The missing photo is not counted
        // either: the status speaks of 11 and not of 12.
        QTest::newRow("twelve, one of the first eight gone")
            << 12 << 2 << false << QList<int>{11, 0, 1, 3, 4, 5, 6, 7}
            << "The estimate filled in the ad, estimated from the first 8 of 11 photos.";
        // Nine less the missing one are eight, so nothing was held back and the status says
        // nothing about a choice.
        QTest::newRow("nine, one gone") << 9 << 4 << false << QList<int>{8, 0, 1, 2, 3, 5, 6, 7}
                                        << "The estimate filled in the ad.";
        QTest::newRow("twelve, the title typed meanwhile")
            << 12 << -1 << true << QList<int>{11, 0, 1, 2, 3, 4, 5, 6}
            << "The estimate filled in the ad, estimated from the first 8 of 12 photos, but left "
               "Title as you changed it meanwhile (the reply is in the Debug page's log).";
    }

    void firstPhotosGoToTheEstimate()
    {
        QFETCH(int, inPanel);
        QFETCH(int, gone);
        QFETCH(bool, typeTitle);
        QFETCH(QList<int>, sent);
        QFETCH(QString, status);
        QTemporaryDir folder;
        const auto photo = [&](int i) {
            // Numbers start at 1 and are padded to two digits: upload 0 is "photo 01.jpg", upload
            // 11 "photo 12.jpg".
            return folder.filePath(QString("photo %1.jpg").arg(i + 1, 2, 10, QChar('0')));
        };
        window = std::make_unique<TformMain>();
        window->show();
        for (int i = 0; i < inPanel; ++i) {
            // Each its own bytes, to tell them apart in the request.
            QVERIFY(PhotoLikeImage(60 + i, 40).save(photo(i)));
            UploadImage(photo(i));
        }
        TImage *cover = PhotoControls().last();
        // Each key press moves the photo one place to the left, so the last of twelve needs eleven
        // presses to become the first.
        for (int i = 1; i < inPanel; ++i) {
            cover->setFocus();
            QTest::keyClick(cover, Qt::Key_Left, Qt::ControlModifier);
        }
        QCOMPARE(PhotoControls().first()->Hint(), photo(inPanel - 1));
        // Removed after the upload, so the panel still shows a photo whose file is no longer
        // there.
        if (gone >= 0)
            QVERIFY(QFile::remove(photo(gone)));
        // When the user is to type meanwhile, the answer is held until the title has been changed;
        // otherwise it comes at once.
        estimator->answerNow = [typeTitle](int) { return !typeTitle; };
        window->btnEstimate->click();
        if (typeTitle) {
            QTRY_COMPARE(estimator->requests.size(), 1);
            window->edtTitle->setText("My own title");
            estimator->Answer(0);
        }
        // Waits on the reply memo and not on the title, since the title stays as typed in one of
        // the rows.
        QTRY_COMPARE(MemoText(window->memoGPT), QString("Title:[Test]"));
        QCOMPARE(window->edtTitle->text(), QString(typeTitle ? "My own title" : "Test"));
        const QList<TPart> parts = PhotoParts(ParseRequest(estimator->requests.value(0)));
        QStringList names;
        QStringList expected;
        for (const TPart &part : parts)
            names << QString::fromUtf8(part.fileName);
        for (const int i : sent)
            expected << QFileInfo(photo(i)).fileName();
        QCOMPARE(names, expected);
        // The names already match the expected list, so indexes into the parts and the sent
        // uploads agree. Comparing the bytes shows that each name carries its own photo.
        for (int i = 0; i < parts.size(); ++i)
            QVERIFY2(parts[i].data == ReadBytes(photo(sent[i])), qPrintable(expected[i]));
        QCOMPARE(LastStatus(), status);
    }

    // Cancel abandons the exchange at once, while photos are being reduced or the answer is
    // awaited; the ad stays as it was and an answer that comes later is not applied.
    void cancelLeavesTheAd_data()
    {
        QTest::addColumn<bool>("whileReducing");
        QTest::newRow("awaiting the answer") << false;
        QTest::newRow("while photos are reduced") << true;
    }

    void cancelLeavesTheAd()
    {
        QFETCH(bool, whileReducing);
        window = std::make_unique<TformMain>();
        window->show();
        for (const QString &sPhoto :
             whileReducing ? PhonePhotos() : QStringList{Fixture("shown.jpg")})
            UploadImage(sPhoto);
        window->edtTitle->setText("My own title");
        // With no answer given, the estimate cannot finish before it is cancelled.
        estimator->answerNow = [](int) { return false; };
        QVERIFY(window->btnCancelEstimate->isHidden());
        window->btnEstimate->click();
        QVERIFY(!window->btnCancelEstimate->isHidden());
        // In one row the request must have reached the server before Cancel is pressed. In the
        // other Cancel follows the click at once, while eight large photos are still to be
        // reduced.
        if (!whileReducing)
            QTRY_COMPARE(estimator->requests.size(), 1);
        window->btnCancelEstimate->click();
        QVERIFY(window->btnCancelEstimate->isHidden());
        QVERIFY(window->prgEstimate->isHidden());
        QVERIFY(window->lblStatus->toolTip().endsWith(
            "The estimate was cancelled. The ad was left as it was."));
        // The worker lets go promptly; nothing it brings back is applied.
        QTRY_VERIFY(window->findChildren<TThread_Rerodiz *>().isEmpty());
        // Cancelled during the reducing, nothing may be sent at all. In the other row the server
        // now answers after all, and that answer must find nobody to apply it.
        if (whileReducing)
            QCOMPARE(estimator->requests.size(), 0);
        else
            estimator->Answer(0);
        // Delivers whatever is still queued for this thread, so the checks below would see a late
        // reply that was applied.
        QCoreApplication::processEvents();
        QCOMPARE(window->edtTitle->text(), QString("My own title"));
        QVERIFY(MemoText(window->memoGPT).isEmpty());
        QVERIFY(window->lblStatus->toolTip().endsWith("The ad was left as it was."));
    }

    void estimateShowsItIsRunning()
    {
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        estimator->replies = {"Title:[first]", "Title:[second]"};
        // Both requests are held, so the test decides when each estimate ends.
        estimator->answerNow = [](int) { return false; };
        QVERIFY(window->prgEstimate->isHidden());
        window->btnEstimate->click();
        QVERIFY(!window->prgEstimate->isHidden());
        QVERIFY(window->lblStatus->toolTip().endsWith(QString::fromUtf8("Estimating…")));
        window->btnEstimate->click(); // still pressable: a second estimate runs beside the first
        QVERIFY(
            window->lblStatus->toolTip().endsWith(QString::fromUtf8("Estimating… (2 running)")));
        QTRY_COMPARE(estimator->requests.size(), 2);
        estimator->Answer(0);
        QTRY_COMPARE(window->edtTitle->text(), QString("first"));
        // One estimate is still running, so the bar stays until the second reply is in.
        QVERIFY(!window->prgEstimate->isHidden());
        estimator->Answer(1);
        QTRY_COMPARE(window->edtTitle->text(), QString("second"));
        QVERIFY(window->prgEstimate->isHidden());
        QVERIFY(window->lblStatus->toolTip().endsWith("The estimate filled in the ad."));
        QCOMPARE(window->lblListedStatus->toolTip(), window->lblStatus->toolTip());
    }

    // The refusal names the credentials back, as a careless service may: its text reaches the
    // error log, the credentials do not, nor does the window show them.
    void credentialsNeverLogged()
    {
        estimator->statusLine = "403 Forbidden";
        estimator->replies = {"Access denied to shopkeeper with password s3cret\r\nagain"};
        // The user name and password stand before the host, as in a URL. The library has to take
        // them out and send them in the Authorization header, which is checked below.
        qputenv("QUANDLE_ESTIMATOR_HOST", "shopkeeper:s3cret@" + estimator->Host().toUtf8());
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        window->btnEstimate->click();
        QTRY_COMPARE_WITH_TIMEOUT(MemoText(window->memoGPT), QString("FAIL"), 20000);
        QVERIFY(estimator->requests.value(0).contains("Authorization: Basic " +
                                                      QByteArray("shopkeeper:s3cret").toBase64()));
        const QByteArray errors = LibraryErrors();
        // The service's words must be in the log. Without this check an empty log would pass the
        // search for credentials as well.
        QVERIFY2(errors.contains(":Rerodiz:") && errors.contains("403 Forbidden: Access denied to"),
                 errors);
        // Gathers both logs and the text of every label, line edit and memo in the window, so one
        // search covers the places where the credentials could turn up.
        QByteArray shown = ReadBytes(DravoLib_WorkspacePath() + "Log.txt") + errors;
        for (const QLabel *label : window->findChildren<QLabel *>())
            shown += label->text().toUtf8() + '\n';
        for (const QLineEdit *edit : window->findChildren<QLineEdit *>())
            shown += edit->text().toUtf8() + '\n';
        for (const QPlainTextEdit *memo : window->findChildren<QPlainTextEdit *>())
            shown += MemoText(memo).toUtf8() + '\n';
        QVERIFY2(!shown.contains("s3cret") && !shown.contains("shopkeeper"), shown);
    }

    // Fails before any connection is made: one log entry that names the variable to set, and no
    // handshake at the server. The photo list is empty, so the missing host is what stops the
    // call.
    void noServiceConfigured()
    {
        qputenv("QUANDLE_ESTIMATOR_HOST", "");
        QCOMPARE(RerodizOnWorker("prompt", QString()), QString("FAIL"));
        const QByteArray errors = LibraryErrors();
        QCOMPARE(errors.count(":Rerodiz:"), 1);
        QVERIFY(errors.contains("QUANDLE_ESTIMATOR_HOST"));
        QCOMPARE(estimator->iHandshakes, 0);
    }

    void replyFillsTheAd_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>(
            "fields"); // title, desc, price, condition, brand, tags, category
        const QString sAll = "Title:[Oak desk]Desc:[Solid oak.\r\nTwo drawers.]Price:[40]"
                             "Condition:[Used - Good]Brand:[Ikea]Product Tags:[desk, oak]"
                             "Category:[Furniture]";
        QTest::newRow("all seven keys")
            << sAll << QStringList{"Oak desk", "Solid oak.\r\nTwo drawers.",
                                   "40",       "Used - Good",
                                   "Ikea",     "desk, oak",
                                   "Furniture"};
        QTest::newRow("a missing key empties its field")
            << QString(sAll).remove("Brand:[Ikea]")
            << QStringList{
                   "Oak desk", "Solid oak.\r\nTwo drawers.", "40", "Used - Good", "", "desk, oak",
                   "Furniture"};
        // A value ends at the first "]", so the title is "Desk [oak" and " large]" is dropped.
        // Reading goes on at the next key, and the category is still found.
        QTest::newRow("a ] inside a value cuts it")
            << "Title:[Desk [oak] large]Category:[Tools]"
            << QStringList{"Desk [oak", "", "", "", "", "", "Tools"};
        // Conditions and categories are matched without regard to case and then shown in the
        // spelling of the list.
        QTest::newRow("letter case in the condition")
            << "Condition:[used - LIKE new]Category:[furniture]"
            << QStringList{"", "", "", "Used - Like New", "", "", "Furniture"};
        QTest::newRow("unknown category and condition")
            << "Condition:[Mint]Category:[Spaceships]" << QStringList{"", "", "", "", "", "", ""};
        QTest::newRow("price with a currency sign")
            << "Price:[$45.50]" << QStringList{"", "", "$45.50", "", "", "", ""};
        // The first occurrence counts even when it is empty, so neither "Chair" nor 5 is used.
        QTest::newRow("a repeated key: the first decides")
            << "Title:[]\r\nTitle:[Chair]Price:[] Price:[5]"
            << QStringList{"", "", "", "", "", "", ""};
        // QPlainTextEdit's own toPlainText() turns a no-break space into a plain space and a line
        // separator into a line feed. The memos have to be read some other way for these
        // characters to last.
        QTest::newRow("no-break spaces and line separators kept")
            << "Title:[Oak\u00a0desk]Desc:[One\u2028two]Brand:[A\u00a0B]"
            << QStringList{"Oak\u00a0desk", "One\u2028two", "", "", "A\u00a0B", "", ""};
        // Handed straight to ApplyEstimate, "FAIL" is a reply without keys and empties the fields.
        // What keeps the ad after a failed estimate must act before this function is reached.
        QTest::newRow("failure") << "FAIL" << QStringList{"", "", "", "", "", "", ""};
    }

    void replyFillsTheAd()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, fields);
        window = std::make_unique<TformMain>();
        window->edtTitle->setText("old title");
        MemoSetText(window->memoDesc, "old description");
        window->edtBrand->setText("old brand");
        window->cmbCategory->setCurrentIndex(3);
        // No server takes part here: the reply is handed over directly, so the result depends on
        // the parsing alone. The old values set above show that a missing key clears its field.
        ApplyEstimate(reply);
        QCOMPARE(MemoText(window->memoGPT), reply);
        const QStringList actual{window->edtTitle->text(),          MemoText(window->memoDesc),
                                 window->edtPrice->text(),          window->cmbCond->currentText(),
                                 window->edtBrand->text(),          MemoText(window->memoTags),
                                 window->cmbCategory->currentText()};
        QCOMPARE(actual, fields);
        // Without a match the box must have no selection at all, which is index -1, and not an
        // entry whose text happens to be empty.
        QCOMPARE(window->cmbCond->currentIndex() < 0, fields[3].isEmpty());
        QCOMPARE(window->cmbCategory->currentIndex() < 0, fields[6].isEmpty());
        const QByteArray log = ReadBytes(DravoLib_WorkspacePath() + "Log.txt");
        QVERIFY(log.contains("sReply:" + reply.toUtf8() + "\r\n"));
        QVERIFY(MemoText(window->memoLog).contains("sReply:" + reply));
    }

    void estimateEndToEnd()
    {
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        UploadImage(Fixture("front.jpg"));       // not a picture: an empty photo, empty hint
        UploadImage(Fixture("shown, side.jpg")); // sent under a copy without the comma
        estimator->replies = {"Title:[Lamp]Price:[12]Condition:[New]Category:[Household]"};
        window->btnEstimate->click();
        QTRY_COMPARE(window->edtTitle->text(), QString("Lamp"));
        QCOMPARE(window->edtPrice->text(), QString("12"));
        QCOMPARE(window->cmbCategory->currentText(), QString("Household"));
        QCOMPARE(gsPrompt, MemoText(window->Memo1));
        const QString sCopy = DravoLib_WorkspacePath() + "Temp/Photos/shown_ side.jpg";
        // The upload that is no picture leaves an empty entry between two commas. The list keeps
        // its place, while the request passes over it.
        QCOMPARE(gsRerodizPNE, Fixture("shown.jpg") + ",," + QDir::toNativeSeparators(sCopy));
        QVERIFY(ReadBytes(DravoLib_WorkspacePath() + "Log.txt")
                    .contains(gsRerodizPNE.toUtf8() + "\r\n\r\n"));
        const QByteArray body = ParseRequest(estimator->requests.value(0)).body;
        QVERIFY(body.contains("filename=\"shown.jpg\"\r\nContent-Type: image/jpeg\r\n"
                              "Content-Transfer-Encoding: binary\r\n\r\n" +
                              ReadBytes(Fixture("shown.jpg")) + "\r\n"));
        QVERIFY(body.contains("filename=\"shown_ side.jpg\"\r\nContent-Type: image/jpeg\r\n"
                              "Content-Transfer-Encoding: binary\r\n\r\n" +
                              ReadBytes(Fixture("shown, side.jpg")) + "\r\n"));
        // The worker is released some time after its reply was applied, so the pointer is waited
        // for and not just compared.
        QTRY_VERIFY(gThrdRerodiz.isNull()); // released when done
    }

    void estimateWithoutPhotosShakes()
    {
        window = std::make_unique<TformMain>();
        window->show();
        window->PageControl1->setCurrentWidget(window->tabMain);
        QTRY_VERIFY(window->btnUpload->isVisible());
        QList<int> moves;
        QList<qint64> times; // of the moves, in milliseconds
        QElapsedTimer clock;
        // An event filter that notes where the button moves and when. It returns false, so the
        // button still receives the event and really moves.
        struct TMoves : QObject
        {
            QList<int> *moves;
            QList<qint64> *times;
            const QElapsedTimer *clock;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Move) {
                    *moves << static_cast<QMoveEvent *>(event)->pos().x();
                    *times << clock->elapsed();
                }
                return false;
            }
        } recorder;
        recorder.moves = &moves;
        recorder.times = &times;
        recorder.clock = &clock;
        window->btnUpload->installEventFilter(&recorder);
        // A value that must survive: the estimate has to be refused before the prompt is taken
        // from the window.
        gsPrompt = "earlier";
        clock.start();
        window->btnEstimate->click();
        // Three rounds of right, back, left, back, four pixels each way. The comparison follows
        // the click without a wait, so the click handler must return after the last move.
        QCOMPARE(moves, QList<int>({4, 0, -4, 0, 4, 0, -4, 0, 4, 0, -4, 0}));
        // Each move follows a wait of 100 ms, so 11 waits lie between the first and the last: a
        // shake without them is over before anyone sees it. A lower bound, which no slow machine
        // breaks.
        QVERIFY2(times.last() - times.first() >= 1000,
                 qPrintable(QString::number(times.last() - times.first())));
        QCOMPARE(gsPrompt, QString("earlier"));
        // Gives an estimate started by mistake the time to reach the server or write its log
        // before both are checked.
        QTest::qWait(100);
        QCOMPARE(estimator->iHandshakes, 0);
        QVERIFY(!QFile::exists(DravoLib_WorkspacePath() + "Log.txt"));
    }

    void theReplyThatArrivesLastDecides()
    {
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        estimator->replies = {"Title:[first]", "Title:[second]"};
        // The second request is answered at once and the first is held back, which reverses the
        // order of the replies.
        estimator->answerNow = [](int iRequest) { return iRequest == 1; };
        MemoSetText(window->Memo1, "prompt one");
        window->btnEstimate->click();
        // The first request must be in before the prompt changes and the second is started.
        // Otherwise the indexes below need not match the prompts.
        QTRY_COMPARE(estimator->requests.size(), 1);
        MemoSetText(window->Memo1, "prompt two");
        window->btnEstimate->click();
        QTRY_COMPARE(window->edtTitle->text(), QString("second"));
        estimator->Answer(0);
        // The title that the second reply wrote does not count as a change by the user, so the
        // first reply may overwrite it.
        QTRY_COMPARE(window->edtTitle->text(), QString("first"));
        QVERIFY(estimator->requests[0].contains("prompt one"));
        QVERIFY(estimator->requests[1].contains("prompt two"));
    }

    // A reply belongs to the ad that asked for it: nothing is written once the editor was
    // cleared or another sale loaded, and no field the user changed since "Estimate" was pressed.
    void replyForAnAdThatMovedOn_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // In the cleared row "Tools" is what the editor shows after Clear; the reply would have
        // made it "Household".
        QTest::addColumn<QStringList>("fields"); // title, description, price, category
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing") << "" << QStringList{"Lamp", "Brass", "12", "Household"}
                                 << "The estimate filled in the ad.";
        QTest::newRow("the title and the price typed")
            << "type" << QStringList{"Mine", "Brass", "9", "Household"}
            << "The estimate filled in the ad but left Title and Price as you changed them";
        QTest::newRow("the ad cleared") << "clear" << QStringList{"", "", "", "Tools"}
                                        << "An estimate came back after the ad was cleared";
    }

    void replyForAnAdThatMovedOn()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, fields);
        QFETCH(QString, status);
        window = std::make_unique<TformMain>();
        window->show();
        window->PageControl1->setCurrentWidget(window->tabMain);
        UploadImage(Fixture("shown.jpg"));
        const QString sReply = "Title:[Lamp]Desc:[Brass]Price:[12]Category:[Household]";
        estimator->replies = {sReply.toUtf8()};
        estimator->answerNow = [](int) { return false; };
        window->btnEstimate->click();
        QTRY_COMPARE(estimator->requests.size(), 1);
        if (meanwhile == "type") {
            // Typed key by key after the request went out, so both fields differ from what they
            // held when Estimate was pressed. The description and the category were left alone and
            // take the reply.
            QTest::keyClicks(window->edtTitle, "Mine");
            QTest::keyClicks(window->edtPrice, "9");
        } else if (meanwhile == "clear") {
            window->btnClear->click();
        }
        estimator->Answer(0);
        // The fields need not change in every row, so the end of the progress bar is what shows
        // that the reply was dealt with.
        QTRY_VERIFY(!window->prgEstimate->isVisible());
        const QStringList actual{window->edtTitle->text(), MemoText(window->memoDesc),
                                 window->edtPrice->text(), window->cmbCategory->currentText()};
        QCOMPARE(actual, fields);
        QCOMPARE(MemoText(window->memoGPT), sReply); // the whole reply, whatever was applied
        QVERIFY2(window->lblStatus->toolTip().contains(status),
                 qPrintable(window->lblStatus->toolTip()));
    }

    // A reply that arrives while "Re-Sell" loads row after row is applied nowhere: each sale goes
    // out, and stays recorded, as its row has it.
    void replyDuringReSell()
    {
        QTemporaryDir fakes;
        qputenv("QUANDLE_FAKE_DIR", fakes.path().toUtf8());
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        // The first row is the grid's header, with eleven columns. Row 1 of the grid is therefore
        // row 0 of the table, which matters for the selection below.
        TGridRows rows(1, QStringList(11));
        for (int i = 1; i <= 3; ++i)
            rows.push_back({QString("Item %1").arg(i), "Desc", QString::number(10 * i), "", "New",
                            "0", "1", Fixture("shown.jpg"), "Garden", "", QString("ROW%1").arg(i)});
        window->sgListings->SetRows(rows);
        estimator->replies = {"Title:[From the estimate]Price:[999]"};
        estimator->answerNow = [](int) { return false; };
        window->btnEstimate->click();
        QTRY_COMPARE(estimator->requests.size(), 1);
        // The reply reaches the worker and waits in this thread's queue until Re-Sell's loading
        // lets events through.
        QPointer<TThread_Rerodiz> worker = gThrdRerodiz;
        estimator->Answer(0);
        // Waiting for the thread blocks this one without running its event loop. The reply is then
        // certain to be in the queue, and not yet applied, when Re-Sell is clicked.
        QVERIFY(worker && worker->wait(20000));
        TItemsView *table = window->tblItems;
        table->selectionModel()->select(
            QItemSelection(table->model()->index(0, 0), table->model()->index(2, 10)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window->btnReSell->click();
        // Sales are launched one after another, so both the running program and those still queued
        // must be done before their arguments are read.
        QTRY_VERIFY_WITH_TIMEOUT(
            !window->aProcGumTree->Running() && !QueuedLaunches(window->aProcGumTree), 20000);
        for (int i = 1; i <= 3; ++i) {
            // Arguments 1 and 3 are the title and the price. An applied reply would show up as
            // "From the estimate" and 999 in one of the three sales.
            const QStringList arguments = FakeRunArguments(fakes.path(), "DozidozAzad", i);
            QCOMPARE(arguments.value(1), QString("Item %1").arg(i));
            QCOMPARE(arguments.value(3), QString::number(10 * i));
        }
        QCOMPARE(window->edtTitle->text(), QString("Item 3"));
        // Though not applied to any ad, the reply is still kept in the memo.
        QCOMPARE(MemoText(window->memoGPT), QString("Title:[From the estimate]Price:[999]"));
    }

    void closingTheWindowDuringAnEstimate()
    {
        window = std::make_unique<TformMain>();
        UploadImage(Fixture("shown.jpg"));
        estimator->answerNow = [](int) { return false; }; // the service never answers
        window->btnEstimate->click();
        QTRY_COMPARE(estimator->requests.size(), 1);
        QPointer<TThread_Rerodiz> worker = gThrdRerodiz;
        // Makes sure there is a running worker to close the window on; without it the test would
        // pass for the wrong reason.
        QVERIFY(worker && worker->isRunning());
        window.reset();
        // The guarded pointer becomes null when its object is destroyed. The window's destructor
        // must therefore have ended and deleted the worker before it returned, with no thread left
        // behind.
        QVERIFY(worker.isNull());
        QCoreApplication::processEvents(); // a late reply has no window to go to
        // The exchange that was broken off is still logged, once.
        QCOMPARE(LibraryErrors().count(":Rerodiz:"), 1);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the generated moc code has to be included
// after it, at the end.
QUANDLE_TEST_MAIN(TestEstimate)
#include "tst_estimate.moc"
