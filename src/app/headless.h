#pragma once

#include "queue/queuesnapshot.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class PassController;
class SystemdNotifier;
struct PassConfig;
struct PassSeams;

// The console shell: status texts on standard output (one line each, with the time), notices
// and failures on standard error. It hears of the passes through its controller's signals
// only; a failing step is retried with a growing pause (ConsoleRetry).
class HeadlessShell final {
public:
    HeadlessShell(PassConfig &config, const PassSeams &seams, bool once);

    // Runs passes until stopped (or one pass with once). Returns the process exit code.
    int run(const QString &logName);

    // Installs SIGINT/SIGTERM handlers that ask the shell to stop after the message in hand.
    static void installSignalHandlers();

    // Retries of one failing step before it is abandoned.
    [[nodiscard]] int maxRetries() const { return m_once ? 3 : 10; }

private:
    void connectController(PassController &controller);
    void showStatus(const QString &text);
    // Loads the settings and checks the folders; false when no pass can run.
    bool prepare(PassController &controller);
    void printPassSummary(qint64 messages);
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
    QSet<QString> m_unreadableTold; // queue files warned of as unreadable, while they stay so
};
