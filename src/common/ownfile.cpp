#include "common/ownfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Result<int> refused(const QString &path, const QString &why)
{
    return fail(ErrorNumber::PermissionDenied,
        QStringLiteral("Arquivo %1 recusado: %2").arg(QDir::toNativeSeparators(path), why));
}

} // namespace

Result<int> openOwnFile(const QString &path, int flags, unsigned mode)
{
    // O_NONBLOCK: a fifo planted in the file's place must not hold the pass up.
    // Truncated only once checked: a hard link to another file must not lose that file's bytes.
    const int fd = ::open(QFile::encodeName(path).constData(),
        (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == ELOOP)
            return refused(path, QStringLiteral("é um link simbólico (nunca seguido)"));
        if (errno == ENXIO)
            return refused(path, QStringLiteral("não é um arquivo comum"));
        return std::unexpected(failureFromErrno(errno, QDir::toNativeSeparators(path)));
    }
    struct stat st { };
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("não é um arquivo comum");
    else if (st.st_nlink > 1)
        why = QStringLiteral("tem outro nome (link físico)");
    if (!why.isEmpty()) {
        ::close(fd);
        return refused(path, why);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(failureFromErrno(error, QDir::toNativeSeparators(path)));
    }
    return fd;
}

QString fileIdentity(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return {};
    return QString::number(quint64(st.st_dev)) + QLatin1Char(':') + QString::number(quint64(st.st_ino));
}
