/*
 * Derives a health verdict from a saved job state. jobVerdict first checks whether the state is
 * stale, then the age of waiting mail, each step's failed or held flag, and how late the rates
 * are. Each problem goes through raise, which keeps the higher code and appends a reason, so every
 * problem found is listed. jobExitCode returns only the code, and jobExitCodeKey names it.
 */
#include "pass/jobverdict.h"

#include <algorithm>

namespace {

// Three pass intervals without a word; while a pass runs, three heartbeats too: a pass sending
// with a short interval writes at its heartbeat, which may be longer than the interval.
bool isStale(const JobState &state, const QDateTime &now)
{
    // For example, with a 60000 ms interval and a 300000 ms heartbeat, a running pass turns stale
    // after 900000 ms without an update, and an idle one after 180000 ms. A state that was never
    // written is always stale.
    const qint64 quiet = state.passRunning ? std::max(state.intervalMs, state.heartbeatMs) : state.intervalMs;
    return !state.updated.isValid() || state.updated.msecsTo(now) > 3 * quiet;
}

bool somethingWaits(const JobState &state)
{
    return oldestWaiting(state).isValid() || state.step(JobStep::Queue).counts.value(QStringLiteral("waiting")) > 0
        || state.step(JobStep::Events).counts.value(QStringLiteral("pending")) > 0;
}

// Seconds are truncated to whole minutes, so 119 seconds shows as "1 min".
QString minutesText(qint64 seconds)
{
    return QStringLiteral("%1 min").arg(seconds / 60);
}

void raise(JobVerdict &verdict, int code, const QString &reason)
{
    verdict.code = std::max(verdict.code, code);
    verdict.reasons.append(reason);
}

void judgeAge(JobVerdict &verdict, const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds)
{
    for (const JobStep step : { JobStep::Queue, JobStep::Events }) {
        const QDateTime since = state.step(step).oldestWaiting;
        if (!since.isValid())
            continue;
        // The critical limit is checked first, so each step adds at most one reason. An age
        // exactly equal to a threshold does not trigger it.
        const qint64 age = since.secsTo(now);
        const QString what
            = QStringLiteral("%1: the oldest waiting mail waits for %2").arg(jobStepKey(step), minutesText(age));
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
    QDateTime oldest;
    for (const JobStepState &step : state.steps) {
        if (step.oldestWaiting.isValid() && (!oldest.isValid() || step.oldestWaiting < oldest))
            oldest = step.oldestWaiting;
    }
    return oldest;
}

// Weekend days step back to Friday. Monday gives the Saturday before, which becomes Friday.
// Tuesday gives Sunday, which also ends on Friday. Wednesday gives Monday.
QDate lastBusinessDayBeforeYesterday(const QDate &today)
{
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
    // A step that never ran, was skipped or stored no days is not judged. If days are stored but
    // none is valid, the rates count as late.
    if (!rates.lastRun.isValid() || rates.result == StepResult::Skipped || rates.lastRateDays.isEmpty())
        return false;
    const QDate newest = newestRateDay(rates);
    return !newest.isValid() || newest < lastBusinessDayBeforeYesterday(today);
}

JobVerdict jobVerdict(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds)
{
    JobVerdict verdict;
    const bool stale = isStale(state, now);
    // When the state is stale and nothing waits, the verdict is unknown with a single reason, and
    // no other check runs. When mail waits, staleness is critical and the other checks still add
    // their reasons.
    if (stale && !somethingWaits(state)) {
        verdict.code = JobUnknown;
        verdict.reasons.append(
            QStringLiteral("no update for more than three pass intervals; the service is not running"));
        return verdict;
    }
    if (stale)
        raise(verdict, JobCritical, QStringLiteral("no pass for more than three pass intervals while mail waits"));
    judgeAge(verdict, state, now, thresholds);
    judgeSteps(verdict, state);
    if (const JobStepState &rates = state.step(JobStep::Rates); ratesLate(rates, now.date())) {
        const QDate newest = newestRateDay(rates);
        raise(verdict, JobWarning,
            QStringLiteral("rates late: newest day stored %1")
                .arg(newest.isValid() ? newest.toString(Qt::ISODate) : QStringLiteral("none")));
    }
    return verdict;
}

int jobExitCode(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds)
{
    return jobVerdict(state, now, thresholds).code;
}

QString jobExitCodeKey(int code)
{
    switch (code) {
    case JobOk:
        return QStringLiteral("ok");
    case JobWarning:
        return QStringLiteral("warning");
    case JobCritical:
        return QStringLiteral("critical");
    // Any code not handled above, including out-of-range values, maps to "unknown".
    default:
        break;
    }
    return QStringLiteral("unknown");
}
