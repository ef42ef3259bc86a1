#include "app/passnowcommand.h"

#include "config/settings.h"
#include "instance/lockfile.h"
#include "queue/attachmentguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// By the system calls themselves: this C library's header declares them without C linkage.
int openPidfd(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
}

int sendSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

void say(std::FILE *stream, const QString &text)
{
    std::fprintf(stream, "tavelmor: %s\n", text.toUtf8().constData());
}

QByteArray procFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lock files of the folders the settings name, the log folder's first.
QStringList lockFilesOf(const QString &settingsPath, const Settings &settings)
{
    const QDir base = QFileInfo(settingsPath).absoluteDir();
    QStringList paths;
    for (const auto &[folder, name] :
        { std::pair { settings.LocalLog, lockFileName() }, std::pair { settings.LocalFila, queueLockFileName() } }) {
        if (!folder.trimmed().isEmpty())
            paths << QDir(base.absoluteFilePath(folder.trimmed())).filePath(name);
    }
    return paths;
}

// Whether the kernel's table of locks shows pid holding a flock on the inode of lockPath:
// what the lock file says is only what someone wrote in it.
bool holdsLock(qint64 pid, const QString &lockPath)
{
    struct stat info { };
    if (::stat(QFile::encodeName(lockPath).constData(), &info) != 0)
        return false;
    const QByteArray inode = ':' + QByteArray::number(quint64(info.st_ino));
    for (const QByteArray &line : procFile(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234567 0 EOF"; waiters read "1: -> FLOCK …".
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid && fields[5].endsWith(inode))
            return true;
    }
    return false;
}

// Why the process behind pidfd (pid) is not the service to signal; empty when it is. Read
// after the pidfd was opened: a pid used again meanwhile is the one looked at and signalled.
QString notTheService(qint64 pid, const QString &lockPath)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    const QByteArray own = procFile(QStringLiteral("/proc/self/comm")).trimmed();
    if (procFile(proc + QStringLiteral("comm")).trimmed() != own)
        return QStringLiteral("pid %1, named in %2, is no Tavelmor").arg(pid).arg(QDir::toNativeSeparators(lockPath));
    if (!holdsLock(pid, lockPath))
        return QStringLiteral("pid %1 does not hold %2").arg(pid).arg(QDir::toNativeSeparators(lockPath));
    if (!procFile(proc + QStringLiteral("cmdline")).split('\0').contains("--headless"))
        return QStringLiteral("the Tavelmor holding %1 (pid %2) is no --headless service (a window or --once): "
                              "it takes no request for a pass")
            .arg(QDir::toNativeSeparators(lockPath))
            .arg(pid);
    return {};
}

// Signals the holder of lockPath; the exit status.
int signalHolder(const QString &lockPath, const LockFileHolder &holder)
{
    if (!holder.isThisHost()) {
        say(stderr,
            QStringLiteral("the Tavelmor serving these folders runs on host %1 (pid %2): run --pass-now there")
                .arg(holder.host)
                .arg(holder.pid));
        return 1;
    }
    const int pidfd = holder.pid > 0 ? openPidfd(holder.pid) : -1;
    if (pidfd < 0) {
        say(stderr, QStringLiteral("%1 names no live process").arg(QDir::toNativeSeparators(lockPath)));
        return 1;
    }
    const QString why = notTheService(holder.pid, lockPath);
    const int sent = why.isEmpty() ? sendSignal(pidfd, SIGUSR1) : 0;
    const int error = errno;
    ::close(pidfd);
    if (!why.isEmpty()) {
        say(stderr, why);
        return 1;
    }
    if (sent != 0) {
        say(stderr,
            QStringLiteral("cannot signal pid %1: %2%3")
                .arg(holder.pid)
                .arg(QString::fromLocal8Bit(std::strerror(error)),
                    error == EPERM ? QStringLiteral(" (run as the service's user)") : QString()));
        return 1;
    }
    std::printf("Pass requested from the Tavelmor service, pid %lld\n", holder.pid);
    return 0;
}

} // namespace

int runPassNowCommand(const QString &settingsPath)
{
    Settings settings;
    if (const auto read = readSettingsFile(settingsPath, settings, SettingsProfile::MainWindow); !read) {
        say(stderr,
            QStringLiteral("cannot read %1: %2 %3")
                .arg(settingsPath)
                .arg(read.error().number)
                .arg(read.error().description));
        return 1;
    }
    const QStringList locks = lockFilesOf(settingsPath, settings);
    for (const QString &lockPath : locks) {
        LockFileHolder holder;
        if (lockFileHeld(lockPath, &holder))
            return signalHolder(lockPath, holder);
    }
    QString unreadable;
    for (const QString &lockPath : locks) {
        if (QFileInfo(lockPath).exists() && !QFileInfo(lockPath).isReadable())
            unreadable = QStringLiteral(" (%1 cannot be read by this user: run as the service's user)")
                             .arg(QDir::toNativeSeparators(lockPath));
    }
    say(stderr,
        QStringLiteral("no Tavelmor service is running for %1: no live process holds its folder locks%2")
            .arg(QDir::toNativeSeparators(settingsPath), unreadable));
    return 1;
}
