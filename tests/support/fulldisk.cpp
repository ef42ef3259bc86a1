/*
 * Mounts a 256 KiB tmpfs over a temporary directory and fills it with one file until writes fail
 * with ENOSPC; entries() then lists what else lies there. mount() must succeed before fill() is
 * useful, and the destructor unmounts only if mount() set m_mounted.
 */
#include "fulldisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char *const kFiller = "enchimento";

} // namespace

FullDisk::~FullDisk()
{
    // MNT_DETACH unmounts lazily, so the call goes through even while a test still holds a file
    // there open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool FullDisk::mount(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the mount point");
        return false;
    }
    // 256 KiB: room for a few small files before it is filled.
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        *error = QStringLiteral("cannot mount a tmpfs at %1 (%2): the full-disk tests need root, as CI runs them")
                     .arg(m_dir.path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_mounted = true;
    return true;
}

bool FullDisk::fill(QString *error)
{
    const QByteArray path = QFile::encodeName(m_dir.filePath(QString::fromLatin1(kFiller)));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create the filler: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray block(4096, 'x');
    ssize_t written = 0;
    // Writes 4 KiB blocks until write returns 0 or -1; a short last write still counts as
    // progress, and the next one reports the error.
    do {
        written = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
    } while (written > 0);
    const int lastError = written < 0 ? errno : 0;
    ::close(fd);
    // Only ENOSPC counts as full; a write returning 0 leaves lastError at 0 and is reported as a
    // failure too.
    if (lastError != ENOSPC) {
        *error = QStringLiteral("filling stopped on %1, not on a full disk")
                     .arg(QString::fromLocal8Bit(std::strerror(lastError)));
        return false;
    }
    return true;
}

QStringList FullDisk::entries() const
{
    QStringList names = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QString::fromLatin1(kFiller));
    return names;
}
