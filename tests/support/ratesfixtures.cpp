/*
 * Connects the rate tests to real databases. RateDatabases owns one PgServer, and openFresh()
 * gives a DatabaseSession an empty schema on SQLite or PostgreSQL. It wraps the chosen QtSqlEngine
 * in a SpyEngine that logs each query and can fake the server's current time. The free helpers run
 * statements, read stored rates back as text, list weekdays and compare status texts that may end
 * in a wildcard.
 */
#include "ratesfixtures.h"

#include "db/qtsqlengine.h"
#include "db/session.h"
#include "erpschema.h"

#include <QDir>

SpyEngine::SpyEngine(std::unique_ptr<DbEngine> inner, const QDateTime &fixedNow)
    : m_inner(std::move(inner))
    , m_fixedNow(fixedNow)
{
}

Result<QueryResult> SpyEngine::openRecordset(const QString &sql, RecordsetMode mode)
{
    // Every query is logged, including one answered with the fixed time.
    queries.append({ sql, mode });
    // Any SQL containing " as Agora " gets one row holding fixedNow in an "Agora" column; with an
    // invalid fixedNow it goes on to the real server.
    if (m_fixedNow.isValid() && sql.contains(QStringLiteral(" as Agora ")))
        return QueryResult { { QStringLiteral("Agora") }, { { QVariant(m_fixedNow) } } };
    return m_inner->openRecordset(sql, mode);
}

bool RateDatabases::start(QString *error)
{
    return m_pg.start(error);
}

Status RateDatabases::openFresh(
    DatabaseSession &session, const QString &backend, const QString &workDir, const QDateTime &fixedNow)
{
    // "POSTGRESQL ODBC" takes its server type from "POSTGRESQL", so both PostgreSQL paths share
    // one server type.
    session.serverType = serverTypeFromName(backend.section(QLatin1Char(' '), 0, 0));
    Result<std::unique_ptr<QtSqlEngine>> engine = std::unexpected(Failure {});
    if (backend == QStringLiteral("SQLITE")) {
        const QString file = QDir(workDir).filePath(QStringLiteral("rates.db"));
        // Deleting the previous file is what leaves the SQLite tables empty before
        // createEmbeddedTables builds the schema.
        QFile::remove(file);
        engine = QtSqlEngine::open(QStringLiteral("QSQLITE"), file);
        if (engine) {
            if (const Status made = createEmbeddedTables(**engine); !made)
                return made;
        }
    } else {
        QString why;
        // The schema script runs through psql before every open, outside the code under test; a
        // psql failure is reported as CallFailed with psql's text.
        if (!m_pg.psql(erpSchemaScript(QStringLiteral("POSTGRESQL")), nullptr, &why))
            return fail(DbErrorNumber::CallFailed, why, QStringLiteral("psql"));
        if (backend.endsWith(QStringLiteral(" ODBC"))) {
            engine = QtSqlEngine::open(QStringLiteral("QODBC"), m_pg.odbcConnectionString());
        } else {
            const Result<PgConnectionParameters> parameters = parsePgConnectionText(m_pg.libpqConnectionString());
            if (!parameters)
                return std::unexpected(parameters.error());
            engine = QtSqlEngine::openPostgres(*parameters);
        }
    }
    if (!engine)
        return std::unexpected(engine.error());
    // The session takes ownership of the wrapper, which owns the real engine.
    session.setEngine(std::make_unique<SpyEngine>(std::move(*engine), fixedNow));
    return {};
}

QString execOrWhy(DatabaseSession &session, const QString &sql)
{
    const Status done = session.executeInTransaction(sql);
    // Empty on success, otherwise the SQL followed by the failure description, ready for QFAIL.
    return done ? QString() : sql + QStringLiteral(": ") + done.error().description;
}

QStringList storedRates(DatabaseSession &session, const QString &currencyCode)
{
    QStringList list;
    const Result<QueryResult> result = session.openRecordset(
        QStringLiteral("SELECT ACOTA_DATA_COTA, ACOTA_VALOR_COTA FROM GRLACOTA WHERE ACOTA_MOEDA_COTA = '%1'"
                       " ORDER BY ACOTA_DATA_COTA")
            .arg(QString(currencyCode).replace(QLatin1Char('\''), QStringLiteral("''"))));
    if (!result)
        return { QStringLiteral("query failed: ") + result.error().description };
    for (qsizetype row = 0; row < result->rows.size(); ++row)
        list.append(dbText(result->rows[row][0]).trimmed() + QLatin1Char('=')
            + QString::number(dbText(result->rows[row][1]).toDouble(), 'f', 4));
    return list;
}

QList<QDate> weekdays(const QDate &first, const QDate &last)
{
    QList<QDate> days;
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        // dayOfWeek() is 1 for Monday through 7 for Sunday, so Monday to Friday are kept; a first
        // day after the last gives an empty list.
        if (day.dayOfWeek() <= 5)
            days.append(day);
    }
    return days;
}

bool statusesMatch(const QStringList &actual, const QStringList &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString &want = expected[i];
        // Example: expected "Failed*" matches "Failed: timeout"; a lone "*" matches any text.
        const bool ok = want.endsWith(QLatin1Char('*')) ? actual[i].startsWith(want.chopped(1)) : actual[i] == want;
        if (!ok)
            return false;
    }
    return true;
}
