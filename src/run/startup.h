#pragma once

#include "common/failure.h"

struct PassConfig;
struct RunContext;

struct LoadOutcome {
    bool emptyFile = false; // "Arquivo inválido": nothing was taken from the file
};

// Reads the settings file (main-window profile) into config.settings, a known server type in its
// canonical spelling, and points the log and queue directories at what it says. A queue
// directory that does not exist is this platform's missing drive (68); a missing log directory
// is "path not found" (76).
Result<LoadOutcome> loadSettings(PassConfig &config);

// The directories of the loaded settings applied to config (log and queue directory).
Status applyDirectories(PassConfig &config, const QString &logDir, const QString &queueDir);

// Opens the database session when events are enabled and Servidor and Conexao are filled.
// Returns true when it opened one.
Result<bool> openDatabaseIfEnabled(RunContext &ctx);

// Says once, as a status line, what the passes cost when the event table has no index that
// serves the select of the due rows, and the statement that ends it.
void warnOfUnindexedEvents(RunContext &ctx);

// The operations log for the name in the log field: a name without a directory, or a
// relative one, is taken in the log directory, as the command line's LOGNAME is; a blank
// name stays blank (the pass then asks for one).
QString operationsLogPathFor(const QString &typed, const QString &logDir);

// Message box texts of a failed load.
QString initialLoadFailureText(const Failure &failure);
QString reloadFailureText(const Failure &failure);
QString loadAdvice(const Failure &failure);
