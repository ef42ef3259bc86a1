#include "instance/folderlocks.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

#include <algorithm>

FolderLocks::FolderLocks() = default;
FolderLocks::~FolderLocks() = default;
FolderLocks::FolderLocks(FolderLocks &&) noexcept = default;
FolderLocks &FolderLocks::operator=(FolderLocks &&) noexcept = default;

bool FolderLocks::takeOver(const QString &path)
{
    const auto mine = std::ranges::find(m_locks, path, &Held::path);
    if (mine != m_locks.end()) {
        if (mine->lock->isAt(path))
            return true;
        m_locks.erase(mine);
    }
    LockAttempt attempt = tryLockFile(path);
    // Taken at start, before the settings named PostgreSQL: kept as it is.
    if (attempt.held && attempt.holder.pid == QCoreApplication::applicationPid()
        && attempt.holder.host == QSysInfo::machineHostName())
        return true;
    if (attempt.held && !attempt.holder.isThisHost()) {
        // The holder named is on another host, and this instance holds the database's lock:
        // that one is gone, whatever its share still says.
        m_notes.append(QStringLiteral("Trava %1 do computador %2 pid %3 assumida")
                           .arg(QDir::toNativeSeparators(path), attempt.holder.host)
                           .arg(attempt.holder.pid));
        if (removeLockFile(path))
            attempt = tryLockFile(path);
    }
    if (!attempt.lock) {
        m_holder = attempt.holder;
        return false;
    }
    if (!attempt.replaced.isEmpty())
        m_notes.append(QStringLiteral("Trava %1 assumida: era %2 sem processo vivo")
                           .arg(QDir::toNativeSeparators(path), attempt.replaced));
    m_locks.push_back({ path, std::move(attempt.lock) });
    return true;
}

void FolderLocks::releaseAll()
{
    m_locks.clear();
}

QStringList FolderLocks::takeNotes()
{
    return std::exchange(m_notes, {});
}
