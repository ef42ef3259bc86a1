#pragma once

#include "common/failure.h"
#include "common/servertypes.h"
#include "pgserver.h"

#include <QString>
#include <QStringList>

class DatabaseSession;

// The real backends of the database tests. SQLITE: a fresh file per test, its tables made
// by the session itself. POSTGRESQL: one server per test program, reached through libpq
// ("POSTGRESQL") and through psqlODBC ("POSTGRESQL ODBC"); its tables are the ERP's, so the
// fixture (not the session) recreates them. The first word of a backend is its server type.
class TestDatabases {
public:
    static QStringList backends()
    {
        return { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL"), QStringLiteral("POSTGRESQL ODBC") };
    }
    static ServerType serverType(const QString &backend)
    {
        return serverTypeFromName(backend.section(QLatin1Char(' '), 0, 0));
    }
    // The connection text the session is opened with for a PostgreSQL backend.
    QString connectionText(const QString &backend) const;

    // Starts the PostgreSQL server; a missing server is a failure, never a skip.
    bool start(QString *error);

    // Opens `session` on empty tables of the backend; `workDir` holds the SQLite file.
    Status openFresh(DatabaseSession &session, const QString &backend, const QString &workDir);

    PgServer &pg() { return m_pg; }

private:
    PgServer m_pg;
};
