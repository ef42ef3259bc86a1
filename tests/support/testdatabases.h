#pragma once

#include "common/failure.h"
#include "pgserver.h"

#include <QString>
#include <QStringList>

class DatabaseSession;

// The two real backends of the database tests. SQLITE: a fresh file per test, its tables
// made by the session itself. POSTGRESQL: one server per test program, reached through
// psqlODBC; its tables are the ERP's, so the fixture (not the session) recreates them.
class TestDatabases {
public:
    static QStringList backends() { return { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL") }; }

    // Starts the PostgreSQL server; a missing server is a failure, never a skip.
    bool start(QString *error);

    // Opens `session` on empty tables of the backend; `workDir` holds the SQLite file.
    Status openFresh(DatabaseSession &session, const QString &backend, const QString &workDir);

    PgServer &pg() { return m_pg; }

private:
    PgServer m_pg;
};
