#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DatabaseSession;

// One table looked at: empty problem when every column is there, else the driver's own words.
struct ErpTableCheck {
    QString table;
    QString problem;
    // The embedded database lacks the table: no problem, the service makes it when it opens
    // the file.
    bool madeAtOpening = false;
};

// Reads no row and changes nothing: one SELECT of the described columns (erpTables()),
// WHERE 1 = 0, per table, so that a missing table or column fails the way it would fail a
// pass (on SQLITE a missing table is made by the service instead).
QList<ErpTableCheck> checkErpTables(DatabaseSession &session);

// The server's clock against localNow, in seconds (positive: the server is ahead). None when
// GRLATABS has no parameter row (the passes then take this host's clock).
Result<std::optional<qint64>> serverClockSkew(DatabaseSession &session, const QDateTime &localNow);
