/*
 * Turns one ServerType into the SQL fragments and yes/no answers that the statements need:
 * date-time literals, a select column for the server's own clock, a time expression that compares
 * correctly, a counting aggregate and a few feature flags. Each method switches on m_type alone,
 * so a dialect holds no other state and every call is independent. Unknown gets an empty string
 * from the literal and clock methods, and false or the general form from the rest.
 */
#include "db/sqldialect.h"

QString SqlDialect::dateLiteral(const QDateTime &value) const
{
    // Built once because SybaseSrv, SqlServer, Sqlite and PostgreSQL share this form, which has no
    // fraction. For example, 5 March 2024 10:00:00 becomes 2024-03-05 10:00:00, and PostgreSQL
    // wraps it as TIMESTAMP '2024-03-05 10:00:00'.
    const QString iso = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    switch (m_type) {
    case ServerType::Oracle:
        // Digits with no separators, read back by a matching mask: 05032024 100000 with 'DDMMYYYY
        // HH24MISS'. HH24 is what makes an afternoon hour such as 15 read correctly.
        return QStringLiteral("TO_DATE('") + value.toString(QStringLiteral("ddMMyyyy HHmmss"))
            + QStringLiteral("','DDMMYYYY HH24MISS')");
    case ServerType::SybaseAny:
        return QStringLiteral("DATETIME ('") + value.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
            + QStringLiteral("')");
    case ServerType::SybaseSrv:
    case ServerType::SqlServer:
    case ServerType::Sqlite:
        return QLatin1Char('\'') + iso + QLatin1Char('\'');
    case ServerType::PostgreSql:
        return QStringLiteral("TIMESTAMP '") + iso + QLatin1Char('\'');
    case ServerType::Unknown:
        break;
    }
    // Only Unknown gets here, and its caller receives an empty literal rather than a failure.
    return {};
}

Result<QString> SqlDialect::dateTextLiteral(const QString &text, const QString &flag) const
{
    // Only a text of exactly 14 ASCII digits goes on. An empty text or any other character leaves
    // the date and time null, so the validity check below fails.
    bool digitsOnly = text.size() == 14;
    for (QChar c : text)
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    const auto number = [&text](int from, int length) { return text.mid(from, length).toInt(); };
    // The digits are read day, month, year: "05032024153000" is 5 March 2024 at 15:30:00. QDate
    // and QTime reject impossible values such as 31 February, hour 24 or minute 60.
    const QDate date = digitsOnly ? QDate(number(4, 4), number(2, 2), number(0, 2)) : QDate();
    const QTime time = digitsOnly ? QTime(number(8, 2), number(10, 2), number(12, 2)) : QTime();
    if (!date.isValid() || !time.isValid())
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Data inválida: ") + text);
    const QDateTime value(date, time);
    // Every flag except "N", the empty one included, adds ".999". This turns 2024/03/05 15:30:59
    // into a bound at the end of that second.
    const QString fraction = flag == QStringLiteral("N") ? QString() : QStringLiteral(".999");
    const QString slashed = value.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) + fraction;
    const QString iso = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + fraction;
    switch (m_type) {
    case ServerType::Oracle:
        // ORACLE drops the fraction here: the literal is only to the second.
        return dateLiteral(value);
    case ServerType::SybaseAny:
        return QStringLiteral("DATETIME ('") + slashed + QStringLiteral("')");
    case ServerType::SybaseSrv:
    case ServerType::SqlServer:
        // Unlike dateLiteral, these two servers get the slashed form, which is the one that
        // carries the fraction.
        return QLatin1Char('\'') + slashed + QLatin1Char('\'');
    case ServerType::PostgreSql:
        return QStringLiteral("TIMESTAMP '") + iso + QLatin1Char('\'');
    case ServerType::Sqlite:
        return QLatin1Char('\'') + iso + QLatin1Char('\'');
    case ServerType::Unknown:
        break;
    }
    // Unknown succeeds with an empty string; it does not fail.
    return QString();
}

QString SqlDialect::nowColumn() const
{
    // Each form begins and ends with a space, so it can be placed between SELECT and FROM.
    switch (m_type) {
    case ServerType::Oracle:
        return QStringLiteral(" DISTINCT SYSDATE as Agora ");
    case ServerType::SybaseAny:
        return QStringLiteral(" DISTINCT NOW(*) as Agora ");
    case ServerType::SybaseSrv:
    case ServerType::SqlServer:
        return QStringLiteral(" DISTINCT GETDATE() as Agora ");
    case ServerType::PostgreSql:
        return QStringLiteral(" DISTINCT LOCALTIMESTAMP(0) as Agora ");
    case ServerType::Sqlite:
        return QStringLiteral(" DISTINCT datetime('now','localtime') as Agora ");
    case ServerType::Unknown:
        break;
    }
    return {};
}

QString SqlDialect::timeColumn(const QString &column) const
{
    // SQLite keeps a due time as whatever text was written ("2024-03-05T10:00:00.000",
    // "2024-03-05", "2024-03-05 10:00" as well as "2024-03-05 10:00:00"), and text compares
    // character by character: every form is read as SQLite's own time before it is compared.
    // A text SQLite cannot read is compared as it is (and the pass reports it as unreadable).
    if (m_type == ServerType::Sqlite)
        return QStringLiteral("COALESCE(datetime(") + column + QStringLiteral("), ") + column + QLatin1Char(')');
    return column;
}

bool SqlDialect::hasRowAddress() const
{
    return m_type == ServerType::Sqlite || m_type == ServerType::PostgreSql;
}

bool SqlDialect::boundsMinuteByNextMinute() const
{
    // ORACLE's literal has no fraction at all; PostgreSQL keeps microseconds, SQLite text any
    // number of digits.
    return m_type == ServerType::Oracle || m_type == ServerType::PostgreSql || m_type == ServerType::Sqlite;
}

bool SqlDialect::takesRowsInOneInsert() const
{
    return m_type == ServerType::PostgreSql || m_type == ServerType::Sqlite;
}

QString SqlDialect::countWhere(const QString &condition) const
{
    // Elsewhere a sum, which an empty table would leave NULL: it falls back to 0 as COUNT(*) does.
    if (m_type == ServerType::PostgreSql)
        return QStringLiteral("COUNT(*) FILTER (WHERE ") + condition + QLatin1Char(')');
    // For the condition "x > 0" this gives COALESCE(SUM(CASE WHEN x > 0 THEN 1 ELSE 0 END), 0).
    return QStringLiteral("COALESCE(SUM(CASE WHEN ") + condition + QStringLiteral(" THEN 1 ELSE 0 END), 0)");
}

bool SqlDialect::buildsIndexConcurrently() const
{
    return m_type == ServerType::PostgreSql;
}

RecordsetMode SqlDialect::listMode() const
{
    // Only SqlServer opens lists Plain; every other type, Unknown included, opens them as
    // Snapshot.
    return m_type == ServerType::SqlServer ? RecordsetMode::Plain : RecordsetMode::Snapshot;
}
