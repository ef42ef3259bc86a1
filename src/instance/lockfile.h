#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

// What a lock file says about its holder. Only ever information for a message: anyone who
// can write the folder can write anything in the file, so the kernel's lock decides.
struct LockFileHolder {
    qint64 pid = 0;
    QString host;
    QDateTime since;

    [[nodiscard]] bool isValid() const { return pid > 0 && !host.isEmpty(); }
    // Named by this host. A file that names nobody is taken as this host's too: the lock it
    // carries is held through this kernel as far as anyone can tell.
    [[nodiscard]] bool isThisHost() const;
};

// A lock file held: the kernel's lock (flock) on a file opened without following links, kept
// open for the life of this object. The kernel lets it go when the process ends, however.
class LockFile {
public:
    explicit LockFile(int fd);
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Whether the path still names the file this lock is on (another instance may have put
    // a file of its own in its place).
    [[nodiscard]] bool isAt(const QString &path) const;

private:
    int m_fd;
};

struct LockAttempt {
    std::unique_ptr<LockFile> lock; // taken
    bool held = false; // another process holds the kernel's lock
    LockFileHolder holder; // what the file said, held or taken over
    // Set when what was there with no live holder was taken over, for the operations log:
    // "um arquivo vazio", "um link simbólico", "um arquivo do pid 4711 no computador srv-erp"…
    QString replaced;
    QString error; // could be neither taken nor found held: the reason
};

// Takes the lock file at path and writes this process into it. An empty, unreadable,
// foreign or stale file, a symbolic link or anything else that is no regular file is taken
// over when no process holds its lock; a file of another user is replaced by one of this
// process's own (mode 0600).
LockAttempt tryLockFile(const QString &path);

// Whether a process holds the lock file at path, without taking it; what it says when one does.
bool lockFileHeld(const QString &path, LockFileHolder *holder);

// Removes the file at path, held or not, so that the next tryLockFile makes a new one: for an
// instance that knows the holder on another host is gone (it holds the database's lock), whose
// lock a shared folder may still carry.
bool removeLockFile(const QString &path);

// "pid 4711 on host srv-erp, since 2026-12-13 16:20:05", in the words and date format given
// ("dd/MM/yyyy HH:mm:ss" where the operators read it).
QString lockHolderText(const LockFileHolder &holder, const QString &on, const QString &since,
    const QString &dateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss"));
