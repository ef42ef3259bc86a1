#pragma once

#include "queue/queuesnapshot.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class PassController;
class PassRequests;
class QueueArrivals;
class ControlSignals;
class SystemdNotifier;
struct PassConfig;
struct PassSeams;

// The console shell: status texts on standard output (one line each, with the time), notices
// and failures on standard error. It hears of the passes through its controller's signals
// only; a failing step is retried with a growing pause (ConsoleRetry).
class HeadlessShell final {
public:
    HeadlessShell(PassConfig &config, const PassSeams &seams, bool once);
    ~HeadlessShell();

    // Runs passes until stopped (or one pass with once). Returns the process exit code.
    int run(const QString &logName);

    // Installs SIGINT/SIGTERM handlers that ask the shell to stop after the message in hand;
    // for a service (not once) also SIGUSR1 (a pass now) and SIGHUP (read the settings again).
    static void installSignalHandlers(bool once);

    // Retries of one failing step before it is abandoned.
    [[nodiscard]] int maxRetries() const { return m_once ? 3 : 10; }

private:
    void connectController(PassController &controller);
    void showStatus(const QString &text);
    // Loads the settings and checks the folders; false when no pass can run.
    bool prepare(PassController &controller);
    void printPassSummary(qint64 messages);
    // A service's passes between the timed ones: a request file arrived (within moments), an
    // operator asked for one (SIGUSR1), or for the settings to be read again (SIGHUP).
    void serveRequests(PassController &controller, const std::function<void()> &start);
    void warnOfUnreadable(const QList<UnreadableQueueFile> &files);

    // systemd's readiness, status and watchdog, when it listens.
    void startNotifying(PassController &controller);
    void notifyStopping();

    PassConfig &m_config;
    const PassSeams &m_seams;
    bool m_once;
    std::shared_ptr<SystemdNotifier> m_systemd; // none: not started by systemd (Type=notify)
    bool m_told = false; // READY=1 sent
    bool m_toldStopping = false;
    QString m_status; // the last status line printed (main thread only)
    bool m_stepHeldOrFailed = false; // a step of the pass was held or failed
    // A service only (not once), while it runs.
    std::unique_ptr<PassRequests> m_requests;
    std::unique_ptr<QueueArrivals> m_arrivals;
    std::unique_ptr<ControlSignals> m_controlSignals;
    QSet<QString> m_unreadableTold; // queue files warned of as unreadable, while they stay so
};
