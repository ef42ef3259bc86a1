#pragma once

#include "common/failure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

struct pg_conn;

// A statement with values, sent to PostgreSQL in one round trip with the values apart from
// its text (libpq's PQexecParams). Qt's driver makes three of every bound statement (PREPARE,
// EXECUTE with the values written into its text, DEALLOCATE), which a pass that writes a row
// at a time pays for on every row.

// The statement's `?` placeholders as PostgreSQL's `$1`, `$2`…; a `?` inside a quoted literal
// or identifier is text, not a placeholder.
QByteArray postgresPlaceholders(const QString &sql);

// The values as libpq's text parameters (no text: SQL NULL, as Qt sends a null variant or a
// null QString); nothing when one is of a type whose text form Qt's driver would write differently (dates, bytes, booleans…),
// which are left to the driver.
using PostgresTextValues = QList<std::optional<QByteArray>>;
std::optional<PostgresTextValues> postgresTextValues(const QVariantList &values);

// Runs the statement; the number of rows it changed.
Result<qint64> executePostgresParams(pg_conn *connection, const QString &sql, const PostgresTextValues &values);
