#include "steps/sendablefiles.h"

#include "run/runcontext.h"

AttachmentRules sendableFileRules(const RunContext &ctx)
{
    AttachmentRules rules = attachmentRules(ctx.config.settingsPath, ctx.config.logDir, ctx.config.settings.DirAnexos);
    rules.maxMessageBytes = ctx.config.settings.maxMessageBytes();
    rules.secretFiles = secretFiles(ctx.config.settingsPath, ctx.config.settings.Servidor, ctx.config.settings.Conexao);
    // Outside the log folder under systemd, and it holds the refresh token.
    if (!ctx.config.stateFilePath.isEmpty())
        rules.secretFiles.append(
            { ctx.config.stateFilePath, QStringLiteral("é o arquivo de estado (guarda o token de renovação OAuth)") });
    return rules;
}
