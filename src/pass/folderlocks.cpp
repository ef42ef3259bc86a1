#include "pass/folderlocks.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

namespace {

bool livesHere(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || host != QSysInfo::machineHostName() || pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

FolderLocks::FolderLocks() = default;
FolderLocks::~FolderLocks() = default;
FolderLocks::FolderLocks(FolderLocks &&) noexcept = default;
FolderLocks &FolderLocks::operator=(FolderLocks &&) noexcept = default;

bool FolderLocks::takeOver(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError || livesHere(*lock))
            return false;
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
