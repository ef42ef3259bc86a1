#include "engine/passrunner.h"

#include "config/passparameters.h"
#include "db/session.h"
#include "run/databaseavailability.h"
#include "run/runcontext.h"
#include "steps/queuepass.h"

#include "delivery/deliveryjournal.h"
#include "steps/dashboardrefresh.h"
#include "steps/eventpass.h"
#include "steps/logimport.h"
#include "steps/rateupdate.h"

#include "steps/activeclaim.h"

#include <QElapsedTimer>
#include <QScopeGuard>

PassRunner::PassRunner(RunContext &ctx)
    : m_ctx(ctx)
    , m_jobs(ctx)
{
}

StepReport PassRunner::runStep(JobStep step, const std::function<StepReport()> &work)
{
    m_ctx.beat();
    QElapsedTimer took;
    took.start();
    StepReport report = work();
    report.durationMs = took.elapsed();
    m_stepHeldOrFailed = m_stepHeldOrFailed || report.result == StepResult::Held || report.result == StepResult::Failed;
    m_jobs.record(step, report);
    m_ctx.stepFinished(step, report);
    return report;
}

void PassRunner::runSteps()
{
    const auto status = [this](const QString &text) { m_ctx.showStatus(text); };
    // A connection lost in one step is opened again before the next one that needs it.
    const auto reopenIfLost = [this] {
        if (m_ctx.session.database() && m_ctx.session.database()->connectionWasLost())
            ensureDatabaseAvailable(m_ctx);
    };
    // Without the database option there is no database to import into or keep rates in.
    const auto needsDatabase = [this](const std::function<StepReport()> &work) {
        return [this, work] {
            if (!m_ctx.config.settings.automaticoOn()
                && !(m_ctx.session.database() && m_ctx.session.database()->isOpen()))
                return StepReport::skipped(QStringLiteral("sem banco de dados (Automatico=N)"));
            return work();
        };
    };
    m_ctx.pass = PassState {};
    // A waiting instance does nothing else: the folders and the database are the active one's.
    if (!claimActive())
        return;
    m_ctx.retryPolicy().passStarting();
    m_jobs.beginPass();
    m_ctx.heartbeat = [this] { m_jobs.beat(); };
    const auto quiet = qScopeGuard([this] { m_ctx.heartbeat = nullptr; });
    m_ctx.session.pacer().setLimit(m_ctx.config.settings.sendLimitPerMinute());
    // A database down or locked at start, or lost in an earlier pass, is tried again here;
    // the queue is served whatever the answer.
    ensureDatabaseAvailable(m_ctx);
    // Without the lock (the database did not answer) the shared journal and mailer logs are
    // left to whichever instance holds it.
    const bool mayWriteShared = m_ctx.session.activeLock().mayWriteShared();
    if (mayWriteShared)
        settleInterruptedSends(m_ctx);
    runStep(JobStep::LogImport, needsDatabase([this, mayWriteShared] {
        // A database that is down is why the lock was not had: the step failed for it.
        if (!mayWriteShared && m_ctx.session.databaseOutage())
            return databaseNotOpenReport(m_ctx, QStringLiteral("logs do mailer não importados"));
        if (!mayWriteShared)
            return StepReport::skipped(QStringLiteral("trava de instância ativa não obtida"));
        return runLogImport(m_ctx);
    }));
    status(QString());
    if (m_ctx.config.settings.manualOn() && !m_ctx.stopRequested())
        runStep(JobStep::Queue, [this] { return runQueuePass(m_ctx); });
    if (m_ctx.config.settings.automaticoOn() && !m_ctx.stopRequested()) {
        reopenIfLost();
        runStep(JobStep::Events, [this] { return runEventPass(m_ctx); });
        reopenIfLost();
        runStep(JobStep::Dashboard, [this] { return runDashboardRefresh(m_ctx); });
    }
    m_ctx.session.endMailSession();
    if (mayWriteShared && !usesDatabase(m_ctx.config.settings))
        removeSettledMailerLogs(m_ctx);
    status(QString());
    // Once the lock is lost the journal may hold another instance's sends, which this one's
    // copy does not know.
    if (!m_ctx.pass.lockLost && m_ctx.session.activeLock().mayWriteShared())
        (void)m_ctx.journal().compactIfSettled();
    status(intervalText());
    if (!m_ctx.stopRequested() && !m_ctx.pass.lockLost) {
        reopenIfLost();
        runStep(JobStep::Rates, needsDatabase([this] { return runRateUpdate(m_ctx); }));
    }
    reopenIfLost();
    status(intervalText());
    m_jobs.endPass(m_ctx.config.passIntervalMs,
        m_ctx.config.schedulesNextPass ? std::optional<qint64>(m_ctx.nextPassDelayMs()) : std::nullopt);
}

bool PassRunner::claimActive()
{
    if (!m_activity)
        m_activity = claimActivity(m_ctx);
    return *m_activity != Activity::Standby;
}

QString PassRunner::intervalText() const
{
    const QString interval = QStringLiteral("Intervalo");
    if (!m_ctx.session.databaseOutage())
        return interval;
    return interval + QStringLiteral(" - ") + databaseUnavailableText(*m_ctx.session.databaseOutage());
}
