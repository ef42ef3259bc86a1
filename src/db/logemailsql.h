#pragma once

#include "common/boundstatement.h"
#include "common/failure.h"

#include <QDateTime>
#include <QString>

// INSERT INTO LogEmailBl for one line (known non-blank), the log's name, the line's number and
// the line bound: the text is the same for every line of a log, so it is prepared once.
Result<BoundStatement> logLineInsert(
    const QString &serverType, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line);
