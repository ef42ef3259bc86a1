#pragma once

#include "common/failure.h"
#include "delivery/errorpolicy.h"
#include "status/stepreport.h"

#include <QDateTime>
#include <QString>

#include <functional>

struct RunContext;

// Since when the database the settings name could not be used, and the last reason.
struct DatabaseOutage {
    QDateTime since;
    QString reason;
};

// Opens the database again when the settings use one and it is not open: it was down or
// locked at start, or its connection was lost. A database found unavailable is noted in
// ctx.session.databaseOutage() (its start kept while it lasts) and once in the operations log when
// writeLog; its return likewise. True when the database can be used (or none is used).
bool ensureDatabaseAvailable(RunContext &ctx, bool writeLog = true);

// Notes a failed opening or a silent server without trying again (start-up, before any
// pass; a step whose server did not answer).
void noteDatabaseUnavailable(RunContext &ctx, const Failure &failure, bool writeLog = false);

// A step that needs the database found it not open: failed, "Banco de dados não aberto
// (<the driver's reason>): <consequence>", the driver's reason also as the failure's detail.
StepReport databaseNotOpenReport(RunContext &ctx, const QString &consequence);

// "Banco de dados indisponível desde HH:MM: <reason>"
QString databaseUnavailableText(const DatabaseOutage &outage);

// Runs a step on the database as runStep does, except that a server that did not answer
// within the client's bound is an outage, reported as such, and the step is given up at once
// instead of waiting through the growing pauses of every other failure (each try would cost
// the bound again); the next step or pass opens the database anew.
StepOutcome runDatabaseStep(RunContext &ctx, QString *failureText, const std::function<Status()> &step);
