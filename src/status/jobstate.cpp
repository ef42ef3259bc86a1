/*
 * Converts the job state to and from the JSON status file, and renders it as the plain-text
 * --status report. Each step is stored under its jobStepKey with a fixed set of keys, and fields
 * that don't apply are written as null. readJobState and writeJobState wrap the conversion with
 * file I/O, and the write goes through Ansi::writeAtomically. Before the JSON or the text is
 * built, observedState lays what --status itself saw of the queue over the stored state. The
 * verdict, its reasons and the thresholds are added only when a valid moment is given.
 */
#include "status/jobstate.h"

#include "common/ansi.h"
#include "common/controlescape.h"
#include "status/jobverdict.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// jobStateFromJson rejects any file whose format number is not this one, including a file with no
// format at all.
constexpr int FormatVersion = 1;

// Converting to a fixed offset makes the ISO text carry that offset, so a reader recovers the same
// instant; an invalid time gives an empty string.
QString isoTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// A null, missing or non-string value becomes an empty string here, which gives an invalid
// QDateTime, the same as a time never set.
QDateTime parseTime(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

// Uses the local display format, and prints "never" for an invalid time.
QString shortTime(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QStringLiteral("never");
}

} // namespace

// These keys name the step objects in the JSON and the step label in the metrics, so the file
// round-trips only while each key stays distinct and unchanged.
QString jobStepKey(JobStep step)
{
    switch (step) {
    case JobStep::LogImport:
        return QStringLiteral("logImport");
    case JobStep::Queue:
        return QStringLiteral("queue");
    case JobStep::Events:
        return QStringLiteral("events");
    case JobStep::Dashboard:
        return QStringLiteral("dashboard");
    case JobStep::Rates:
        return QStringLiteral("rates");
    }
    return {};
}

QString jobStepTitle(JobStep step)
{
    switch (step) {
    case JobStep::LogImport:
        return QStringLiteral("Log import");
    case JobStep::Queue:
        return QStringLiteral("Queue files");
    case JobStep::Events:
        return QStringLiteral("Event mails");
    case JobStep::Dashboard:
        return QStringLiteral("Dashboard");
    case JobStep::Rates:
        return QStringLiteral("Rates");
    }
    return {};
}

// Lists the counters each step writes to and reads from the file. Dashboard and Rates have none;
// Rates keeps lastRateDays instead.
QStringList jobCounterNames(JobStep step)
{
    switch (step) {
    case JobStep::LogImport:
        return { QStringLiteral("logs"), QStringLiteral("lines") };
    case JobStep::Queue:
        return { QStringLiteral("sent"), QStringLiteral("waiting"), QStringLiteral("failed") };
    case JobStep::Events:
        return { QStringLiteral("sent"), QStringLiteral("pending") };
    case JobStep::Dashboard:
    case JobStep::Rates:
        break;
    }
    return {};
}

QString jobStateFilePath(const QString &logDir)
{
    return logDir + QStringLiteral("/tavelmor-status.json");
}

namespace {

// "never" wins over any stored result while the step has no valid lastRun.
QString resultKey(const JobStepState &step)
{
    return step.lastRun.isValid() ? stepResultKey(step.result) : QStringLiteral("never");
}

QJsonValue messageErrorToJson(const std::optional<MessageError> &error)
{
    if (!error)
        return QJsonValue();
    return QJsonObject { { QStringLiteral("at"), isoTime(error->at) }, { QStringLiteral("name"), error->name },
        { QStringLiteral("reason"), error->reason } };
}

// A non-object gives no error. Missing fields give empty strings and an invalid time.
std::optional<MessageError> messageErrorFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    return MessageError { parseTime(object.value(QStringLiteral("at"))),
        object.value(QStringLiteral("name")).toString(), object.value(QStringLiteral("reason")).toString() };
}

