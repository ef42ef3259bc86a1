/*
 * Reports what waits in a queue folder: the count and oldest modification time of the files a pass
 * would list, and, when asked, which of them this process cannot open and why.
 */
#include "queue/queuesnapshot.h"

#include "queue/queuefiles.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString queueFileUnreadableReason(const QString &dir, const QString &name)
{
    const QByteArray path = queueFilePath(dir, name);
    // Non-blocking: a FIFO dropped in the queue must not hold the check up.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int error = errno;
    // A file gone since the listing, or a link refused by O_NOFOLLOW, is not reported as
    // unreadable.
    if (error == ENOENT || error == ELOOP)
        return {};
    QString reason = QString::fromLocal8Bit(std::strerror(error));
    // Mode and owner say who has to change what: a writer's umask, a file of another user.
    struct stat info { };
    // The mode shows four octal digits including the special bits, e.g. "Permission denied (mode
    // 0640, owner uid 1001)"; if lstat fails, only the system message is given.
    if (::lstat(path.constData(), &info) == 0)
        reason += QStringLiteral(" (mode %1, owner uid %2)")
                      .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                      .arg(info.st_uid);
    return reason;
}

QueueSnapshot readQueueSnapshot(const QString &dir, bool probeReading)
{
    QueueSnapshot snapshot;
    const QFileInfo folder(dir);
    // Listing needs both read and search (execute) permission on the folder; without either,
    // nothing else is reported.
    snapshot.readable = !dir.isEmpty() && folder.isDir() && folder.isReadable() && folder.isExecutable();
    if (!snapshot.readable)
        return snapshot;
    for (const QString &name : listQueueFiles(dir)) {
        const QDateTime modified = queueFileModified(dir, name);
        if (!modified.isValid())
            continue; // gone since the listing
        ++snapshot.waiting;
        if (!snapshot.oldest.isValid() || modified < snapshot.oldest)
            snapshot.oldest = modified;
        if (!probeReading)
            continue;
        if (const QString reason = queueFileUnreadableReason(dir, name); !reason.isEmpty())
            snapshot.unreadable.append({ name, reason });
    }
    return snapshot;
}
