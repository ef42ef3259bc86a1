#pragma once

#include "delivery/retrypolicy.h"
#include "run/seams.h"

#include <QString>

#include <atomic>
#include <functional>

// The console's answer for a failing step: the same failure is tried again a few times with
// a growing pause, then the step is given up. The pause is waited out on the worker and ends
// early when a stop is requested; nothing else runs meanwhile.
class ConsoleRetry final : public RetryPolicy {
public:
    // say prints one line on standard error (called on the worker thread). pauseUnitMs: the
    // length of one pause unit (PassConfig::retryPauseUnitMs; a second but under test).
    ConsoleRetry(StopFlag stop, int maxRetries, std::function<void(const QString &)> say, int pauseUnitMs = 1000);

    bool retry(const QString &failureText) override;
    void passStarting() override;

    // A step of the last pass was given up.
    [[nodiscard]] bool gaveUp() const { return m_gaveUp; }
    [[nodiscard]] int maxRetries() const { return m_maxRetries; }

    // The pause before the given attempt, in units (seconds): 2, 4, 8 ... up to a minute.
    static int pauseSeconds(int attempt);

private:
    StopFlag m_stop;
    const int m_maxRetries;
    std::function<void(const QString &)> m_say;
    const int m_pauseUnitMs;
    // Worker thread only, but for m_gaveUp, which the shell reads once the pass has ended.
    QString m_lastFailure;
    int m_attempts = 0;
    std::atomic_bool m_gaveUp = false;
};
