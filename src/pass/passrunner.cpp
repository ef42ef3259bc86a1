#include "pass/passrunner.h"

#include "db/session.h"
#include "pass/databaseavailability.h"
#include "pass/queuepass.h"
#include "pass/runcontext.h"

#include "pass/dashboardrefresh.h"
#include "pass/deliveryjournal.h"
#include "pass/eventpass.h"
#include "pass/journalsettle.h"
#include "pass/logimport.h"
#include "pass/rateupdate.h"

#include "pass/operationslog.h"
#include "pass/standbynote.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSysInfo>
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
    m_jobs.record(step, report);
    m_ctx.stepFinished(step, report);
    return report;
}

void PassRunner::runSteps()
{
    const auto status = [this](const QString &text) { m_ctx.showStatus(text); };
    // A connection lost in one step is opened again before the next one that needs it.
    const auto reopenIfLost = [this] {
        if (m_ctx.session.db && m_ctx.session.db->connectionWasLost())
            ensureDatabaseAvailable(m_ctx);
    };
    // Without the database option there is no database to import into or keep rates in.
    const auto needsDatabase = [this](const std::function<StepReport()> &work) {
        return [this, work] {
            if (!m_ctx.config.settings.automaticoOn() && !(m_ctx.session.db && m_ctx.session.db->isOpen()))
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
    m_ctx.session.pacer.setLimit(m_ctx.config.settings.sendLimitPerMinute());
    // A database down or locked at start, or lost in an earlier pass, is tried again here;
    // the queue is served whatever the answer.
    ensureDatabaseAvailable(m_ctx);
    settleInterruptedSends(m_ctx);
    runStep(JobStep::LogImport, needsDatabase([this] { return runLogImport(m_ctx); }));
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
    status(QString());
    // Once the lock is lost the journal may hold another instance's sends, which this one's
    // copy does not know.
    if (!m_ctx.pass.lockLost)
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
    if (m_claimed)
        return *m_claimed;
    m_claimed = false;
    PassSession &session = m_ctx.session;
    const ActiveLock::Claim claim = session.activeLock.claim(m_ctx.config, m_ctx.now());
    if (claim == ActiveLock::Claim::Standby) {
        QString text = session.activeLock.waitingText();
        if (const std::optional<Failure> &failure = session.activeLock.databaseFailure()) {
            // The outage is told and logged as any other; its return is logged by the pass that
            // finds the database again.
            noteDatabaseOutage(m_ctx, *failure);
            text = QStringLiteral("Em espera - ") + databaseUnavailableText(*session.databaseOutage);
        } else if (text != session.standbyToldText) {
            // Told in the log when it changes, not at every pass.
            (void)writeOperationsLog(m_ctx, text);
        }
        session.standbyToldText = text;
        m_ctx.showStatus(text);
        (void)writeStandbyNote(m_ctx.config.logDir, text, m_ctx.now(), m_ctx.config.passIntervalMs);
        return false;
    }
    if (claim == ActiveLock::Claim::TookOver) {
        // The journal and the retry times may have been written by the instance before.
        session.reloadFolderState();
        removeStandbyNote(m_ctx.config.logDir);
        (void)writeOperationsLog(m_ctx,
            QStringLiteral("Instância ativa: %1 pid %2")
                .arg(QSysInfo::machineHostName())
                .arg(QCoreApplication::applicationPid()));
    }
    session.standbyToldText.clear();
    m_claimed = true;
    return true;
}

QString PassRunner::intervalText() const
{
    const QString interval = QStringLiteral("Intervalo");
    if (!m_ctx.session.databaseOutage)
        return interval;
    return interval + QStringLiteral(" - ") + databaseUnavailableText(*m_ctx.session.databaseOutage);
}
