/*
 * Builds the attachment rules for a pass from its configuration: folder limits and message size
 * from the settings, plus the files that must never be sent.
 */
#include "steps/sendablefiles.h"

#include "run/passconfig.h"

AttachmentRules sendableFileRules(const PassConfig &config)
{
    AttachmentRules rules = attachmentRules(config.settingsPath, config.logDir, config.settings.DirAnexos);
    // The size cap from the settings replaces whatever attachmentRules set.
    rules.maxMessageBytes = config.settings.maxMessageBytes();
    rules.secretFiles = secretFiles(config.settingsPath, config.settings.Servidor, config.settings.Conexao);
    // Outside the log folder under systemd, and it holds the refresh token.
    if (!config.stateFilePath.isEmpty())
        rules.secretFiles.append(
            { config.stateFilePath, QStringLiteral("é o arquivo de estado (guarda o token de renovação OAuth)") });
    return rules;
}
