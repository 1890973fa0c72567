// What the items files of every version share: JSON written by hand, one entry a line, read back
// line by line so that a torn or damaged file still yields every whole line, and replaced
// atomically off the GUI thread.
//   {"format":"…","version":n,…,"items":[
//   {…},
//   {…}
//   ]}
#pragma once

#include "app/textfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <vector>

// The "format" of every version's items file.
const QString ITEMS_FORMAT = QStringLiteral("Quandle items");

void PutJsonString(QByteArray &out, const QString &sText);
void PutJsonNumber(QByteArray &out, qint64 iValue);
// Fields kept from a later version, each as ,"key":value.
void PutJsonFields(QByteArray &out, const QJsonObject &fields);
QJsonObject JsonWithout(QJsonObject object, std::initializer_list<QString> keys);

// How one entry line read.
enum class TJsonLine
{
    Item,
    BadItem, // JSON, but not an entry this version can take
    NotJson
};

struct TJsonLinesRead
{
    int iItems = 0;
    int iBad = 0;
};

// Reads every line (its comma taken off) through item; the first line, when it is not an entry,
// through header, which is given it with "]}" added and says whether it took it. True when the
// file is laid out exactly as the writer puts it, and so is whole.
bool ReadJsonLines(const QByteArray &bytes,
                   const std::function<bool(const QByteArray &header)> &header,
                   const std::function<TJsonLine(QByteArrayView line)> &item, TJsonLinesRead &read);

// The lines ReadJsonLines gives its item, in order, for reading them ahead (on other threads):
// each trimmed and without its comma; the "]}" line and empty ones left out.
std::vector<QByteArrayView> JsonEntryLines(const QByteArray &bytes);

// Written beside the file and renamed over it only when whole, and only when it reads back: a
// crash or a full disk leaves the old file or the new one, never half of one.
void WriteJsonFile(const QByteArray &document, const QString &sPNE,
                   const TSaveFileFactory &factory);

// How a file is named to the seller: "sold states", what a read-only run does not save ("sales
// marked sold or unsold are not saved during this run") and how a refused save starts ("Sold
// states not saved: ").
struct TJsonFileWords
{
    QString sWhat;
    QString sNotSaved;
    QString sSaveRefused;
};

// A file of this layout loaded and saved as a whole.
class TJsonLinesFile : public QObject
{
    Q_OBJECT

public:
    ~TJsonLinesFile() override; // waits for the writes under way

    // Read-only until a load that leaves the file writable.
    bool IsReadOnly() const { return bReadOnly; }
    QString ReadOnlyReason() const { return sReadOnlyReason; }

    // Writes the file atomically on a thread of its own; writes land in order. A failure is
    // logged and reported by SaveFailed, on this object's thread.
    void Save();
    // The same, but the file is left as it is when it already holds those bytes: for what may
    // have changed nothing, found out off the GUI thread.
    void SaveIfChanged();
    // Waits until every write has reached the disk or failed.
    void WaitForWrites();

    // The whole file as Save writes it.
    virtual QByteArray Document() const = 0;

    // Tests: makes the file object every write goes through (a stand-in that fails on purpose).
    void SetSaveFileFactory(TSaveFileFactory factory);

signals:
    void SaveFailed(const QString &sReason);

protected:
    TJsonLinesFile(TJsonFileWords words, QString sSender, QObject *parent);

    // The start of a load: waits for the writes, makes the file writable, and returns its bytes;
    // none when it is missing (sMessage empty) or could not be read (sMessage says so, and the
    // file is read-only).
    std::optional<QByteArray> StartLoad(const QString &sPNE, QString &sMessage);
    // The same start for a file already read (on another thread, while the window did other
    // work): the writes are waited for and the file made writable.
    void StartLoadRead(const QString &sPNE);
    // The end of a load: what the seller is told. A newer version's file is only read, as
    // rewriting it would lose what that version knows; one not read whole is renamed aside
    // (".unreadable-yyyyMMdd-hhmmss") and written afresh from Document(), or, when it cannot be
    // renamed, never overwritten.
    QString FinishLoad(qint64 iVersion, qint64 iKnownVersion, bool bWhole, int iItems, int iBad);
    void MakeReadOnly(const QString &sReason);
    // Taken by Save on this object's thread; what it returns gives the document on the writer's
    // thread, so it must hold what it needs rather than refer to this object. Here: the document.
    virtual std::function<QByteArray()> Snapshot() const;

private:
    void Write(bool bOnlyChanged);

    const TJsonFileWords words;
    const QString sSender;
    QString sFilePNE;
    bool bReadOnly = true;
    QString sReadOnlyReason;
    TSaveFileFactory saveFileFactory;
    std::future<void> lastWrite; // each write waits for the one before it
};
