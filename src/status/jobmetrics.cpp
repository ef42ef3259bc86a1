/*
 * Builds the OpenMetrics text of a job state from a chain of helpers that each open Family objects
 * on one shared QStringList. A Family gathers its TYPE, UNIT and HELP headers and its samples,
 * then appends them as one block when it is destroyed, so a family's place in the output is set by
 * when it goes out of scope, not by when it was opened. jobStateOpenMetrics first merges what
 * --status saw into the state, then writes the counter, waiting, step, pass, rate and service
 * families and the verdict, and ends with "# EOF".
 */
#include "status/jobmetrics.h"

#include "status/jobverdict.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

using Labels = QList<std::pair<QString, QString>>;

// Backslashes are escaped first; otherwise the backslash added before a quote would be doubled
// again. For example, a"b becomes a\"b, but with the order reversed it would become a\\"b and the
// quote would close the label early.
QString escapedLabel(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return value;
}

// Fifteen significant digits keep epoch seconds with a millisecond fraction exact, and whole
// values print without a decimal point: 42.0 prints as "42" and 1.5 prints as "1.5".
QString number(double value)
{
    return QString::number(value, 'g', 15);
}

// Callers check isValid() before calling, so an invalid time never reaches this conversion.
double seconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

// One metric family: its header lines, then its samples, added to the text as one block when
// it is done (OpenMetrics wants a family's lines together, whatever order they were made in).
class Family {
public:
    // The headers are written in the order TYPE, UNIT, HELP, and UNIT appears only when a unit is
    // given. A family that gets no samples still writes its headers.
    Family(QStringList &out, const QString &name, const char *type, const char *help, const char *unit = nullptr)
        : m_out(out)
        , m_name(name)
    {
        m_lines.append(QStringLiteral("# TYPE %1 %2").arg(name, QLatin1String(type)));
        if (unit)
            m_lines.append(QStringLiteral("# UNIT %1 %2").arg(name, QLatin1String(unit)));
        m_lines.append(QStringLiteral("# HELP %1 %2").arg(name, QLatin1String(help)));
    }
    // The destructor flushes the lines. Copying is deleted so one family's block cannot be
    // appended twice.
    ~Family() { m_out.append(m_lines); }
    Family(const Family &) = delete;
    Family &operator=(const Family &) = delete;

    // The suffix goes between the name and the label set. For example, tavelmor_messages_sent with
    // "_total" and step "queue" gives tavelmor_messages_sent_total{step="queue"} 3. With no
    // labels, no braces are written.
    void sample(const Labels &labels, double value, const QString &suffix = {})
    {
        QStringList pairs;
        for (const auto &[key, text] : labels)
            pairs.append(QStringLiteral("%1=\"%2\"").arg(key, escapedLabel(text)));
        const QString set
            = pairs.isEmpty() ? QString() : QLatin1Char('{') + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
        m_lines.append(m_name + suffix + set + QLatin1Char(' ') + number(value));
    }

private:
    QStringList &m_out;
    QString m_name;
    QStringList m_lines;
};

Labels stepLabel(JobStep step)
{
    return { { QStringLiteral("step"), jobStepKey(step) } };
}

// The day's counts reset at midnight: a counter whose _created says when it began.
void dayCounter(QStringList &out, const JobState &state, const char *name, const char *counter, const char *help,
    std::initializer_list<JobStep> steps)
{
    // A counter missing from counts reads as 0. _created is the start of the step's day in local
    // time, and it is written only when that day is known.
    Family family(out, QString::fromLatin1(name), "counter", help);
    for (const JobStep step : steps) {
        const JobStepState &s = state.step(step);
        family.sample(stepLabel(step), double(s.counts.value(QString::fromLatin1(counter))), QStringLiteral("_total"));
        if (s.day.isValid())
            family.sample(stepLabel(step), seconds(s.day.startOfDay()), QStringLiteral("_created"));
    }
}

void waitingMetrics(QStringList &out, const JobState &state, const QDateTime &now)
{
    // The queue sample uses the "waiting" counter and the events sample uses "pending"; the two
    // steps keep different counter names for the same idea.
    Family waiting(out, QStringLiteral("tavelmor_messages_waiting"), "gauge",
        "Mail waiting: queue files in the folder now; event rows not sent after the last pass");
    waiting.sample(
        stepLabel(JobStep::Queue), double(state.step(JobStep::Queue).counts.value(QStringLiteral("waiting"))));
    waiting.sample(
        stepLabel(JobStep::Events), double(state.step(JobStep::Events).counts.value(QStringLiteral("pending"))));
    // age is destroyed before waiting, so the age family comes first in the text.
    Family age(out, QStringLiteral("tavelmor_oldest_waiting_seconds"), "gauge",
        "Age of the oldest waiting mail (0 when nothing waits)", "seconds");
    for (const JobStep step : { JobStep::Queue, JobStep::Events }) {
        const QDateTime since = state.step(step).oldestWaiting;
        // A start time later than now is clamped to 0, and no waiting mail also gives 0. For
        // example, an oldest mail from 90 s ago gives 90.
        age.sample(stepLabel(step), since.isValid() ? double(std::max<qint64>(0, since.secsTo(now))) : 0.0);
    }
}

