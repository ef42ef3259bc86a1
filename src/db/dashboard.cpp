/*
 * Fills the dashboard with counts of sent and pending GRLAEVML rows, both overall and for the
 * server's current day, and with the list of pending messages. dashboardQueries builds the SQL
 * text from the day, and dashboardCount formats each count with dots between thousands.
 * RefreshDashboard runs the queries on the open session and hands the gathered DashboardView to
 * the window. Without a window the queries still run, but nothing is shown.
 */
#include "db/dashboard.h"

#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "common/windowport.h"
#include "db/session.h"

#include <cmath>

QString dashboardCount(qint64 count)
{
    const bool negative = count < 0;
    // Digits are grouped on the magnitude and the sign is put back at the end: 1234567 gives
    // "1.234.567", -1000 gives "-1.000", and 999 stays "999".
    const QString digits = QString::number(negative ? -count : count);
    QString text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A dot goes before each digit that starts a group of three counted from the right; for
        // seven digits, that is before positions 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text.append(QLatin1Char('.'));
        text.append(digits[i]);
    }
    return negative ? QLatin1Char('-') + text : text;
}

Result<DashboardQueries> dashboardQueries(const QString &serverType, const QDate &today)
{
    // Each day bound is text of day, month and year followed by hours, minutes and seconds, turned
    // into a literal for the server type; 000000 and 235959 take in the whole day.
    const QString day = today.toString(QStringLiteral("ddMMyyyy"));
    const Result<QString> from = SqlDateTextLiteral(serverType, day + QStringLiteral("000000"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
    const Result<QString> to = SqlDateTextLiteral(serverType, day + QStringLiteral("235959"), QStringLiteral("N"));
    if (!to)
        return std::unexpected(to.error());
    DashboardQueries q;
    q.sent = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NOT NULL ");
    q.pending = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NULL ");
    // Sent today is judged by DATAEFE and pending today by DATAENVIO, as a pending row has a NULL
    // DATAEFE.
    q.sentToday = q.sent + QStringLiteral(" AND DATAEFE >= ") + *from + QStringLiteral(" ")
        + QStringLiteral(" AND DATAEFE <= ") + *to + QStringLiteral(" ");
    q.pendingToday = q.pending + QStringLiteral(" AND DATAENVIO >= ") + *from + QStringLiteral(" ")
        + QStringLiteral(" AND DATAENVIO <= ") + *to + QStringLiteral(" ");
    // Rows come oldest DATAENVIO first and reach the view in that order.
    q.pendingList = QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2 ") + QStringLiteral(" FROM GRLAEVML")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral(" ORDER BY DATAENVIO ");
    return q;
}

namespace {

// COUNT(*) arrives as an integer, a decimal or its text, depending on the driver.
std::optional<qint64> countValue(const QVariant &value)
{
    // A NULL count leaves the caption as it was.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    // An integer or integer text is tried first. Text such as "3.0" fails that, is read as a
    // double, and is rounded to the nearest whole, halves away from zero.
    const qint64 whole = value.toLongLong(&ok);
    if (ok)
        return whole;
    const double number = value.toDouble(&ok);
    if (ok)
        return qint64(std::llround(number));
    return std::nullopt;
}

} // namespace

void RefreshDashboard(RunContext &ctx)
{
    WindowPort *window = ctx.window;
    // Without an open session the dashboard is left untouched, and only a status line tells why.
    if (!ctx.db || !ctx.db->isOpen()) {
        if (window)
            window->showStatus(QStringLiteral("Banco de dados não aberto: painel não atualizado"));
        return;
    }
    DatabaseSession &db = *ctx.db;
    DashboardView view;
    if (window) {
        window->setBusy(true);
        window->processEvents();
        window->beginDashboard();
    }
    // Shows whatever the view holds at that moment; complete stays false unless the refresh
    // reached its end.
    const auto finish = [&] {
        if (!window)
            return;
        window->showDashboard(view);
        window->setBusy(false);
        window->processEvents();
    };
    // Any failure but "no current record" ends the refresh where it stands.
    const auto stopped = [&](const Failure &failure) {
        // A query that found no current record loses only its own caption or list. Any other
        // failure shows its report, shows the partial view and ends the refresh.
        if (failure.number == ErrorNumber::NoCurrentRecord)
            return false;
        if (window)
            window->showMessage(ErrorReportText(failure));
        finish();
        return true;
    };

    // The day is asked of ServerNow on this session, with the local time passed along.
    const QDate today = ServerNow(db, window, ctx.now()).date();
    const Result<DashboardQueries> queries = dashboardQueries(db.serverType, today);
    if (!queries) {
        stopped(queries.error());
        return;
    }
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
        // An empty answer leaves the caption unchanged.
        if (result->isEmpty())
            continue;
        if (const std::optional<qint64> count = countValue(result->value(0, QStringLiteral("NUM"))))
            *caption = dashboardCount(*count);
    }

    const Result<QueryResult> pending = db.openRecordset(queries->pendingList);
    // When the list fails with no current record, the refresh goes on with no rows.
    if (!pending && stopped(pending.error()))
        return;
    if (pending) {
        for (qsizetype row = 0; row < pending->rows.size(); ++row) {
            const auto text = [&](const char *column) { return dbText(pending->value(row, QLatin1String(column))); };
            // A row counts as attached when either attachment column is not blank.
            const bool attached = !isBlank(text("ANEXO1")) || !isBlank(text("ANEXO2"));
            view.rows.append(
                QStringList { rightTrimBlanks(text("PARA")) + QLatin1Char(' ') + rightTrimBlanks(text("PARANOME")),
                    rightTrimBlanks(text("ASSUNTO")), attached ? QStringLiteral("S") : QStringLiteral("N") });
        }
    }
    // An empty queue still gets one row of three blank cells.
    if (view.rows.isEmpty())
        view.rows.append(QStringList { QString(), QString(), QString() });
    view.complete = true;
    finish();
}
