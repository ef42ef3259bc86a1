#pragma once

#include "instance/lockfile.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The lock files of the served folders, taken over by the instance that holds the database's
// active lock. A holder that names another host is known to be gone then (a shared folder may
// still carry its lock for a while); a live holder on this host is never overridden.
class FolderLocks {
public:
    FolderLocks();
    ~FolderLocks();
    FolderLocks(FolderLocks &&) noexcept;
    FolderLocks &operator=(FolderLocks &&) noexcept;

    // Takes the lock file at path (one this process holds already stays as it is). False when
    // a live process of this host holds it: holder() says which.
    bool takeOver(const QString &path);
    void releaseAll();

    [[nodiscard]] const LockFileHolder &holder() const { return m_holder; }
    // One line for each leftover taken over since the last call ("… was a symbolic link").
    QStringList takeNotes();

private:
    struct Held {
        QString path;
        std::unique_ptr<LockFile> lock;
    };
    std::vector<Held> m_locks;
    LockFileHolder m_holder;
    QStringList m_notes;
};
