#include "db/eventsql.h"

#include "common/texthelpers.h"
#include "db/erpschema.h"
#include "db/session.h"

namespace {

// "SELECT <the row's address> AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE " where the server has one.
QString selectHead(const SqlDialect &dialect, bool withRowId)
{
    if (withRowId && dialect.type() == ServerType::Sqlite)
        return QStringLiteral("SELECT _rowid_ AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE ");
    if (withRowId && dialect.type() == ServerType::PostgreSql)
        return QStringLiteral("SELECT CAST(ctid AS TEXT) AS TAVELMOR_ROWID, * FROM GRLAEVML WHERE ");
    return QStringLiteral("SELECT * FROM GRLAEVML WHERE ");
}

} // namespace

QString eventSelectStatement(const SqlDialect &dialect, const QDateTime &passCutoff, bool withRowId)
{
    const QString due = dialect.timeColumn(QStringLiteral("DATAENVIO"));
    return selectHead(dialect, withRowId) + due + QStringLiteral(" < ") + dialect.dateLiteral(passCutoff)
        + QStringLiteral(" AND DATAEFE IS NULL ORDER BY ") + due + QLatin1Char(' ');
}

const QList<EventField> &eventFields()
{
    static const QList<EventField> fields = [] {
        // The long columns would make every match compare kilobytes, and a row is told apart
        // without them.
        const QStringList unmatched
            = { QStringLiteral("ANEXO1"), QStringLiteral("ANEXO2"), QStringLiteral("MENSAGEM") };
        const std::pair<const char *, QVariant EventRow::*> members[] = { { "DE", &EventRow::DE },
            { "DENOME", &EventRow::DENOME }, { "PARA", &EventRow::PARA }, { "PARANOME", &EventRow::PARANOME },
            { "COPIAESC", &EventRow::COPIAESC }, { "COPIA", &EventRow::COPIA }, { "ASSUNTO", &EventRow::ASSUNTO },
            { "DOCUMENTO", &EventRow::DOCUMENTO }, { "NUMERO", &EventRow::NUMERO }, { "ANEXO1", &EventRow::ANEXO1 },
            { "ANEXO2", &EventRow::ANEXO2 }, { "MENSAGEM", &EventRow::MENSAGEM } };
        QList<EventField> all;
        for (const ErpColumn &column : erpTable(QLatin1String(ErpTableName::Events))->columns) {
            for (const auto &[name, member] : members) {
                if (column.name == QLatin1String(name))
                    all.append({ column.name, member, !unmatched.contains(column.name) });
            }
        }
        return all;
    }();
    return fields;
}

EventRow EventRow::fromResult(const QueryResult &result, qsizetype row)
{
    EventRow r;
    for (const EventField &field : eventFields())
        r.*field.member = result.value(row, field.column);
    r.DATAENVIO = dbDateTime(result.value(row, QStringLiteral("DATAENVIO")));
    r.rowId = result.value(row, QStringLiteral("TAVELMOR_ROWID"));
    return r;
}

namespace {
const EventField *eventField(const QString &column)
{
    for (const EventField &field : eventFields()) {
        if (field.column == column)
            return &field;
    }
    return nullptr;
}

// "  AND DE        = ? " with the value bound; a null column is matched as null, which also
// finds the rows of servers that store an empty text as null.
QString matchStored(const QString &column, const QVariant &stored, QVariantList &values)
{
    const QString head = QStringLiteral("  AND ") + column.leftJustified(10);
    if (stored.isNull())
        return head + QStringLiteral("IS NULL ");
    values.append(stored);
    return head + QStringLiteral("= ? ");
}

// The stored values still decide; the row's address only spares the server a scan of the
// whole table (the ERP's table may have no index that serves the stamp). PostgreSQL's address
// is the tuple's place, which any update of the row moves: the values then find nothing
// there, and the stamp looks again by the values alone.
QString rowIdMatch(const SqlDialect &dialect, const QVariant &rowId, QVariantList &values)
{
    if (dialect.type() == ServerType::PostgreSql) {
        if (rowId.typeId() != QMetaType::QString || rowId.toString().isEmpty())
            return {};
        values.append(rowId);
        return QStringLiteral("  AND ctid      = CAST(? AS TID) ");
    }
    bool isNumber = false;
    const qlonglong id = rowId.toLongLong(&isNumber);
    if (dialect.type() != ServerType::Sqlite || rowId.isNull() || !isNumber)
        return {};
    return QStringLiteral("  AND _rowid_   = ") + QString::number(id) + QLatin1Char(' ');
}

} // namespace

Result<BoundStatement> eventStampStatement(const SqlDialect &dialect, const QDateTime &passCutoff, const EventRow &row)
{
    const QString minute = row.DATAENVIO.toString(QStringLiteral("ddMMyyyyHHmm"));
    const Result<QString> from = dialect.dateTextLiteral(minute + QStringLiteral("00"), QStringLiteral("N"));
    if (!from)
        return std::unexpected(from.error());
    // A row missed at the minute's end would be sent again every pass.
    const Result<QString> to = dialect.boundsMinuteByNextMinute()
        ? dialect.dateTextLiteral(
            row.DATAENVIO.addSecs(60).toString(QStringLiteral("ddMMyyyyHHmm")) + QStringLiteral("00"),
            QStringLiteral("N"))
        : dialect.dateTextLiteral(minute + QStringLiteral("59"), QStringLiteral("S"));
    if (!to)
        return std::unexpected(to.error());
    const QString cutoff = dialect.dateLiteral(passCutoff);
    const QString due = dialect.timeColumn(QStringLiteral("DATAENVIO"));
    // One piece after another: the values are bound in the order their placeholders appear.
    BoundStatement stamp;
    QVariantList &v = stamp.values;
    QString &sql = stamp.sql;
    sql = QStringLiteral("UPDATE GRLAEVML SET DATAEFE = ") + cutoff + QStringLiteral(" ")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral("  AND ") + due + QStringLiteral(" < ") + cutoff
        + QStringLiteral(" ");
    // The identifying columns in the table's order, the due minute in its place.
    for (const ErpColumn &column : erpTable(QLatin1String(ErpTableName::Events))->columns) {
        if (column.name == QLatin1String("DATAENVIO"))
            sql += QStringLiteral("  AND ") + due + QStringLiteral(" >= ") + *from + QStringLiteral(" ")
                + QStringLiteral("  AND ") + due + QStringLiteral(" <  ") + *to + QStringLiteral(" ");
        else if (const EventField *field = eventField(column.name); field && field->identifies)
            sql += matchStored(field->column, row.*field->member, v);
    }
    sql += rowIdMatch(dialect, row.rowId, v);
    return stamp;
}
