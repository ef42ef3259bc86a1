#pragma once

#include "common/failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// "*.txt" in any case: the names the queue takes.
bool matchesQueuePattern(const QString &name);

// Request files waiting in dir: "*.txt" in any case, sorted by name ignoring case. Names are
// decoded with decodeFileName, so the functions below reach the very file that was listed.
QStringList listQueueFiles(const QString &dir);

// The order of that listing.
bool queueOrderLess(const QString &a, const QString &b);

// Whether the entry rawName (as the system names it) of dir is a request file waiting:
// what the listing would take.
bool isWaitingQueueFile(const QString &dir, const QByteArray &rawName);

// The name a handled file takes: the first ".TXT" of the upper-cased name replaced.
QString finishedName(const QString &listedName, bool sent);

// The file dir/name as the system names it.
QByteArray queueFilePath(const QString &dir, const QString &name);

// The request file's bytes; a file above maxBytes is refused, read no further than one byte past it.
Result<QByteArray> readQueueFile(const QString &dir, const QString &name, qint64 maxBytes);
// The source of readQueueFile's refusals (a link, not a plain file, over the size limit):
// such a file is refused for good, its description is the reason ("recusado: …").
QString refusedQueueFileSource();
bool queueFileExists(const QString &dir, const QString &name);

// Renames within dir; never replaces a file already named `to`.
bool renameQueueFile(const QString &dir, const QString &from, const QString &to);

// When the file was last written (by the ERP, for a request file); invalid when it is gone.
QDateTime queueFileModified(const QString &dir, const QString &name);

// Path, size and modification time: the same text while the file is unchanged.
QString queueFileIdentity(const QString &dir, const QString &name);
