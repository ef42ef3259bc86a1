#pragma once

#include "common/failure.h"
#include "db/sqldialect.h"

#include <QString>

#include <optional>

class DatabaseSession;

// Whether the event table has an index that serves the select of the due rows (unsent rows,
// DATAEFE IS NULL, by their due time). ERP event tables grow for years and often have none:
// then every pass reads the whole table for the select and again for the dashboard.

// One row with NUM, the number of indexes on GRLAEVML that lead with DATAEFE (on PostgreSQL
// also one on DATAENVIO limited to the unsent rows; on ORACLE only with a second column, since
// its indexes leave out the rows whose keys are all NULL). Empty for an unknown server type.
QString eventIndexQuery(const SqlDialect &dialect);

// The index we recommend, as the server type's statement.
QString eventIndexStatement(const SqlDialect &dialect);

// True when such an index is there; a failure when the catalog could not be read.
Result<bool> eventTableIndexed(DatabaseSession &session);

// The warning line for a database whose event table has no such index: what it costs and the
// statement that ends it. None when the index is there or the catalog could not tell (the
// check only advises; a catalog the login may not read is no problem of the passes).
std::optional<QString> eventIndexWarning(DatabaseSession &session);
