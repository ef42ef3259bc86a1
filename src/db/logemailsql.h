#pragma once

#include "common/boundstatement.h"
#include "common/failure.h"
#include "db/sqldialect.h"

#include <QDateTime>
#include <QString>

// INSERT INTO LogEmailBl for one line (known non-blank), the log's name, the line's number and
// the line bound: the text is the same for every line of a log, so it is prepared once (where
// the server takes no multi-row INSERT).
Result<BoundStatement> logLineInsert(
    const SqlDialect &dialect, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line);

// INSERT INTO LogEmailBl for rowCount lines of one log in one statement: each row's log name,
// line number and line bound, row after row, as logLineInsert binds them.
Result<QString> logLinesInsert(const SqlDialect &dialect, const QDateTime &logTime, int rowCount);
