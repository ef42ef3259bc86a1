#include "engine/systemdnotifier.h"

#include <systemd/sd-daemon.h>

std::shared_ptr<SystemdNotifier> SystemdNotifier::fromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return nullptr;
    uint64_t usec = 0;
    // Zero when no watchdog is asked for, or it is meant for another process (WATCHDOG_PID).
    if (sd_watchdog_enabled(0, &usec) <= 0)
        usec = 0;
    return std::shared_ptr<SystemdNotifier>(new SystemdNotifier(std::chrono::microseconds(usec)));
}

SystemdNotifier::SystemdNotifier(std::chrono::microseconds watchdog)
    : m_watchdog(watchdog)
{
}

void SystemdNotifier::send(const QByteArray &state)
{
    // A manager that went away is no reason to stop sending mail.
    (void)sd_notify(0, state.constData());
}

void SystemdNotifier::ready()
{
    send(QByteArrayLiteral("READY=1"));
}

void SystemdNotifier::status(const QString &text)
{
    // One line: the manager reads the rest of a datagram as further assignments.
    QString line = text.simplified();
    send("STATUS=" + line.toUtf8());
}

void SystemdNotifier::stopping()
{
    send(QByteArrayLiteral("STOPPING=1"));
}

std::chrono::milliseconds SystemdNotifier::keepAlivePeriod() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_watchdog / 4);
}

void SystemdNotifier::keepAlive()
{
    if (m_watchdog.count() <= 0)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto last = std::chrono::steady_clock::duration(m_lastKeepAlive.load());
    if (last.count() != 0 && now - last < keepAlivePeriod())
        return;
    m_lastKeepAlive.store(now.count());
    send(QByteArrayLiteral("WATCHDOG=1"));
}
