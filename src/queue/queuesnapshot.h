#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// A waiting request file this process cannot open, and why.
struct UnreadableQueueFile {
    QString name;
    QString reason; // "Permission denied (mode 0000, owner uid 1001)"
};

// What waits in a queue folder now, read from the folder itself.
struct QueueSnapshot {
    bool readable = false; // the folder could be listed
    qint64 waiting = 0; // request files ("*.txt")
    QDateTime oldest; // the oldest one's modification time; invalid when none waits
    QList<UnreadableQueueFile> unreadable; // only when asked for
};

// Lists dir as a pass would; probeReading: also opens each file for reading (and closes it at
// once) to name those this process could not send.
QueueSnapshot readQueueSnapshot(const QString &dir, bool probeReading);

// Why the file dir/name cannot be opened for reading; empty when it can (or is gone, or is a
// link, which a pass refuses for good anyway).
QString queueFileUnreadableReason(const QString &dir, const QString &name);
