#pragma once

#include "status/alarmthresholds.h"

#include <QString>

// How --status shows the job overview: text for a person, the documented JSON object, or
// OpenMetrics text; and the age thresholds its verdict uses.
struct StatusOptions {
    enum class Form { Text, Json, OpenMetrics } form = Form::Text;
    AlarmThresholds thresholds;
};

// tavelmor --settings FILE --status [--json | --openmetrics] [--warning MINUTES] [--critical MINUTES]:
// the job overview kept in the log directory, beside what the queue folder holds now and
// whether a live process holds the folders. Returns the exit status of monitoring plugins:
// 0 OK; 1 WARNING (the oldest waiting mail older than the warning threshold, a step failed or
// was held, the rates late, a queue file unreadable, the service not running with nothing
// waiting); 2 CRITICAL (older than the critical threshold, or mail waiting while the service
// is not running or has made no pass for three intervals); 3 UNKNOWN (no state and no queue
// folder to read, or settings that name no log folder). After single passes (--once) only the
// ages count.
int runStatusCommand(const QString &settingsPath, const StatusOptions &options);
