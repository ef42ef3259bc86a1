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

Result<DashboardQueries> dashboardQueries(const SqlDialect &dialect, const QDate &today)
{
    const QString day = today.toString(QStringLiteral("ddMMyyyy"));
    const Result<QString> from = dialect.dateTextLiteral(day + QStringLiteral("000000"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
    const Result<QString> to = dialect.dateTextLiteral(day + QStringLiteral("235959"), QStringLiteral("N"));
    if (!to)
        return std::unexpected(to.error());
    // Sent and unsent come from COUNT(DATAEFE), which counts the rows whose DATAEFE is not
    // NULL: every row is then tested for today's two counts only. With an index on DATAEFE the
    // statement still reads all of it, as the count of the sent rows always had to.
    const QString sentToday = QStringLiteral("DATAEFE >= ") + *from + QStringLiteral(" AND DATAEFE <= ") + *to;
    const QString pendingToday
        = QStringLiteral("DATAEFE IS NULL AND DATAENVIO >= ") + *from + QStringLiteral(" AND DATAENVIO <= ") + *to;
    DashboardQueries q;
    q.counters = QStringLiteral("SELECT COUNT(DATAEFE) AS ENVIADAS, COUNT(*) - COUNT(DATAEFE) AS PENDENTES, ")
        + dialect.countWhere(sentToday) + QStringLiteral(" AS ENVIADASHOJE, ") + dialect.countWhere(pendingToday)
        + QStringLiteral(" AS PENDENTESHOJE FROM GRLAEVML");
    q.pendingList = QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2 ") + QStringLiteral(" FROM GRLAEVML")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral(" ORDER BY DATAENVIO ");
    return q;
}
