#include "queue/queuefiles.h"

#include "queue/attachmentguard.h"
#include "queue/filenames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool matchesQueuePattern(const QString &name)
{
    return name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
}

namespace {

bool endsWithTxt(std::string_view raw)
{
    const std::string_view tail = raw.substr(raw.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 't';
}

// A name the listing may take, judged on its bytes: "*.txt", not hidden.
bool hasQueueName(std::string_view raw)
{
    return raw.size() >= 4 && raw.front() != '.' && endsWithTxt(raw);
}

QByteArray rawQueueFilePath(const QString &dir, const QByteArray &rawName)
{
    QByteArray path = QFile::encodeName(dir);
    if (!path.endsWith('/'))
        path += '/';
    return path + rawName;
}

} // namespace

QByteArray queueFilePath(const QString &dir, const QString &name)
{
    return rawQueueFilePath(dir, encodeFileName(name));
}

QStringList listQueueFiles(const QString &dir)
{
    // The pass lists the directory again after every file, and finished files stay in it:
    // a plain readdir keeps that cheap where a QDir listing would stat every entry.
    QStringList names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *entry = ::readdir(d)) {
        // Finished files outnumber waiting ones: they are passed over on their bytes, undecoded.
        const std::string_view raw(entry->d_name);
        if (!hasQueueName(raw))
            continue;
        const QString name = decodeFileName(QByteArray(raw.data(), qsizetype(raw.size())));
        if (!matchesQueuePattern(name))
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st { };
            regular = ::stat(queueFilePath(dir, name).constData(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.append(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), queueOrderLess);
    return names;
}

bool queueOrderLess(const QString &a, const QString &b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool isWaitingQueueFile(const QString &dir, const QByteArray &rawName)
{
    if (!hasQueueName(std::string_view(rawName.constData(), size_t(rawName.size()))))
        return false;
    struct stat st { };
    return ::stat(rawQueueFilePath(dir, rawName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString finishedName(const QString &listedName, bool sent)
{
    QString name = listedName.toUpper();
    const qsizetype at = name.indexOf(QStringLiteral(".TXT"));
    if (at >= 0)
        name.replace(at, 4, sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR"));
    return name;
}

Result<QByteArray> readQueueFile(const QString &dir, const QString &name, qint64 maxBytes)
{
    const QString shown = QDir::toNativeSeparators(QDir(dir).filePath(shownFileName(name)));
    // Whoever drops request files could drop a link to a file only the service may read, or a
    // fifo that would hold the pass up: only a plain file is read, and no more of it than a
    // request may have.
    const auto refuse = [](const QString &why) {
        return fail(ErrorNumber::PermissionDenied, QStringLiteral("recusado: ") + why, refusedQueueFileSource());
    };
    const int fd = ::open(queueFilePath(dir, name).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP)
        return refuse(QStringLiteral("é um link simbólico"));
    if (fd < 0)
        return std::unexpected(failureFromErrno(errno, shown));
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        const bool plain = S_ISREG(st.st_mode);
        ::close(fd);
        return refuse(plain
                ? QStringLiteral("%1 bytes, acima do limite de %2 bytes por pedido").arg(st.st_size).arg(maxBytes)
                : QStringLiteral("não é um arquivo comum"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(ErrorNumber::DeviceIoError, QStringLiteral("Device I/O error reading %1").arg(shown));
    }
    // A file still growing after the check is read up to the limit and one byte more, no further.
    QByteArray bytes;
    while (bytes.size() <= maxBytes) {
        const QByteArray chunk = file.read(qMin<qint64>(1 << 20, maxBytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > maxBytes)
        return refuse(QStringLiteral("acima do limite de %1 bytes por pedido").arg(maxBytes));
    if (file.error() != QFileDevice::NoError)
        return fail(ErrorNumber::DeviceIoError,
            QStringLiteral("Device I/O error reading %1: %2").arg(shown, file.errorString()));
    return bytes;
}

QString refusedQueueFileSource()
{
    return QStringLiteral("Fila");
}

bool queueFileExists(const QString &dir, const QString &name)
{
    struct stat st { };
    return ::lstat(queueFilePath(dir, name).constData(), &st) == 0;
}

bool renameQueueFile(const QString &dir, const QString &from, const QString &to)
{
    const QByteArray source = queueFilePath(dir, from);
    const QByteArray target = queueFilePath(dir, to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag: a hard link refuses an existing target too;
    // one without hard links either gets the plain rename after a look.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno == EEXIST || queueFileExists(dir, to))
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

QDateTime queueFileModified(const QString &dir, const QString &name)
{
    struct stat st { };
    if (::stat(queueFilePath(dir, name).constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

QString queueFileIdentity(const QString &dir, const QString &name)
{
    struct stat st { };
    if (::stat(queueFilePath(dir, name).constData(), &st) != 0)
        return {};
    return QDir(dir).filePath(name) + QLatin1Char('|') + QString::number(st.st_size) + QLatin1Char('|')
        + QString::number(st.st_mtim.tv_sec) + QLatin1Char('.') + QString::number(st.st_mtim.tv_nsec);
}
