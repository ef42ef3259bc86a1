#pragma once

#include "common/boundstatement.h"
#include "common/failure.h"

#include <QDateTime>
#include <QString>

// INSERT INTO LogEmailBl for one line (known non-blank), the log's name and the line bound.
Result<BoundStatement> logLineInsert(
    const QString &serverType, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line);
