/*
 * Appends one timestamped line, with control characters escaped, to the operations log. The
 * session remembers whether the last write failed, so a failure that lasts is raised as a problem
 * only once.
 */
#include "run/operationslog.h"

#include "common/ansi.h"
#include "common/controlescape.h"
#include "common/texthelpers.h"
#include "run/runcontext.h"

Status writeOperationsLog(RunContext &ctx, const QString &message)
{
    const Status written
        = Ansi::appendLine(ctx.config.operationsLogPath, logTimestamp(ctx.now()) + escapeControlCharacters(message));
    if (!written) {
        const QString text = QStringLiteral("Log de operações indisponível: ") + written.error().description;
        // Reported once while it keeps failing; the status panel shows it every time.
        if (!ctx.session.operationsLogFailing())
            ctx.reportProblem(text);
        else
            ctx.showStatus(text);
    }
    // Clearing the flag after a good write means the next failure is reported as a problem again.
    ctx.session.setOperationsLogFailing(!written);
    return written;
}
