#pragma once

#include <QString>
#include <QStringList>

// "*.txt" in any case: the names the queue takes.
bool matchesQueuePattern(const QString &name);

// Request files waiting in dir: "*.txt" in any case, sorted by name ignoring case.
QStringList listQueueFiles(const QString &dir);

// The name a handled file takes: the first ".TXT" of the upper-cased name replaced.
QString finishedName(const QString &listedName, bool sent);
