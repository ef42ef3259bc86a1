#include "db/eventsql.h"

#include "common/texthelpers.h"
#include "db/session.h"

namespace {

// SQLite keeps a due time as whatever text was written ("2024-03-05T10:00:00.000",
// "2024-03-05", "2024-03-05 10:00" as well as "2024-03-05 10:00:00"), and text compares
// character by character: every form is read as SQLite's own time before it is compared.
// A text SQLite cannot read is compared as it is (and the pass reports it as unreadable).
QString dueColumn(const QString &serverType)
{
    return serverType == QStringLiteral("SQLITE") ? QStringLiteral("COALESCE(datetime(DATAENVIO), DATAENVIO)")
                                                  : QStringLiteral("DATAENVIO");
}

// "SELECT <the row's address> AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE " where the server has one.
QString selectHead(const QString &serverType, bool withRowId)
{
    if (withRowId && serverType == QStringLiteral("SQLITE"))
        return QStringLiteral("SELECT _rowid_ AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE ");
    if (withRowId && serverType == QStringLiteral("POSTGRESQL"))
        return QStringLiteral("SELECT CAST(ctid AS TEXT) AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE ");
    return QStringLiteral("SELECT * FROM GRLAEVML WHERE ");
}

} // namespace

QString eventSelectStatement(const QString &serverType, const QDateTime &passCutoff, bool withRowId)
{
    const QString due = dueColumn(serverType);
    return selectHead(serverType, withRowId) + due + QStringLiteral(" < ") + sqlDateLiteral(serverType, passCutoff)
        + QStringLiteral(" AND DATAEFE IS NULL ORDER BY ") + due + QLatin1Char(' ');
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

// "  AND DE        = ? " with the value bound; a null column is matched as null, which also
// finds the rows of servers that store an empty text as null.
QString matchStored(const char *piece, const QVariant &stored, QVariantList &values)
{
    const QString head = QLatin1String(piece);
    if (stored.isNull())
        return head + QStringLiteral("IS NULL ");
    values.append(stored);
    return head + QStringLiteral("= ? ");
}

// The stored values still decide; the row's address only spares the server a scan of the
// whole table (the ERP's table may have no index that serves the stamp). PostgreSQL's address
// is the tuple's place, which any update of the row moves: the values then find nothing
// there, and the stamp looks again by the values alone.
QString rowIdMatch(const QString &serverType, const QVariant &rowId, QVariantList &values)
{
    if (serverType == QStringLiteral("POSTGRESQL")) {
        if (rowId.typeId() != QMetaType::QString || rowId.toString().isEmpty())
            return {};
        values.append(rowId);
        return QStringLiteral("  AND ctid      = CAST(? AS TID) ");
    }
    bool isNumber = false;
    const qlonglong id = rowId.toLongLong(&isNumber);
    if (serverType != QStringLiteral("SQLITE") || rowId.isNull() || !isNumber)
        return {};
    return QStringLiteral("  AND _rowid_   = ") + QString::number(id) + QLatin1Char(' ');
}

} // namespace

Result<BoundStatement> eventStampStatement(const QString &serverType, const QDateTime &passCutoff, const EventRow &row)
{
    const QString minute = row.DATAENVIO.toString(QStringLiteral("ddMMyyyyHHmm"));
    const Result<QString> from = sqlDateTextLiteral(serverType, minute + QStringLiteral("00"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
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
        return std::unexpected(to.error());
    const QString cutoff = sqlDateLiteral(serverType, passCutoff);
    const QString due = dueColumn(serverType);
    // One piece after another: the values are bound in the order their placeholders appear.
    BoundStatement stamp;
    QVariantList &v = stamp.values;
    QString &sql = stamp.sql;
    sql = QStringLiteral("UPDATE GRLAEVML SET DATAEFE = ") + cutoff + QStringLiteral(" ")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral("  AND ") + due + QStringLiteral(" < ") + cutoff
        + QStringLiteral(" ");
    sql += matchStored("  AND DE        ", row.DE, v);
    sql += matchStored("  AND DENOME    ", row.DENOME, v);
    sql += matchStored("  AND PARA      ", row.PARA, v);
    sql += matchStored("  AND PARANOME  ", row.PARANOME, v);
    sql += QStringLiteral("  AND ") + due + QStringLiteral(" >= ") + *from + QStringLiteral(" ") + QStringLiteral("  AND ")
        + due + QStringLiteral(" <  ") + *to + QStringLiteral(" ");
    sql += matchStored("  AND COPIAESC  ", row.COPIAESC, v);
    sql += matchStored("  AND COPIA     ", row.COPIA, v);
    sql += matchStored("  AND ASSUNTO   ", row.ASSUNTO, v);
    sql += matchStored("  AND DOCUMENTO ", row.DOCUMENTO, v);
    sql += matchStored("  AND NUMERO    ", row.NUMERO, v);
    sql += rowIdMatch(serverType, row.rowId, v);
    return stamp;
}
