#pragma once

#include "common/failure.h"
#include "config/passparameters.h"
#include "engine/passschedule.h"
#include "run/runcontext.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DatabaseSession;

// Runs passes and every database job on a worker thread of their own, so that nothing the
// window does (a modal box, a menu, a dragged window) holds dispatch up. The worker owns the
// database session: it is opened, used and closed on that thread only.
//
// Calls come from the thread that created the service; what a job tells is emitted through
// the events given here, from the worker thread, and failing steps ask the retry policy there.
class PassService final : public QObject {
    Q_OBJECT

public:
    // seams: the shell's stop flag, and what a test lends instead of the real parts.
    PassService(PassEvents &events, RetryPolicy &retry, const PassSeams &seams, QObject *parent = nullptr);
    ~PassService() override;

    // A job runs on the worker with the configuration it was posted with.
    using Job = std::function<void(RunContext &worker)>;

    enum class Outcome { Ran, MissingParameters, AlreadyRunning };
    // Starts a pass with this configuration unless one runs (AlreadyRunning) or a value it
    // needs is missing (MissingParameters: lastMissingParameter says which).
    // refreshDashboardFirst: the timer's pass also recounts the dashboard before it starts.
    Outcome startPass(const PassConfig &config, bool refreshDashboardFirst = false);

    // Opens the database for this configuration when it uses one; then runs on the caller's
    // thread with the outcome (true when a database was opened).
    void openDatabase(const PassConfig &config, std::function<void(Result<bool>)> then);
    // The same, waited for: for the moments when no pass can run (start-up, the settings
    // dialog before the first pass).
    Result<bool> openDatabaseNow(const PassConfig &config);

    // Recounts the dashboard on the worker.
    void refreshDashboard(const PassConfig &config);

    [[nodiscard]] bool isRunning() const { return m_running; }
    // Whether the last opening of the database succeeded and opened one.
    [[nodiscard]] bool databaseOpen() const { return m_databaseOpen; }
    // Whether the database the settings use could not be opened at the end of the last
    // opening or pass (down, locked, connection lost and not back yet).
    [[nodiscard]] bool databaseUnavailable() const { return m_databaseUnavailable; }
    // Jobs handed over and not finished yet, passes included.
    [[nodiscard]] int pendingJobs() const { return m_pending; }

    // Calls ping on the worker every period while it waits for work, and at every beat of a
    // pass: what keeps a watchdog quiet only while the worker is not stuck.
    void keepAliveEvery(std::chrono::milliseconds period, std::function<void()> ping);

    // Lets the events run until every job handed over has finished; false after timeoutMs.
    bool waitUntilIdle(int timeoutMs);

    // What the last start found missing, when it found something.
    [[nodiscard]] const std::optional<MissingParameter> &lastMissingParameter() const { return m_missing; }

    // Messages handled by the last pass that ended.
    [[nodiscard]] qint64 lastPassMessages() const { return m_lastPassMessages; }
    // How long after the last pass the next one is due (shorter when LimiteEnvio left work).
    [[nodiscard]] int nextPassDelayMs() const { return m_nextPassDelayMs; }

signals:
    void passStarted();
    void passFinished();
    void idle();

private:
    void post(const PassConfig &config, Job job, std::function<void()> done = {});

    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    bool m_running = false;
    bool m_databaseOpen = false;
    bool m_databaseUnavailable = false;
    int m_pending = 0;
    qint64 m_lastPassMessages = 0;
    int m_nextPassDelayMs = PassSchedule::kIntervalMs;
    std::optional<MissingParameter> m_missing;
};
