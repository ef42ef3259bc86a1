/*
 * Checks an opened database against what the passes expect, without changing anything.
 * checkErpTables walks erpTables() and, for each table, either notes that the embedded file lacks
 * it or runs a column SELECT that returns no row, keeping the driver's failure text.
 * serverClockSkew reads the server's time through readServerNow and turns it into a signed
 * difference from the caller's clock.
 */
#include "db/schemacheck.h"

#include "db/erpschema.h"
#include "db/session.h"

namespace {

bool embeddedTableMissing(DatabaseSession &session, const QString &name)
{
    if (session.serverType != ServerType::Sqlite)
        return false;
    const Result<QueryResult> found = session.openRecordset(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('%1')").arg(name));
    // A failed lookup counts as present, so the column SELECT below still runs and reports the
    // driver's own error.
    return found && found->isEmpty();
}

} // namespace

QList<ErpTableCheck> checkErpTables(DatabaseSession &session)
{
    QList<ErpTableCheck> checks;
    for (const ErpTable &table : erpTables()) {
        if (embeddedTableMissing(session, table.name)) {
            checks.append({ table.name, {}, true });
            continue;
        }
        const Result<QueryResult> read
            = session.openRecordset(QStringLiteral("SELECT ") + table.columnNames().join(QStringLiteral(", "))
                + QStringLiteral(" FROM ") + table.name + QStringLiteral(" WHERE 1 = 0"));
        checks.append({ table.name, read ? QString() : numberAndDescription(read.error()), false });
    }
    return checks;
}

Result<std::optional<qint64>> serverClockSkew(DatabaseSession &session, const QDateTime &localNow)
{
    const Result<QDateTime> server = readServerNow(session);
    if (!server)
        return std::unexpected(server.error());
    // An invalid time means there is no parameter row; this is not a failure.
    if (!server->isValid())
        return std::optional<qint64>();
    // secsTo is positive when the server is later: local 12:00:00 and server 12:00:05 give 5.
    return std::optional<qint64>(localNow.secsTo(*server));
}
