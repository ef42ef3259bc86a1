#pragma once

#include "common/failure.h"
#include "db/engine.h"
#include "db/sqldialect.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

// The one open database of the process and the server type that selects the SQL dialect.
class DatabaseSession {
public:
    DatabaseSession();
    ~DatabaseSession();
    DatabaseSession(const DatabaseSession &) = delete;
    DatabaseSession &operator=(const DatabaseSession &) = delete;

    // The type the Servidor setting named as last loaded; Unknown selects no dialect.
    ServerType serverType = ServerType::Unknown;
    // How long an SQLITE statement waits for another program's lock on the file, set before
    // open().
    int sqliteBusyWaitMs = 10000;
    // Set before open() to look without changing anything (--check): the embedded file is
    // opened read-only, with none of its tables created and its journal mode left as it is.
    bool inspectOnly = false;

    // Opens (replacing any open database; a failed opening leaves none open). SQLITE opens
    // the existing file named by connectText (relative to baseDir; a missing one fails with
    // 53, "Arquivo do banco de dados não encontrado: PATH") and creates the missing tables;
    // POSTGRESQL with a libpq connection string or postgresql:// URI goes through libpq;
    // every other type, and POSTGRESQL with an ODBC string, goes through ODBC with
    // connectText, a leading "ODBC;" dropped.
    Status open(const QString &connectText, const QString &baseDir);
    void close();

    // A connection found lost after a failed statement is closed at once; the next statement
    // outside a transaction opens it again with the connection text of the last opening, so
    // that a step tried again (or the next pass) finds the server back without a restart.
    // A statement inside a transaction fails instead: what the transaction did is gone with
    // the connection, and the caller's rollback ends it.
    [[nodiscard]] bool connectionWasLost() const { return m_lost; }
    // Opens again with the last opening's text, when one was made and nothing is open.
    Status reopen();

    // The bound on each call's wait for the server, for the next opening (SQLite waits for a
    // lock 10 s, whatever this says).
    void setWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }

    // Tests put a recording engine in place.
    void setEngine(std::unique_ptr<DbEngine> engine);

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] SqlDialect dialect() const { return serverType; }
    // nullptr while nothing is open.
    [[nodiscard]] DbEngine *engine() const { return m_engine.get(); }

    // Pass-throughs that fail with DbErrorNumber::NotOpen while no database is open.
    Result<QueryResult> openRecordset(const QString &sql, RecordsetMode mode = RecordsetMode::Snapshot);
    Status execute(const QString &sql);
    Result<QueryResult> openBound(const BoundStatement &statement);
    Result<qint64> executeBound(const BoundStatement &statement);
    Result<qint64> executeBoundRows(const QString &sql, const QList<QVariantList> &rows);
    Status beginTrans();
    Status commitTrans();
    Status rollback();

    // Begin, execute, commit; rolls back when the execute or the commit fails.
    Status executeInTransaction(const QString &sql);
    // The same for a bound statement: the rows it changed (-1 when the driver cannot tell).
    Result<qint64> executeBoundInTransaction(const BoundStatement &statement);

private:
    // Opens again after a lost connection, when that is allowed now.
    Status ensureOpen();
    // Closes the engine when the failure left the connection dead.
    template <typename T> T checked(T outcome);

    std::unique_ptr<DbEngine> m_engine;
    QString m_connectText;
    QString m_baseDir;
    bool m_opened = false; // open() succeeded once and close() was not called since
    bool m_lost = false;
    bool m_inTransaction = false;
    std::chrono::milliseconds m_waitLimit = kDatabaseWaitLimit;
};

// The ODBC connection text as handed to the driver: a leading "ODBC;" dropped.
QString odbcConnectionText(const QString &connectText);

// The embedded database's file: connectText relative to baseDir (the settings file's directory).
QString embeddedDatabasePath(const QString &connectText, const QString &baseDir);

// Creates each table the embedded database needs when the file lacks it, with only the
// columns Tavelmor reads and writes; a table already there is used as it is.
Status createEmbeddedTables(DbEngine &engine);

// The server's date and time read from GRLATABS; an invalid date-time when GRLATABS has no
// such row (no failure: the caller takes its own clock).
Result<QDateTime> readServerNow(DatabaseSession &session);
QString serverNowQuery(const SqlDialect &dialect);
// "Erro: <n>- <description> Erro na conexão ... para a obtenção de informação, ..."
QString serverNowFailureText(const Failure &failure);

// A number read with "." as decimal point, or the value unchanged.
QVariant pointDecimalValue(const QVariant &value, const QString &separator);
// Four decimals, "." or "," by the separator.
QString sqlNumberText(const QVariant &value, const QString &separator);
