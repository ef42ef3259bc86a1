/*
 * Builds a run's attachment rules from its settings: the settings file, log directory and
 * DirAnexos folders, then the per-message byte limit and the secret files.
 */
#include "pass/sendablefiles.h"

#include "pass/runcontext.h"

AttachmentRules sendableFileRules(const RunContext &ctx)
{
    AttachmentRules rules = attachmentRules(ctx.config.settingsPath, ctx.config.logDir, ctx.config.settings.DirAnexos);
    rules.maxMessageBytes = ctx.config.settings.maxMessageBytes();
    rules.secretFiles = secretFiles(ctx.config.settingsPath, ctx.config.settings.Servidor, ctx.config.settings.Conexao);
    return rules;
}