// Every key is written for every step, as null when it does not apply, so readers always see the
// same shape. failure and failureKind appear only for a failed step, and reason only for a step
// skipped or held after a run.
QJsonObject stepToJson(JobStep which, const JobStepState &step, const QDateTime &asOf)
{
    const auto orNull = [](bool present, const QJsonValue &value) { return present ? value : QJsonValue(); };
    const bool failed = step.isFailed();
    const bool reasoned = step.lastRun.isValid() && (step.result == StepResult::Skipped || step.result == StepResult::Held);
    QJsonObject object;
    object.insert(QStringLiteral("lastRun"), orNull(step.lastRun.isValid(), isoTime(step.lastRun)));
    object.insert(QStringLiteral("durationSeconds"), orNull(step.durationMs >= 0, double(step.durationMs) / 1000.0));
    object.insert(QStringLiteral("result"), resultKey(step));
    object.insert(QStringLiteral("failure"), orNull(failed, step.failure));
    object.insert(QStringLiteral("failureKind"), orNull(failed, stepFailureKindKey(step.failureKind)));
    object.insert(QStringLiteral("reason"), orNull(reasoned, step.reason));
    object.insert(QStringLiteral("lastError"), messageErrorToJson(step.lastError));
    object.insert(QStringLiteral("day"), orNull(step.day.isValid(), step.day.toString(Qt::ISODate)));
    const bool waits = step.oldestWaiting.isValid();
    object.insert(QStringLiteral("oldestWaiting"), orNull(waits, isoTime(step.oldestWaiting)));
    // For example, an oldest mail at 10:00 with asOf at 10:05 gives 300. A future time clamps to
    // 0, and the value is null without a valid asOf.
    object.insert(QStringLiteral("oldestWaitingSeconds"),
        orNull(waits && asOf.isValid(), double(std::max<qint64>(0, step.oldestWaiting.secsTo(asOf)))));
    QJsonObject today;
    for (const QString &name : jobCounterNames(which))
        today.insert(name, step.counts.value(name));
    // Only the Rates step writes lastDayStored, under today next to its (empty) counter list.
    if (which == JobStep::Rates) {
        QJsonObject days;
        for (auto it = step.lastRateDays.cbegin(); it != step.lastRateDays.cend(); ++it)
            days.insert(it.key(), orNull(it.value().isValid(), it.value().toString(Qt::ISODate)));
        today.insert(QStringLiteral("lastDayStored"), days);
    }
    object.insert(QStringLiteral("today"), today);
    return object;
}

// Absent or null fields read back as invalid times, empty strings or an absent error. lastRateDays
// is read for any step whose today object holds lastDayStored.
void stepFromJson(JobStep which, const QJsonObject &object, JobStepState &step)
{
    step.lastRun = parseTime(object.value(QStringLiteral("lastRun")));
    // A null or missing duration leaves durationMs as the step already had it. For example, 1.234
    // s becomes 1234 ms.
    if (const QJsonValue duration = object.value(QStringLiteral("durationSeconds")); duration.isDouble())
        step.durationMs = qRound64(duration.toDouble() * 1000.0);
    step.result = stepResultFromKey(object.value(QStringLiteral("result")).toString());
    step.failure = object.value(QStringLiteral("failure")).toString();
    step.failureKind = stepFailureKindFromKey(object.value(QStringLiteral("failureKind")).toString());
    step.reason = object.value(QStringLiteral("reason")).toString();
    step.lastError = messageErrorFromJson(object.value(QStringLiteral("lastError")));
    step.day = QDate::fromString(object.value(QStringLiteral("day")).toString(), Qt::ISODate);
    step.oldestWaiting = parseTime(object.value(QStringLiteral("oldestWaiting")));
    const QJsonObject today = object.value(QStringLiteral("today")).toObject();
    for (const QString &name : jobCounterNames(which))
        step.counts.insert(name, today.value(name).toInteger());
    const QJsonObject days = today.value(QStringLiteral("lastDayStored")).toObject();
    for (auto it = days.constBegin(); it != days.constEnd(); ++it)
        step.lastRateDays.insert(it.key(), QDate::fromString(it.value().toString(), Qt::ISODate));
}

QJsonValue timeOrNull(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(isoTime(time)) : QJsonValue();
}

QJsonArray unreadableToJson(const QList<UnreadableQueueFile> &files)
{
    QJsonArray array;
    for (const UnreadableQueueFile &file : files)
        array.append(QJsonObject { { QStringLiteral("name"), file.name }, { QStringLiteral("reason"), file.reason } });
    return array;
}

QList<UnreadableQueueFile> unreadableFromJson(const QJsonValue &value)
{
    QList<UnreadableQueueFile> files;
    for (const QJsonValue &item : value.toArray()) {
        const QJsonObject object = item.toObject();
        files.append(
            { object.value(QStringLiteral("name")).toString(), object.value(QStringLiteral("reason")).toString() });
    }
    return files;
}

