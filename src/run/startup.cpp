/*
 * Loads the settings file into the pass configuration and resolves and checks the log and queue
 * directories against the settings file's folder. It also opens the database when the settings use
 * one and builds the texts shown when loading fails. loadSettings stores the settings before
 * applyDirectories runs. applyDirectories sets the log directory and state file before it checks
 * the queue, so a queue failure leaves those two already changed.
 */
#include "run/startup.h"

#include "common/servertypes.h"
#include "common/texthelpers.h"
#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "config/statefile.h"
#include "db/eventindex.h"
#include "db/session.h"
#include "run/runcontext.h"

#include <QDir>
#include <QFileInfo>

Result<LoadOutcome> loadSettings(PassConfig &config)
{
    // The file is read into a copy, so a failed read leaves config.settings unchanged.
    Settings read = config.settings;
    auto result = readSettingsFile(config.settingsPath, read, SettingsProfile::MainWindow);
    if (!result)
        return std::unexpected(result.error());
    // An empty file keeps the previous settings and directories.
    if (result->empty)
        return LoadOutcome { true };
    // The dialects compare the type exactly; the file may hold it in any case.
    if (const QString known = canonicalServerType(read.Servidor); !known.isEmpty())
        read.Servidor = known;
    config.settings = read;
    const Status applied = applyDirectories(config, read.LocalLog, read.LocalFila);
    if (!applied)
        return std::unexpected(applied.error());
    return LoadOutcome { false };
}

Status applyDirectories(PassConfig &config, const QString &logDir, const QString &queueDir)
{
    const QString base = QFileInfo(config.settingsPath).absolutePath();
    // Relative directories resolve against the settings file's folder. With the settings file in
    // /srv/app, "logs/../log" becomes /srv/app/log; an empty one stays empty.
    const auto resolve
        = [&](const QString &dir) { return dir.isEmpty() ? dir : QDir::cleanPath(QDir(base).absoluteFilePath(dir)); };
    const QString log = resolve(logDir);
    const QString queue = resolve(queueDir);
    // A missing log directory fails as PathNotFound and a missing queue as DeviceUnavailable;
    // loadAdvice gives the directory advice only for the latter.
    if (!log.isEmpty() && !QFileInfo(log).isDir())
        return fail(ErrorNumber::PathNotFound, QStringLiteral("Path not found: %1").arg(QDir::toNativeSeparators(log)));
    config.logDir = log;
    // Under systemd the unit's StateDirectory=, the one folder it may write besides its own.
    config.stateFilePath = stateFilePath(config.settingsPath, log, qEnvironmentVariable("STATE_DIRECTORY"));
    if (!queue.isEmpty() && !QFileInfo(queue).isDir())
        return fail(ErrorNumber::DeviceUnavailable,
            QStringLiteral("Device unavailable: %1").arg(QDir::toNativeSeparators(queue)));
    // Only a queue that is served is written by others.
    if (const SettingProblem mixed = checkSeparateFolders(log, queue);
        config.settings.manualOn() && mixed.isProblem())
        return fail(ErrorNumber::InvalidArgument, mixed.message);
    config.queueDir = queue;
    return {};
}

Result<bool> openDatabaseIfEnabled(RunContext &ctx)
{
    // Returns false, not an error, when there is no database object or the settings use none. The
    // server type, busy wait and wait limit are set before every open.
    if (!ctx.session.database() || !usesDatabase(ctx.config.settings))
        return false;
    ctx.session.database()->serverType = serverTypeFromName(ctx.config.settings.Servidor);
    ctx.session.database()->sqliteBusyWaitMs = ctx.config.sqliteBusyWaitMs;
    ctx.session.database()->setWaitLimit(ctx.config.databaseWaitLimit);
    const Status opened
        = ctx.session.database()->open(ctx.config.settings.Conexao, QFileInfo(ctx.config.settingsPath).absolutePath());
    if (!opened)
        return std::unexpected(opened.error());
    return true;
}

void warnOfUnindexedEvents(RunContext &ctx)
{
    if (!ctx.session.database() || !ctx.session.database()->isOpen())
        return;
    if (const std::optional<QString> warning = eventIndexWarning(*ctx.session.database()))
        ctx.showStatus(*warning);
}

QString loadAdvice(const Failure &failure)
{
    return failure.number == ErrorNumber::DeviceUnavailable
        ? QStringLiteral("Verificar os diretorios indicados nas configurações.")
        : QStringLiteral("Verificar os parâmetros de configuração.");
}

// Reads "Erro: <number>-<description> <advice>"; the reload text drops the prefix and puts a space
// after the number.
QString initialLoadFailureText(const Failure &failure)
{
    return QStringLiteral("Erro: ") + QString::number(failure.number) + QLatin1Char('-') + failure.description
        + QLatin1Char(' ') + loadAdvice(failure);
}

QString reloadFailureText(const Failure &failure)
{
    return QString::number(failure.number) + QLatin1Char(' ') + failure.description + QLatin1Char(' ')
        + loadAdvice(failure);
}

QString operationsLogPathFor(const QString &typed, const QString &logDir)
{
    // Blank or absolute names, or an empty log directory, keep the text as typed; a relative name
    // such as ops.log is joined to the log directory.
    if (isBlank(typed) || logDir.isEmpty() || QFileInfo(typed).isAbsolute())
        return typed;
    return QDir(logDir).filePath(typed);
}
