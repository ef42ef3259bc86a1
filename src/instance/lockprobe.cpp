#include "instance/lockprobe.h"

#include "instance/lockfile.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// "maj:min:inode" as the kernel prints it: the device in hex, the inode in decimal.
bool parseFileId(const QByteArray &field, unsigned &major, unsigned &minor, quint64 &inode)
{
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 3)
        return false;
    bool ok[3] = {};
    major = parts[0].toUInt(&ok[0], 16);
    minor = parts[1].toUInt(&ok[1], 16);
    inode = parts[2].toULongLong(&ok[2], 10);
    return ok[0] && ok[1] && ok[2];
}

} // namespace

LockProbe findLockHolder(const QByteArray &procLocks, unsigned major, unsigned minor, quint64 inode, qint64 namedPid)
{
    LockProbe probe;
    for (const QByteArray &line : procLocks.split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF"; a waiter's line has "->" after the
        // number and holds nothing.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.value(1) == "->")
            continue;
        unsigned lineMajor = 0;
        unsigned lineMinor = 0;
        quint64 lineInode = 0;
        if (!parseFileId(fields[5], lineMajor, lineMinor, lineInode) || lineInode != inode)
            continue;
        const qint64 pid = fields[4].toLongLong();
        const bool sameDevice = lineMajor == major && lineMinor == minor;
        if (!sameDevice && (namedPid <= 0 || pid != namedPid))
            continue;
        probe.held = true;
        probe.pid = pid;
        if (sameDevice)
            return probe;
    }
    return probe;
}

namespace {

// The pid on the lock file's first line; 0 when it names none.
qint64 namedPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine(32).trimmed().toLongLong();
}

} // namespace

LockProbe probeLockFile(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) {
        LockProbe tried;
        tried.tried = true;
        LockFileHolder holder;
        tried.held = lockFileHeld(path, &holder);
        tried.pid = tried.held ? holder.pid : 0;
        return tried;
    }
    // A proc file has no size: read to its end.
    return findLockHolder(
        table.readAll(), ::major(info.st_dev), ::minor(info.st_dev), quint64(info.st_ino), namedPid(path));
}
