#include "pass/sendablefiles.h"

#include "pass/runcontext.h"

AttachmentRules sendableFileRules(const RunContext &ctx)
{
    return attachmentRules(ctx.config.settingsPath, ctx.config.logDir, ctx.config.settings.DirAnexos);
}
