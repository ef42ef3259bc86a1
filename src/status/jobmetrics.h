#pragma once

#include "status/alarmthresholds.h"
#include "status/jobstate.h"

#include <QDateTime>
#include <QString>

// The job overview as OpenMetrics text, for node_exporter's textfile collector or a scrape
// wrapper: the day's counts per step, what waits and for how long, the steps' last runs and
// durations, the pass, the relay, the rates' newest days, whether a process runs and the
// verdict a check would give. Ends with "# EOF". seen: what --status found itself (without it
// the state is taken as a running service's).
QString jobStateOpenMetrics(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds = {},
    const ServiceObservation *seen = nullptr);
