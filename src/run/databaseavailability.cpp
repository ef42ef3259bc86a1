#include "run/databaseavailability.h"

#include "config/passparameters.h"
#include "db/session.h"
#include "delivery/errorpolicy.h"
#include "delivery/retrypolicy.h"
#include "run/operationslog.h"
#include "run/runcontext.h"
#include "run/startup.h"

#include <optional>

QString databaseUnavailableText(const DatabaseOutage &outage)
{
    // The day is given too when the outage began on another one.
    const QString format
        = outage.since.date() == QDate::currentDate() ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM/yyyy HH:mm");
    return QStringLiteral("Banco de dados indisponível desde %1: %2").arg(outage.since.toString(format), outage.reason);
}

StepReport databaseNotOpenReport(RunContext &ctx, const QString &consequence)
{
    // The outage's reason is the driver's own ("Connection refused"): a server that is only
    // down reads as such, not as settings to check.
    const QString why = ctx.session.databaseOutage() ? ctx.session.databaseOutage()->reason : QString();
    QString text = QStringLiteral("Banco de dados não aberto");
    if (!why.isEmpty())
        text += QStringLiteral(" (") + why.simplified() + QLatin1Char(')');
    text += QStringLiteral(": ") + consequence;
    ctx.showStatus(text);
    return StepReport::failedWith(StepFailureKind::Database, text, why);
}

namespace {

void noteUnavailable(RunContext &ctx, const Failure &failure, bool writeLog)
{
    const bool began = ctx.session.noteDatabaseOutage(ctx.now(), stepFailureText(failure));
    const QString text = databaseUnavailableText(*ctx.session.databaseOutage());
    ctx.showStatus(text);
    if (began && writeLog)
        (void)writeOperationsLog(ctx, text);
}

} // namespace

void noteDatabaseUnavailable(RunContext &ctx, const Failure &failure, bool writeLog)
{
    noteUnavailable(ctx, failure, writeLog);
}

bool ensureDatabaseAvailable(RunContext &ctx, bool writeLog)
{
    if (!ctx.session.database() || !usesDatabase(ctx.config.settings))
        return true;
    if (!ctx.session.database()->isOpen()) {
        // A lost connection comes back with the text it was opened with; anything else opens
        // with the settings as loaded now.
        Result<bool> opened = true;
        if (ctx.session.database()->connectionWasLost()) {
            if (const Status reopened = ctx.session.database()->reopen(); !reopened)
                opened = std::unexpected(reopened.error());
        } else {
            opened = openDatabaseIfEnabled(ctx);
        }
        if (!opened) {
            noteUnavailable(ctx, opened.error(), writeLog);
            return false;
        }
    }
    if (const std::optional<DatabaseOutage> ended = ctx.session.endDatabaseOutage(); ended && writeLog)
        (void)writeOperationsLog(ctx,
            QStringLiteral("Banco de dados disponível novamente (indisponível desde %1)")
                .arg(ended->since.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    return true;
}

namespace {

class OutageAwareRetry final : public RetryPolicy {
public:
    OutageAwareRetry(RunContext &ctx, const std::optional<Failure> &silent)
        : m_ctx(ctx)
        , m_silent(silent)
    {
    }
    bool retry(const QString &failureText) override
    {
        // A server that went silent has cost the client's bound once already; its connection
        // is closed, and the next step or pass opens it anew. Until then it is an outage, not
        // a failure to pause over and try again.
        if (m_silent) {
            noteDatabaseUnavailable(m_ctx, *m_silent, true);
            return false;
        }
        return m_ctx.retryPolicy().retry(failureText);
    }

private:
    RunContext &m_ctx;
    const std::optional<Failure> &m_silent;
};

} // namespace

StepOutcome runDatabaseStep(RunContext &ctx, QString *failureText, const std::function<Status()> &step)
{
    std::optional<Failure> silent;
    OutageAwareRetry policy(ctx, silent);
    return runStep(policy, failureText, [&]() -> Status {
        Status status = step();
        silent.reset();
        if (!status && status.error().number == DbErrorNumber::NoAnswer)
            silent = status.error();
        return status;
    });
}
