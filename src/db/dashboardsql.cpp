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

Result<DashboardQueries> dashboardQueries(const QString &serverType, const QDate &today)
{
    const QString day = today.toString(QStringLiteral("ddMMyyyy"));
    const Result<QString> from = sqlDateTextLiteral(serverType, day + QStringLiteral("000000"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
    const Result<QString> to = sqlDateTextLiteral(serverType, day + QStringLiteral("235959"), QStringLiteral("N"));
    if (!to)
        return std::unexpected(to.error());
    DashboardQueries q;
    q.sent = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NOT NULL ");
    q.pending = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NULL ");
    q.sentToday = q.sent + QStringLiteral(" AND DATAEFE >= ") + *from + QStringLiteral(" ")
        + QStringLiteral(" AND DATAEFE <= ") + *to + QStringLiteral(" ");
    q.pendingToday = q.pending + QStringLiteral(" AND DATAENVIO >= ") + *from + QStringLiteral(" ")
        + QStringLiteral(" AND DATAENVIO <= ") + *to + QStringLiteral(" ");
    q.pendingList = QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2 ") + QStringLiteral(" FROM GRLAEVML")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral(" ORDER BY DATAENVIO ");
    return q;
}
