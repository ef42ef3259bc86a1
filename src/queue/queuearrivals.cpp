/*
 * Watches one queue folder through an inotify descriptor and emits arrived when a request-file
 * name is moved in or closed after writing. watch opens the descriptor non-blocking and hands it
 * to a QSocketNotifier. readEvents drains every pending event and emits at most once per wakeup.
 * When the folder itself goes away, the descriptor is closed and the next watch call sets it up
 * afresh.
 */
#include "queue/queuearrivals.h"

#include "queue/filenames.h"
#include "queue/queuefiles.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

QueueArrivals::QueueArrivals(QObject *parent)
    : QObject(parent)
{
}

QueueArrivals::~QueueArrivals()
{
    stopWatching();
}

bool QueueArrivals::watch(const QString &dir)
{
    // Same folder and the descriptor still open, so there is nothing to redo; an ended watch has
    // m_fd at -1 and is rebuilt.
    if (m_fd >= 0 && dir == m_dir)
        return true;
    stopWatching();
    m_dir = dir;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    // IN_CREATE is left out on purpose: a file written in place is announced when its writer
    // closes it, not while it is half written.
    constexpr uint32_t mask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), mask) < 0) {
        stopWatching();
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QueueArrivals::readEvents);
    return true;
}

void QueueArrivals::stopWatching()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void QueueArrivals::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool arrival = false;
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A non-blocking read gives -1 once the queue is empty, which ends the drain.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof(inotify_event);
            // Each record is the fixed header followed by len name bytes padded with NULs; strnlen
            // below trims the padding.
            at += ssize_t(sizeof(inotify_event) + event.len);
            // Notifications were dropped: anything may have arrived meanwhile.
            if (event.mask & IN_Q_OVERFLOW)
                arrival = true;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                ended = true;
            if (event.len > 0 && !(event.mask & IN_ISDIR)
                && matchesQueuePattern(decodeFileName(QByteArray(name, qsizetype(::strnlen(name, event.len))))))
                arrival = true;
        }
    }
    // Closing here is what makes the next watch call rebuild the watch instead of returning early.
    if (ended)
        stopWatching();
    if (arrival)
        emit arrived();
}