// What --status found itself: the process holding the folders, and the queue folder now.
void insertObservation(QJsonObject &root, const ServiceObservation &seen, const QDateTime &now)
{
    const auto orNull = [](bool present, const QJsonValue &value) { return present ? value : QJsonValue(); };
    // pid is null unless positive.
    root.insert(QStringLiteral("service"),
        QJsonObject { { QStringLiteral("running"), seen.running },
            { QStringLiteral("pid"), orNull(seen.pid > 0, seen.pid) }, { QStringLiteral("standby"), seen.standby },
            { QStringLiteral("stateWritten"), seen.stateWritten } });
    const QueueSnapshot &queue = seen.queue;
    const bool waits = queue.oldest.isValid();
    // waiting is null when the folder could not be read. oldestWaitingSeconds is counted to the
    // now passed in, which jobStateToJson sets to its asOf.
    root.insert(QStringLiteral("queue"),
        QJsonObject { { QStringLiteral("folder"), orNull(!seen.queueDir.isEmpty(), seen.queueDir) },
            { QStringLiteral("readable"), queue.readable },
            { QStringLiteral("waiting"), orNull(queue.readable, double(queue.waiting)) },
            { QStringLiteral("oldestWaiting"), timeOrNull(queue.oldest) },
            { QStringLiteral("oldestWaitingSeconds"),
                orNull(waits, double(std::max<qint64>(0, queue.oldest.secsTo(now)))) },
            { QStringLiteral("unreadable"), unreadableToJson(queue.unreadable) } });
}

} // namespace

// Takes the state by value and changes only the queue step's waiting count and oldest time. When
// the folder could not be read, the stored values are kept.
JobState observedState(JobState state, const ServiceObservation &seen)
{
    if (!seen.queue.readable)
        return state;
    JobStepState &queue = state.step(JobStep::Queue);
    queue.counts[QStringLiteral("waiting")] = seen.queue.waiting;
    queue.oldestWaiting = seen.queue.oldest;
    return state;
}

QJsonObject jobStateToJson(
    const JobState &given, const QDateTime &now, const AlarmThresholds &thresholds, const ServiceObservation *seen)
{
    const JobState state = seen ? observedState(given, *seen) : given;
    // Ages are counted to the moment asked about, or in the file itself to its own time.
    const QDateTime asOf = now.isValid() ? now : state.updated;
    QJsonObject steps;
    // Steps are walked by index and cast to JobStep, and each goes under its key.
    for (int i = 0; i < JobStepCount; ++i) {
        const auto which = static_cast<JobStep>(i);
        steps.insert(jobStepKey(which), stepToJson(which, state.step(which), asOf));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), FormatVersion);
    root.insert(QStringLiteral("updated"), isoTime(state.updated));
    root.insert(QStringLiteral("pid"), state.pid);
    root.insert(QStringLiteral("passRunning"), state.passRunning);
    root.insert(QStringLiteral("passStarted"), timeOrNull(state.passStarted));
    root.insert(QStringLiteral("nextPass"), timeOrNull(state.nextPass));
    // Milliseconds are stored as seconds; for example, 30000 ms is written as 30.
    root.insert(QStringLiteral("intervalSeconds"), double(state.intervalMs) / 1000.0);
    root.insert(QStringLiteral("heartbeatSeconds"), double(state.heartbeatMs) / 1000.0);
    root.insert(QStringLiteral("lastAccepted"), timeOrNull(state.lastAccepted));
    root.insert(QStringLiteral("relay"),
        QJsonObject { { QStringLiteral("state"), state.relayState },
            { QStringLiteral("reply"), state.relayReply.isEmpty() ? QJsonValue() : QJsonValue(state.relayReply) } });
    root.insert(QStringLiteral("operationsLog"),
        state.operationsLog.isEmpty() ? QJsonValue() : QJsonValue(state.operationsLog));
    root.insert(QStringLiteral("mode"), state.singlePasses ? QStringLiteral("once") : QStringLiteral("service"));
    root.insert(QStringLiteral("stopped"), timeOrNull(state.stopped));
    root.insert(QStringLiteral("unreadableFiles"), unreadableToJson(state.unreadable));
    root.insert(QStringLiteral("steps"), steps);
    // The service and queue blocks appear only when --status observed something.
    if (seen)
        insertObservation(root, *seen, asOf);
    // The verdict is judged on given, not on the merged state, and seen is passed alongside it.
    if (now.isValid()) {
        const JobVerdict verdict = jobVerdict(given, now, thresholds, seen);
        root.insert(QStringLiteral("status"), jobExitCodeKey(verdict.code));
        root.insert(QStringLiteral("exitCode"), verdict.code);
        root.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(verdict.reasons));
        root.insert(QStringLiteral("thresholds"),
            QJsonObject { { QStringLiteral("warningMinutes"), double(thresholds.warningSeconds) / 60.0 },
                { QStringLiteral("criticalMinutes"), double(thresholds.criticalSeconds) / 60.0 } });
    }
    return root;
}

