/*
 * Takes over folder lock files and keeps them held until releaseAll or destruction. Each lock is
 * tried once without waiting. A refused lock is judged by the pid and host recorded in it, and a
 * file whose holder is judged gone is deleted and tried once more.
 */
#include "pass/folderlocks.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

namespace {

enum class Holder { Gone, Alive, ThisProcess };

// Gone covers lock info that cannot be read, another host and a pid that is not positive. kill
// with signal 0 only probes, and EPERM means the process exists but belongs to another user.
Holder holderOf(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || host != QSysInfo::machineHostName() || pid <= 0)
        return Holder::Gone;
    // Taken at start, before the settings named PostgreSQL: kept as it is.
    if (pid == QCoreApplication::applicationPid())
        return Holder::ThisProcess;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? Holder::Alive : Holder::Gone;
}

} // namespace

// The special members are defaulted here, where QLockFile is complete, because deleting the
// unique_ptr elements needs the full type.
FolderLocks::FolderLocks() = default;
FolderLocks::~FolderLocks() = default;
FolderLocks::FolderLocks(FolderLocks &&) noexcept = default;
FolderLocks &FolderLocks::operator=(FolderLocks &&) noexcept = default;

bool FolderLocks::takeOver(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError)
            return false;
        if (const Holder holder = holderOf(*lock); holder != Holder::Gone)
            return holder == Holder::ThisProcess;
        QFile::remove(path);
        if (!lock->tryLock(0))
            return false;
    }
    m_locks.push_back(std::move(lock));
    return true;
}

void FolderLocks::releaseAll()
{
    m_locks.clear();
}
