/*
 * Opens and replaces files the service writes for itself, refusing any that is a symbolic link, is
 * not a regular file or has a second hard link. openOwnFile checks the opened descriptor before
 * truncating, so the checks see the same file that gets written. replaceOwnFile writes a temporary
 * file beside the target, syncs it and renames it over the target. fileIdentity gives a
 * device-and-inode string for comparing descriptors.
 */
#include "common/ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        // O_NOFOLLOW makes a symbolic link at the last path step fail with ELOOP. ENXIO is what a
        // write-only nonblocking open of a fifo without a reader returns.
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
    // The caller owns the descriptor and must close it.
    return fd;
}

QString fileIdentity(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return {};
    // Two descriptors naming the same file give equal strings. An empty string means fstat failed.
    return QString::number(quint64(st.st_dev)) + QLatin1Char(':') + QString::number(quint64(st.st_ino));
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void syncFolder(const QString &path)
{
    const int dir
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    (void)::fsync(dir);
    ::close(dir);
}

} // namespace

Status replaceOwnFile(const QString &path, const QByteArray &bytes, unsigned mode)
{
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // The temporary file lives beside the target, so the rename stays on one filesystem.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(failureFromErrno(errno, QDir::toNativeSeparators(path)));
    const auto failed = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        return std::unexpected(
            failureFromErrno(error, QStringLiteral("writing %1").arg(QDir::toNativeSeparators(path))));
    };
    // fchmod sets the final mode explicitly, because mkostemp creates the file readable only by
    // its owner.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        return failed(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return std::unexpected(
            failureFromErrno(error, QStringLiteral("writing %1").arg(QDir::toNativeSeparators(path))));
    }
    // rename replaces the directory entry itself, so a link at path is replaced, never written
    // through.
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return std::unexpected(failureFromErrno(error, QDir::toNativeSeparators(path)));
    }
    // Syncing the folder makes the rename itself durable. Its errors are ignored.
    syncFolder(path);
    return {};
}
