/*
 * Records the job overview. runStep swaps a StepWatch in as the context's window while a step's
 * work runs, so the step's failure text and dashboard counters can be captured. It snapshots the
 * log and queue folders before the work and compares them afterwards to count what the step
 * finished. Each change is stored in m_state and written through save(). loadFor reloads the state
 * file only when the log directory changes, and today() starts fresh counts each calendar day.
 */
#include "pass/jobrecorder.h"

#include "db/session.h"
#include "pass/runcontext.h"
#include "queue/queuefiles.h"
#include "rates/ratequery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <optional>

namespace {

// Passes every call on, and keeps what tells of a failure and the dashboard's counters.
class StepWatch final : public WindowPort {
public:
    explicit StepWatch(WindowPort &inner)
        : m_inner(inner)
    {
    }

    // The last matching status wins. For example, "  erro ao abrir " becomes the failure "erro ao
    // abrir", but "Erro no envio ..." leaves the failure unchanged.
    void showStatus(const QString &text) override
    {
        // One message that failed is counted, not a failure of the step.
        const QString t = text.trimmed();
        const bool oneMessage
            = t.startsWith(QStringLiteral("Erro no arquivo")) || t.startsWith(QStringLiteral("Erro no envio"));
        if (!oneMessage
            && (t.startsWith(QStringLiteral("erro"), Qt::CaseInsensitive)
                || t.startsWith(QStringLiteral("Banco de dados não aberto"))))
            failure = text.simplified();
        m_inner.showStatus(text);
    }
    [[nodiscard]] QString statusText() const override { return m_inner.statusText(); }
    void showMessage(const QString &text) override
    {
        failure = text.simplified();
        m_inner.showMessage(text);
    }
    // onRetry runs before the inner window is asked, so the state file shows the failure while the
    // question waits. The text becomes the step's failure only if the retry is declined.
    bool askRetry(const QString &text) override
    {
        if (onRetry)
            onRetry(text.simplified());
        const bool again = m_inner.askRetry(text);
        if (!again)
            failure = text.simplified();
        return again;
    }
    void processEvents() override { m_inner.processEvents(); }
    void setBusy(bool busy) override { m_inner.setBusy(busy); }
    void setStartEnabled(bool enabled) override { m_inner.setStartEnabled(enabled); }
    void setPassRunning(bool running) override { m_inner.setPassRunning(running); }
    void refreshFileLists() override { m_inner.refreshFileLists(); }
    void beginDashboard() override { m_inner.beginDashboard(); }
    void showDashboard(const DashboardView &view) override
    {
        dashboard = view;
        m_inner.showDashboard(view);
    }
    bool showsPendingRows() const override { return m_inner.showsPendingRows(); }
    bool focusField(const QString &objectName) override { return m_inner.focusField(objectName); }
    void disableSettingsMenu() override { m_inner.disableSettingsMenu(); }
    void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason) override
    {
        m_inner.messageSettled(kind, name, sent, reason);
    }

    QString failure;
    std::optional<DashboardView> dashboard;
    // Called before the shell answers (the headless shell waits up to a minute before a retry).
    std::function<void(const QString &)> onRetry;

private:
    WindowPort &m_inner;
};

QSet<QString> filesNamed(const QString &dir, const QStringList &patterns)
{
    const QStringList names = QDir(dir).entryList(patterns, QDir::Files | QDir::Hidden);
    return QSet<QString>(names.cbegin(), names.cend());
}

// The result is the number of newline characters, plus one for an unterminated last line. "a\nb"
// gives 2, "a\n" gives 1, and an empty or unreadable file gives 0.
qint64 lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    return bytes.count('\n') + (bytes.isEmpty() || bytes.endsWith('\n') ? 0 : 1);
}

// The counters come formatted ("1.234"); only their digits count.
qint64 counterValue(const QString &text)
{
    QString digits;
    for (QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits.toLongLong();
}

} // namespace

JobRecorder::JobRecorder(RunContext &ctx)
    : m_ctx(ctx)
{
}

// Calling again with the same directory keeps the counts in memory. A new directory starts from an
// empty state, or from the saved one if it can be read, and then claims the state for this
// process's pid.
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
    // An unwritable log directory shows elsewhere; the overview must not stop a pass.
    (void)writeJobState(jobStateFilePath(m_logDir), m_state);
}

// Only the counts are cleared when the date changes. lastRun, failed and failure carry over until
// the step runs again.
JobStepState &JobRecorder::today(JobStep step)
{
    JobStepState &state = m_state.step(step);
    const QDate day = m_ctx.now().date();
    if (state.day != day) {
        state.day = day;
        state.counts.clear();
    }
    return state;
}

void JobRecorder::beginPass()
{
    loadFor(m_ctx.logDir);
    m_state.passRunning = true;
    m_state.passStarted = m_ctx.now();
    m_state.nextPass = QDateTime();
    save();
}

void JobRecorder::endPass(qint64 intervalMs)
{
    m_state.passRunning = false;
    m_state.intervalMs = intervalMs;
    m_state.nextPass = m_ctx.now().addMSecs(intervalMs);
    save();
}

