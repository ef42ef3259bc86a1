#include "steps/dashboardrefresh.h"

#include "common/texthelpers.h"
#include "db/dashboardsql.h"
#include "db/session.h"
#include "run/databaseavailability.h"
#include "run/runcontext.h"
#include "steps/servertime.h"

#include <cmath>
#include <optional>
#include <tuple>

namespace {

// COUNT(*) arrives as an integer, a decimal or its text, depending on the driver.
std::optional<qint64> countValue(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = value.toLongLong(&ok);
    if (ok)
        return whole;
    const double number = value.toDouble(&ok);
    if (ok)
        return qint64(std::llround(number));
    return std::nullopt;
}

// The pending grid's rows: "Para", "Assunto", "Anexo".
QList<QStringList> pendingRows(const QueryResult &pending)
{
    QList<QStringList> rows;
    for (qsizetype row = 0; row < pending.rows.size(); ++row) {
        const auto text = [&](const char *column) { return dbText(pending.value(row, QLatin1String(column))); };
        const bool attached = !isBlank(text("ANEXO1")) || !isBlank(text("ANEXO2"));
        rows.append(QStringList { rightTrimBlanks(text("PARA")) + QLatin1Char(' ') + rightTrimBlanks(text("PARANOME")),
            rightTrimBlanks(text("ASSUNTO")), attached ? QStringLiteral("S") : QStringLiteral("N") });
    }
    return rows;
}

// The four counters of the one row the counting statement gives; the unsent rows' number
// when the row had it.
std::optional<qint64> showCounters(const QueryResult &counted, DashboardView &view, StepCounts &counts)
{
    counts.pending = 0;
    counts.sentToday = 0;
    if (counted.isEmpty())
        return std::nullopt;
    const std::tuple<const char *, QString *, qint64 *> counters[] = {
        { "ENVIADAS", &view.sent, nullptr },
        { "PENDENTES", &view.pending, &counts.pending },
        { "ENVIADASHOJE", &view.sentToday, &counts.sentToday },
        { "PENDENTESHOJE", &view.pendingToday, nullptr },
    };
    for (const auto &[column, caption, number] : counters) {
        if (const std::optional<qint64> count = countValue(counted.value(0, QLatin1String(column)))) {
            *caption = dashboardCount(*count);
            if (number)
                *number = *count;
        }
    }
    return countValue(counted.value(0, QStringLiteral("PENDENTES")));
}

} // namespace

StepReport runDashboardRefresh(RunContext &ctx)
{
    if (!ctx.session.database() || !ctx.session.database()->isOpen())
        return databaseNotOpenReport(ctx, QStringLiteral("painel não atualizado"));
    DatabaseSession &db = *ctx.session.database();
    DashboardView view;
    StepReport report;
    // The window shows its busy pointer from the beginning to the showing.
    ctx.beginDashboard();
    const auto finish = [&] { ctx.showDashboard(view); };
    // Any failure but "no current record" ends the refresh where it stands.
    const auto stopped = [&](const Failure &failure) {
        if (failure.number == ErrorNumber::NoCurrentRecord)
            return false;
        const QString text = errorReportText(failure);
        ctx.showMessage(text);
        report.fail(StepFailureKind::Database, text);
        finish();
        return true;
    };

    QString timeFailure;
    const QDate today = serverNow(db, ctx.events, ctx.now(), &timeFailure).date();
    if (!timeFailure.isEmpty())
        report.fail(StepFailureKind::Database, timeFailure);
    const Result<DashboardQueries> queries = dashboardQueries(db.dialect(), today);
    if (!queries) {
        stopped(queries.error());
        return report;
    }
    const Result<QueryResult> counted = db.openRecordset(queries->counters);
    if (!counted && stopped(counted.error()))
        return report;
    // A statement that answered with no row counts nothing, as the four counts once did.
    const std::optional<qint64> pendingNow = counted ? showCounters(*counted, view, report.counts) : std::nullopt;

    if (!ctx.config.showsPendingRows) {
        view.complete = true;
        finish();
        return report;
    }
    // Nothing unsent a moment ago: the list (every unsent row, sorted) would be empty too, and
    // reading it would cost one more read of the whole table where no index serves it.
    if (pendingNow != 0) {
        const Result<QueryResult> pending = db.openRecordset(queries->pendingList);
        if (!pending && stopped(pending.error()))
            return report;
        if (pending)
            view.rows = pendingRows(*pending);
    }
    if (view.rows.isEmpty())
        view.rows.append(QStringList { QString(), QString(), QString() });
    view.complete = true;
    finish();
    return report;
}
