#include "app/statuscommand.h"

#include "pass/jobstate.h"
#include "pass/runcontext.h"
#include "pass/startup.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

int unknown(bool json, const QString &why)
{
    if (json) {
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

int runStatusCommand(const QString &settingsPath, bool json)
{
    PassConfig config;
    config.settingsPath = settingsPath;
    const auto loaded = loadSettings(config);
    if (!loaded)
        return unknown(
            json, QStringLiteral("cannot read the settings %1: %2").arg(settingsPath, loaded.error().description));
    if (loaded->emptyFile || config.logDir.isEmpty())
        return unknown(json, QStringLiteral("no log directory (LocalLog) in %1").arg(settingsPath));
    const QString path = jobStateFilePath(config.logDir);
    const Result<JobState> state = readJobState(path);
    if (!state)
        return unknown(json,
            QStringLiteral("no job state in %1 (has Tavelmor run there?): %2").arg(path, state.error().description));
    const QDateTime now = QDateTime::currentDateTime();
    if (json)
        print(stdout, QString::fromUtf8(QJsonDocument(jobStateToJson(*state, now)).toJson(QJsonDocument::Compact)));
    else
        print(stdout, jobStateText(*state, now));
    return jobExitCode(*state, now);
}
