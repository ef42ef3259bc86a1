#include "pass/passservice.h"

#include "config/passparameters.h"
#include "db/session.h"
#include "pass/dashboardrefresh.h"
#include "pass/databaseavailability.h"
#include "pass/passrunner.h"
#include "pass/passschedule.h"
#include "pass/startup.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Lives on the worker thread; everything it holds is touched there only.
class PassService::Worker final : public QObject {
public:
    RunContext ctx;
    std::unique_ptr<DatabaseSession> session;

    void ensureSession()
    {
        if (!session) {
            session = std::make_unique<DatabaseSession>();
            ctx.db = session.get();
        }
    }
};

PassService::PassService(PassEvents &events, RetryPolicy &retry, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("pass"));
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    m_worker->ctx.events = &events;
    m_worker->ctx.retry = &retry;
    // Destroyed on its own thread as that thread ends, like everything it holds.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

PassService::~PassService()
{
    // The database session and a mailer session close on the thread that opened them; a
    // pass still running finishes the message in hand first (the caller has raised the stop flag).
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker] {
            // A mailer the caller lent is the caller's to end (and may be gone by now).
            w->ctx.mailer = nullptr;
            w->ctx.endMailSession();
            w->session.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void PassService::post(const RunContext &caller, Job job, std::function<void()> done)
{
    ++m_pending;
    // What the worker needs from the caller's configuration, copied here on the caller's
    // thread, never read across threads later.
    struct Snapshot {
        Settings settings;
        QString settingsPath, logDir, queueDir, operationsLogPath, programDir;
        int mailerTimeoutMs;
        bool schedulesNextPass;
        bool showsPendingRows;
        const Clock *clock;
        StopFlag stop;
        MailSender *mailer;
    };
    Snapshot snapshot { caller.settings, caller.settingsPath, caller.logDir, caller.queueDir, caller.operationsLogPath,
        caller.programDir, caller.mailerTimeoutMs, caller.schedulesNextPass, caller.showsPendingRows, caller.clock, caller.stop, caller.mailer };
    QMetaObject::invokeMethod(
        m_worker,
        [this, snapshot, job = std::move(job), done = std::move(done)]() mutable {
            Worker &w = *m_worker;
            w.ensureSession();
            RunContext &ctx = w.ctx;
            ctx.settings = snapshot.settings;
            ctx.settingsPath = snapshot.settingsPath;
            ctx.logDir = snapshot.logDir;
            ctx.queueDir = snapshot.queueDir;
            ctx.operationsLogPath = snapshot.operationsLogPath;
            ctx.programDir = snapshot.programDir;
            ctx.mailerTimeoutMs = snapshot.mailerTimeoutMs;
            ctx.schedulesNextPass = snapshot.schedulesNextPass;
            ctx.showsPendingRows = snapshot.showsPendingRows;
            ctx.clock = snapshot.clock;
            ctx.stop = snapshot.stop;
            ctx.mailer = snapshot.mailer;
            // The dialect follows the settings as loaded, as a reload always did.
            if (ctx.db)
                ctx.db->serverType = ctx.settings.Servidor;
            job(ctx);
            QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
                --m_pending;
                if (done)
                    done();
                if (m_pending == 0)
                    emit idle();
            });
        },
        Qt::QueuedConnection);
}

PassService::Outcome PassService::startPass(const RunContext &caller, bool refreshDashboardFirst)
{
    if (m_running)
        return Outcome::AlreadyRunning;
    m_missing = firstMissingPassParameter(caller.settings, caller.operationsLogPath);
    if (m_missing)
        return Outcome::MissingParameters;
    m_running = true;
    emit passStarted();
    auto messages = std::make_shared<qint64>(0);
    auto databaseDown = std::make_shared<bool>(false);
    auto nextDelay = std::make_shared<int>(PassSchedule::kIntervalMs);
    post(
        caller,
        [refreshDashboardFirst, messages, databaseDown, nextDelay](RunContext &worker) {
            // Without a database there is nothing to count, and no error to tell of.
            if (refreshDashboardFirst && usesDatabase(worker.settings))
                runDashboardRefresh(worker);
            PassRunner runner(worker);
            runner.runSteps();
            *messages = worker.passCounter;
            *databaseDown = worker.databaseOutage.has_value();
            *nextDelay = worker.nextPassDelayMs();
        },
        [this, messages, databaseDown, nextDelay] {
            m_running = false;
            m_nextPassDelayMs = *nextDelay;
            m_lastPassMessages = *messages;
            m_databaseUnavailable = *databaseDown;
            emit passFinished();
        });
    return Outcome::Ran;
}

void PassService::openDatabase(const RunContext &caller, std::function<void(Result<bool>)> then)
{
    auto outcome = std::make_shared<Result<bool>>(false);
    post(
        caller,
        [outcome](RunContext &worker) {
            *outcome = openDatabaseIfEnabled(worker);
            // The outage is dated from the first failed opening; the passes try again.
            if (!*outcome)
                noteDatabaseUnavailable(worker, outcome->error());
            else
                worker.databaseOutage.reset();
        },
        [this, outcome, then = std::move(then)] {
            m_databaseOpen = *outcome && **outcome;
            m_databaseUnavailable = !*outcome;
            if (then)
                then(*outcome);
        });
}

Result<bool> PassService::openDatabaseNow(const RunContext &caller)
{
    std::optional<Result<bool>> outcome;
    openDatabase(caller, [&outcome](Result<bool> opened) { outcome = std::move(opened); });
    QEventLoop loop;
    while (!outcome)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return *outcome;
}

void PassService::refreshDashboard(const RunContext &caller)
{
    post(caller, [](RunContext &worker) { runDashboardRefresh(worker); });
}

void PassService::keepAliveEvery(std::chrono::milliseconds period, std::function<void()> ping)
{
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker, period, ping = std::move(ping)] {
            w->ctx.keepAlive = ping;
            // The worker's own timer: it fires only while the worker's thread is free.
            auto *timer = new QTimer(w);
            QObject::connect(timer, &QTimer::timeout, w, ping);
            timer->start(period);
            ping();
        },
        Qt::QueuedConnection);
}

bool PassService::waitUntilIdle(int timeoutMs)
{
    // A job's completion may hand over the next one (the load opens the database, then
    // refreshes, then starts a pass), so idle is looked at again after every wake-up.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    while (m_pending > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &PassService::idle, &loop, &QEventLoop::quit);
        if (!deadline.isForever())
            limit.start(std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())));
        loop.exec();
    }
    return m_pending == 0;
}
