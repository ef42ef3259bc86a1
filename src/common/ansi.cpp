/*
 * Converts between QString and windows-1252 bytes, one UTF-16 unit to one byte, and does the file
 * input and output for those files. decode and the encoders share the kHigh table for 0x80..0x9F.
 * readText decodes, and appendLine encodes lossily. Every open or write problem becomes a Failure
 * with a runtime number, through openFailure or failureFromErrno. The writers differ in
 * durability: writeFile truncates in place, appendLine cuts back a partial line, and
 * writeAtomically replaces the file only after a synced write.
 */
#include "ansi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0x80..0x9F of windows-1252; the five unassigned bytes map to the C1 code point of the
// same value so that every byte still round-trips.
constexpr char16_t kHigh[32] = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// Returns the byte for a UTF-16 unit, or -1. Units below 0x80 and in 0xA0..0xFF are their own
// byte; the rest are looked up in kHigh. A surrogate half is never found, so a character outside
// the BMP fails.
int encodeChar(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == c)
            return 0x80 + i;
    }
    return -1;
}

// Every byte written, then flushed to the disk; false with errno set at the first failure.
bool writeAllSynced(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        // An interrupted write is retried. A zero-byte write sets EIO so the caller still gets an
        // errno.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return ::fsync(fd) == 0;
}

} // namespace

namespace Ansi {

QString decode(const QByteArray &bytes)
{
    QString out;
    // Each byte becomes exactly one QChar, so the string is as long as the input.
    out.resize(bytes.size());
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

std::optional<QByteArray> encode(const QString &text)
{
    QByteArray out;
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = encodeChar(text[i].unicode());
        if (b < 0)
            return std::nullopt;
        out[i] = static_cast<char>(b);
    }
    return out;
}

QByteArray encodeLossy(const QString &text)
{
    QByteArray out;
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = encodeChar(text[i].unicode());
        // A character outside the BMP is two UTF-16 units, so it becomes two '?'.
        out[i] = b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Worked example: "a\r\nb\nc\r" gives "a" and "b\nc". After the last CR, start equals n, so no
    // empty line follows.
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'\r') {
            lines.append(text.mid(start, i - start));
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

Failure openFailure(const QString &path, QFileDevice::OpenMode mode)
{
    const QFileInfo info(path);
    const QString what = QDir::toNativeSeparators(path);
    // Checks run from the most basic cause: empty path, missing folder, a directory, a missing
    // file when only reading; anything else counts as permission denied. Reading a missing file in
    // an existing folder gives 53; writing it gives 70.
    if (path.isEmpty())
        return makeFailure(ErrorNumber::BadFileName, QStringLiteral("Bad file name or number (empty path)"));
    if (!info.dir().exists())
        return makeFailure(ErrorNumber::PathNotFound, QStringLiteral("Path not found: %1").arg(what));
    if (info.isDir())
        return makeFailure(
            ErrorNumber::PathFileAccessError, QStringLiteral("Path/File access error: %1 is a directory").arg(what));
    if (!info.exists() && !(mode & QIODevice::WriteOnly))
        return makeFailure(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(what));
    return makeFailure(ErrorNumber::PermissionDenied, QStringLiteral("Permission denied: %1").arg(what));
}

Result<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    // A directory is refused before QFile touches it, so openFailure reports it as a directory.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(openFailure(path, QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(ErrorNumber::DeviceIoError,
            QStringLiteral("Device I/O error reading %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

Result<QString> readText(const QString &path)
{
    auto bytes = readBytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    return decode(*bytes);
}

Status appendLine(const QString &path, const QString &line)
{
    if (QFileInfo(path).isDir())
        return std::unexpected(openFailure(path, QIODevice::WriteOnly));
    // O_APPEND puts each write at the current end of the file. A missing file is created with 0666
    // before the umask.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(openFailure(path, QIODevice::WriteOnly));
    // One write of the whole line; when the disk takes only part of it, the part is cut off
    // again, so that the next line never runs into a fragment.
    const QByteArray bytes = encodeLossy(line) + "\r\n";
    struct stat before {};
    // The size before writing is the point to cut back to. Without it, a partial line is left in
    // place.
    const bool sized = ::fstat(fd, &before) == 0;
    qsizetype done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes is treated as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (error != 0 && done > 0 && sized)
        (void)::ftruncate(fd, before.st_size);
    ::close(fd);
    if (error != 0)
        return std::unexpected(failureFromErrno(error, QDir::toNativeSeparators(path)));
    return {};
}

Status writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(openFailure(path, QIODevice::WriteOnly));
    // flush only hands the bytes to the system. Nothing is synced here, unlike writeAtomically.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(ErrorNumber::DeviceIoError,
            QStringLiteral("Device I/O error writing %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return {};
}

Status writeAtomically(
    const QString &path, const QByteArray &bytes, std::optional<QFileDevice::Permissions> permissions)
{
    if (QFileInfo(path).isDir())
        return std::unexpected(openFailure(path, QIODevice::WriteOnly));
    QSaveFile file(path);
    // Without the direct-write fallback, a folder where no temporary file can be made makes open
    // fail, instead of writing over the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::unexpected(openFailure(path, QIODevice::WriteOnly));
    if (permissions)
        file.setPermissions(*permissions);
    // The bytes go straight to the descriptor and are synced here: a full disk buffered until
    // the commit would go unnoticed there, and the empty file would replace the good one.
    if (!writeAllSynced(file.handle(), bytes)) {
        const int error = errno;
        // The temporary file is discarded, so commit never runs and the target stays as it was.
        file.cancelWriting();
        return std::unexpected(
            failureFromErrno(error, QStringLiteral("writing %1").arg(QDir::toNativeSeparators(path))));
    }
    if (!file.commit())
        return fail(ErrorNumber::PathFileAccessError,
            QStringLiteral("Could not replace %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return {};
}

} // namespace Ansi
