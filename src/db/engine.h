#pragma once

#include "common/boundstatement.h"
#include "common/failure.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>

// How long any call waits for a database server before the connection counts as lost: the
// connection and its login, and each statement's reply. A server that stops answering is an
// outage within this, not a pass that hangs until the watchdog.
inline constexpr std::chrono::milliseconds kDatabaseWaitLimit = std::chrono::seconds(20);

// Engine failure numbers of our own, beside the driver's native codes.
namespace DbErrorNumber {
inline constexpr int CallFailed = 3146; // the driver reported no usable code of its own
inline constexpr int NotOpen = 3420; // no database is open
inline constexpr int NoAnswer = 3234; // the server did not answer within the client's bound
} // namespace DbErrorNumber

// A read result, fetched whole (a snapshot). Column lookup ignores case.
struct QueryResult {
    QStringList columns;
    QList<QVariantList> rows;

    [[nodiscard]] bool isEmpty() const { return rows.isEmpty(); }
    [[nodiscard]] int columnIndex(const QString &name) const;
    // A database NULL reads as a null QVariant; so does an unknown column.
    [[nodiscard]] QVariant value(qsizetype row, const QString &name) const;
};

enum class RecordsetMode {
    Snapshot, // read-only snapshot, SQL passed through unchanged
    Plain // the engine's defaults (only the SQLSERVER currency list uses it)
};

// The database engine: statements reach the server unchanged.
class DbEngine {
public:
    virtual ~DbEngine() = default;
    [[nodiscard]] virtual bool isOpen() const = 0;
    virtual Result<QueryResult> openRecordset(const QString &sql, RecordsetMode mode = RecordsetMode::Snapshot) = 0;
    virtual Status execute(const QString &sql) = 0;
    // The same with the values bound to the statement's placeholders. A bound change gives
    // the number of rows it changed (-1 when the driver cannot tell).
    virtual Result<QueryResult> openBound(const BoundStatement &statement) = 0;
    virtual Result<qint64> executeBound(const BoundStatement &statement) = 0;
    // One statement run once for each list of values, all bound: the rows it changed in all.
    // An engine that can prepares it once; this one runs it afresh each time.
    virtual Result<qint64> executeBoundRows(const QString &sql, const QList<QVariantList> &rows);
    virtual Status beginTrans() = 0;
    virtual Status commitTrans() = 0;
    virtual Status rollback() = 0;
    // Asked after a failure: whether the connection to the server is gone (the server
    // restarted, the network dropped it), so that only opening it again can help.
    [[nodiscard]] virtual bool connectionLost() { return false; }
};

// Column values as the callers read them, whatever the driver hands back.
// NULL reads as an empty text.
QString dbText(const QVariant &value);
// Date-times come as QDateTime over ODBC and as ISO text from the embedded database;
// an invalid QDateTime when the value is neither.
QDateTime dbDateTime(const QVariant &value);
