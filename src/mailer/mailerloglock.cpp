#include "mailer/mailerloglock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A descriptor closed on every way out; -1 when the file could not be opened.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// True when a shared lock could be had (and is let go of at once), or locking is not possible
// on this file at all: then no mailer can be holding it either.
bool lockable(int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(fd, LOCK_UN);
        return true;
    }
    return errno != EWOULDBLOCK;
}

} // namespace

MailerLogRelease waitForMailerLog(
    const QString &path, std::chrono::milliseconds limit, const std::function<void()> &onWait)
{
    const ReadOnlyFile file(path);
    if (file.fd() < 0 || lockable(file.fd()))
        return MailerLogRelease::Free;
    if (onWait)
        onWait();
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // The mailer lets go when it exits, so a short poll costs the restart little.
        QThread::msleep(20);
        if (lockable(file.fd()))
            return MailerLogRelease::Released;
        if (deadline.hasExpired())
            return MailerLogRelease::StillHeld;
    }
}
