#pragma once

#include "run/passconfig.h"
#include "queue/queuesnapshot.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ConsoleRetry;
class PassController;
class PassRequests;
class QueueArrivals;
class ControlSignals;
class SystemdNotifier;
struct PassSeams;
struct PassSummary;

// The console shell: status texts on standard output (one line each, with the time), notices
// and failures on standard error. It hears of the passes through its controller's signals
// only; a failing step is retried with a growing pause (ConsoleRetry).
class HeadlessShell final {
public:
    // config: what the shell's controller starts with.
    HeadlessShell(PassConfig config, const PassSeams &seams, bool once);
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
    // What the end of a pass means for the run: its exit code when it ends the run.
    [[nodiscard]] std::optional<int> exitCodeAfter(
        const PassSummary &summary, const ConsoleRetry &retry, const PassController &controller);
    // A service's passes between the timed ones: a request file arrived (within moments), an
    // operator asked for one (SIGUSR1), or for the settings to be read again (SIGHUP).
    void serveRequests(PassController &controller, const std::function<void()> &start);
    void warnOfUnreadable(const QList<UnreadableQueueFile> &files);

    // systemd's readiness, status and watchdog, when it listens.
    void startNotifying(PassController &controller);
    void notifyStopping();

    PassConfig m_config; // what the controller is made with
    const PassSeams &m_seams;
    bool m_once;
    std::shared_ptr<SystemdNotifier> m_systemd; // none: not started by systemd (Type=notify)
    bool m_told = false; // READY=1 sent
    bool m_toldStopping = false;
    QString m_status; // the last status line printed (main thread only)
    // A service only (not once), while it runs.
    std::unique_ptr<PassRequests> m_requests;
    std::unique_ptr<QueueArrivals> m_arrivals;
    std::unique_ptr<ControlSignals> m_controlSignals;
    QSet<QString> m_unreadableTold; // queue files warned of as unreadable, while they stay so
};
