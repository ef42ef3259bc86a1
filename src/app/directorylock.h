#pragma once

#include <QString>

#include <memory>

class QLockFile;

// The folders one Tavelmor serves alone: two instances on one log folder would share the
// journal and the mailer logs, two on one queue folder would send every file twice.
struct DirectoryLocks {
    std::unique_ptr<QLockFile> logDir;
    std::unique_ptr<QLockFile> queueDir;
    // Empty when every lock was taken (or had no folder to take); otherwise the console line
    // and the same in the window's language.
    QString error;
    QString windowText;

    DirectoryLocks();
    ~DirectoryLocks();
    DirectoryLocks(DirectoryLocks &&) noexcept;
    DirectoryLocks &operator=(DirectoryLocks &&) noexcept;
};

// Locks the log folder (`.tavelmor.lock`) and the queue folder (`.tavelmor-fila.lock`) the
// settings file names; a folder that is not set or does not exist is left to the start's own
// checks. Settings that use PostgreSQL take none here: the instance holding the database's
// active lock takes them over.
DirectoryLocks lockServedDirectories(const QString &settingsPath);
