#pragma once

#include <QString>

// tavelmor --settings FILE --status [--json]: the job overview kept in the log directory,
// as text or as the documented JSON object. Returns the exit status of monitoring plugins:
// 0 no step's last run failed or was held (skipped is no failure), 1 one failed or was held
// (a relay that refused the login: mail waits), 3 no state
// or one older than three pass intervals (the service is not running).
int runStatusCommand(const QString &settingsPath, bool json);
