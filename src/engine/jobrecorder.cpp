#include "engine/jobrecorder.h"

#include "run/runcontext.h"

#include <QCoreApplication>
#include <QFileInfo>

JobRecorder::JobRecorder(RunContext &ctx)
    : m_ctx(ctx)
{
}

void JobRecorder::loadFor(const QString &logDir)
{
    if (logDir == m_logDir)
        return;
    m_logDir = logDir;
    m_state = JobState();
    // Today's counts go on from where a previous run of the service left them.
    if (const Result<JobState> previous = readJobState(jobStateFilePath(logDir)); previous)
        m_state = *previous;
    m_state.pid = QCoreApplication::applicationPid();
}

void JobRecorder::save()
{
    if (m_logDir.isEmpty())
        return;
    m_state.updated = m_ctx.now();
    // The overview must not stop a pass; a file it cannot write (a full disk keeps the old
    // one) is told once until a write works again.
    const Status written = writeJobState(jobStateFilePath(m_logDir), m_state);
    if (!written && !m_saveFailing)
        m_ctx.reportProblem(
            QStringLiteral("Estado das etapas não gravado: ") + numberAndDescription(written.error()));
    m_saveFailing = !written;
}

JobStepState &JobRecorder::today(JobStep step)
{
    JobStepState &state = m_state.step(step);
    const QDate day = m_ctx.now().date();
    if (state.day != day) {
        state.day = day;
        state.counts.clear();
        state.lastError.reset();
    }
    return state;
}

void JobRecorder::beginPass()
{
    loadFor(m_ctx.config.logDir);
    m_state.passRunning = true;
    m_state.passStarted = m_ctx.now();
    m_state.heartbeatMs = m_ctx.config.heartbeatMs;
    m_state.operationsLog = m_ctx.config.operationsLogPath.isEmpty()
        ? QString()
        : QFileInfo(m_ctx.config.operationsLogPath).absoluteFilePath();
    m_state.nextPass = QDateTime();
    m_state.singlePasses = !m_ctx.config.schedulesNextPass;
    m_state.stopped = QDateTime();
    // What the relay did in an earlier pass is no longer its state.
    m_state.relayState = QStringLiteral("untried");
    m_state.relayReply.clear();
    save();
}

void JobRecorder::endPass(qint64 intervalMs, std::optional<qint64> nextPassInMs)
{
    m_state.passRunning = false;
    m_state.intervalMs = intervalMs;
    m_state.nextPass = nextPassInMs ? m_ctx.now().addMSecs(*nextPassInMs) : QDateTime();
    save();
}

void JobRecorder::beat()
{
    if (!m_state.passRunning || m_logDir.isEmpty())
        return;
    if (m_state.updated.isValid() && m_state.updated.msecsTo(m_ctx.now()) < m_ctx.config.heartbeatMs)
        return;
    save();
}

void JobRecorder::record(JobStep step, const StepReport &report)
{
    loadFor(m_ctx.config.logDir);
    JobStepState &state = today(step);
    state.lastRun = m_ctx.now();
    state.durationMs = report.durationMs;
    state.result = report.result;
    state.failure = report.failure ? report.failure->text : QString();
    state.failureKind = report.failure ? report.failure->kind : StepFailureKind::Other;
    state.reason = report.reason;
    if (report.lastError)
        state.lastError = report.lastError;
    else if (report.counts.sent > 0)
        state.lastError.reset(); // a message went after it, as the window clears it
    if (report.oldestWaiting)
        state.oldestWaiting = *report.oldestWaiting;
    if (report.lastAccepted.isValid())
        m_state.lastAccepted = report.lastAccepted;
    if (step == JobStep::Queue || step == JobStep::Events)
        noteRelay(report);
    if (step == JobStep::Queue)
        m_state.unreadable = report.unreadable;
    const StepCounts &n = report.counts;
    const auto add = [&state](const char *name, qint64 value) { state.counts[QString::fromLatin1(name)] += value; };
    switch (step) {
    case JobStep::LogImport:
        add("logs", n.logs);
        add("lines", n.lines);
        break;
    case JobStep::Queue:
        add("sent", n.sent);
        add("failed", n.failed);
        state.counts[QStringLiteral("waiting")] = n.waiting; // waiting now, not a sum
        break;
    case JobStep::Dashboard:
        if (!report.isFailed() && n.sentToday >= 0 && n.pending >= 0) {
            // The event counts of the day are the dashboard's, counted right after the event step.
            JobStepState &events = today(JobStep::Events);
            events.counts[QStringLiteral("sent")] = n.sentToday;
            events.counts[QStringLiteral("pending")] = n.pending;
        }
        break;
    case JobStep::Rates:
        if (n.rateDays)
            state.lastRateDays = *n.rateDays;
        break;
    case JobStep::Events:
        break;
    }
    save();
}

void JobRecorder::noteRelay(const StepReport &report)
{
    // The worst the pass met so far; a step with nothing to send leaves the pass's finding.
    if (m_ctx.pass.relayHeld) {
        m_state.relayState = QStringLiteral("held");
        m_state.relayReply = *m_ctx.pass.relayHeld;
    } else if (m_ctx.pass.serverUnreachable) {
        m_state.relayState = QStringLiteral("unreachable");
        if (report.failure)
            m_state.relayReply = report.failure->text;
        else if (!report.reason.isEmpty())
            m_state.relayReply = report.reason;
    } else if (m_ctx.pass.relayAnswered || report.counts.sent > 0) {
        m_state.relayState = QStringLiteral("usable");
        m_state.relayReply.clear();
    }
}

void markJobStateStopped(const QString &logDir, qint64 pid, const QDateTime &now)
{
    if (logDir.isEmpty())
        return;
    const QString path = jobStateFilePath(logDir);
    Result<JobState> state = readJobState(path);
    // Another instance's state (a standby's host shares the folder) or single passes: theirs.
    if (!state || state->pid != pid || state->singlePasses)
        return;
    state->stopped = now;
    state->passRunning = false;
    state->nextPass = QDateTime();
    state->updated = now;
    (void)writeJobState(path, *state);
}
