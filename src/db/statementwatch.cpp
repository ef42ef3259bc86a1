#include "db/statementwatch.h"

#include <sys/socket.h>

StatementWatch::StatementWatch(std::chrono::milliseconds limit)
    : m_limit(limit)
{
}

StatementWatch::~StatementWatch()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

StatementWatch::Guard::Guard(StatementWatch *watch, int fd)
    : m_watch(watch)
{
    if (m_watch)
        m_watch->arm(fd);
}

StatementWatch::Guard::~Guard()
{
    if (m_watch)
        m_watch->disarm();
}

bool StatementWatch::expired() const
{
    const std::scoped_lock lock(m_mutex);
    return m_expired;
}

void StatementWatch::arm(int fd)
{
    {
        const std::scoped_lock lock(m_mutex);
        m_fd = fd;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_expired = false;
        ++m_generation;
    }
    if (!m_thread.joinable())
        m_thread = std::jthread([this](const std::stop_token &stop) { run(stop); });
    m_changed.notify_all();
}

void StatementWatch::disarm()
{
    {
        const std::scoped_lock lock(m_mutex);
        m_fd = -1;
        ++m_generation;
    }
    m_changed.notify_all();
}

void StatementWatch::run(const std::stop_token &stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (m_fd < 0) {
            m_changed.wait(lock, stop, [this] { return m_fd >= 0; });
            continue;
        }
        const unsigned long long generation = m_generation;
        // A copy: the wait reads its deadline while the lock is released, when arm() may be
        // writing the member for the next call.
        const std::chrono::steady_clock::time_point deadline = m_deadline;
        // Disarmed or armed again for the next call before the bound: nothing to do.
        if (m_changed.wait_until(lock, stop, deadline, [&] { return m_generation != generation; }))
            continue;
        if (stop.stop_requested())
            break;
        ::shutdown(m_fd, SHUT_RDWR);
        m_expired = true;
        m_fd = -1;
    }
}