Result<JobState> jobStateFromJson(const QJsonObject &root)
{
    // A missing format reads as 0 and is rejected like any unknown version.
    if (root.value(QStringLiteral("format")).toInt() != FormatVersion)
        return fail(
            ErrorNumber::InvalidArgument, QStringLiteral("unknown state file format"), QStringLiteral("status"));
    JobState state;
    state.updated = parseTime(root.value(QStringLiteral("updated")));
    state.pid = root.value(QStringLiteral("pid")).toInteger();
    state.passRunning = root.value(QStringLiteral("passRunning")).toBool();
    state.passStarted = parseTime(root.value(QStringLiteral("passStarted")));
    state.nextPass = parseTime(root.value(QStringLiteral("nextPass")));
    // A missing interval reads as 65.535 s, which is 65535 ms.
    state.intervalMs = qRound64(root.value(QStringLiteral("intervalSeconds")).toDouble(65.535) * 1000.0);
    // Files written before the field had a heartbeat of 30 s.
    state.heartbeatMs = qRound64(root.value(QStringLiteral("heartbeatSeconds")).toDouble(30.0) * 1000.0);
    state.lastAccepted = parseTime(root.value(QStringLiteral("lastAccepted")));
    const QJsonObject relay = root.value(QStringLiteral("relay")).toObject();
    // A missing relay state reads as "unknown", one of the states the metrics stateset lists.
    state.relayState = relay.value(QStringLiteral("state")).toString(QStringLiteral("unknown"));
    state.relayReply = relay.value(QStringLiteral("reply")).toString();
    state.operationsLog = root.value(QStringLiteral("operationsLog")).toString();
    // Any mode other than "once" reads as service mode.
    state.singlePasses = root.value(QStringLiteral("mode")).toString() == QLatin1String("once");
    state.stopped = parseTime(root.value(QStringLiteral("stopped")));
    state.unreadable = unreadableFromJson(root.value(QStringLiteral("unreadableFiles")));
    const QJsonObject steps = root.value(QStringLiteral("steps")).toObject();
    for (int i = 0; i < JobStepCount; ++i) {
        const auto which = static_cast<JobStep>(i);
        // A missing step object reads as an empty one, so that step gets all its defaults.
        stepFromJson(which, steps.value(jobStepKey(which)).toObject(), state.step(which));
    }
    return state;
}

Status writeJobState(const QString &path, const JobState &state)
{
    // Called with the state alone, with no moment and no observation, so ages are counted to the
    // state's own updated time.
    return Ansi::writeAtomically(path, QJsonDocument(jobStateToJson(state)).toJson(QJsonDocument::Indented));
}

Result<JobState> readJobState(const QString &path)
{
    QFile file(path);
    // Any open failure is reported as FileNotFound, together with Qt's reason and the path.
    if (!file.open(QIODevice::ReadOnly))
        return fail(ErrorNumber::FileNotFound, file.errorString(), path);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Malformed JSON, and valid JSON whose top level is not an object, both give InvalidArgument.
    if (!document.isObject())
        return fail(ErrorNumber::InvalidArgument, error.errorString(), path);
    return jobStateFromJson(document.object());
}

// Each counter maps to a (singular, plural) pair that jobCountText picks from. "none" is the text
// for a rate currency with no day stored.
JobCountsWording englishJobCountsWording()
{
    // Scripts read these; they keep one form for every number.
    const auto same = [](const char *text) {
        const QString t = QString::fromLatin1(text);
        return std::pair { t, t };
    };
    return { { { QStringLiteral("logs"), same("%1 logs") }, { QStringLiteral("lines"), same("%1 lines") },
                 { QStringLiteral("sent"), same("%1 sent") },
                 { QStringLiteral("waiting"), same("%1 waiting for retry") },
                 { QStringLiteral("failed"), same("%1 failed") }, { QStringLiteral("pending"), same("%1 pending") } },
        QStringLiteral("none") };
}

