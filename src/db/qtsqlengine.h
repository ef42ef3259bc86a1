#pragma once

#include "db/engine.h"
#include "db/pgconnection.h"
#include "db/statementwatch.h"

#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <memory>

class QSqlError;
class QSqlQuery;

// The engine over Qt SQL: QODBC (through unixODBC) for the server types, QPSQL (libpq) for
// PostgreSQL without ODBC, QSQLITE for the embedded database. Each instance owns a connection of its own, under a
// unique name.
class QtSqlEngine final : public DbEngine {
public:
    // driver is "QODBC" (databaseName: the ODBC connection string or DSN) or "QSQLITE"
    // (databaseName: the file). waitLimit bounds the connection's login and each request as
    // far as the ODBC driver honours its time-outs.
    static Result<std::unique_ptr<QtSqlEngine>> open(
        const QString &driver, const QString &databaseName, std::chrono::milliseconds waitLimit = kDatabaseWaitLimit);
    // QSQLITE on an existing file, read-only: nothing in it can change (--check).
    static Result<std::unique_ptr<QtSqlEngine>> openEmbeddedReadOnly(const QString &path);
    // QPSQL over libpq: waitLimit bounds the connection (libpq's connect_timeout) and, enforced
    // here, each call's wait for the server.
    static Result<std::unique_ptr<QtSqlEngine>> openPostgres(
        const PgConnectionParameters &parameters, std::chrono::milliseconds waitLimit = kDatabaseWaitLimit);
    ~QtSqlEngine() override;
    QtSqlEngine(const QtSqlEngine &) = delete;
    QtSqlEngine &operator=(const QtSqlEngine &) = delete;

    [[nodiscard]] bool isOpen() const override;
    Result<QueryResult> openRecordset(const QString &sql, RecordsetMode mode = RecordsetMode::Snapshot) override;
    Status execute(const QString &sql) override;
    Result<QueryResult> openBound(const BoundStatement &statement) override;
    Result<qint64> executeBound(const BoundStatement &statement) override;
    Result<qint64> executeBoundRows(const QString &sql, const QList<QVariantList> &rows) override;
    Status beginTrans() override;
    Status commitTrans() override;
    Status rollback() override;
    [[nodiscard]] bool connectionLost() override;

    [[nodiscard]] QString connectionName() const { return m_name; }

private:
    explicit QtSqlEngine(const QString &name);
    static Result<std::unique_ptr<QtSqlEngine>> create(const QString &driver);
    Status openDatabase();
    void setOdbcQueryTimeout(qint64 seconds);
    [[nodiscard]] Failure failureFrom(const QSqlError &error) const;
    Status prepareBound(QSqlQuery &query, const BoundStatement &statement) const;
    [[nodiscard]] Status refuseNul(const QVariantList &values) const;
    Result<QueryResult> readAll(QSqlQuery &query) const;
    // Bounds the call made while it lives (PostgreSQL over libpq; nothing elsewhere).
    [[nodiscard]] StatementWatch::Guard watched();

    QString m_name;
    QSqlDatabase m_db;
    QString m_driver;
    bool m_embedded = false;
    std::unique_ptr<StatementWatch> m_watch;
};

// The failure number for a driver's native code. Codes that would read as one of the
// runtime's numbers (below 100) are not used, so that an engine failure is never taken
// for a file error the pass ignores; the embedded engine's busy and locked codes become
// the engine's "currently locked" number.
int engineFailureNumber(const QString &nativeErrorCode, bool embedded);
