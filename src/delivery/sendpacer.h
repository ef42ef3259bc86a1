#pragma once

#include <QElapsedTimer>

#include <functional>

// Spaces the sends to one relay evenly: at most `perMinute` a minute, across the steps of a
// pass and across passes (it lives as long as the run). Providers count a mailbox's messages
// per minute and throttle or refuse the ones past their limit.
class SendPacer {
public:
    // 0: no limit.
    void setLimit(int perMinute) { m_perMinute = perMinute > 0 ? perMinute : 0; }
    [[nodiscard]] int limit() const { return m_perMinute; }

    // How long the next send must still wait for its turn, in milliseconds (0: it may go).
    [[nodiscard]] qint64 waitMs() const;
    // A send to the relay started now.
    void noteSend();

    // Waits for the next send's turn, calling tick about every 200 ms; false, without waiting
    // on, when `stop` says so or when the wait would take longer than budgetMs.
    bool awaitTurn(qint64 budgetMs, const std::function<void()> &tick, const std::function<bool()> &stop) const;

private:
    int m_perMinute = 0;
    QElapsedTimer m_lastSend; // invalid before the first send
};