QString jobCountText(const JobCountsWording &wording, const QString &counter, qint64 count)
{
    // An unknown counter prints as the bare number.
    const auto words = wording.counters.value(counter, std::pair { QStringLiteral("%1"), QStringLiteral("%1") });
    // Only a count of exactly 1 takes the singular form; 0 and 2 both take the plural.
    return (count == 1 ? words.first : words.second).arg(count);
}

// Rates lists each currency with its newest day, joined by commas. Other steps join their counters
// in jobCounterNames order, for example "3 sent, 0 waiting for retry, 1 failed". A step with no
// counters gives an empty string.
QString jobCountsText(JobStep step, const JobStepState &state, const JobCountsWording &wording)
{
    if (step == JobStep::Rates) {
        QStringList days;
        for (auto it = state.lastRateDays.cbegin(); it != state.lastRateDays.cend(); ++it)
            days.append(it.key() + QLatin1Char(' ')
                + (it.value().isValid() ? it.value().toString(QStringLiteral("dd/MM/yyyy")) : wording.noRateDay));
        return days.join(QStringLiteral(", "));
    }
    QStringList counts;
    for (const QString &name : jobCounterNames(step))
        counts.append(jobCountText(wording, name, state.counts.value(name)));
    return counts.join(QStringLiteral(", "));
}

namespace {

QString stepResultText(const JobStepState &step)
{
    // A step that never ran reads "never run", whatever result it holds.
    if (!step.lastRun.isValid())
        return QStringLiteral("never run");
    switch (step.result) {
    case StepResult::Ok:
        break;
    case StepResult::Failed:
        return QStringLiteral("FAILED: ") + step.failure;
    case StepResult::Skipped:
        return QStringLiteral("skipped: ") + step.reason;
    case StepResult::Held:
        return QStringLiteral("held: ") + step.reason;
    }
    return QStringLiteral("ok");
}

// The checks run in a fixed order of precedence: a clean stop, a pass whose process is gone, a
// running pass, a stopped service, the next pass, and a finished single pass. The first that
// applies wins, and when none does the result is empty.
QString passLine(const JobState &state, const QDateTime &now, const ServiceObservation *seen)
{
    const bool gone = seen && !seen->running;
    if (state.stopped.isValid())
        return QStringLiteral("No next pass: stopped at %1").arg(shortTime(state.stopped));
    if (state.passRunning && gone)
        return QStringLiteral("The pass started %1 never ended: its process is gone").arg(shortTime(state.passStarted));
    if (state.passRunning)
        return QStringLiteral("Pass running since %1, last heartbeat %2 s ago")
            .arg(shortTime(state.passStarted))
            .arg(state.updated.isValid() ? state.updated.secsTo(now) : 0);
    // This applies only in service mode after a pass has started; a --once run without a process
    // is not a stopped service.
    if (gone && !state.singlePasses && state.passStarted.isValid())
        return QStringLiteral("No next pass: the service is not running");
    if (state.nextPass.isValid())
        return QStringLiteral("Next pass %1").arg(shortTime(state.nextPass));
    if (state.passStarted.isValid())
        return QStringLiteral("No next pass: the last one was a single pass");
    return {};
}

QString serviceLine(const JobState &state, const ServiceObservation &seen)
{
    // A standby has no pid of its own, so it gets its own wording ahead of the generic running
    // line.
    if (seen.running && seen.standby && seen.pid <= 0)
        return QStringLiteral("Service running: waiting as a standby");
    if (seen.running)
        return QStringLiteral("Service running, process %1").arg(seen.pid > 0 ? QString::number(seen.pid) : u"?"_s);
    if (state.singlePasses)
        return QStringLiteral("Single passes (--once): none running now");
    if (!seen.stateWritten)
        return QStringLiteral("Service not running: no state written yet");
    if (state.stopped.isValid())
        return QStringLiteral("Service not running: stopped at %1").arg(shortTime(state.stopped));
    return QStringLiteral("Service not running: process %1 ended without a clean stop").arg(state.pid);
}

QStringList queueLines(const ServiceObservation &seen, const QDateTime &now)
{
    // Without a known queue folder there are no queue lines.
    if (seen.queueDir.isEmpty())
        return {};
    const QString folder = QDir::toNativeSeparators(seen.queueDir);
    const QueueSnapshot &queue = seen.queue;
    if (!queue.readable)
        return { QStringLiteral("Queue %1: cannot be read").arg(folder) };
    QStringList lines;
    if (queue.oldest.isValid())
        lines.append(QStringLiteral("Queue %1: %2 waiting, the oldest since %3 (%4 min)")
                         .arg(folder)
                         .arg(queue.waiting)
                         .arg(shortTime(queue.oldest))
                         .arg(std::max<qint64>(0, queue.oldest.secsTo(now)) / 60));
    else
        lines.append(QStringLiteral("Queue %1: nothing waiting").arg(folder));
    for (const UnreadableQueueFile &file : queue.unreadable)
        lines.append(QStringLiteral("Queue file %1 cannot be read: %2").arg(file.name, file.reason));
    return lines;
}

QString relayLine(const JobState &state)
{
    QString line = QStringLiteral("Relay %1").arg(state.relayState);
    if (!state.relayReply.isEmpty())
        line += QStringLiteral(": ") + state.relayReply;
    return line + QStringLiteral(", last message accepted ") + shortTime(state.lastAccepted);
}

} // namespace

