#pragma once

#include "common/failure.h"
#include "queue/queuesnapshot.h"
#include "status/alarmthresholds.h"
#include "status/stepreport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <utility>

// What one step did last, and its counts for the day of `day`.
struct JobStepState {
    QDateTime lastRun; // end of the last run; invalid: never ran
    qint64 durationMs = -1; // how long the last run took; -1: not known
    StepResult result = StepResult::Ok; // of the last run
    QString failure; // one line, when failed
    StepFailureKind failureKind = StepFailureKind::Other; // when failed
    QString reason; // one line, when skipped or held
    std::optional<MessageError> lastError; // the latest message that did not go, this day
    QDate day; // the day the counts belong to
    QMap<QString, qint64> counts; // by the step's counter names (see jobCounterNames)
    QMap<QString, QDate> lastRateDays; // rates only: last day stored, per currency
    // When the oldest mail the step left waiting was due; invalid: nothing waits (or never looked).
    QDateTime oldestWaiting;

    [[nodiscard]] bool isFailed() const { return lastRun.isValid() && result == StepResult::Failed; }
    [[nodiscard]] bool isHeld() const { return lastRun.isValid() && result == StepResult::Held; }
};

// The job overview kept in the log directory while Tavelmor runs: one file, replaced whole
// at the end of every step and, while a pass runs, at least every 5 s (its heartbeat:
// `updated`), so that it can be read at any time (tavelmor --status).
struct JobState {
    QDateTime updated; // when the file was last written
    qint64 pid = 0;
    bool passRunning = false;
    QDateTime passStarted;
    QDateTime nextPass; // invalid while a pass runs, and after a single pass (--once)
    qint64 intervalMs = 65535;
    // How often a running pass rewrites the file at the least; a reader allows for it, so that a
    // pass busy between two heartbeats is never taken for a dead one.
    qint64 heartbeatMs = 5000;
    QDateTime lastAccepted; // the relay last took a message; invalid: not since the state began
    // What the last pass found of the relay: unknown (no pass yet), untried (it had nothing to
    // send), usable (it answered), held (it refused the login or the TLS) or unreachable, with
    // its reply when not usable. Never a finding of an earlier pass.
    QString relayState = QStringLiteral("unknown");
    QString relayReply;
    // The operations log the passes write (absolute path), for the commands an operator runs
    // beside the service (--explain, --requeue); empty: not known yet.
    QString operationsLog;
    // Written by single passes (--once from a timer or cron): no process runs between them,
    // and that is how it should be.
    bool singlePasses = false;
    // When the service stopped cleanly (a stop signal, the window closed); invalid while it
    // runs, and after it was killed.
    QDateTime stopped;
    // Queue files the last queue step could not open, and why.
    QList<UnreadableQueueFile> unreadable;
    std::array<JobStepState, JobStepCount> steps;

    [[nodiscard]] JobStepState &step(JobStep s) { return steps[static_cast<size_t>(s)]; }
    [[nodiscard]] const JobStepState &step(JobStep s) const { return steps[static_cast<size_t>(s)]; }
};

// What --status finds out for itself, beside what the service last wrote: whether a live
// process holds the folders' locks, and what waits in the queue folder now.
struct ServiceObservation {
    bool stateWritten = true; // false: no state file (nothing has run here yet)
    bool running = false; // a live process holds a folder's lock, or waits as a standby
    qint64 pid = 0; // the holder, as the kernel names it; 0: not known
    bool standby = false; // an instance of this host waits for another to stop being active
    QString queueDir; // empty: the queue is not served
    QueueSnapshot queue;
};

// The state as --status judges it: the queue step's waiting files and oldest age replaced by
// the folder's own.
JobState observedState(JobState state, const ServiceObservation &seen);

// The JSON key of a step ("logImport", "queue", "events", "dashboard", "rates") and the
// counters it keeps for the day ("logs", "lines"; "sent", "waiting", "failed"; "sent",
// "pending"; none; none).
QString jobStepKey(JobStep step);
QString jobStepTitle(JobStep step);
QStringList jobCounterNames(JobStep step);

// The state file of a log directory.
QString jobStateFilePath(const QString &logDir);

// The documented object (see README, "Job overview"); `now` adds "status", "exitCode" and
// "reasons" by these thresholds.
// seen: what --status found itself (the "service" and "queue" objects).
QJsonObject jobStateToJson(const JobState &state, const QDateTime &now = {}, const AlarmThresholds &thresholds = {},
    const ServiceObservation *seen = nullptr);
Result<JobState> jobStateFromJson(const QJsonObject &object);

// Written to a temporary file and renamed into place.
Status writeJobState(const QString &path, const JobState &state);
Result<JobState> readJobState(const QString &path);

// The overview for a person, several lines.
QString jobStateText(const JobState &state, const QDateTime &now, const AlarmThresholds &thresholds = {},
    const ServiceObservation *seen = nullptr);
// The words around one step's counts: --status writes them in English for scripts, the window
// in the operators' Portuguese.
struct JobCountsWording {
    // Per counter name (see jobCounterNames): the text for a count of one and for any other,
    // "%1" standing for the number ("%1 enviado", "%1 enviados").
    QMap<QString, std::pair<QString, QString>> counters;
    QString noRateDay; // a currency with no rate stored yet
};
JobCountsWording englishJobCountsWording();
// One counter's count in its words: "1 enviado", "2 enviados".
QString jobCountText(const JobCountsWording &wording, const QString &counter, qint64 count);
// One step's "today" column: "2 logs, 40 lines", "5 sent, 1 waiting for retry, 2 failed", ...
QString jobCountsText(
    JobStep step, const JobStepState &state, const JobCountsWording &wording = englishJobCountsWording());
