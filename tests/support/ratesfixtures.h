#pragma once

#include "common/failure.h"
#include "db/engine.h"
#include "passrecorder.h"
#include "pgserver.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DatabaseSession;

// Wraps an engine: records how each query was opened and, when given a fixed time,
// answers the server-time query with it, so that "yesterday" is known to the test.
class SpyEngine final : public DbEngine {
public:
    SpyEngine(std::unique_ptr<DbEngine> inner, const QDateTime &fixedNow);

    [[nodiscard]] bool isOpen() const override { return m_inner->isOpen(); }
    Result<QueryResult> openRecordset(const QString &sql, RecordsetMode mode = RecordsetMode::Snapshot) override;
    Status execute(const QString &sql) override { return m_inner->execute(sql); }
    Result<QueryResult> openBound(const BoundStatement &statement) override
    {
        queries.append({ statement.sql, RecordsetMode::Snapshot });
        return m_inner->openBound(statement);
    }
    Result<qint64> executeBound(const BoundStatement &statement) override { return m_inner->executeBound(statement); }
    Status beginTrans() override { return m_inner->beginTrans(); }
    Status commitTrans() override { return m_inner->commitTrans(); }
    Status rollback() override { return m_inner->rollback(); }

    QList<std::pair<QString, RecordsetMode>> queries;

private:
    std::unique_ptr<DbEngine> m_inner;
    QDateTime m_fixedNow;
};

// The real backends: a fresh SQLite file per test, and one PostgreSQL server per test program
// whose rate tables are recreated for each test, reached through libpq ("POSTGRESQL") and
// through psqlODBC ("POSTGRESQL ODBC"). The first word of a backend is its server type.
class RateDatabases {
public:
    static QStringList backends()
    {
        return { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL"), QStringLiteral("POSTGRESQL ODBC") };
    }

    bool start(QString *error);

    // Opens `session` on empty tables. With a valid fixedNow the server's time is that.
    Status openFresh(
        DatabaseSession &session, const QString &backend, const QString &workDir, const QDateTime &fixedNow = {});

private:
    PgServer m_pg;
};

// Runs a statement in its own transaction; QFAIL-friendly text on failure.
QString execOrWhy(DatabaseSession &session, const QString &sql);
// "YYYYMMDD=value" (four decimals) for every stored day of the currency, in day order.
QStringList storedRates(DatabaseSession &session, const QString &currencyCode);
// Weekdays from first to last, as the stand-in service gives them.
QList<QDate> weekdays(const QDate &first, const QDate &last);

// Compares status texts; an expected text ending in "*" needs only to start the actual one.
bool statusesMatch(const QStringList &actual, const QStringList &expected);
