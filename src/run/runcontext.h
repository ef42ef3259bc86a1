#pragma once

#include "common/clock.h"
#include "delivery/retrypolicy.h"
#include "run/passconfig.h"
#include "run/passevents.h"
#include "run/passsession.h"
#include "run/passstate.h"
#include "run/seams.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// What a step is handed: the configuration it runs with (a value copied whole for each job),
// the worker's session (what lives from one pass to the next), this pass's state, and the
// channels it reports and is stopped through.
struct RunContext {
    PassConfig config;
    PassSession session;
    PassState pass;

    // Set by the pass runner while a pass runs: tells the job overview the pass is alive.
    // Steps call beat() between messages and while they wait for the mailer.
    std::function<void()> heartbeat;
    const Clock *clock = nullptr; // nullptr: the system's
    PassEvents *events = nullptr; // nullptr: nothing is told
    RetryPolicy *retry = nullptr; // nullptr: a failing step is given up at once
    // Finish the message in hand, then stop.
    StopFlag stop;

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
    [[nodiscard]] bool relayUsable() const { return pass.relayUsable(); }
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
    [[nodiscard]] MailSender &mailSender() { return session.mailSender(config); }
    // The delivery journal and the retry times of the log directory in use.
    [[nodiscard]] DeliveryJournal &journal() { return session.journal(config.logDir); }
    [[nodiscard]] RetryDeadlines &retryDeadlines() { return session.retryDeadlines(config.logDir); }

private:
    template <typename Signal, typename... Args> void tell(Signal signal, const Args &...args) const
    {
        if (events)
            (events->*signal)(args...);
    }

    mutable GiveUpRetryPolicy m_giveUp;
};
