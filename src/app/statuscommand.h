#pragma once

#include "pass/alarmthresholds.h"

#include <QString>

// How --status shows the job overview: text for a person, the documented JSON object, or
// OpenMetrics text; and the age thresholds its verdict uses.
struct StatusOptions {
    enum class Form { Text, Json, OpenMetrics } form = Form::Text;
    AlarmThresholds thresholds;
};

// tavelmor --settings FILE --status [--json | --openmetrics] [--warning MINUTES] [--critical MINUTES]:
// the job overview kept in the log directory. Returns the exit status of monitoring plugins:
// 0 OK; 1 WARNING (the oldest waiting mail older than the warning threshold, a step failed or
// was held, the rates late); 2 CRITICAL (older than the critical threshold, or no pass for
// three intervals while mail waits); 3 UNKNOWN (no state, or none for three intervals and
// nothing waiting: the service is not running).
int runStatusCommand(const QString &settingsPath, const StatusOptions &options);
