#pragma once

#include "queue/queuesnapshot.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// The five steps of a pass, in pass order.
enum class JobStep { LogImport, Queue, Events, Dashboard, Rates };
inline constexpr int JobStepCount = 5;

// How a step's run ended. Skipped: it had nothing to do here (no database without the
// database option). Held: the relay could not be used earlier in the pass, so nothing was tried.
enum class StepResult { Ok, Skipped, Failed, Held };

// What a failed step could not reach.
enum class StepFailureKind { Database, Relay, RateService, Other };

struct StepFailure {
    StepFailureKind kind = StepFailureKind::Other;
    QString text; // one line
    // What lies under it, in its source's own words: the database driver's "Connection
    // refused"; empty when the text says it all.
    QString detail;
};

// The latest message of the step that did not go (sent for good or waiting for a retry),
// unless a later one of the same step went.
struct MessageError {
    QDateTime at;
    QString name; // the queue file's name or the event mail's subject
    QString reason;
};

struct StepCounts {
    qint64 sent = 0;
    qint64 waiting = 0; // queue files left for a later pass (a temporary failure, a relay away)
    qint64 failed = 0; // failed for good
    qint64 rows = 0; // event rows found due
    qint64 logs = 0; // mailer logs imported
    qint64 lines = 0; // their lines
    qint64 pending = -1; // the dashboard's unsent event rows; -1: not counted
    qint64 sentToday = -1; // the dashboard's event rows sent today; -1: not counted
    std::optional<QMap<QString, QDate>> rateDays; // last day stored per currency, when read
};

// What one run of a pass step did: the pass's own account of it, which the job overview,
// --status and the window are built from.
struct StepReport {
    StepResult result = StepResult::Ok;
    std::optional<StepFailure> failure; // when Failed
    QString reason; // when Skipped or Held
    StepCounts counts;
    std::optional<MessageError> lastError;
    qint64 durationMs = -1;
    // When the oldest mail the step left waiting was due (a queue file's modification time, an
    // event row's DATAENVIO); an invalid time: nothing waits. None: the step did not look (held
    // before it read anything), and what was known before still stands.
    std::optional<QDateTime> oldestWaiting;
    QDateTime lastAccepted; // when the relay last took one of the step's messages; invalid: none
    // Queue files the step could not open (queue step only).
    QList<UnreadableQueueFile> unreadable;

    [[nodiscard]] bool isFailed() const { return result == StepResult::Failed; }

    // The first failure is the one kept: what follows it is usually its consequence.
    void fail(StepFailureKind kind, const QString &text)
    {
        if (result == StepResult::Failed)
            return;
        result = StepResult::Failed;
        failure = StepFailure { kind, text.simplified(), {} };
    }
    // The relay could not be used: nothing more was tried. A failure already met is kept.
    void hold(const QString &why)
    {
        if (result == StepResult::Failed || result == StepResult::Held)
            return;
        result = StepResult::Held;
        reason = why.simplified();
    }
    void noteMessageError(const QDateTime &at, const QString &name, const QString &reason)
    {
        lastError = MessageError { at, name, reason.simplified() };
    }

    static StepReport skipped(const QString &why)
    {
        StepReport report;
        report.result = StepResult::Skipped;
        report.reason = why;
        return report;
    }
    static StepReport held(const QString &why)
    {
        StepReport report;
        report.result = StepResult::Held;
        report.reason = why;
        return report;
    }
    static StepReport failedWith(StepFailureKind kind, const QString &text, const QString &detail = {})
    {
        StepReport report;
        report.fail(kind, text);
        report.failure->detail = detail.simplified();
        return report;
    }
};

// "ok", "skipped", "failed", "held"; and back (unknown texts read as Ok).
QString stepResultKey(StepResult result);
StepResult stepResultFromKey(const QString &key);
// "database", "relay", "rateService", "other"; and back.
QString stepFailureKindKey(StepFailureKind kind);
StepFailureKind stepFailureKindFromKey(const QString &key);
