#pragma once

#include "config/settings.h"
#include "db/session.h"

#include <chrono>

#include <QString>

// What a pass is configured with: the settings as loaded, the paths they resolve to and the
// limits. A value the shell keeps and edits; each job on the worker takes a whole copy, so a
// reload never changes a pass under way.
struct PassConfig {
    Settings settings; // as last loaded from the settings file
    QString settingsPath; // the settings file in use
    QString logDir; // LocalLog: operations log, body files, mailer logs
    QString queueDir; // directory FileEmail currently shows
    QString operationsLogPath; // txtArqLog
    QString programDir; // where the mailer program lives
    int mailerTimeoutMs = 10 * 60 * 1000;
    // The mailer's wait for the connection and for each server reply: what a dead relay
    // costs a pass.
    int serverTimeoutSeconds = 30;
    // False for a single pass (--once): the job overview names no next pass.
    bool schedulesNextPass = true;
    // Whoever listens shows the pending grid. Without it the grid's query (every unsent row,
    // sorted) is left out of the refresh, which on a large table costs more than the counts.
    bool showsPendingRows = false;
    // How long a database call waits for the server before the database counts as gone.
    std::chrono::milliseconds databaseWaitLimit = kDatabaseWaitLimit;
    // The pause between the end of one pass and the start of the next (--interval).
    int passIntervalMs = 65535;

    [[nodiscard]] QString mailerPath() const;
};
