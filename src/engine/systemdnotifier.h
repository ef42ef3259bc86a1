#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

// Tells systemd (a unit of Type=notify) how the service is: ready, its status text, stopping,
// and the watchdog's "still alive". Exists only when systemd asked for it (NOTIFY_SOCKET set):
// without it nothing is sent and nothing changes.
class SystemdNotifier {
public:
    // None when the service manager listens for nothing.
    static std::shared_ptr<SystemdNotifier> fromEnvironment();

    void ready();
    void status(const QString &text);
    void stopping();

    // WATCHDOG=1, at most once every quarter of the watchdog's time (well within the half
    // systemd asks for), so that it can be called between every message cheaply. Called only
    // from the thread that runs passes: a pass stuck there stops it, and systemd restarts us.
    void keepAlive();
    // How often keepAlive must be called at the least; zero when no watchdog is set.
    [[nodiscard]] std::chrono::milliseconds keepAlivePeriod() const;

private:
    explicit SystemdNotifier(std::chrono::microseconds watchdog);
    void send(const QByteArray &state);

    const std::chrono::microseconds m_watchdog;
    std::atomic<std::chrono::steady_clock::rep> m_lastKeepAlive { 0 };
};
