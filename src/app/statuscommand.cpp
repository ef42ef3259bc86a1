/*
 * Prints the job overview for --status and returns the monitoring exit code. runStatusCommand
 * loads the settings and reads the job state file in the log folder. It observes the service and
 * its queue folder with observeService and adds a standby note when one is read. printStatus then
 * renders the result as text, JSON or OpenMetrics, and jobExitCode gives the verdict. Each path
 * that cannot judge goes through unknown, which prints in the chosen form and returns JobUnknown.
 */
#include "app/statuscommand.h"

#include "instance/serviceobservation.h"
#include "instance/standbynote.h"
#include "run/passconfig.h"
#include "run/startup.h"
#include "status/jobmetrics.h"
#include "status/jobstate.h"
#include "status/jobverdict.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

// OpenMetrics form puts only the status gauge, valued 3, on standard output. JSON form carries the
// reason in an error field, and text form puts it after the UNKNOWN prefix.
int unknown(const StatusOptions &options, const QString &why)
{
    if (options.form == StatusOptions::Form::OpenMetrics) {
        print(stdout,
            QStringLiteral("# TYPE tavelmor_status gauge\n# HELP tavelmor_status What --status would exit with: 0 ok, "
                           "1 warning, 2 critical, 3 unknown\ntavelmor_status 3\n# EOF"));
        // The scraper reads standard output; why goes where a person looks.
        print(stderr, QStringLiteral("tavelmor: ") + why);
    } else if (options.form == StatusOptions::Form::Json) {
        QJsonObject object;
        object.insert(QStringLiteral("status"), QStringLiteral("unknown"));
        object.insert(QStringLiteral("exitCode"), JobUnknown);
        object.insert(QStringLiteral("error"), why);
        print(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    } else {
        print(stdout, QStringLiteral("Tavelmor UNKNOWN: ") + why);
    }
    return JobUnknown;
}

} // namespace

namespace {

void printStatus(const JobState &state, const QDateTime &now, const StatusOptions &options,
    const ServiceObservation &seen, const std::optional<QString> &standby)
{
    switch (options.form) {
    case StatusOptions::Form::Json: {
        // The standby note becomes an extra field beside the state's own JSON; OpenMetrics form
        // carries no standby note.
        QJsonObject object = jobStateToJson(state, now, options.thresholds, &seen);
        if (standby)
            object.insert(QStringLiteral("standby"), *standby);
        print(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        break;
    }
    case StatusOptions::Form::OpenMetrics: {
        const QByteArray text = jobStateOpenMetrics(state, now, options.thresholds, &seen).toUtf8();
        // Written as jobStateOpenMetrics returns it, without the newline print would add.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        break;
    }
    case StatusOptions::Form::Text:
        if (standby)
            print(stdout, *standby);
        print(stdout, jobStateText(state, now, options.thresholds, &seen));
        break;
    }
}

} // namespace

int runStatusCommand(const QString &settingsPath, const StatusOptions &options)
{
    PassConfig config;
    config.settingsPath = settingsPath;
    const auto loaded = loadSettings(config);
    if (!loaded)
        return unknown(
            options, QStringLiteral("cannot read the settings %1: %2").arg(settingsPath, loaded.error().description));
    if (loaded->emptyFile || config.logDir.isEmpty())
        return unknown(options, QStringLiteral("no log directory (LocalLog) in %1").arg(settingsPath));
    const QString path = jobStateFilePath(config.logDir);
    const Result<JobState> state = readJobState(path);
    // A file that is there and cannot be read says nothing true; one not written yet says the
    // service never ran, which the queue folder and the locks may make an alarm.
    if (!state && QFileInfo::exists(path))
        return unknown(
            options, QStringLiteral("cannot read the job state %1: %2").arg(path, state.error().description));
    const QDateTime now = QDateTime::currentDateTime();
    // With manual mode off, an empty path is passed in place of the queue folder.
    const QString queueDir = config.settings.manualOn() ? config.queueDir : QString();
    const ServiceObservation seen = observeService(config.logDir, queueDir, state ? &*state : nullptr, now);
    // Unknown only when both are lacking: a readable queue folder still lets a service that never
    // wrote its state be judged.
    if (!seen.stateWritten && !seen.queue.readable)
        return unknown(options,
            QStringLiteral("no job state in %1 (has Tavelmor run there?) and no queue folder to read").arg(path));
    // The state is the active instance's; an instance of this host that waits says so beside it.
    const std::optional<QString> standby = readStandbyNote(config.logDir, now);
    // With no state file, a default JobState is printed and judged, so the verdict rests on what
    // observeService saw.
    const JobState judged = state ? *state : JobState();
    printStatus(judged, now, options, seen, standby);
    return jobExitCode(judged, now, options.thresholds, &seen);
}
