#pragma once

#include "common/failure.h"

#include <QString>
#include <QStringList>

// A failed request file put back in the queue: its ".ERR" name and the "*.txt" name it took.
struct Requeued {
    QString failed;
    QString waiting;
};

// The failed files (".ERR" in any case) of the queue folder dir, in the queue's order.
QStringList listFailedFiles(const QString &dir);

// The failed file of dir that `name` means: its own name, or the name without its extension,
// or with ".txt" (the request's old name), in any case. None: it names no failed file.
QString findFailedFile(const QString &dir, const QString &name);

// Renames the failed file `failed` of dir to a waiting "NAME.txt", or, when that name (in any
// case) is taken, to the first free "NAME.2.txt", "NAME.3.txt"…; never over another file.
Result<Requeued> requeueFailedFile(const QString &dir, const QString &failed);
