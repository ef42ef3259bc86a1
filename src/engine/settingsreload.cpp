#include "engine/settingsreload.h"

#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "instance/activelock.h"
#include "run/passconfig.h"
#include "run/startup.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// A digest of the file's bytes: a time stamp can stay the same over an edit (two writes in
// one tick, a copy that keeps the time), the content cannot. A file that cannot be read has
// a digest of its own, so its reason is told once too.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unreadable:") + file.errorString().toUtf8();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArrayLiteral("unreadable:") + file.errorString().toUtf8();
    return hash.result();
}

// Why the settings read into candidate cannot replace the ones in force; empty when they can.
// The folders and the way instances share them were locked for at start: they change with a
// restart only.
QString refusal(const PassConfig &candidate, const PassConfig &inForce)
{
    if (const QList<SettingProblem> missing = checkRequiredFolders(candidate.settings); !missing.isEmpty())
        return missing.first().message;
    if (candidate.logDir != inForce.logDir || candidate.queueDir != inForce.queueDir)
        return QStringLiteral("LocalLog e LocalFila só mudam ao reiniciar o serviço");
    if (coordinatesThroughDatabase(candidate.settings) != coordinatesThroughDatabase(inForce.settings))
        return QStringLiteral("a troca de Servidor de ou para POSTGRESQL só vale ao reiniciar o serviço");
    if (const std::optional<MissingParameter> missing
        = firstMissingPassParameter(candidate.settings, candidate.operationsLogPath))
        return QStringLiteral("Parâmetros incompletos: ") + missing->message;
    return {};
}

bool sameDatabase(const PassConfig &a, const PassConfig &b)
{
    return a.settings.Servidor == b.settings.Servidor && a.settings.Conexao == b.settings.Conexao
        && a.settings.Automatico == b.settings.Automatico;
}

} // namespace

void SettingsReload::noteCurrent(const QString &path)
{
    m_seen = digestOf(path);
}

SettingsReload::Verdict SettingsReload::reloadIfChanged(PassConfig &config, bool force)
{
    const QByteArray seen = digestOf(config.settingsPath);
    if (!force && seen == m_seen)
        return {};
    m_seen = seen;
    // Read as a fresh start reads it: a key taken out of the file is blank again, not the
    // value still in force.
    PassConfig candidate = config;
    candidate.settings = Settings {};
    const auto loaded = loadSettings(candidate);
    QString reason;
    if (!loaded)
        reason = reloadFailureText(loaded.error());
    else if (loaded->emptyFile)
        reason = QStringLiteral("Arquivo inválido");
    else
        reason = refusal(candidate, config);
    if (!reason.isEmpty())
        return { Outcome::Refused, reason, false };
    const bool databaseChanged = !sameDatabase(candidate, config);
    config = std::move(candidate);
    return { Outcome::Reloaded, {}, databaseChanged };
}
