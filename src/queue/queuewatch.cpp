#include "queue/queuewatch.h"

#include "queue/filenames.h"
#include "queue/queuefiles.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Notifications tell only of changes made through this machine's kernel: a queue on a
// network share (the ERP may write it from another machine) or a FUSE mount is listed
// afresh every time. Only file systems known to be local are watched.
bool changesAreNotified(const QString &dir)
{
    struct statfs fs { };
    if (::statfs(QFile::encodeName(dir).constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL: // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0xF2F52010UL: // f2fs
    case 0x2FC12FC1UL: // zfs
    case 0x3153464AUL: // jfs
    case 0x52654973UL: // reiserfs
        return true;
    default:
        return false;
    }
}

bool isSymbolicLink(const QByteArray &path)
{
    struct stat st { };
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

QueueWatch::QueueWatch(QString dir)
    : m_dir(std::move(dir))
{
    if (changesAreNotified(m_dir))
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        // Every way a name can appear in or leave the directory; the directory itself going
        // away or being replaced ends the watch.
        const uint32_t mask
            = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (::inotify_add_watch(m_fd, QFile::encodeName(m_dir).constData(), mask) < 0)
            stopWatching();
    }
    // Listed after the watch began: nothing that happens in between is missed.
    relist();
}

QueueWatch::~QueueWatch()
{
    stopWatching();
}

void QueueWatch::stopWatching()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void QueueWatch::relist()
{
    m_files = listQueueFiles(m_dir);
    m_links.clear();
    if (m_fd < 0)
        return;
    for (const QString &name : std::as_const(m_files)) {
        if (isSymbolicLink(queueFilePath(m_dir, name)))
            m_links.insert(encodeFileName(name));
    }
}

const QStringList &QueueWatch::files()
{
    if (m_fd < 0 || !applyChanges()) {
        relist();
        return m_files;
    }
    for (const QByteArray &link : QSet<QByteArray>(m_links))
        recheck(link);
    return m_files;
}

bool QueueWatch::applyChanges()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return true;
            stopWatching();
            return false;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                stopWatching();
                return false;
            }
            if (event.len > 0)
                recheck(QByteArray(name, qsizetype(::strnlen(name, event.len))));
        }
    }
}

// Looks at the one name a notification is about: whatever happened to it, the list ends
// up as a fresh listing would have it.
void QueueWatch::recheck(const QByteArray &rawName)
{
    const QString name = decodeFileName(rawName);
    const auto at = std::lower_bound(m_files.begin(), m_files.end(), name, queueOrderLess);
    const bool listed = at != m_files.end() && *at == name;
    const bool waiting = matchesQueuePattern(name) && isWaitingQueueFile(m_dir, rawName);
    if (waiting && !listed)
        m_files.insert(at, name);
    else if (!waiting && listed)
        m_files.erase(at);

    if (isSymbolicLink(queueFilePath(m_dir, name)))
        m_links.insert(rawName);
    else
        m_links.remove(rawName);
}
