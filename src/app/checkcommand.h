#pragma once

#include <QString>

#include <chrono>

// tavelmor --settings FILE --check [--json]: the settings, folders, relay, database and rate
// service looked at without sending or changing anything, one line each (or one JSON object).
// Exit status 0 when nothing is a problem (warnings allowed), 1 otherwise.
int runCheckCommand(
    const QString &settingsPath, const QString &programDir, bool json, std::chrono::milliseconds databaseWaitLimit);
