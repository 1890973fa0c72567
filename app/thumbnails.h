// Small pictures of photos for painting: decoded on a thread of their own at the size they are
// drawn, and kept for the next paint, so a view scrolling through thousands of rows never waits
// for a decode.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TThumbnails : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_SIDE = 512;
    static constexpr int DEFAULT_PENDING_CAP = 256;
    static constexpr qint64 DEFAULT_CACHE_BYTES = 32 * 1024 * 1024;

    explicit TThumbnails(QObject *parent = nullptr);
    // Stops the worker, waiting only for a decode in progress; pending requests are dropped.
    ~TThumbnails() override;

    // The picture for sKey: the first of the candidate files that decodes, as a square of iSide
    // device pixels (centre-cropped to cover the square, upright per EXIF orientation). Returns a
    // null image while it is not ready yet (then Ready(sKey) is emitted on the GUI thread when it
    // is) or when no candidate decodes (remembered: not retried until Forget). Never touches the
    // disk on the calling thread. iSide runs from 1 to MAX_SIDE; any other gets a null image and
    // nothing is queued. Asking for another side replaces the picture kept for the key.
    QImage Picture(const QString &sKey, const QStringList &candidatePNEs, int iSide);
    // The files behind a key changed: drop what is kept and pending for it.
    void Forget(const QString &sKey);
    void Clear();
    // Decoded pixels kept at most; never less than one picture of MAX_SIDE.
    void SetCacheBytes(qint64 iBytes);
    // Requests waiting for the worker at most; beyond it the oldest is dropped (asked again, it
    // is queued again).
    void SetPendingCap(int iCount);
    int PendingCount() const;

signals:
    void Ready(const QString &sKey);

private:
    struct TRequest
    {
        QString sKey;
        QStringList candidatePNEs;
        int iSide = 0;
        quint64 iToken = 0;
    };
    struct TKept
    {
        QImage image;
        int iSide = 0;
    };
    struct TAwaited
    {
        quint64 iToken = 0;
        int iSide = 0;
    };

    void Queue(const QString &sKey, const QStringList &candidatePNEs, int iSide);
    void Unqueue(const QString &sKey);
    void TrimPending();
    void ReleaseWorker();
    void Work();
    void Deliver(const QString &sKey, quint64 iToken, int iSide, const QImage &image);

    // Used on the GUI thread only.
    QCache<QString, TKept> kept;
    QSet<QString> failedKeys;
    // Requests handed to the worker whose answer is still wanted; an answer carrying another
    // token was asked before a Forget, a Clear or a request for another side, and is dropped.
    QHash<QString, TAwaited> awaited;
    quint64 iLastToken = 0;
    int iPendingCap = DEFAULT_PENDING_CAP;
    bool bReleasePosted = false;

    // Shared with the worker.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<TRequest> pending; // the newest at the back, taken first
    bool bReleased = false;
    bool bStop = false;

    std::thread worker; // last: started once everything it uses exists
};

// The picture of one file as Picture makes it (null when it does not decode), read on the
// calling thread: for the worker, and for measurements.
QImage DecodeThumbnail(const QString &sPNE, int iSide);
