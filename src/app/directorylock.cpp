/*
 * Takes the lock files that keep a single instance on each log folder and each queue folder named
 * by the settings file. lockServedDirectories reads the settings and resolves each folder against
 * the settings file's own directory. When coordinatesThroughDatabase holds, it only checks whether
 * a process on this host holds a folder; otherwise it locks the log folder and then the queue
 * folder. Every outcome lands in the returned DirectoryLocks: the lock handles, notes on leftover
 * locks taken over, and an error in both English and Portuguese, filled in by heldError or
 * lockFolder.
 */
#include "app/directorylock.h"

#include "config/settings.h"
#include "instance/activelock.h"
#include "queue/attachmentguard.h"

#include <QDir>
#include <QFileInfo>

DirectoryLocks::DirectoryLocks() = default;
DirectoryLocks::~DirectoryLocks() = default;
DirectoryLocks::DirectoryLocks(DirectoryLocks &&) noexcept = default;
DirectoryLocks &DirectoryLocks::operator=(DirectoryLocks &&) noexcept = default;

namespace {

// What is locked, in the console's words and the window's.
struct LockedFolder {
    QString fileName;
    QString consoleName; // "log directory"
    QString windowName; // "diretório de log"
};

// Fills windowText as a side effect and returns the console line. Both describe the holder through
// lockHolderText, each in its own wording, and the window's text uses a day-first date format.
QString heldError(const LockFileHolder &holder, const LockedFolder &folder, const QString &where, DirectoryLocks &out)
{
    out.windowText = QStringLiteral("Outro Tavelmor (%1) já atende o %2 %3.\n\n"
                                    "Este não será iniciado: dois enviariam os mesmos arquivos.")
                         .arg(lockHolderText(holder, QStringLiteral("no computador"), QStringLiteral("desde"),
                                  QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                             folder.windowName, where);
    return QStringLiteral("another Tavelmor (%1) already serves the %2 %3; exiting")
        .arg(lockHolderText(holder, QStringLiteral("on host"), QStringLiteral("since")), folder.consoleName, where);
}

// There are three outcomes. If the lock is taken, it comes back, with a note when a leftover file
// was replaced. If the lock is held by another, or the file cannot be written, the result is null
// and both error and windowText are set.
std::unique_ptr<LockFile> lockFolder(const QString &path, const LockedFolder &folder, DirectoryLocks &out)
{
    const QDir dir(path);
    const QString lockPath = dir.filePath(folder.fileName);
    const QString where = QDir::toNativeSeparators(dir.absolutePath());
    LockAttempt attempt = tryLockFile(lockPath);
    if (attempt.lock) {
        if (!attempt.replaced.isEmpty())
            out.notes.append(QStringLiteral("Trava %1 assumida: era %2 sem processo vivo")
                                 .arg(QDir::toNativeSeparators(lockPath), attempt.replaced));
        // The lock handle moves from the attempt to the caller, which keeps it for as long as the
        // folder is to stay locked.
        return std::move(attempt.lock);
    }
    if (attempt.held) {
        out.error = heldError(attempt.holder, folder, where, out);
        return nullptr;
    }
    out.error = QStringLiteral("could not write the lock file %1 (%2); exiting")
                    .arg(QDir::toNativeSeparators(lockPath), attempt.error);
    out.windowText = QStringLiteral("Não foi possível gravar o arquivo de trava %1 (%2).\n\n"
                                    "O Tavelmor não será iniciado.")
                         .arg(QDir::toNativeSeparators(lockPath), attempt.error);
    return nullptr;
}

// On PostgreSQL nothing is taken at start (the instance that holds the database's lock takes
// the files over), but a live holder on this host keeps its folders all the same. One that
// names another host is the active instance of a pair sharing the folders: this one waits.
bool folderHeldHere(const QString &path, const LockedFolder &folder, DirectoryLocks &out)
{
    LockFileHolder holder;
    // A missing lock, or a holder on another host, counts as not held here and leaves out
    // untouched.
    if (!lockFileHeld(QDir(path).filePath(folder.fileName), &holder) || !holder.isThisHost())
        return false;
    out.error = heldError(holder, folder, QDir::toNativeSeparators(QDir(path).absolutePath()), out);
    return true;
}

// The folder a setting names, relative to the settings file; empty when unset or missing.
QString existingFolder(const QString &settingsPath, const QString &setting)
{
    // A blank or whitespace-only setting yields empty, so the caller skips that folder.
    if (setting.trimmed().isEmpty())
        return {};
    // A relative name is resolved against the settings file's directory and an absolute one is
    // kept as given: settings in folder A with "fila" give A/fila. A path that is not an existing
    // directory yields empty.
    const QString path = QFileInfo(settingsPath).absoluteDir().absoluteFilePath(setting);
    return QFileInfo(path).isDir() ? path : QString();
}

} // namespace

DirectoryLocks lockServedDirectories(const QString &settingsPath)
{
    DirectoryLocks locks;
    Settings settings;
    // Settings that cannot be read return a DirectoryLocks with no lock and no error, leaving the
    // report to the start's own checks.
    if (!readSettingsFile(settingsPath, settings, SettingsProfile::MainWindow))
        return locks;
    const LockedFolder log { lockFileName(), QStringLiteral("log directory"), QStringLiteral("diretório de log") };
    const LockedFolder queue { queueLockFileName(), QStringLiteral("queue directory"),
        QStringLiteral("diretório de fila") };
    const QString logDir = existingFolder(settingsPath, settings.LocalLog);
    const QString queueDir = existingFolder(settingsPath, settings.LocalFila);
    if (coordinatesThroughDatabase(settings)) {
        // The log folder is checked first and a hit returns at once, so the error always names one
        // folder. The queue check's result is discarded because the function returns either way.
        if (!logDir.isEmpty() && folderHeldHere(logDir, log, locks))
            return locks;
        if (!queueDir.isEmpty())
            (void)folderHeldHere(queueDir, queue, locks);
        return locks;
    }
    if (!logDir.isEmpty()) {
        locks.logDir = lockFolder(logDir, log, locks);
        // A failed log lock stops before the queue folder, so error and windowText describe the
        // log folder and no queue lock is taken.
        if (!locks.logDir)
            return locks;
    }
    if (!queueDir.isEmpty())
        locks.queueDir = lockFolder(queueDir, queue, locks);
    return locks;
}
