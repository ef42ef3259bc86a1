#include "common/operationslog.h"

#include "common/ansi.h"
#include "common/runcontext.h"
#include "common/texthelpers.h"

#include <QDir>

Status writeOperationsLog(RunContext &ctx, const QString &message)
{
    const Status written = Ansi::appendLine(ctx.operationsLogPath, logTimestamp(ctx.now()) + message);
    if (!written && ctx.window)
        ctx.window->showStatus(QStringLiteral("Log de operações indisponível: ") + written.error().description);
    return written;
}

QString RunContext::mailerPath() const
{
    return QDir(programDir).filePath(QStringLiteral("blat"));
}
