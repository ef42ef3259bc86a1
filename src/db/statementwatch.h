#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The client's own bound on a call to a database server. A server that stops answering
// without closing anything (a frozen host, a stopped process, a network that drops packets
// silently) leaves a blocking call waiting for ever: TCP keepalives are answered by the
// server's kernel, and the server's statement_timeout is the server's to run. When the bound
// runs out the connection's socket is shut down, so the waiting call fails at once and the
// connection counts as lost; the server ends the statement when it learns the client went.
// (A cancel request would go to the same unanswering server and wait for it in turn.)
class StatementWatch {
public:
    explicit StatementWatch(std::chrono::milliseconds limit);
    ~StatementWatch();
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

    // Watches one call on the socket fd, from now until the returned guard ends.
    class Guard {
    public:
        Guard(StatementWatch *watch, int fd);
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        StatementWatch *m_watch;
    };
    [[nodiscard]] Guard watch(int fd) { return Guard(fd >= 0 ? this : nullptr, fd); }

    // Whether the last watched call ran out of time.
    [[nodiscard]] bool expired() const;
    [[nodiscard]] std::chrono::milliseconds limit() const { return m_limit; }

private:
    void arm(int fd);
    void disarm();
    void run(const std::stop_token &stop);

    const std::chrono::milliseconds m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_deadline;
    unsigned long long m_generation = 0;
    bool m_expired = false;
    std::jthread m_thread; // started at the first call watched
};
