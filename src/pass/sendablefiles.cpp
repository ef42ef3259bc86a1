#include "pass/sendablefiles.h"

#include "pass/runcontext.h"

AttachmentRules sendableFileRules(const RunContext &ctx)
{
    AttachmentRules rules = attachmentRules(ctx.settingsPath, ctx.logDir, ctx.settings.DirAnexos);
    rules.secretFiles = secretFiles(ctx.settingsPath, ctx.settings.Servidor, ctx.settings.Conexao);
    return rules;
}
