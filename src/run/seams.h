#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class Clock;
class MailSender;

// A stop request that the shells raise from their own thread (a signal handler's flag, the
// window's close) and the pass reads between messages. Copies share the one flag.
class StopFlag {
public:
    void request()
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->flag.store(true);
        m_shared->raised.notify_all();
    }
    void clear() { m_shared->flag.store(false); }
    [[nodiscard]] bool isRequested() const { return m_shared->flag.load(); }
    // Blocks the calling thread for ms or until a stop is requested; true when requested.
    bool waitFor(std::chrono::milliseconds ms) const
    {
        std::unique_lock lock(m_shared->mutex);
        return m_shared->raised.wait_for(lock, ms, [this] { return m_shared->flag.load(); });
    }

private:
    struct Shared {
        std::atomic_bool flag = false;
        std::mutex mutex;
        std::condition_variable raised;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// What a shell shares with the passes it runs: the stop flag it raises (copies share it), and
// what a test lends instead of the real parts (nullptr: the system's clock, the mailer program).
struct PassSeams {
    StopFlag stop;
    const Clock *clock = nullptr;
    MailSender *mailer = nullptr;
};
