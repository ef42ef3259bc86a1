#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QString>

// INSERT INTO LogEmailBl for one line (already stripped of apostrophes and known non-blank).
Result<QString> logLineInsert(
    const QString &serverType, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line);
