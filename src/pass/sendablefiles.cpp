#include "pass/sendablefiles.h"

#include "pass/runcontext.h"

AttachmentRules sendableFileRules(const RunContext &ctx)
{
    return attachmentRules(ctx.settingsPath, ctx.logDir, ctx.settings.DirAnexos);
}
