#include "instance/lockfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAttempts = 4;
constexpr qint64 kMostRead = 512;
constexpr int kNameWaits = 25;
constexpr useconds_t kNameWaitUs = 20000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray pathBytes(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray readContent(int fd)
{
    QByteArray content(kMostRead, Qt::Uninitialized);
    const ssize_t got = ::pread(fd, content.data(), size_t(content.size()), 0);
    content.truncate(got > 0 ? qsizetype(got) : 0);
    return content;
}

LockFileHolder parseHolder(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    LockFileHolder holder;
    bool ok = false;
    holder.pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || holder.pid <= 0)
        return {};
    holder.host = QString::fromUtf8(lines.value(1).trimmed());
    holder.since = QDateTime::fromString(QString::fromLatin1(lines.value(2).trimmed()), Qt::ISODate);
    return holder;
}

// What a file nobody held was, for the line that says it was taken over; empty for the
// file a clean stop of this host left (it names a process that is gone and nothing else).
QString leftoverText(const QByteArray &content, const LockFileHolder &holder)
{
    if (content.trimmed().isEmpty())
        return QStringLiteral("um arquivo vazio");
    if (!holder.isValid())
        return QStringLiteral("um arquivo que não nomeia processo");
    if (holder.host != QSysInfo::machineHostName())
        return QStringLiteral("um arquivo do pid %1 no computador %2").arg(holder.pid).arg(holder.host);
    return {};
}

// A holder writes its name just after it took the lock: one that started a moment ago is
// given that moment, so that the message can name it.
LockFileHolder holderOnceWritten(int fd)
{
    LockFileHolder holder = parseHolder(readContent(fd));
    for (int i = 0; i < kNameWaits && !holder.isValid(); ++i) {
        ::usleep(kNameWaitUs);
        holder = parseHolder(readContent(fd));
    }
    return holder;
}

bool writeSelf(int fd)
{
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1()
        + '\n';
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size()
        && ::fchmod(fd, 0600) == 0;
}

bool sameFile(int fd, const QByteArray &path)
{
    struct stat opened { };
    struct stat named { };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

struct OpenedFile {
    int fd = -1;
    bool readOnly = false;
    bool created = false; // made by this open: nothing was left there
};

// Opens the file itself, never what a link points to, and never waits on a FIFO.
OpenedFile openNoFollow(const QByteArray &path)
{
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    OpenedFile file;
    file.fd = ::open(path.constData(), O_RDWR | flags);
    if (file.fd < 0 && errno == ENOENT) {
        file.fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
        file.created = file.fd >= 0;
    } else if (file.fd < 0 && (errno == EACCES || errno == EPERM)) {
        file.readOnly = true;
        file.fd = ::open(path.constData(), O_RDONLY | flags);
    }
    return file;
}

enum class Step { Done, Again };

// One try on the file at path: taken, found held, failed, or replaced and to be tried again.
Step attemptOnce(const QByteArray &path, LockAttempt &out)
{
    const OpenedFile opened = openNoFollow(path);
    const int fd = opened.fd;
    const bool readOnly = opened.readOnly;
    struct stat info { };
    if (fd < 0 && errno == EEXIST)
        return Step::Again; // made by another instance between the two opens
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        struct stat named { };
        const bool odd = ::lstat(path.constData(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode);
        if (fd >= 0)
            ::close(fd);
        if (!odd) {
            out.error = fd < 0 ? systemError(error) : QStringLiteral("not a regular file");
            return Step::Done;
        }
        // Nothing can hold a lock on a link or a FIFO: it only stands where the file goes.
        out.replaced
            = S_ISLNK(named.st_mode) ? QStringLiteral("um link simbólico") : QStringLiteral("um arquivo especial");
        if (::unlink(path.constData()) != 0) {
            out.error = systemError(errno);
            return Step::Done;
        }
        return Step::Again;
    }
    const QByteArray content = readContent(fd);
    out.holder = parseHolder(content);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        out.held = error == EWOULDBLOCK;
        if (out.held)
            out.holder = holderOnceWritten(fd);
        else
            out.error = systemError(error);
        ::close(fd);
        return Step::Done;
    }
    // Between the open and the lock another instance may have put its own file in place.
    if (!sameFile(fd, path)) {
        ::close(fd);
        return Step::Again;
    }
    if (const QString left = opened.created ? QString() : leftoverText(content, out.holder);
        !left.isEmpty() && out.replaced.isEmpty())
        out.replaced = left;
    // A file of another user (planted by someone who can write the folder) is not kept: its
    // owner could open it again. Removed while held, so nobody takes it meanwhile.
    if (readOnly || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        if (::unlink(path.constData()) == 0) {
            ::close(fd);
            if (out.replaced.isEmpty())
                out.replaced = QStringLiteral("um arquivo de outro usuário");
            return Step::Again;
        }
    }
    if (!readOnly && !writeSelf(fd)) {
        out.error = systemError(errno);
        ::close(fd);
        return Step::Done;
    }
    out.lock = std::make_unique<LockFile>(fd);
    return Step::Done;
}

} // namespace

bool LockFileHolder::isThisHost() const
{
    return host.isEmpty() || host == QSysInfo::machineHostName();
}

LockFile::LockFile(int fd)
    : m_fd(fd)
{
}

LockFile::~LockFile()
{
    ::close(m_fd);
}

bool LockFile::isAt(const QString &path) const
{
    return sameFile(m_fd, pathBytes(path));
}

LockAttempt tryLockFile(const QString &path)
{
    const QByteArray bytes = pathBytes(path);
    QString replaced;
    for (int i = 0; i < kAttempts; ++i) {
        LockAttempt attempt;
        if (attemptOnce(bytes, attempt) == Step::Done) {
            if (attempt.replaced.isEmpty())
                attempt.replaced = replaced;
            return attempt;
        }
        if (replaced.isEmpty())
            replaced = attempt.replaced;
    }
    LockAttempt failed;
    failed.error = QStringLiteral("the lock file kept changing while it was taken");
    return failed;
}

bool lockFileHeld(const QString &path, LockFileHolder *holder)
{
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info { };
    bool held = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (held && holder)
            *holder = parseHolder(readContent(fd));
    }
    ::close(fd);
    return held;
}

bool removeLockFile(const QString &path)
{
    return ::unlink(pathBytes(path).constData()) == 0 || errno == ENOENT;
}

QString lockHolderText(const LockFileHolder &holder, const QString &on, const QString &since, const QString &dateFormat)
{
    // A file that names nobody, held all the same: the process is live, its name unknown.
    QString text = holder.pid > 0 ? QStringLiteral("pid %1").arg(holder.pid) : QStringLiteral("pid ?");
    if (!holder.host.isEmpty())
        text += QLatin1Char(' ') + on + QLatin1Char(' ') + holder.host;
    if (holder.since.isValid())
        text += QStringLiteral(", ") + since + QLatin1Char(' ') + holder.since.toLocalTime().toString(dateFormat);
    return text;
}
