/*
 * Opens a database session on an empty database for a named backend. SQLite uses a file in the
 * test's folder; PostgreSQL reruns the ERP schema through psql and then connects over libpq or
 * ODBC.
 */
#include "testdatabases.h"

#include "db/session.h"
#include "erpschema.h"

#include <QDir>
#include <QFile>

bool TestDatabases::start(QString *error)
{
    return m_pg.start(error);
}

QString TestDatabases::connectionText(const QString &backend) const
{
    // For example, "POSTGRESQL ODBC" gives "ODBC;" followed by the ODBC string, and "POSTGRESQL"
    // gives the libpq string.
    return backend.endsWith(QStringLiteral(" ODBC")) ? QStringLiteral("ODBC;") + m_pg.odbcConnectionString()
                                                     : m_pg.libpqConnectionString();
}

Status TestDatabases::openFresh(DatabaseSession &session, const QString &backend, const QString &workDir)
{
    session.serverType = serverType(backend);
    if (backend == QStringLiteral("SQLITE")) {
        // The session opens only a file that is there, as the ERP's database always is.
        QFile file(QDir(workDir).filePath(QStringLiteral("tavelmor.db")));
        // Opening for append creates a missing file and leaves an existing one as it is.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(ErrorNumber::PathNotFound, file.errorString(), file.fileName());
        file.close();
        return session.open(QStringLiteral("tavelmor.db"), workDir);
    }
    QString error;
    if (!m_pg.psql(erpSchemaScript(QStringLiteral("POSTGRESQL")), nullptr, &error))
        return fail(DbErrorNumber::CallFailed, error, QStringLiteral("psql"));
    return session.open(connectionText(backend), workDir);
}
