#include "engine/passservice.h"

#include "config/passparameters.h"
#include "db/session.h"
#include "engine/jobrecorder.h"
#include "engine/passrunner.h"
#include "engine/passschedule.h"
#include "run/databaseavailability.h"
#include "run/startup.h"
#include "steps/dashboardrefresh.h"

#include <QCoreApplication>
#include <QTimer>

// Lives on the worker thread; everything it holds is touched there only.
class PassService::Worker final : public QObject {
public:
    RunContext ctx;
};

PassService::PassService(PassEvents &events, RetryPolicy &retry, const PassSeams &seams, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("pass"));
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    RunContext &ctx = m_worker->ctx;
    ctx.events = &events;
    ctx.retry = &retry;
    ctx.stop = seams.stop;
    ctx.clock = seams.clock;
    ctx.session.lendMailer(seams.mailer);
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
            w->ctx.session.lendMailer(nullptr);
            w->ctx.session.endMailSession();
            w->ctx.session.activeLock().release();
            w->ctx.session.dropOwnDatabase();
            // A service that ends here stops cleanly: --status must not wait for the next pass.
            if (w->ctx.config.schedulesNextPass)
                markJobStateStopped(w->ctx.config.logDir, QCoreApplication::applicationPid(), w->ctx.now());
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void PassService::post(const PassConfig &config, Job job, std::function<void()> done)
{
    ++m_pending;
    // The configuration is copied here, on the caller's thread, and handed over whole: the
    // worker never reads the caller's copy.
    QMetaObject::invokeMethod(
        m_worker,
        [this, config, job = std::move(job), done = std::move(done)]() mutable {
            RunContext &ctx = m_worker->ctx;
            // Made here, on the worker, where the connection will live.
            ctx.session.openOwnDatabase();
            ctx.config = std::move(config);
            // The dialect follows the settings as loaded, as a reload always did.
            if (ctx.session.database()) {
                ctx.session.database()->serverType = serverTypeFromName(ctx.config.settings.Servidor);
                ctx.session.database()->sqliteBusyWaitMs = ctx.config.sqliteBusyWaitMs;
            }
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

PassService::Outcome PassService::startPass(const PassConfig &config, bool refreshDashboardFirst)
{
    if (m_running)
        return Outcome::AlreadyRunning;
    m_running = true;
    emit passStarted();
    auto summary = std::make_shared<PassSummary>();
    post(
        config,
        [refreshDashboardFirst, summary](RunContext &worker) {
            PassRunner runner(worker);
            // Without a database there is nothing to count, and no error to tell of; a waiting
            // instance counts nothing either.
            if (refreshDashboardFirst && usesDatabase(worker.config.settings) && runner.claimActive())
                runDashboardRefresh(worker);
            runner.runSteps();
            summary->messages = worker.pass.passCounter;
            summary->stepHeldOrFailed = runner.stepHeldOrFailed();
            summary->databaseOutage = worker.session.databaseOutage();
            summary->jobState = runner.jobState();
            summary->nextPassDelayMs = worker.nextPassDelayMs();
        },
        [this, summary] {
            m_running = false;
            emit passFinished(*summary);
        });
    return Outcome::Ran;
}

void PassService::openDatabase(const PassConfig &config, std::function<void(Result<bool>)> then)
{
    auto outcome = std::make_shared<Result<bool>>(false);
    post(
        config,
        [outcome](RunContext &worker) {
            *outcome = openDatabaseIfEnabled(worker);
            // The outage is dated from the first failed opening; the passes try again.
            if (!*outcome)
                noteDatabaseUnavailable(worker, outcome->error());
            else
                (void)worker.session.endDatabaseOutage();
            if (*outcome && **outcome)
                warnOfUnindexedEvents(worker);
        },
        [this, outcome, then = std::move(then)] {
            m_databaseOpen = *outcome && **outcome;
            if (then)
                then(*outcome);
        });
}

void PassService::refreshDashboard(const PassConfig &config)
{
    post(config, [](RunContext &worker) { runDashboardRefresh(worker); });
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
