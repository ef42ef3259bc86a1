/*
 * Refreshes the window's dashboard from the database: four counts and, when the window shows them,
 * the list of pending messages. The window is marked busy and told a dashboard begins. The count
 * queries fill the view's captions, then the pending list fills its rows. finish hands the whole
 * view to the window at once and clears the busy mark. Any failure other than "no current record"
 * is shown and ends the refresh with the view as filled so far, and complete stays false.
 */
#include "pass/dashboardrefresh.h"

#include "common/texthelpers.h"
#include "db/dashboardsql.h"
#include "db/session.h"
#include "pass/runcontext.h"
#include "pass/servertime.h"
#include "pass/windowport.h"

#include <cmath>

namespace {

// COUNT(*) arrives as an integer, a decimal or its text, depending on the driver.
std::optional<qint64> countValue(const QVariant &value)
{
    // A null value gives no count, and the caption keeps what it had.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = value.toLongLong(&ok);
    if (ok)
        return whole;
    // Text such as "12.0" fails as an integer but reads as 12.0, giving 12; llround rounds halves
    // away from zero.
    const double number = value.toDouble(&ok);
    if (ok)
        return qint64(std::llround(number));
    return std::nullopt;
}

} // namespace

void runDashboardRefresh(RunContext &ctx)
{
    WindowPort &window = ctx.ui();
    // Without an open database only a status is shown: the dashboard is not begun and the window
    // is never marked busy.
    if (!ctx.db || !ctx.db->isOpen()) {
        window.showStatus(QStringLiteral("Banco de dados não aberto: painel não atualizado"));
        return;
    }
    DatabaseSession &db = *ctx.db;
    DashboardView view;
    window.setBusy(true);
    // Events are processed so the busy state shows before the queries block.
    window.processEvents();
    window.beginDashboard();
    const auto finish = [&] {
        window.showDashboard(view);
        window.setBusy(false);
        window.processEvents();
    };
    // Any failure but "no current record" ends the refresh where it stands.
    const auto stopped = [&](const Failure &failure) {
        // "No current record" is not a failure here: the step is passed over and the refresh goes
        // on.
        if (failure.number == ErrorNumber::NoCurrentRecord)
            return false;
        window.showMessage(errorReportText(failure));
        finish();
        return true;
    };

    // The date the queries take as today comes from serverNow.
    const QDate today = serverNow(db, &window, ctx.now()).date();
    const Result<DashboardQueries> queries = dashboardQueries(db.serverType, today);
    if (!queries) {
        stopped(queries.error());
        return;
    }
    // Each query is paired with the caption it fills so one loop runs all four. A caption keeps
    // its value when its query returns no row or no readable NUM.
    const std::pair<const QString *, QString *> counters[] = {
        { &queries->sent, &view.sent },
        { &queries->pending, &view.pending },
        { &queries->sentToday, &view.sentToday },
        { &queries->pendingToday, &view.pendingToday },
    };
    for (const auto &[sql, caption] : counters) {
        const Result<QueryResult> result = db.openRecordset(*sql);
        if (!result) {
            if (stopped(result.error()))
                return;
            continue;
        }
        if (result->isEmpty())
            continue;
        if (const std::optional<qint64> count = countValue(result->value(0, QStringLiteral("NUM"))))
            *caption = dashboardCount(*count);
    }

    // The pending-list query runs only when the window shows the list.
    if (!window.showsPendingRows()) {
        view.complete = true;
        finish();
        return;
    }
    const Result<QueryResult> pending = db.openRecordset(queries->pendingList);
    // A "no current record" failure of the list query leaves the list empty and goes on.
    if (!pending && stopped(pending.error()))
        return;
    if (pending) {
        for (qsizetype row = 0; row < pending->rows.size(); ++row) {
            const auto text = [&](const char *column) { return dbText(pending->value(row, QLatin1String(column))); };
            // A row counts as having an attachment when either ANEXO column is not blank, shown as
            // S or N.
            const bool attached = !isBlank(text("ANEXO1")) || !isBlank(text("ANEXO2"));
            view.rows.append(
                QStringList { rightTrimBlanks(text("PARA")) + QLatin1Char(' ') + rightTrimBlanks(text("PARANOME")),
                    rightTrimBlanks(text("ASSUNTO")), attached ? QStringLiteral("S") : QStringLiteral("N") });
        }
    }
    // A single empty row is added, so the list shown always has at least one row.
    if (view.rows.isEmpty())
        view.rows.append(QStringList { QString(), QString(), QString() });
    view.complete = true;
    finish();
}
