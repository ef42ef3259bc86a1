#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a waiting instance tells --status on its host: a small file in the shared log folder,
// one per host, since the job state there is the active instance's.
QString standbyNotePath(const QString &logDir);

Status writeStandbyNote(const QString &logDir, const QString &text, const QDateTime &now, qint64 intervalMs);
void removeStandbyNote(const QString &logDir);
// The waiting text, while the note is fresh (written within three pass intervals).
std::optional<QString> readStandbyNote(const QString &logDir, const QDateTime &now);
