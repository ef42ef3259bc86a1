#pragma once

#include "steps/checkline.h"

#include <QList>
#include <QString>

// What a folder is to the service: the log folder (written by the service alone) or the queue
// folder (written by the request writers' group too).
enum class ServedFolder { Log, Queue };

// Looks at one served folder without changing it: it exists, this user can write it, its mode
// keeps out who must stay out, and no other instance serves it (a live holder of its lock file
// with another settings file, or another settings file beside this one that names it).
QList<CheckLine> checkServedFolder(ServedFolder role, const QString &path, const QString &settingsPath);

// The settings file a running Tavelmor was started with, from its command line (/proc);
// empty when it cannot be read or the process named none.
QString settingsFileOfProcess(qint64 pid);
