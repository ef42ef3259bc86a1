/*
 * Turns a job state, and optionally what --status observed for itself, into a monitoring verdict:
 * a code by the monitoring-plugin conventions and one English line per finding. jobVerdict first
 * answers UNKNOWN when there is neither a state file nor a readable queue folder, then swaps in
 * the observed queue figures and runs its judges in a fixed order: absence or silence, the queue
 * folder, waiting ages, step results, late rates. Every judge reports through raise, which keeps
 * the worst code met, so the order only decides the order of the reasons.
 */
#include "status/jobverdict.h"

#include <algorithm>

namespace {

// Three pass intervals without a word; while a pass runs, three heartbeats too: a pass sending
// with a short interval writes at its heartbeat, which may be longer than the interval.
bool isStale(const JobState &state, const QDateTime &now)
{
    // While a pass runs, the allowed quiet is the larger of interval and heartbeat: with an
    // interval of 1000 ms and a heartbeat of 5000 ms, the state is stale only after 15000 ms. A
    // state never written counts as stale.
    const qint64 quiet = state.passRunning ? std::max(state.intervalMs, state.heartbeatMs) : state.intervalMs;
    return !state.updated.isValid() || state.updated.msecsTo(now) > 3 * quiet;
}

bool somethingWaits(const JobState &state)
{
    // A pending count of -1 (not counted) does not count as waiting; only a positive counter or a
    // valid oldest time does.
    return oldestWaiting(state).isValid() || state.step(JobStep::Queue).counts.value(QStringLiteral("waiting")) > 0
        || state.step(JobStep::Events).counts.value(QStringLiteral("pending")) > 0;
}

QString minutesText(qint64 seconds)
{
    // Whole minutes, cut down: 179 s gives "2 min".
    return QStringLiteral("%1 min").arg(seconds / 60);
}

void raise(JobVerdict &verdict, int code, const QString &reason)
{
    // The code only rises: with JobOk 0, JobWarning 1 and JobCritical 2, the worst finding
    // decides, whatever the order of the calls.
    verdict.code = std::max(verdict.code, code);
    verdict.reasons.append(reason);
}

void judgeAge(JobVerdict &verdict, const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds)
{
    // Only these two steps leave mail waiting, so only their ages are judged here.
    for (const JobStep step : { JobStep::Queue, JobStep::Events }) {
        const QDateTime since = state.step(step).oldestWaiting;
        if (!since.isValid())
            continue;
        const qint64 age = since.secsTo(now);
        const QString what
            = QStringLiteral("%1: the oldest waiting mail waits for %2").arg(jobStepKey(step), minutesText(age));
        // The comparisons are strict, and critical is tried first: with a warning threshold of 600
        // s and a critical one of 1800 s, an age of 600 s raises nothing, 900 s a warning, 2000 s
        // only the critical line.
        if (age > thresholds.criticalSeconds)
            raise(verdict, JobCritical,
                what + QStringLiteral(" (critical above ") + minutesText(thresholds.criticalSeconds)
                    + QLatin1Char(')'));
        else if (age > thresholds.warningSeconds)
            raise(verdict, JobWarning,
                what + QStringLiteral(" (warning above ") + minutesText(thresholds.warningSeconds) + QLatin1Char(')'));
    }
}

void judgeSteps(JobVerdict &verdict, const JobState &state)
{
    // Failure wins over held, and both need a valid last run, so a step that never ran adds
    // nothing.
    for (int i = 0; i < JobStepCount; ++i) {
        const auto which = static_cast<JobStep>(i);
        const JobStepState &step = state.step(which);
        // A held step sent nothing: mail is waiting behind a relay that refuses it.
        if (step.isFailed())
            raise(verdict, JobWarning, jobStepKey(which) + QStringLiteral(" failed: ") + step.failure);
        else if (step.isHeld())
            raise(verdict, JobWarning, jobStepKey(which) + QStringLiteral(" held: ") + step.reason);
    }
}

} // namespace

QDateTime oldestWaiting(const JobState &state)
{
    // An invalid oldest time means nothing waits in that step, so it is passed over; the result
    // stays invalid when no step has one.
    QDateTime oldest;
    for (const JobStepState &step : state.steps) {
        if (step.oldestWaiting.isValid() && (!oldest.isValid() || step.oldestWaiting < oldest))
            oldest = step.oldestWaiting;
    }
    return oldest;
}

QDate lastBusinessDayBeforeYesterday(const QDate &today)
{
    // Qt numbers Monday 1 to Sunday 7. Tuesday less two days is Sunday, stepped back to Friday;
    // Monday gives Friday too; Wednesday gives Monday.
    QDate day = today.addDays(-2);
    while (day.dayOfWeek() > 5)
        day = day.addDays(-1);
    return day;
}

QDate newestRateDay(const JobStepState &rates)
{
    QDate newest;
    for (const QDate &day : rates.lastRateDays) {
        if (day.isValid() && (!newest.isValid() || day > newest))
            newest = day;
    }
    return newest;
}

