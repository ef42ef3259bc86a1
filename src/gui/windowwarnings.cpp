/*
 * Keeps the relay, database and last-failed-message warnings up to date from step reports and
 * message events, and joins them into the window's text. The noted flags, reset by passStarted,
 * keep only the first relay or database failure of a pass.
 */
#include "gui/windowwarnings.h"

#include "gui/reasonwording.h"

#include <QStringList>

#include <optional>

void WindowWarnings::passStarted()
{
    m_relayNoted = false;
    m_databaseNoted = false;
}

void WindowWarnings::stepFinished(JobStep step, const StepReport &report, const QDateTime &now)
{
    // Holds the failure's kind only when the report is failed and carries a failure.
    const std::optional<StepFailureKind> failed
        = report.isFailed() && report.failure ? std::optional(report.failure->kind) : std::nullopt;
    if (failed == StepFailureKind::Database) {
        if (!m_databaseNoted)
            m_database = report.failure->text;
        m_databaseNoted = true;
    } else if (!failed && step != JobStep::Queue && report.result != StepResult::Skipped) {
        m_database.clear();
    }
    // Only the queue and events steps report on messages and the relay; others end here.
    if (step == JobStep::Queue || step == JobStep::Events) {
        if (report.lastError)
            messageFailed(report.lastError->at, report.lastError->name, report.lastError->reason);
        else if (failed == StepFailureKind::Other)
            messageFailed(now, report.failure->text, QString());
    } else {
        return;
    }
    QString relay;
    if (failed == StepFailureKind::Relay)
        relay = report.failure->text;
    else if (report.result == StepResult::Held)
        relay = report.reason;
    if (!relay.isEmpty()) {
        if (!m_relayNoted)
            m_relay = relay;
        m_relayNoted = true;
    } else if (report.counts.sent > 0) {
        m_relay.clear();
    }
}

void WindowWarnings::messageFailed(const QDateTime &at, const QString &name, const QString &reason)
{
    m_lastErrorReason = reason.simplified();
    // Reads, for example, "Último erro: 14:05  NAME" and then the reason.
    m_lastError = QStringLiteral("Último erro: %1  %2").arg(at.toString(QStringLiteral("HH:mm")), name);
    if (!m_lastErrorReason.isEmpty())
        m_lastError += QStringLiteral("  ") + windowReasonText(m_lastErrorReason);
}

void WindowWarnings::messageSent()
{
    m_lastError.clear();
    m_lastErrorReason.clear();
    // The relay took a message: whatever kept it from doing so is over.
    m_relay.clear();
}

QString WindowWarnings::text() const
{
    QStringList lines;
    for (const QString &warning : { m_relay, m_database }) {
        if (!warning.isEmpty())
            lines.append(windowReasonText(warning));
    }
    // A failed message whose simplified reason equals the relay's is dropped: the relay line
    // already says it.
    if (!m_lastError.isEmpty() && (m_relay.isEmpty() || m_lastErrorReason != m_relay.simplified()))
        lines.append(m_lastError);
    return lines.join(QLatin1Char('\n'));
}