void JobRecorder::runStep(JobStep step, const std::function<void()> &work)
{
    loadFor(m_ctx.logDir);
    const QString logDir = m_ctx.logDir;
    const QString queueDir = m_ctx.queueDir;
    const QStringList finished { QStringLiteral("*.OKK"), QStringLiteral("*.ERR") };

    // The snapshots are taken before the work so that files left by earlier passes are not
    // counted. A .tm1 log's lines are keyed by its upper-cased name without the four-character
    // extension, because the import renames it to .BOK.
    QHash<QString, qint64> logLines;
    QSet<QString> setAsideBefore;
    QSet<QString> finishedBefore;
    if (step == JobStep::LogImport) {
        setAsideBefore = filesNamed(logDir, { QStringLiteral("*.bok"), QStringLiteral("*.BOK") });
        for (const QString &name : filesNamed(logDir, { QStringLiteral("*.tm1"), QStringLiteral("*.TM1") }))
            logLines.insert(name.toUpper().chopped(4), lineCount(QDir(logDir).filePath(name)));
    } else if (step == JobStep::Queue) {
        finishedBefore = filesNamed(queueDir, finished);
    }

    StepWatch watch(m_ctx.ui());
    // A step that is being retried shows as failing meanwhile, and the file stays fresh: the
    // retries of one step can outlast three pass intervals.
    watch.onRetry = [this, step](const QString &text) {
        JobStepState &failing = today(step);
        failing.lastRun = m_ctx.now();
        failing.failed = true;
        failing.failure = text;
        save();
    };
    // The window is restored before any counting, so the state's reads and save() no longer go
    // through the watch.
    WindowPort *shown = m_ctx.window;
    m_ctx.window = &watch;
    QElapsedTimer took;
    took.start();
    work();
    const qint64 durationMs = took.elapsed();
    m_ctx.window = shown;

    // Without the database option there is no database to import into or to keep rates in:
    // those steps have nothing to do, which is no failure.
    const bool needsNoDatabase = !m_ctx.settings.automaticoOn() && !(m_ctx.db && m_ctx.db->isOpen())
        && (step == JobStep::LogImport || step == JobStep::Rates);
    if (needsNoDatabase)
        watch.failure.clear();

    JobStepState &state = today(step);
    state.lastRun = m_ctx.now();
    state.durationMs = durationMs;
    state.failed = !watch.failure.isEmpty();
    state.failure = watch.failure;
    switch (step) {
    case JobStep::LogImport:
        // Only .bok files that are new since the snapshot count. For example, "X.tm1" with 10
        // lines that becomes "X.BOK" adds 1 to logs and 10 to lines. A new .bok that had no .tm1
        // before the step adds 0 lines.
        for (const QString &name : filesNamed(logDir, { QStringLiteral("*.bok"), QStringLiteral("*.BOK") })) {
            if (setAsideBefore.contains(name))
                continue;
            state.counts[QStringLiteral("logs")] += 1;
            state.counts[QStringLiteral("lines")] += logLines.value(name.toUpper().chopped(4));
        }
        break;
    case JobStep::Queue:
        // A finished file that is new since the snapshot counts as sent when it ends in .OKK in
        // any case, and as failed otherwise. waiting is overwritten with the current queue size,
        // not added to.
        for (const QString &name : filesNamed(queueDir, finished)) {
            if (!finishedBefore.contains(name))
                state.counts[name.endsWith(QStringLiteral(".OKK"), Qt::CaseInsensitive) ? QStringLiteral("sent")
                                                                                        : QStringLiteral("failed")]
                    += 1;
        }
        state.counts[QStringLiteral("waiting")] = listQueueFiles(queueDir).size();
        break;
    case JobStep::Dashboard:
        // The dashboard's counters are copied into the Events step's counts for today only when
        // the dashboard was shown and the step reported no failure.
        if (watch.dashboard && !state.failed) {
            // The event counts of the day are the dashboard's, read right after the event step.
            JobStepState &events = today(JobStep::Events);
            events.counts[QStringLiteral("sent")] = counterValue(watch.dashboard->sentToday);
            events.counts[QStringLiteral("pending")] = counterValue(watch.dashboard->pending);
        }
        break;
    case JobStep::Rates:
        if (m_ctx.db && m_ctx.db->isOpen()) {
            // A successful query replaces the whole map, one currency per row with its day read as
            // yyyyMMdd. A failed query or a closed database keeps the previous map.
            if (const Result<QueryResult> days = m_ctx.db->openRecordset(lastRateDaysQuery()); days) {
                state.lastRateDays.clear();
                for (qsizetype row = 0; row < days->rows.size(); ++row) {
                    const QString currency = dbText(days->value(row, QStringLiteral("MOEDA"))).trimmed();
                    const QString day = dbText(days->value(row, QStringLiteral("ULTIMO"))).trimmed();
                    state.lastRateDays.insert(currency, QDate::fromString(day, QStringLiteral("yyyyMMdd")));
                }
            }
        }
        break;
    case JobStep::Events:
        break;
    }
    save();
}