bool ratesLate(const JobStepState &rates, const QDate &today)
{
    // Never run, skipped last time, or no currency known: there is nothing to be late with.
    if (!rates.lastRun.isValid() || rates.result == StepResult::Skipped || rates.lastRateDays.isEmpty())
        return false;
    const QDate newest = newestRateDay(rates);
    // A newest day equal to that business day is on time: on a Wednesday, Monday passes and Friday
    // is late.
    return !newest.isValid() || newest < lastBusinessDayBeforeYesterday(today);
}

namespace {

qint64 waitingCount(const JobState &state)
{
    // Pending is clamped at zero because -1 means not counted; the queue's waiting count has no
    // such marker.
    return state.step(JobStep::Queue).counts.value(QStringLiteral("waiting"))
        + std::max<qint64>(0, state.step(JobStep::Events).counts.value(QStringLiteral("pending")));
}

QString shortTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// Nothing holds the folders. After single passes (a timer or cron runs them) that is how it
// should be; a service that is gone leaves mail unsent.
void judgeAbsence(JobVerdict &verdict, const JobState &state, const ServiceObservation &seen)
{
    // After single passes, no holder of the folders is expected, so nothing is raised.
    if (state.singlePasses)
        return;
    // A missing state file comes first, then a clean stop, else the last pid written.
    const QString how = !seen.stateWritten ? QStringLiteral("no state written yet")
        : state.stopped.isValid()          ? QStringLiteral("stopped at %1").arg(shortTime(state.stopped))
                                           : QStringLiteral("process %1 ended without a clean stop").arg(state.pid);
    if (somethingWaits(state))
        raise(verdict, JobCritical,
            QStringLiteral("the service is not running (%1) while mail waits (%2)").arg(how).arg(waitingCount(state)));
    else
        raise(verdict, JobWarning, QStringLiteral("the service is not running (%1)").arg(how));
}

// A service that writes nothing for three intervals is stuck, or has lost its log folder.
void judgeSilence(JobVerdict &verdict, const JobState &state, const QDateTime &now)
{
    if (!isStale(state, now))
        return;
    if (somethingWaits(state))
        raise(verdict, JobCritical, QStringLiteral("no pass for more than three pass intervals while mail waits"));
    else
        raise(verdict, JobWarning, QStringLiteral("no update of the state for more than three pass intervals"));
}

void judgeQueueFolder(JobVerdict &verdict, const ServiceObservation &seen)
{
    if (!seen.queueDir.isEmpty() && !seen.queue.readable)
        raise(verdict, JobWarning, QStringLiteral("the queue folder %1 cannot be read").arg(seen.queueDir));
    for (const UnreadableQueueFile &file : seen.queue.unreadable)
        raise(verdict, JobWarning, QStringLiteral("queue file %1 cannot be read: %2").arg(file.name, file.reason));
}

} // namespace

JobVerdict jobVerdict(
    const JobState &given, const QDateTime &now, const AlarmThresholds &thresholds, const ServiceObservation *seen)
{
    JobVerdict verdict;
    // Only --status can answer UNKNOWN: without an observation there is always a state to judge.
    if (seen && !seen->stateWritten && (seen->queueDir.isEmpty() || !seen->queue.readable)) {
        verdict.code = JobUnknown;
        verdict.reasons.append(QStringLiteral("no job state, and no queue folder to read"));
        return verdict;
    }
    // Not running: absence is judged instead of silence. Running with no state file yet: neither,
    // because there is no heartbeat to judge.
    const JobState state = seen ? observedState(given, *seen) : given;
    // Only --status looks for the process; the state alone is judged as a running service's.
    if (seen && !seen->running)
        judgeAbsence(verdict, state, *seen);
    else if (!seen || seen->stateWritten)
        judgeSilence(verdict, state, now);
    if (seen)
        judgeQueueFolder(verdict, *seen);
    judgeAge(verdict, state, now, thresholds);
    judgeSteps(verdict, state);
    // The day compared is the date of `now` as passed in.
    if (const JobStepState &rates = state.step(JobStep::Rates); ratesLate(rates, now.date())) {
        const QDate newest = newestRateDay(rates);
        raise(verdict, JobWarning,
            QStringLiteral("rates late: newest day stored %1")
                .arg(newest.isValid() ? newest.toString(Qt::ISODate) : QStringLiteral("none")));
    }
    return verdict;
}

int jobExitCode(
    const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds, const ServiceObservation *seen)
{
    // The reasons are thrown away; only the code is kept.
    return jobVerdict(state, now, thresholds, seen).code;
}

QString jobExitCodeKey(int code)
{
    // Any code outside 0 to 2, JobUnknown among them, reads as "unknown".
    switch (code) {
    case JobOk:
        return QStringLiteral("ok");
    case JobWarning:
        return QStringLiteral("warning");
    case JobCritical:
        return QStringLiteral("critical");
    default:
        break;
    }
    return QStringLiteral("unknown");
}
