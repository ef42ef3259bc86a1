/*
 * Builds the INSERT statements that write a mailer log into LogEmailBl, either one line at a time
 * with its values bound, or many lines in one multi-row text. Both write the log time as a literal
 * from the dialect, formatted day first down to the seconds. Both list the table's columns as the
 * ERP schema gives them, so that order must match time, log name, line number and line.
 */
#include "db/logemailsql.h"

#include "common/texthelpers.h"
#include "db/erpschema.h"
#include "db/session.h"

namespace {

// DATALOG, ARQLOG, SEQUENCIA, OPERACAO: every column is written.
const ErpTable &mailerLogTable()
{
    // The schema must hold this table: the returned pointer is dereferenced without a check.
    return *erpTable(QLatin1String(ErpTableName::MailerLog));
}

} // namespace

Result<BoundStatement> logLineInsert(
    const SqlDialect &dialect, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line)
{
    const Result<QString> when
        = dialect.dateTextLiteral(logTime.toString(QStringLiteral("ddMMyyyyHHmmss")), QStringLiteral("N"));
    if (!when)
        return std::unexpected(when.error());
    // Cut to the columns' widths, which a longer value would overflow on most servers.
    const ErpTable &log = mailerLogTable();
    // leftJustified with truncation pads to the column's size and cuts anything longer: "abc" in a
    // 10-wide column becomes "abc" and seven blanks, and a 12-character name keeps its first 10.
    const QString arqlog = logName.leftJustified(log.column(QStringLiteral("ARQLOG"))->size, QLatin1Char(' '), true);
    const QString operacao
        = rightTrimBlanks(line).leftJustified(log.column(QStringLiteral("OPERACAO"))->size, QLatin1Char(' '), true);
    return BoundStatement { QStringLiteral("INSERT INTO LogEmailBl(  ") + log.columnNames().join(QStringLiteral(", "))
            + QStringLiteral(") ") + QStringLiteral("VALUES ( ") + QStringLiteral("  ") + *when + QStringLiteral(", ")
            + QStringLiteral(" ?, ") + QStringLiteral("  ?, ") + QStringLiteral(" ?) "),
        { arqlog, lineNumber, operacao } };
}

Result<QString> logLinesInsert(const SqlDialect &dialect, const QDateTime &logTime, int rowCount)
{
    const Result<QString> when
        = dialect.dateTextLiteral(logTime.toString(QStringLiteral("ddMMyyyyHHmmss")), QStringLiteral("N"));
    if (!when)
        return std::unexpected(when.error());
    QString sql = QStringLiteral("INSERT INTO LogEmailBl( ") + mailerLogTable().columnNames().join(QStringLiteral(", "))
        + QStringLiteral(") VALUES ");
    // Every tuple repeats the same time literal and three placeholders. A rowCount of 3 gives "(t,
    // ?, ?, ?), (t, ?, ?, ?), (t, ?, ?, ?)", and 9 values must then be bound in row order. A
    // rowCount of 0 leaves the text ending at "VALUES ".
    const QString row = QStringLiteral("(") + *when + QStringLiteral(", ?, ?, ?)");
    for (int i = 0; i < rowCount; ++i)
        sql += (i == 0 ? QString() : QStringLiteral(", ")) + row;
    return sql;
}
