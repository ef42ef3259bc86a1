#include "app/directorylock.h"

#include "config/settings.h"
#include "pass/activelock.h"
#include "queue/attachmentguard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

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

// QLockFile says only that it could not write; a file written the same way says why
// (a full disk, a read-only file system, no permission).
QString lockWriteFailure(const QDir &dir, QLockFile::LockError kind)
{
    QFile probe(dir.filePath(QStringLiteral(".tavelmor.lock.%1").arg(QCoreApplication::applicationPid())));
    QString reason;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        reason = probe.errorString();
    else if (probe.write(QByteArray(64, '0')) != 64 || !probe.flush())
        reason = probe.errorString();
    if (probe.isOpen()) {
        probe.close();
        probe.remove();
    }
    if (!reason.isEmpty())
        return reason;
    return kind == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                              : QStringLiteral("the directory refused the file");
}

// "pid 4711 on host srv-erp, since 2026-12-13 16:20:05": the lock file is written once, when
// taken, so its time is when the other instance started serving the folder.
QString holderText(const QLockFile &lock, const QString &lockPath, const QString &on, const QString &since)
{
    qint64 pid = 0;
    QString host, app;
    lock.getLockInfo(&pid, &host, &app);
    QString text = QStringLiteral("pid %1").arg(pid);
    if (!host.isEmpty())
        text += QLatin1Char(' ') + on + QLatin1Char(' ') + host;
    const QDateTime taken = QFileInfo(lockPath).lastModified();
    if (taken.isValid())
        text += QStringLiteral(", ") + since + QLatin1Char(' ')
            + taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return text;
}

std::unique_ptr<QLockFile> lockFolder(const QString &path, const LockedFolder &folder, DirectoryLocks &out)
{
    const QDir dir(path);
    const QString lockPath = dir.filePath(folder.fileName);
    auto lock = std::make_unique<QLockFile>(lockPath);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    const QString where = QDir::toNativeSeparators(dir.absolutePath());
    if (lock->error() == QLockFile::LockFailedError) {
        out.error = QStringLiteral("another Tavelmor (%1) already serves the %2 %3; exiting")
                        .arg(holderText(*lock, lockPath, QStringLiteral("on host"), QStringLiteral("since")),
                            folder.consoleName, where);
        out.windowText = QStringLiteral("Outro Tavelmor (%1) já atende o %2 %3.\n\n"
                                        "Este não será iniciado: dois enviariam os mesmos arquivos.")
                             .arg(holderText(*lock, lockPath, QStringLiteral("no computador"),
                                      QStringLiteral("desde")),
                                 folder.windowName, where);
        return nullptr;
    }
    const QString why = lockWriteFailure(dir, lock->error());
    out.error = QStringLiteral("could not write the lock file %1 (%2); exiting")
                    .arg(QDir::toNativeSeparators(lockPath), why);
    out.windowText = QStringLiteral("Não foi possível gravar o arquivo de trava %1 (%2).\n\n"
                                    "O Tavelmor não será iniciado.")
                         .arg(QDir::toNativeSeparators(lockPath), why);
    return nullptr;
}

// The folder a setting names, relative to the settings file; empty when unset or missing.
QString existingFolder(const QString &settingsPath, const QString &setting)
{
    if (setting.trimmed().isEmpty())
        return {};
    const QString path = QFileInfo(settingsPath).absoluteDir().absoluteFilePath(setting);
    return QFileInfo(path).isDir() ? path : QString();
}

} // namespace

DirectoryLocks lockServedDirectories(const QString &settingsPath)
{
    DirectoryLocks locks;
    Settings settings;
    if (!readSettingsFile(settingsPath, settings, SettingsProfile::MainWindow))
        return locks;
    // On PostgreSQL a second instance starts and waits for the database's active lock; the
    // one that holds it takes these files.
    if (coordinatesThroughDatabase(settings))
        return locks;
    if (const QString log = existingFolder(settingsPath, settings.LocalLog); !log.isEmpty()) {
        locks.logDir = lockFolder(log,
            { lockFileName(), QStringLiteral("log directory"), QStringLiteral("diretório de log") },
            locks);
        if (!locks.logDir)
            return locks;
    }
    if (const QString queue = existingFolder(settingsPath, settings.LocalFila); !queue.isEmpty()) {
        locks.queueDir = lockFolder(queue,
            { queueLockFileName(), QStringLiteral("queue directory"),
                QStringLiteral("diretório de fila") },
            locks);
    }
    return locks;
}
