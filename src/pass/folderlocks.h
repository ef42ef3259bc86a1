#pragma once

#include <QString>

#include <memory>
#include <vector>

class QLockFile;

// The lock files of the served folders, taken over by the instance that holds the database's
// active lock. Whoever held them before is known to be gone then, even when its file names
// another host (which a lock file alone can never tell dead or alive).
class FolderLocks {
public:
    FolderLocks();
    ~FolderLocks();
    FolderLocks(FolderLocks &&) noexcept;
    FolderLocks &operator=(FolderLocks &&) noexcept;

    // Takes the lock file at path; a file left by another host or by a process of this host
    // that is gone is replaced. A live process of this host keeps its own: false. One this
    // process took otherwise stays as it is: true.
    bool takeOver(const QString &path);
    void releaseAll();

private:
    std::vector<std::unique_ptr<QLockFile>> m_locks;
};
