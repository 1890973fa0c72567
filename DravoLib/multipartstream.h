// A multipart/form-data body that streams its file parts from disk as it is read, so that
// uploading large photos costs no more memory than one read buffer.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

// Quoted-printable (RFC 2045): CR LF pairs stay line breaks, every other byte that is not
// plain printable ASCII is escaped, and no encoded line is longer than 76 characters.
QByteArray QuotedPrintable(const QByteArray &data);
// The media type for a file, from its extension; "application/octet-stream" when unknown.
QByteArray ContentTypeForFile(const QString &sPNE);

// The bytes of a part kept elsewhere; read at any offset, from any thread.
class TPartSource
{
public:
    virtual ~TPartSource() = default;
    virtual qint64 Size() const = 0;
    virtual bool ReadAt(qint64 iOffset, char *data, qint64 iBytes) = 0;
};

class TMultipartFormDataStream : public QIODevice
{
public:
    explicit TMultipartFormDataStream(const QByteArray &boundary);

    // Parts are added before the stream is opened; data is sent as given.
    void AddFormField(const QByteArray &name, const QByteArray &data, const QByteArray &contentType,
                      const QByteArray &transferEncoding);
    void AddFile(const QByteArray &name, const QString &sPNE, const QByteArray &contentType);
    // A file part whose bytes come from a source, under the file name given.
    void AddFile(const QByteArray &name, const QString &sFileName, const QByteArray &contentType,
                 std::shared_ptr<TPartSource> bytes);
    QByteArray ContentType() const;

    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return iTotal; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct TSegment
    {
        QByteArray bytes;                    // text of the body, or empty for a file
        QString sPNE;                        // the file whose bytes go here
        std::shared_ptr<TPartSource> source; // or these
        qint64 iStart = 0;
        qint64 iSize = 0;
    };
    void Append(const QByteArray &bytes);
    QByteArray PartHeader(const QByteArray &name, const QString &sFileName,
                          const QByteArray &contentType, const QByteArray &transferEncoding) const;

    QByteArray boundary;
    std::vector<TSegment> segments;
    qint64 iTotal = 0;
    qint64 iPos = 0;
    QFile file; // the file part being read
    size_t iFileSegment = SIZE_MAX;
};
