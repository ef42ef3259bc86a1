#include "testdatabases.h"

#include "db/session.h"
#include "erpschema.h"

bool TestDatabases::start(QString *error)
{
    return m_pg.start(error);
}

QString TestDatabases::connectionText(const QString &backend) const
{
    return backend.endsWith(QStringLiteral(" ODBC")) ? QStringLiteral("ODBC;") + m_pg.odbcConnectionString()
                                                     : m_pg.libpqConnectionString();
}

Status TestDatabases::openFresh(DatabaseSession &session, const QString &backend, const QString &workDir)
{
    session.serverType = serverType(backend);
    if (backend == QStringLiteral("SQLITE"))
        return session.open(QStringLiteral("tavelmor.db"), workDir);
    QString error;
    if (!m_pg.psql(erpSchemaScript(QStringLiteral("POSTGRESQL")), nullptr, &error))
        return fail(DbErrorNumber::CallFailed, error, QStringLiteral("psql"));
    return session.open(connectionText(backend), workDir);
}
