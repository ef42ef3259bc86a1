#pragma once

#include "config/settings.h"
#include "db/session.h"
#include "mailer/mailertimeouts.h"

#include <chrono>

#include <QString>

#include <optional>

// What a pass is configured with: the settings as loaded, the paths they resolve to and the
// limits. A value the shell keeps and edits; each job on the worker takes a whole copy, so a
// reload never changes a pass under way.
struct PassConfig {
    Settings settings; // as last loaded from the settings file
    QString settingsPath; // the settings file in use
    QString logDir; // LocalLog: operations log, body files, mailer logs
    QString queueDir; // directory FileEmail currently shows
    QString operationsLogPath; // txtArqLog
    QString stateFilePath; // what the service learns while it runs (rotated refresh tokens)
    QString programDir; // where the mailer program lives
    // The mailer's waits for the connection and the server's replies: what a dead relay costs a pass.
    MailerTimeouts mailerTimeouts;
    // The longest one message may take before the mailer is stopped; none: what mailerTimeouts need.
    std::optional<int> mailerTimeoutMs;
    // False for a single pass (--once): the job overview names no next pass.
    bool schedulesNextPass = true;
    // Whoever listens shows the pending grid. Without it the grid's query (every unsent row,
    // sorted) is left out of the refresh, which on a large table costs more than the counts.
    bool showsPendingRows = false;
    // The window recounts the dashboard before each timed pass too, so that its counters are
    // fresh while the pass runs; a console has nobody looking in between and counts once a
    // pass, after the event step (one read of the event table fewer).
    bool countsBeforeTimedPass = true;
    // How long a database call waits for the server before the database counts as gone.
    std::chrono::milliseconds databaseWaitLimit = kDatabaseWaitLimit;
    // The pause between the end of one pass and the start of the next (--interval).
    int passIntervalMs = 65535;
    // How often a running pass rewrites the job overview at the least (its heartbeat).
    int heartbeatMs = 5 * 1000;
    // How long an SQLite statement waits for another program's lock on the file.
    int sqliteBusyWaitMs = 10 * 1000;
    // The unit of the console's growing pause between tries of a failing step (2, 4, 8 ...).
    int retryPauseUnitMs = 1000;

    [[nodiscard]] QString mailerPath() const;
    [[nodiscard]] int mailerWaitMs() const { return mailerTimeoutMs.value_or(mailerTimeouts.callerWaitMs()); }
};
