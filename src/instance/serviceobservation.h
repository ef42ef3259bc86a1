#pragma once

#include "status/jobstate.h"

#include <QDateTime>
#include <QString>

// What --status finds out for itself in the served folders: whether a live process holds the
// log or the queue folder's lock (or an instance of this host waits as a standby), and what
// waits in the queue folder now. state: the one last written, when there is one.
ServiceObservation observeService(
    const QString &logDir, const QString &queueDir, const JobState *state, const QDateTime &now);
