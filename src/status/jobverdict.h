#pragma once

#include "status/alarmthresholds.h"
#include "status/jobstate.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

// The conventions of monitoring plugins.
enum JobExitCode { JobOk = 0, JobWarning = 1, JobCritical = 2, JobUnknown = 3 };

// What a monitoring check makes of the job overview, and why (one short English line per
// finding, for the check's output).
struct JobVerdict {
    int code = JobOk;
    QStringList reasons;
};

// OK; WARNING when the oldest waiting mail is older than the warning threshold, a step's last
// run failed or was held, the rates are late, a queue file cannot be read, the service is not
// running with nothing waiting, or a running one wrote nothing for three intervals; CRITICAL
// when the oldest is older than the critical threshold, or mail waits while the service is not
// running or wrote nothing for three intervals; UNKNOWN with no state and no queue to read.
// After single passes (--once) no running process is expected: only the ages count.
// seen: what --status found itself; without it the state is judged as a running service's.
JobVerdict jobVerdict(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds = {},
    const ServiceObservation *seen = nullptr);
int jobExitCode(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds = {},
    const ServiceObservation *seen = nullptr);
// "ok", "warning", "critical", "unknown".
QString jobExitCodeKey(int code);

// When the oldest mail of the steps was due; invalid when nothing waits.
QDateTime oldestWaiting(const JobState &state);

// The last business day before yesterday (Saturdays and Sundays passed over; holidays are
// not known): a newest stored rate day older than it is late.
QDate lastBusinessDayBeforeYesterday(const QDate &today);
// The newest day any currency has stored; invalid when none has one.
QDate newestRateDay(const JobStepState &rates);
// Whether the rates step, when it keeps currencies at all, is behind.
bool ratesLate(const JobStepState &rates, const QDate &today);
