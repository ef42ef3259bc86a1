/*
 * Loads the settings file into the run context, resolves its log and queue directories, opens the
 * database when the settings use one, and words load failures for the operator. loadSettings reads
 * into a copy and commits it to ctx.settings only when the file was read and is not empty. It then
 * applies the directories, which can still fail after the settings are committed.
 */
#include "pass/startup.h"

#include "common/servertypes.h"
#include "common/texthelpers.h"
#include "config/passparameters.h"
#include "db/session.h"
#include "pass/runcontext.h"

#include <QDir>
#include <QFileInfo>

Result<LoadOutcome> loadSettings(RunContext &ctx)
{
    // Reading into a copy leaves ctx.settings untouched when the file cannot be read or is empty.
    Settings read = ctx.settings;
    auto result = readSettingsFile(ctx.settingsPath, read, SettingsProfile::MainWindow);
    if (!result)
        return std::unexpected(result.error());
    if (result->empty)
        return LoadOutcome { true };
    // The dialects compare the type exactly; the file may hold it in any case.
    if (const QString known = canonicalServerType(read.Servidor); !known.isEmpty())
        read.Servidor = known;
    ctx.settings = read;
    // An open database learns the new server type at once; openDatabaseIfEnabled sets it again
    // before opening.
    if (ctx.db)
        ctx.db->serverType = read.Servidor;
    const Status applied = applyDirectories(ctx, read.LocalLog, read.LocalFila);
    if (!applied)
        return std::unexpected(applied.error());
    return LoadOutcome { false };
}

Status applyDirectories(RunContext &ctx, const QString &logDir, const QString &queueDir)
{
    const QString base = QFileInfo(ctx.settingsPath).absolutePath();
    const auto resolve
        = [&](const QString &dir) { return dir.isEmpty() ? dir : QDir::cleanPath(QDir(base).absoluteFilePath(dir)); };
    const QString log = resolve(logDir);
    const QString queue = resolve(queueDir);
    if (!log.isEmpty() && !QFileInfo(log).isDir())
        return fail(ErrorNumber::PathNotFound, QStringLiteral("Path not found: %1").arg(QDir::toNativeSeparators(log)));
    // The log directory is committed before the queue one is checked, so a missing queue folder
    // leaves the new log directory in place.
    ctx.logDir = log;
    if (!queue.isEmpty() && !QFileInfo(queue).isDir())
        return fail(ErrorNumber::DeviceUnavailable,
            QStringLiteral("Device unavailable: %1").arg(QDir::toNativeSeparators(queue)));
    ctx.queueDir = queue;
    return {};
}

Result<bool> openDatabaseIfEnabled(RunContext &ctx)
{
    if (!ctx.db || !usesDatabase(ctx.settings))
        return false;
    ctx.db->serverType = ctx.settings.Servidor;
    const Status opened = ctx.db->open(ctx.settings.Conexao, QFileInfo(ctx.settingsPath).absolutePath());
    if (!opened)
        return std::unexpected(opened.error());
    return true;
}

QString loadAdvice(const Failure &failure)
{
    return failure.number == ErrorNumber::DeviceUnavailable
        ? QStringLiteral("Verificar os diretorios indicados nas configurações.")
        : QStringLiteral("Verificar os parâmetros de configuração.");
}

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
    // A blank name, an unknown log directory or an absolute path is returned unchanged; only a
    // relative name is placed inside logDir.
    if (isBlank(typed) || logDir.isEmpty() || QFileInfo(typed).isAbsolute())
        return typed;
    return QDir(logDir).filePath(typed);
}
