#pragma once

#include "pass/alarmthresholds.h"
#include "pass/jobstate.h"

#include <QDateTime>
#include <QString>

// The job overview as OpenMetrics text, for node_exporter's textfile collector or a scrape
// wrapper: the day's counts per step, what waits and for how long, the steps' last runs and
// durations, the pass, the relay, the rates' newest days and the verdict a check would give.
// Ends with "# EOF". waiting: an instance of this host waits for the active lock (the state is
// the active instance's).
QString jobStateOpenMetrics(
    const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds = {}, bool waiting = false);
