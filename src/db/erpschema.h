#pragma once

#include "db/sqldialect.h"

#include <QList>
#include <QString>
#include <QStringList>

// The ERP's tables as Tavelmor knows them: each with only the columns it reads or writes, in
// the ERP's order, and their types as the ERP declares them. The statements, the event row,
// the embedded database and the test databases are made from this one description.

enum class ColumnType {
    Text, // of at most `size` characters
    FixedText, // of exactly `size` characters: the server pads with blanks, and they are kept
    DateTime,
    Integer,
    Decimal // `size` digits, `scale` of them after the point
};

struct ErpColumn {
    QString name;
    ColumnType type = ColumnType::Text;
    int size = 0;
    int scale = 0;
    bool required = false; // NOT NULL in the ERP's own table
};

struct ErpTable {
    QString name;
    QList<ErpColumn> columns;

    // The column by name, ignoring case as the servers do; nullptr when not described.
    [[nodiscard]] const ErpColumn *column(const QString &columnName) const;
    [[nodiscard]] QStringList columnNames() const;
};

// Every table, in the order a database is made (GRLAEVML, LogEmailBl, GRLATABS, CotarMoedaEM,
// GRLACOTA).
const QList<ErpTable> &erpTables();
// The table by name, ignoring case; nullptr when not described.
const ErpTable *erpTable(const QString &name);

// The names of the tables, as the statements write them.
namespace ErpTableName {
inline constexpr char Events[] = "GRLAEVML";
inline constexpr char MailerLog[] = "LogEmailBl";
inline constexpr char Parameters[] = "GRLATABS";
inline constexpr char Currencies[] = "CotarMoedaEM";
inline constexpr char Rates[] = "GRLACOTA";
} // namespace ErpTableName

// The parameter row of GRLATABS the server's time is read with: (ATABS_TABELA, ATABS_CODIGO_ALFA).
QStringList erpParameterRow();

// A column's type as the server declares it ("VARCHAR(100)", "CHAR(30)", "TIMESTAMP",
// "NUMERIC(15,4)"); an Unknown server gets the standard SQL names.
QString erpColumnType(const SqlDialect &dialect, const ErpColumn &column);
// "CREATE TABLE <name> (<column> <type>[ NOT NULL], ...)" as the ERP would have it on the server.
QString erpCreateTable(const SqlDialect &dialect, const ErpTable &table);
// The same for a file Tavelmor makes itself, where SQLite keeps every text and time as TEXT
// (ISO "YYYY-MM-DD HH:MM:SS", which sorts and compares as time) and nothing is required.
QString embeddedCreateTable(const ErpTable &table);
