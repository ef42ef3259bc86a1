/*
 * Appends a timestamped line to the operations log. A failure is shown on the status line and is
 * still returned to the caller.
 */
#include "common/operationslog.h"

#include "common/ansi.h"
#include "common/runcontext.h"
#include "common/texthelpers.h"

Status writeOperationsLog(RunContext &ctx, const QString &message)
{
    const Status written = Ansi::appendLine(ctx.operationsLogPath, logTimestamp(ctx.now()) + message);
    if (!written)
        ctx.showStatus(QStringLiteral("Log de operações indisponível: ") + written.error().description);
    return written;
}
