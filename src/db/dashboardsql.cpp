#include "db/dashboardsql.h"

#include "db/session.h"

QString dashboardCount(qint64 count)
{
    const bool negative = count < 0;
    const QString digits = QString::number(negative ? -count : count);
    QString text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text.append(QLatin1Char('.'));
        text.append(digits[i]);
    }
    return negative ? QLatin1Char('-') + text : text;
}

namespace {

// One counter over the rows that meet the condition: COUNT(*) FILTER where the server has it;
// elsewhere a sum that an empty table would leave NULL, so it falls back to 0 as COUNT(*) does.
QString counter(const QString &serverType, const QString &condition, const char *name)
{
    const QString column = QLatin1String(name);
    if (serverType == QStringLiteral("POSTGRESQL"))
        return QStringLiteral("COUNT(*) FILTER (WHERE ") + condition + QStringLiteral(") AS ") + column;
    return QStringLiteral("COALESCE(SUM(CASE WHEN ") + condition + QStringLiteral(" THEN 1 ELSE 0 END), 0) AS ")
        + column;
}

} // namespace

Result<DashboardQueries> dashboardQueries(const QString &serverType, const QDate &today)
{
    const QString day = today.toString(QStringLiteral("ddMMyyyy"));
    const Result<QString> from = sqlDateTextLiteral(serverType, day + QStringLiteral("000000"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
    const Result<QString> to = sqlDateTextLiteral(serverType, day + QStringLiteral("235959"), QStringLiteral("N"));
    if (!to)
        return std::unexpected(to.error());
    const QString sent = QStringLiteral("DATAEFE IS NOT NULL");
    const QString pending = QStringLiteral("DATAEFE IS NULL");
    const QString sentToday
        = sent + QStringLiteral(" AND DATAEFE >= ") + *from + QStringLiteral(" AND DATAEFE <= ") + *to;
    const QString pendingToday
        = pending + QStringLiteral(" AND DATAENVIO >= ") + *from + QStringLiteral(" AND DATAENVIO <= ") + *to;
    DashboardQueries q;
    q.counters = QStringLiteral("SELECT ") + counter(serverType, sent, "ENVIADAS") + QStringLiteral(", ")
        + counter(serverType, pending, "PENDENTES") + QStringLiteral(", ")
        + counter(serverType, sentToday, "ENVIADASHOJE") + QStringLiteral(", ")
        + counter(serverType, pendingToday, "PENDENTESHOJE") + QStringLiteral(" FROM GRLAEVML");
    q.pendingList = QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2 ") + QStringLiteral(" FROM GRLAEVML")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral(" ORDER BY DATAENVIO ");
    return q;
}