void stepMetrics(QStringList &out, const JobState &state)
{
    Family duration(
        out, QStringLiteral("tavelmor_step_duration_seconds"), "gauge", "How long the step's last run took", "seconds");
    Family lastRun(
        out, QStringLiteral("tavelmor_step_last_run_timestamp_seconds"), "gauge", "When the step last ran", "seconds");
    Family failed(
        out, QStringLiteral("tavelmor_step_failed"), "gauge", "1 when the step's last run failed or was held");
    // The three families are flushed in reverse order of declaration: failed, then lastRun, then
    // duration.
    for (int i = 0; i < JobStepCount; ++i) {
        const auto which = static_cast<JobStep>(i);
        const JobStepState &step = state.step(which);
        // A negative durationMs means no run was timed, so that step gets no duration sample. The
        // failed gauge is written for every step.
        if (step.durationMs >= 0)
            duration.sample(stepLabel(which), double(step.durationMs) / 1000.0);
        if (step.lastRun.isValid())
            lastRun.sample(stepLabel(which), seconds(step.lastRun));
        // A held step counts as failed here.
        failed.sample(stepLabel(which), step.isFailed() || step.isHeld() ? 1 : 0);
    }
}

void passMetrics(QStringList &out, const JobState &state)
{
    // When the time is invalid, the family keeps its headers but has no sample.
    const auto timestamp = [&out](const char *name, const char *help, const QDateTime &time) {
        Family family(out, QString::fromLatin1(name), "gauge", help, "seconds");
        if (time.isValid())
            family.sample({}, seconds(time));
    };
    timestamp("tavelmor_pass_started_timestamp_seconds", "When the last pass started", state.passStarted);
    timestamp("tavelmor_state_updated_timestamp_seconds", "When the job state was last written", state.updated);
    timestamp("tavelmor_last_accepted_timestamp_seconds", "When the relay last took a message", state.lastAccepted);
    Family(out, QStringLiteral("tavelmor_pass_running"), "gauge", "1 while a pass runs")
        .sample({}, state.passRunning ? 1 : 0);
    // Each known state gets its own sample, labelled with the metric's own name, and only the
    // state that matches is 1. A relayState outside this list sets every sample to 0.
    Family relay(out, QStringLiteral("tavelmor_relay_state"), "stateset", "What the last pass found of the relay");
    for (const char *name : { "unknown", "untried", "usable", "held", "unreachable" })
        relay.sample({ { QStringLiteral("tavelmor_relay_state"), QString::fromLatin1(name) } },
            state.relayState == QLatin1String(name) ? 1 : 0);
}

void rateMetrics(QStringList &out, const JobState &state)
{
    Family days(out, QStringLiteral("tavelmor_rates_newest_day_timestamp_seconds"), "gauge",
        "Start of the newest day with a rate stored, per currency (UTC)", "seconds");
    const JobStepState &rates = state.step(JobStep::Rates);
    for (auto it = rates.lastRateDays.cbegin(); it != rates.lastRateDays.cend(); ++it) {
        if (it.value().isValid())
            days.sample({ { QStringLiteral("currency"), it.key() } }, seconds(it.value().startOfDay(QTimeZone::utc())));
    }
}

} // namespace

namespace {

// What --status found itself: the process, and the queue folder's unreadable files.
void serviceMetrics(QStringList &out, const ServiceObservation *seen)
{
    // With no observation the state is taken as a running service's, so up is 1.
    Family(out, QStringLiteral("tavelmor_up"), "gauge",
        "1 while a live process holds the folders (or waits as a standby), 0 when none does")
        .sample({}, !seen || seen->running ? 1 : 0);
    Family(out, QStringLiteral("tavelmor_standby"), "gauge",
        "1 while an instance of this host waits for another to stop being the active one")
        .sample({}, seen && seen->standby ? 1 : 0);
    Family(out, QStringLiteral("tavelmor_queue_unreadable_files"), "gauge",
        "Queue files that cannot be opened for reading (mode, owner)")
        .sample({}, seen ? double(seen->queue.unreadable.size()) : 0.0);
}

} // namespace

QString jobStateOpenMetrics(
    const JobState &given, const QDateTime &now, const AlarmThresholds &thresholds, const ServiceObservation *seen)
{
    // The merged state feeds the samples, but the verdict further down is judged on given, with
    // seen passed separately.
    const JobState state = seen ? observedState(given, *seen) : given;
    QStringList out;
    dayCounter(out, state, "tavelmor_messages_sent", "sent", "Messages the relay took, this day",
        { JobStep::Queue, JobStep::Events });
    dayCounter(out, state, "tavelmor_messages_failed", "failed", "Queue files failed for good (.ERR), this day",
        { JobStep::Queue });
    waitingMetrics(out, state, now);
    stepMetrics(out, state);
    passMetrics(out, state);
    rateMetrics(out, state);
    serviceMetrics(out, seen);
    const JobVerdict verdict = jobVerdict(given, now, thresholds, seen);
    Family(out, QStringLiteral("tavelmor_status"), "gauge",
        "What --status would exit with: 0 ok, 1 warning, 2 critical, 3 unknown")
        .sample({}, verdict.code);
    // "# EOF" must be the last line, and the text ends with a newline.
    out.append(QStringLiteral("# EOF"));
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
