#pragma once

#include "common/failure.h"
#include "config/passparameters.h"
#include "engine/passschedule.h"
#include "run/databaseavailability.h"
#include "run/runcontext.h"
#include "status/jobstate.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DatabaseSession;

// What a pass that ended tells its shell, so that nobody has to ask afterwards.
struct PassSummary {
    // Messages the pass handled (sent or failed), queue files and event mails.
    qint64 messages = 0;
    // A step was held back or failed: mail waits for a reason other than its own retry time.
    bool stepHeldOrFailed = false;
    // The database the settings use could not be used at the pass's end.
    std::optional<DatabaseOutage> databaseOutage;
    // The job overview as the pass left it; no pid when the pass stood by for another instance.
    JobState jobState;
    // How long after this pass the next one is due (shorter when LimiteEnvio left work).
    int nextPassDelayMs = PassSchedule::kIntervalMs;
};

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
    // Starts a pass with this configuration unless one runs (AlreadyRunning); the caller has
    // checked the values it needs. refreshDashboardFirst: the timer's pass also recounts the
    // dashboard before it starts.
    Outcome startPass(const PassConfig &config, bool refreshDashboardFirst = false);

    // Opens the database for this configuration when it uses one; then runs on the caller's
    // thread with the outcome (true when a database was opened).
    void openDatabase(const PassConfig &config, std::function<void(Result<bool>)> then);

    // Recounts the dashboard on the worker.
    void refreshDashboard(const PassConfig &config);

    [[nodiscard]] bool isRunning() const { return m_running; }
    // Whether the last opening of the database succeeded and opened one.
    [[nodiscard]] bool databaseOpen() const { return m_databaseOpen; }
    // Jobs handed over and not finished yet, passes included.
    [[nodiscard]] int pendingJobs() const { return m_pending; }

    // Calls ping on the worker every period while it waits for work, and at every beat of a
    // pass: what keeps a watchdog quiet only while the worker is not stuck.
    void keepAliveEvery(std::chrono::milliseconds period, std::function<void()> ping);

signals:
    void passStarted();
    void passFinished(const PassSummary &summary);
    // Every job handed over has finished.
    void idle();

private:
    void post(const PassConfig &config, Job job, std::function<void()> done = {});

    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    bool m_running = false;
    bool m_databaseOpen = false;
    int m_pending = 0;
};
