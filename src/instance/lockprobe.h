#pragma once

#include <QString>

// Whether a live process holds the kernel's lock on a lock file, found out without taking
// any lock: the kernel's own table of locks (/proc/locks) is read and matched on the file's
// device and inode. Even a shared lock held for an instant could make an instance starting at
// that moment believe another one serves the folder, and exit.
struct LockProbe {
    bool held = false;
    qint64 pid = 0; // the holder as the kernel names it; 0 when it is not visible from here
    // The kernel's table could not be read: held comes from a non-blocking try, released at once.
    bool tried = false;
};

LockProbe probeLockFile(const QString &path);

// The same over the text of /proc/locks, for the device (major, minor) and inode of a file.
// namedPid: the pid the lock file names. Some file systems (btrfs subvolumes, overlays) show
// the kernel another device than stat() does: a lock on the same inode whose holder is the
// very process the file names is taken as this file's.
LockProbe findLockHolder(
    const QByteArray &procLocks, unsigned major, unsigned minor, quint64 inode, qint64 namedPid = 0);
