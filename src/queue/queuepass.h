#pragma once

#include <QString>
#include <QStringList>

struct RunContext;

// Request files waiting in dir: "*.txt" in any case, sorted by name ignoring case.
QStringList listQueueFiles(const QString &dir);

// Sends every waiting request file and renames it .OKK or .ERR.
void QueuePass(RunContext &ctx);

// The name a handled file takes: the first ".TXT" of the upper-cased name replaced.
QString finishedName(const QString &listedName, bool sent);
