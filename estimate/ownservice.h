// The estimation service the window runs for itself: quandle-estimate-server, installed beside
// the program, started as a child with the seller's model account, minded while the window is
// open, and ended with it. The key and a token made for each start go to the child on its
// standard input only; the child is trusted through a certificate authority made for it alone.
#pragma once

#include "DravoLib/dravolib.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
class TServiceChild;
class TServiceLog;

struct TOwnServiceSettings
{
    QString sModelUrl; // the chat-completions API's base URL
    QString sModel;
    QString sModelKey; // may be empty (a local server)
};

class TOwnEstimateService : public QObject
{
    Q_OBJECT

public:
    explicit TOwnEstimateService(QObject *parent = nullptr);
    // Stops the child: asked through its standard input first, ended after STOP_GRACE_MS. No
    // Endpoint() may be called once this has begun; those waiting return.
    ~TOwnEstimateService() override;

    // Starts the child, or starts it again when the settings differ from those it runs with (or
    // it had failed). GUI thread.
    void Start(const TOwnServiceSettings &settings);
    // The child is asked to end and ended after STOP_GRACE_MS, without waiting here. GUI thread.
    void Stop();
    // Any thread (an estimate's worker): waits until the child listens, then gives its endpoint
    // (sHost "127.0.0.1:<port>", sCaFile the authority made for it, bOnlyThisCa, the token of
    // this start). Gives up, with no host and sWhyNot in a seller's words, when cancelled is
    // set, the child failed, it is stopped, or after iWaitMs (0: only looks).
    TEstimatorEndpoint Endpoint(const std::atomic<bool> *cancelled, int iWaitMs);
    // GUI thread: what failed last, in a seller's words; "" while well.
    QString Failure() const;
    // GUI thread: the running child's process id; 0 when none runs.
    qint64 ProcessId() const;

    static constexpr int STOP_GRACE_MS = 1500;
    // Restarts after an unexpected end wait this long, doubled at each end up to the most; the
    // wait starts again from the least once a child has listened for WELL_RUN_MS.
    static constexpr int RESTART_LEAST_MS = 1000;
    static constexpr int RESTART_MOST_MS = 60000;
    static constexpr int WELL_RUN_MS = 60000;
    // A child not listening by then is ended and started again.
    static constexpr int LISTEN_WAIT_MS = 60000;

signals:
    // Listening, failed, restarting, stopped, or starting.
    void StateChanged();

private:
    enum class TState
    {
        Stopped,
        Starting,
        Listening,
        Restarting,
        Failed
    };

    void Launch();
    void OnPrepared();
    void StartChild();
    void OnLine(const QString &sLine, bool bError);
    void OnChildEnded(int iExitCode, bool bCrashed, bool bNotStarted);
    void RetireChild();
    void Publish(TState state, const QString &sFailure, const TEstimatorEndpoint &endpoint = {});
    void FailNow(const QString &sFailure);

    TOwnServiceSettings settings;
    bool bWanted = false;
    TServiceChild *child = nullptr;
    QByteArray token;
    QString sCaFile;
    int iRestartMs = RESTART_LEAST_MS;
    QTimer restartTimer;
    QThread *preparer = nullptr;
    struct TPrepared
    {
        QString sCaFile, sCertFile, sKeyFile, sError;
    } prepared; // written by the preparer, read once it has finished
    std::unique_ptr<TServiceLog> log;

    // What Endpoint() reads on other threads.
    mutable std::mutex lock;
    std::condition_variable changed;
    TState state = TState::Stopped;
    TEstimatorEndpoint endpoint;
    QString sFailure;
    int iWaiters = 0;
    bool bGoing = false;
};

// Which program Start() runs; empty: quandle-estimate-server beside the program. For tests.
void SetOwnServiceProgramForTests(const QString &sPNE);

// The authority and the server certificate in sFolder (ca.pem, server.pem, server.key), made
// anew valid for iDays unless usable ones are there. "" when they are ready, else why not, in a
// seller's words. Any thread.
QString PrepareOwnServiceCertificates(const QString &sFolder, int iDays = 1825);
