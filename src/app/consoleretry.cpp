/*
 * Counts the attempts at one failure text and decides whether the worker tries that step again.
 * passStarting clears the count at each pass, and a different failure text restarts it at zero.
 * The pause grows with the attempt number and is waited out on the stop flag.
 */
#include "app/consoleretry.h"

ConsoleRetry::ConsoleRetry(StopFlag stop, int maxRetries, std::function<void(const QString &)> say, int pauseUnitMs)
    : m_stop(std::move(stop))
    , m_maxRetries(maxRetries)
    , m_say(std::move(say))
    , m_pauseUnitMs(pauseUnitMs)
{
}

int ConsoleRetry::pauseSeconds(int attempt)
{
    // 1 << min(attempt, 6) gives 2, 4, 8, 16, 32 and then 64 units, and the cap turns that into
    // 60, so attempt 6 and every later one pause 60 units.
    return qMin(60, 1 << qMin(attempt, 6));
}

void ConsoleRetry::passStarting()
{
    m_lastFailure.clear();
    m_attempts = 0;
    m_gaveUp = false;
}

bool ConsoleRetry::retry(const QString &failureText)
{
    if (failureText != m_lastFailure) {
        m_lastFailure = failureText;
        m_attempts = 0;
    }
    ++m_attempts;
    // With maxRetries 3, calls 1 to 3 pause and allow a retry; the fourth call gives up and
    // reports 3 tries made.
    if (m_attempts > m_maxRetries || m_stop.isRequested()) {
        m_say(QStringLiteral("Falha: %1 — etapa abandonada após %2 tentativas").arg(failureText).arg(m_attempts - 1));
        m_gaveUp = true;
        return false;
    }
    const int pauseMs = pauseSeconds(m_attempts) * m_pauseUnitMs;
    m_say(QStringLiteral("Falha: %1 — nova tentativa %2 de %3 em %4 s")
              .arg(failureText)
              .arg(m_attempts)
              .arg(m_maxRetries)
              .arg(pauseMs / 1000.0));
    return !m_stop.waitFor(std::chrono::milliseconds(pauseMs));
}
