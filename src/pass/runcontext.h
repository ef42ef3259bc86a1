#pragma once

#include "common/clock.h"
#include "config/settings.h"
#include "mailer/accesstokencache.h"
#include "pass/databaseavailability.h"
#include "pass/passevents.h"
#include "pass/retrypolicy.h"
#include "pass/sendpacer.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DatabaseSession;
class DeliveryJournal;
class MailSender;
class RetryDeadlines;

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

// The running configuration and what a pass works with. One object, owned by the shell that
// runs passes and handed to the steps.
struct RunContext {
    Settings settings; // as last loaded from the settings file
    QString settingsPath; // the settings file in use
    QString logDir; // LocalLog: operations log, body files, mailer logs
    QString queueDir; // directory FileEmail currently shows
    QString operationsLogPath; // txtArqLog
    QString programDir; // where the mailer program lives
    qint64 passCounter = 0; // messages handled in this pass; numbers body files and logs
    int mailerTimeoutMs = 10 * 60 * 1000;
    // The mailer's wait for the connection and for each server reply: what a dead relay
    // costs a pass.
    int serverTimeoutSeconds = 30;
    // Set in a pass when the server could not be reached or stopped answering: nothing more
    // is sent in that pass.
    bool serverUnreachable = false;
    // Set in a pass when the relay itself could not be used (login refused, TLS missing or
    // failing, no access token): why, in the words the log used. Nothing more is sent in that
    // pass, and what was not sent is left exactly as it was.
    std::optional<QString> relayHeld;
    // Set in a pass when the relay asked to slow down: nothing more is sent to it in that pass.
    bool relayThrottled = false;
    // The OAuth 2.0 access token the mailer logs in with; empty for a password login.
    QString accessToken;
    // Access tokens kept between passes, one request per token lifetime.
    AccessTokenCache tokenCache;
    // A fresh token was already fetched in this pass after the relay refused one.
    bool freshTokenTried = false;
    // LimiteEnvio's spacing of the sends; lives across passes.
    SendPacer pacer;
    // Set in a pass whose sending LimiteEnvio cut short: work waits, so the next pass comes as
    // soon as the next send's turn, not a whole interval later.
    bool sendLimitReached = false;
    // What the step under way has waited for its turn to send, in milliseconds.
    qint64 pacedWaitMs = 0;
    // The operations log failed at its last write (reported once until it works again).
    bool operationsLogFailing = false;
    // False for a single pass (--once): the job overview names no next pass.
    bool schedulesNextPass = true;
    // Set by the pass runner while a pass runs: tells the job overview the pass is alive.
    // Steps call beat() between messages and while they wait for the mailer.
    std::function<void()> heartbeat;

    const Clock *clock = nullptr;
    PassEvents *events = nullptr; // nullptr: nothing is told
    RetryPolicy *retry = nullptr; // nullptr: a failing step is given up at once
    // Whoever listens shows the pending grid. Without it the grid's query (every unsent row,
    // sorted) is left out of the refresh, which on a large table costs more than the counts.
    bool showsPendingRows = false;
    DatabaseSession *db = nullptr;
    MailSender *mailer = nullptr; // nullptr: the mailer program in programDir

    // Finish the message in hand, then stop.
    StopFlag stop;

    // Queue files sent in this run that could not be renamed afterwards: never sent again,
    // whatever the queue directory shows later.
    QSet<QString> sentButNotRenamed;

    // Set while the database the settings use cannot be opened; kept across passes.
    std::optional<DatabaseOutage> databaseOutage;

    // What the steps tell, emitted through events when something listens.
    void showStatus(const QString &text) const { tell(&PassEvents::statusChanged, text); }
    void showMessage(const QString &text) const { tell(&PassEvents::noticeShown, text); }
    void reportProblem(const QString &text) const { tell(&PassEvents::problem, text); }
    void refreshFileLists() const { tell(&PassEvents::fileListsChanged); }
    void sendFailed() const { tell(&PassEvents::sendFailed); }
    void beginDashboard() const { tell(&PassEvents::dashboardBegun); }
    void showDashboard(const DashboardView &view) const { tell(&PassEvents::dashboardShown, view); }
    void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason) const
    {
        tell(&PassEvents::messageSettled, kind, name, sent, reason);
    }
    void stepFinished(JobStep step, const StepReport &report) const { tell(&PassEvents::stepFinished, step, report); }
    [[nodiscard]] RetryPolicy &retryPolicy() const { return retry ? *retry : m_giveUp; }
    [[nodiscard]] bool stopRequested() const { return stop.isRequested(); }
    // How long after this pass the next one starts: a whole interval, or as soon as the next
    // send's turn comes when LimiteEnvio cut the sending short.
    [[nodiscard]] int nextPassDelayMs() const;
    // Whether this pass may still hand messages to the relay.
    [[nodiscard]] bool relayUsable() const { return !serverUnreachable && !relayHeld && !relayThrottled; }
    // The service manager's watchdog, when it keeps one: told the worker is alive at every beat.
    std::function<void()> keepAlive;
    void beat() const
    {
        if (heartbeat)
            heartbeat();
        if (keepAlive)
            keepAlive();
    }

    [[nodiscard]] QDateTime now() const { return clock ? clock->now() : QDateTime::currentDateTime(); }
    [[nodiscard]] QString mailerPath() const;
    [[nodiscard]] MailSender &mailSender();
    // The delivery journal and the retry times of the log directory in use, read when it is
    // first used or when the log directory changed.
    [[nodiscard]] DeliveryJournal &journal();
    [[nodiscard]] RetryDeadlines &retryDeadlines();
    // The pass is over: a mailer session kept between its messages ends.
    void endMailSession();

private:
    template <typename Signal, typename... Args> void tell(Signal signal, const Args &...args) const
    {
        if (events)
            (events->*signal)(args...);
    }

    mutable GiveUpRetryPolicy m_giveUp;
    std::shared_ptr<MailSender> m_ownMailer;
    std::shared_ptr<DeliveryJournal> m_journal;
    std::shared_ptr<RetryDeadlines> m_retryDeadlines;
    bool m_ownMailerIsSession = false;
};
