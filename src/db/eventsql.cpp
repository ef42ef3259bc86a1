#include "db/eventsql.h"

#include "common/texthelpers.h"
#include "db/session.h"

QString eventSelectStatement(const QString &serverType, const QDateTime &passCutoff, bool withRowId)
{
    const bool rowId = withRowId && serverType == QStringLiteral("SQLITE");
    return (rowId ? QStringLiteral("SELECT _rowid_ AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE DATAENVIO < ")
                  : QStringLiteral("SELECT * FROM GRLAEVML WHERE DATAENVIO < ")) + sqlDateLiteral(serverType, passCutoff)
        + QStringLiteral(" AND DATAEFE IS NULL ORDER BY DATAENVIO ");
}

EventRow EventRow::fromResult(const QueryResult &result, qsizetype row)
{
    const auto value = [&](const char *column) { return result.value(row, QLatin1String(column)); };
    EventRow r;
    r.DE = value("DE");
    r.DENOME = value("DENOME");
    r.PARA = value("PARA");
    r.PARANOME = value("PARANOME");
    r.COPIAESC = value("COPIAESC");
    r.COPIA = value("COPIA");
    r.ASSUNTO = value("ASSUNTO");
    r.DOCUMENTO = value("DOCUMENTO");
    r.NUMERO = value("NUMERO");
    r.ANEXO1 = value("ANEXO1");
    r.ANEXO2 = value("ANEXO2");
    r.MENSAGEM = value("MENSAGEM");
    r.DATAENVIO = dbDateTime(value("DATAENVIO"));
    r.rowId = value("TAVELMOR_ROWID");
    return r;
}

namespace {

// "  AND DE        = '<value>' "; a null column is matched as null, which also finds
// the rows of servers that store an empty text as null.
QString matchStored(const char *piece, const QVariant &stored)
{
    const QString head = QLatin1String(piece);
    if (stored.isNull())
        return head + QStringLiteral("IS NULL ");
    return head + QStringLiteral("= '") + sqlQuoted(stored.toString()) + QStringLiteral("' ");
}

// The stored values still decide; the rowid only spares SQLite a scan of the whole table.
QString rowIdMatch(const QString &serverType, const QVariant &rowId)
{
    bool isNumber = false;
    const qlonglong id = rowId.toLongLong(&isNumber);
    if (serverType != QStringLiteral("SQLITE") || rowId.isNull() || !isNumber)
        return {};
    return QStringLiteral("  AND _rowid_   = ") + QString::number(id) + QLatin1Char(' ');
}

} // namespace

Result<QString> eventStampStatement(const QString &serverType, const QDateTime &passCutoff, const EventRow &row)
{
    const QString minute = row.DATAENVIO.toString(QStringLiteral("ddMMyyyyHHmm"));
    const Result<QString> from = sqlDateTextLiteral(serverType, minute + QStringLiteral("00"), QStringLiteral("N"));
    if (!from)
        return from;
    // "Below second 59.999" would miss a row due later in second 59 (ORACLE's literal has no
    // fraction at all; PostgreSQL keeps microseconds, SQLite text any number of digits) and
    // send it again every pass: these servers are bounded by second 00 of the next minute.
    const bool boundByNextMinute = serverType == QStringLiteral("ORACLE") || serverType == QStringLiteral("POSTGRESQL")
        || serverType == QStringLiteral("SQLITE");
    const Result<QString> to = boundByNextMinute
        ? sqlDateTextLiteral(serverType,
            row.DATAENVIO.addSecs(60).toString(QStringLiteral("ddMMyyyyHHmm")) + QStringLiteral("00"),
            QStringLiteral("N"))
        : sqlDateTextLiteral(serverType, minute + QStringLiteral("59"), QStringLiteral("S"));
    if (!to)
        return to;
    const QString cutoff = sqlDateLiteral(serverType, passCutoff);
    return QStringLiteral("UPDATE GRLAEVML SET DATAEFE = ") + cutoff + QStringLiteral(" ")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral("  AND DATAENVIO < ") + cutoff
        + QStringLiteral(" ") + matchStored("  AND DE        ", row.DE) + matchStored("  AND DENOME    ", row.DENOME)
        + matchStored("  AND PARA      ", row.PARA) + matchStored("  AND PARANOME  ", row.PARANOME)
        + QStringLiteral("  AND DATAENVIO >= ") + *from + QStringLiteral(" ") + QStringLiteral("  AND DATAENVIO <  ")
        + *to + QStringLiteral(" ") + matchStored("  AND COPIAESC  ", row.COPIAESC)
        + matchStored("  AND COPIA     ", row.COPIA) + matchStored("  AND ASSUNTO   ", row.ASSUNTO)
        + matchStored("  AND DOCUMENTO ", row.DOCUMENTO) + matchStored("  AND NUMERO    ", row.NUMERO)
        + rowIdMatch(serverType, row.rowId);
}
