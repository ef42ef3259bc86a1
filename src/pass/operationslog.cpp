/*
 * Appends the message, prefixed with a timestamp, to the operations log. When the append fails,
 * the error is also shown as a status and returned to the caller.
 */
#include "pass/operationslog.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "pass/runcontext.h"

Status writeOperationsLog(RunContext &ctx, const QString &message)
{
    const Status written = Ansi::appendLine(ctx.operationsLogPath, logTimestamp(ctx.now()) + message);
    if (!written)
        ctx.showStatus(QStringLiteral("Log de operações indisponível: ") + written.error().description);
    return written;
}
