#include "multipartstream.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

const int QP_LINE_LIMIT = 76;

// A header value made safe: non-ASCII text as RFC 2047 encoded words, and the characters that
// would end the quoted value or the header line percent-escaped (names on disk may hold them).
QByteArray HeaderWord(const QString &sText)
{
    const QByteArray utf8 = sText.toUtf8();
    const bool bAscii = std::all_of(utf8.begin(), utf8.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (bAscii) {
        QByteArray safe = utf8;
        safe.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
        return safe;
    }
    // Encoded words hold at most 75 characters: 45 bytes give 60 characters of base64, and a
    // word never splits a character.
    QByteArray words;
    qsizetype i = 0;
    while (i < utf8.size()) {
        qsizetype iEnd = qMin(i + 45, utf8.size());
        while (iEnd < utf8.size() && (static_cast<unsigned char>(utf8.at(iEnd)) & 0xC0) == 0x80)
            --iEnd;
        if (!words.isEmpty())
            words += ' ';
        words += "=?UTF-8?B?" + utf8.mid(i, iEnd - i).toBase64() + "?=";
        i = iEnd;
    }
    return words;
}

} // namespace

QByteArray QuotedPrintable(const QByteArray &data)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(data.size() * 3 / 2);
    int iLine = 0; // characters on the current encoded line
    auto put = [&](const QByteArray &token) {
        // A soft break ("=" at the end of a line) keeps lines within the limit.
        if (iLine + token.size() > QP_LINE_LIMIT - 1) {
            out += "=\r\n";
            iLine = 0;
        }
        out += token;
        iLine += int(token.size());
    };
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data.at(i));
        if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n') {
            out += "\r\n";
            iLine = 0;
            ++i;
            continue;
        }
        const bool bEndOfLine = i + 1 == data.size() || data.at(i + 1) == '\r';
        const bool bLiteral =
            (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !bEndOfLine);
        if (bLiteral)
            put(QByteArray(1, char(c)));
        else
            put(QByteArray("=") + hex[c >> 4] + hex[c & 15]);
    }
    return out;
}

QByteArray ContentTypeForFile(const QString &sPNE)
{
    static const QHash<QString, QByteArray> types{
        {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},
        {"png", "image/png"},     {"gif", "image/gif"},   {"bmp", "image/bmp"},
        {"tif", "image/tiff"},    {"tiff", "image/tiff"}, {"webp", "image/webp"},
        {"heic", "image/heic"},   {"heif", "image/heif"}, {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"}, {"txt", "text/plain"},  {"pdf", "application/pdf"},
    };
    return types.value(QFileInfo(sPNE).suffix().toLower(), "application/octet-stream");
}

TMultipartFormDataStream::TMultipartFormDataStream(const QByteArray &boundary)
    : boundary(boundary)
{}

void TMultipartFormDataStream::Append(const QByteArray &bytes)
{
    segments.push_back({bytes, {}, {}, iTotal, bytes.size()});
    iTotal += bytes.size();
}

QByteArray TMultipartFormDataStream::PartHeader(const QByteArray &name, const QString &sFileName,
                                                const QByteArray &contentType,
                                                const QByteArray &transferEncoding) const
{
    QByteArray header = (segments.empty() ? "--" : "\r\n--") + boundary + "\r\n";
    header += "Content-Disposition: form-data; name=\"" + HeaderWord(QString::fromUtf8(name)) + '"';
    if (!sFileName.isNull())
        header += "; filename=\"" + HeaderWord(sFileName) + '"';
    header += "\r\nContent-Type: " + contentType +
              "\r\nContent-Transfer-Encoding: " + transferEncoding + "\r\n\r\n";
    return header;
}

void TMultipartFormDataStream::AddFormField(const QByteArray &name, const QByteArray &data,
                                            const QByteArray &contentType,
                                            const QByteArray &transferEncoding)
{
    Append(PartHeader(name, QString(), contentType, transferEncoding) + data);
}

void TMultipartFormDataStream::AddFile(const QByteArray &name, const QString &sPNE,
                                       const QByteArray &contentType)
{
    Append(PartHeader(name, QFileInfo(sPNE).fileName(), contentType, "binary"));
    const qint64 iSize = QFileInfo(sPNE).size();
    segments.push_back({{}, sPNE, {}, iTotal, iSize});
    iTotal += iSize;
}

void TMultipartFormDataStream::AddFile(const QByteArray &name, const QString &sFileName,
                                       const QByteArray &contentType,
                                       std::shared_ptr<TPartSource> bytes)
{
    Append(PartHeader(name, sFileName, contentType, "binary"));
    const qint64 iSize = bytes->Size();
    segments.push_back({{}, {}, std::move(bytes), iTotal, iSize});
    iTotal += iSize;
}

QByteArray TMultipartFormDataStream::ContentType() const
{
    return "multipart/form-data; boundary=" + boundary;
}

bool TMultipartFormDataStream::open(OpenMode mode)
{
    if (mode != ReadOnly)
        return false;
    Append((segments.empty() ? "--" : "\r\n--") + boundary + "--\r\n");
    iPos = 0;
    return QIODevice::open(ReadOnly | Unbuffered);
}

bool TMultipartFormDataStream::seek(qint64 pos)
{
    if (pos < 0 || pos > iTotal || !QIODevice::seek(pos))
        return false;
    iPos = pos;
    return true;
}

qint64 TMultipartFormDataStream::readData(char *data, qint64 maxSize)
{
    qint64 iRead = 0;
    auto segment = std::upper_bound(segments.begin(), segments.end(), iPos,
                                    [](qint64 pos, const TSegment &s) { return pos < s.iStart; });
    for (--segment; iRead < maxSize && iPos < iTotal; ++segment) {
        const qint64 iOffset = iPos - segment->iStart;
        const qint64 iWant = qMin(maxSize - iRead, segment->iSize - iOffset);
        if (iWant <= 0)
            continue;
        if (segment->source) {
            if (!segment->source->ReadAt(iOffset, data + iRead, iWant)) {
                setErrorString(QStringLiteral("A reduced photo could not be read back"));
                return -1;
            }
        } else if (segment->sPNE.isEmpty()) {
            memcpy(data + iRead, segment->bytes.constData() + iOffset, size_t(iWant));
        } else {
            const size_t iIndex = size_t(segment - segments.begin());
            if (iFileSegment != iIndex) {
                // One photo open at a time; the previous one is done with.
                file.close();
                file.setFileName(segment->sPNE);
                if (!file.open(QIODevice::ReadOnly)) {
                    setErrorString(file.errorString());
                    return -1;
                }
                iFileSegment = iIndex;
            }
            if (!file.seek(iOffset) || file.read(data + iRead, iWant) != iWant) {
                setErrorString(QStringLiteral("The photo \"%1\" changed while it was being sent")
                                   .arg(segment->sPNE));
                return -1;
            }
        }
        iRead += iWant;
        iPos += iWant;
    }
    return iRead;
}
