/*
 * Keeps one fixed description of the ERP tables and turns it into CREATE TABLE text, either with
 * each server's type names or with SQLite's loose types for the embedded file. The list is built
 * once on first use and lives for the whole program, so the pointers that erpTable and
 * ErpTable::column return stay valid. Both lookups compare names ignoring case and give the first
 * match or nullptr.
 */
#include "db/erpschema.h"

namespace {

// Fills ErpColumn's fields in their declared order: name, type, size, scale, required. Scale stays
// 0 for text.
ErpColumn text(const char *name, int size, bool required = false)
{
    return { QLatin1String(name), ColumnType::Text, size, 0, required };
}

ErpColumn fixed(const char *name, int size)
{
    return { QLatin1String(name), ColumnType::FixedText, size, 0, false };
}

// Size 0, since the time types carry no length.
ErpColumn time(const char *name, bool required = false)
{
    return { QLatin1String(name), ColumnType::DateTime, 0, 0, required };
}

QString sized(const char *type, int size)
{
    return QLatin1String(type) + QLatin1Char('(') + QString::number(size) + QLatin1Char(')');
}

// PostgreSQL and Unknown leave the switch and get the standard TIMESTAMP.
QString timeType(ServerType type)
{
    switch (type) {
    case ServerType::Oracle:
        return QStringLiteral("DATE");
    case ServerType::Sqlite:
    case ServerType::SqlServer:
    case ServerType::SybaseSrv:
    case ServerType::SybaseAny:
        return QStringLiteral("DATETIME");
    case ServerType::PostgreSql:
    case ServerType::Unknown:
        break;
    }
    return QStringLiteral("TIMESTAMP");
}

} // namespace

const QList<ErpTable> &erpTables()
{
    // SEQUENCIA is given only a name and a type, so it takes size 0, scale 0 and not required from
    // the member defaults.
    static const QList<ErpTable> tables = {
        { QLatin1String(ErpTableName::Events),
            { text("DE", 100), text("DENOME", 60), text("PARA", 500), fixed("PARANOME", 30), time("DATAENVIO", true),
                time("DATAEFE"), text("COPIAESC", 500), text("COPIA", 500), text("ASSUNTO", 200),
                fixed("DOCUMENTO", 10), text("NUMERO", 20), text("ANEXO1", 250), text("ANEXO2", 250),
                text("MENSAGEM", 2000) } },
        { QLatin1String(ErpTableName::MailerLog),
            { time("DATALOG"), fixed("ARQLOG", 20), { QStringLiteral("SEQUENCIA"), ColumnType::Integer },
                text("OPERACAO", 1000) } },
        { QLatin1String(ErpTableName::Parameters), { fixed("ATABS_TABELA", 4), fixed("ATABS_CODIGO_ALFA", 15) } },
        { QLatin1String(ErpTableName::Currencies),
            { text("MoedaTavl", 5), text("MoedaCodBC", 5), text("MoedaSimBC", 5), fixed("CompraVenda", 1) } },
        { QLatin1String(ErpTableName::Rates),
            { text("ACOTA_MOEDA_COTA", 5), fixed("ACOTA_DATA_COTA", 8),
                { QStringLiteral("ACOTA_VALOR_COTA"), ColumnType::Decimal, 15, 4 } } },
    };
    return tables;
}

const ErpTable *erpTable(const QString &name)
{
    for (const ErpTable &table : erpTables()) {
        if (table.name.compare(name, Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

const ErpColumn *ErpTable::column(const QString &columnName) const
{
    for (const ErpColumn &c : columns) {
        if (c.name.compare(columnName, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QStringList ErpTable::columnNames() const
{
    QStringList names;
    for (const ErpColumn &c : columns)
        names.append(c.name);
    return names;
}

QStringList erpParameterRow()
{
    // Each value fills its CHAR column's whole width: PDRA is the 4 characters of ATABS_TABELA,
    // and the second value is padded with blanks to the 15 of ATABS_CODIGO_ALFA, as the server
    // keeps fixed text padded.
    return { QStringLiteral("PDRA"), QStringLiteral("PARAM-SIS      ") };
}

QString erpColumnType(const SqlDialect &dialect, const ErpColumn &column)
{
    switch (column.type) {
    case ColumnType::Text:
        // Text of size 100 becomes VARCHAR2(100) on ORACLE and VARCHAR(100) on every other server.
        return sized(dialect.type() == ServerType::Oracle ? "VARCHAR2" : "VARCHAR", column.size);
    case ColumnType::FixedText:
        return sized("CHAR", column.size);
    case ColumnType::DateTime:
        return timeType(dialect.type());
    case ColumnType::Integer:
        return QStringLiteral("INTEGER");
    case ColumnType::Decimal:
        // ACOTA_VALOR_COTA, with size 15 and scale 4, becomes NUMERIC(15,4).
        return QStringLiteral("NUMERIC(%1,%2)").arg(column.size).arg(column.scale);
    }
    // Reached only by a value outside the listed types, which gets empty text.
    return {};
}

QString erpCreateTable(const SqlDialect &dialect, const ErpTable &table)
{
    QStringList columns;
    for (const ErpColumn &c : table.columns)
        columns.append(c.name + QLatin1Char(' ') + erpColumnType(dialect, c)
            + (c.required ? QStringLiteral(" NOT NULL") : QString()));
    return QStringLiteral("CREATE TABLE ") + table.name + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
        + QLatin1Char(')');
}

QString embeddedCreateTable(const ErpTable &table)
{
    QStringList columns;
    for (const ErpColumn &c : table.columns) {
        // Sizes and scales are dropped, and every other type, FixedText and DateTime included,
        // becomes TEXT.
        const QString type = c.type == ColumnType::Integer ? QStringLiteral("INTEGER")
            : c.type == ColumnType::Decimal                ? QStringLiteral("NUMERIC")
                                                           : QStringLiteral("TEXT");
        columns.append(c.name + QLatin1Char(' ') + type);
    }
    return QStringLiteral("CREATE TABLE ") + table.name + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
        + QLatin1Char(')');
}
