#pragma once

#include "instance/lockfile.h"

#include <QString>
#include <QStringList>

#include <memory>

// The folders one Tavelmor serves alone: two instances on one log folder would share the
// journal and the mailer logs, two on one queue folder would send every file twice.
struct DirectoryLocks {
    std::unique_ptr<LockFile> logDir;
    std::unique_ptr<LockFile> queueDir;
    // Empty when every lock was taken (or had no folder to take); otherwise the console line
    // and the same in the window's language.
    QString error;
    QString windowText;
    // One line for each leftover lock file taken over (empty, garbage, a link, another user's).
    QStringList notes;

    DirectoryLocks();
    ~DirectoryLocks();
    DirectoryLocks(DirectoryLocks &&) noexcept;
    DirectoryLocks &operator=(DirectoryLocks &&) noexcept;
};

// Locks the log folder (`.tavelmor.lock`) and the queue folder (`.tavelmor-fila.lock`) the
// settings file names; a folder that is not set or does not exist is left to the start's own
// checks. The kernel's lock on each file decides, never what the file says. Settings that use
// PostgreSQL take none here (the instance holding the database's active lock takes them over)
// but are refused all the same while a live process of this host holds one.
DirectoryLocks lockServedDirectories(const QString &settingsPath);
