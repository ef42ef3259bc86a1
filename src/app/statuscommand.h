#pragma once

#include <QString>

// tavelmor --settings FILE --status [--json]: the job overview kept in the log directory,
// as text or as the documented JSON object. Returns the exit status of monitoring plugins:
// 0 no step's last run failed (skipped and held are no failure), 1 one failed, 3 no state
// or one older than three pass intervals (the service is not running).
int runStatusCommand(const QString &settingsPath, bool json);
