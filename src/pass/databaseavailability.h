#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QString>

struct RunContext;

// Since when the database the settings name could not be used, and the last reason.
struct DatabaseOutage {
    QDateTime since;
    QString reason;
};

// Opens the database again when the settings use one and it is not open: it was down or
// locked at start, or its connection was lost. A database found unavailable is noted in
// ctx.session.databaseOutage (its start kept while it lasts) and once in the operations log when
// writeLog; its return likewise. True when the database can be used (or none is used).
bool ensureDatabaseAvailable(RunContext &ctx, bool writeLog = true);

// Notes a failed opening without trying again (start-up, before any pass).
void noteDatabaseUnavailable(RunContext &ctx, const Failure &failure);

// "Banco de dados indisponível desde HH:MM: <reason>"
QString databaseUnavailableText(const DatabaseOutage &outage);