// The report starts with the verdict line; with an observation it adds the service and queue
// lines, and stops there if no state was ever written. Otherwise it adds the state line, the pass
// and relay lines, a blank line, and a block for each step. Every line is escaped before joining.
QString jobStateText(
    const JobState &given, const QDateTime &now, const AlarmThresholds &thresholds, const ServiceObservation *seen)
{
    const JobState state = seen ? observedState(given, *seen) : given;
    QStringList lines;
    const JobVerdict verdict = jobVerdict(given, now, thresholds, seen);
    const QString reasons = verdict.reasons.isEmpty() ? QStringLiteral("nothing waits too long and no step failed")
                                                      : verdict.reasons.join(QStringLiteral("; "));
    // The headline's code comes from jobExitCodeKey in upper case. The reasons are joined with
    // semicolons, or replaced by a reassuring sentence when there are none.
    lines.append(QStringLiteral("Tavelmor %1: %2").arg(jobExitCodeKey(verdict.code).toUpper(), reasons));
    if (seen) {
        lines.append(serviceLine(state, *seen));
        lines.append(queueLines(*seen, now));
        // With no state file, the stored fields hold only defaults, so the report ends after the
        // observation, though its lines are still escaped.
        if (!seen->stateWritten) {
            for (QString &line : lines)
                line = escapeControlCharacters(line);
            return lines.join(QLatin1Char('\n'));
        }
    }
    lines.append(QStringLiteral("State of %1 (%2 s ago), process %3")
                     .arg(shortTime(state.updated))
                     .arg(state.updated.isValid() ? state.updated.secsTo(now) : 0)
                     .arg(state.pid));
    if (const QString pass = passLine(state, now, seen); !pass.isEmpty())
        lines.append(pass);
    lines.append(relayLine(state));
    lines.append(QString());
    // Eleven spaces match the width of the titles, which are padded to 11 and not truncated, so
    // the detail lines line up under "last run".
    const QString indent(11, QLatin1Char(' '));
    for (int i = 0; i < JobStepCount; ++i) {
        const auto which = static_cast<JobStep>(i);
        const JobStepState &step = state.step(which);
        lines.append(QStringLiteral("%1  last run %2  %3")
                         .arg(jobStepTitle(which).leftJustified(11), shortTime(step.lastRun), stepResultText(step)));
        const QString counts = jobCountsText(which, step);
        // Counts belong to their day; a step that has not run today shows the last day's.
        const QString when = !step.day.isValid() || step.day == now.date()
            ? QStringLiteral("today")
            : QStringLiteral("on ") + step.day.toString(QStringLiteral("dd/MM/yyyy"));
        // Dashboard has no counters, and Rates with no stored days gives no text, so those steps
        // get no count line.
        if (!counts.isEmpty())
            lines.append(QStringLiteral("%1  %2: %3").arg(indent, when, counts));
        if (step.oldestWaiting.isValid())
            lines.append(QStringLiteral("%1  oldest waiting since %2 (%3 min)")
                             .arg(indent, shortTime(step.oldestWaiting))
                             .arg(std::max<qint64>(0, step.oldestWaiting.secsTo(now)) / 60));
        if (step.lastError)
            lines.append(QStringLiteral("%1  last error %2  %3  %4")
                             .arg(indent, shortTime(step.lastError->at), step.lastError->name, step.lastError->reason));
    }
    // File names, subjects and the relay's replies come from outside: each line stays one.
    for (QString &line : lines)
        line = escapeControlCharacters(line);
    // Lines are joined with no trailing newline, unlike the metrics text.
    return lines.join(QLatin1Char('\n'));
}
