#include "db/logemailsql.h"

#include "common/texthelpers.h"
#include "db/session.h"

Result<BoundStatement> logLineInsert(
    const QString &serverType, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line)
{
    const Result<QString> when
        = sqlDateTextLiteral(serverType, logTime.toString(QStringLiteral("ddMMyyyyHHmmss")), QStringLiteral("N"));
    if (!when)
        return std::unexpected(when.error());
    const QString arqlog = logName.leftJustified(20, QLatin1Char(' '), true);
    const QString operacao = rightTrimBlanks(line).leftJustified(1000, QLatin1Char(' '), true);
    return BoundStatement { QStringLiteral("INSERT INTO LogEmailBl( ") + QStringLiteral(" DATALOG,")
            + QStringLiteral(" ARQLOG,") + QStringLiteral(" SEQUENCIA,") + QStringLiteral(" OPERACAO) ")
            + QStringLiteral("VALUES ( ") + QStringLiteral("  ") + *when + QStringLiteral(", ") + QStringLiteral(" ?, ")
            + QStringLiteral("  ?, ") + QStringLiteral(" ?) "),
        { arqlog, lineNumber, operacao } };
}

bool takesRowsInOneInsert(const QString &serverType)
{
    return serverType == QStringLiteral("POSTGRESQL") || serverType == QStringLiteral("SQLITE");
}

Result<QString> logLinesInsert(const QString &serverType, const QDateTime &logTime, int rowCount)
{
    const Result<QString> when
        = sqlDateTextLiteral(serverType, logTime.toString(QStringLiteral("ddMMyyyyHHmmss")), QStringLiteral("N"));
    if (!when)
        return std::unexpected(when.error());
    QString sql = QStringLiteral("INSERT INTO LogEmailBl( DATALOG, ARQLOG, SEQUENCIA, OPERACAO) VALUES ");
    const QString row = QStringLiteral("(") + *when + QStringLiteral(", ?, ?, ?)");
    for (int i = 0; i < rowCount; ++i)
        sql += (i == 0 ? QString() : QStringLiteral(", ")) + row;
    return sql;
}
