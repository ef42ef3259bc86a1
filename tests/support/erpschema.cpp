/*
 * Produces the ERP schema as SQL statements, either derived from the program's table descriptions
 * (erpSchemaStatements, joined into one script by erpSchemaScript) or read from the stored .sql
 * copy. On SQLite the statements keep existing tables and the parameter row; elsewhere a leading
 * DROP clears every table first.
 */
#include "erpschema.h"

#include "db/erpschema.h"

#include <QDir>
#include <QFile>

QStringList erpSchemaStatements(const QString &serverType)
{
    const SqlDialect dialect = serverTypeFromName(serverType);
    const bool sqlite = dialect.type() == ServerType::Sqlite;
    const QStringList row = erpParameterRow();
    QStringList statements;
    QStringList names;
    for (const ErpTable &table : erpTables())
        names.append(table.name);
    if (!sqlite)
        statements.append(QStringLiteral("DROP TABLE IF EXISTS ") + names.join(QStringLiteral(", ")));
    for (const ErpTable &table : erpTables()) {
        QString create = erpCreateTable(dialect, table);
        // Replaces the first 12 characters, as many as "CREATE TABLE" has, so a statement starting
        // with those words keeps a table that already exists.
        if (sqlite)
            create.replace(0, 12, QStringLiteral("CREATE TABLE IF NOT EXISTS"));
        statements.append(create);
        if (table.name != QLatin1String(ErpTableName::Parameters))
            continue;
        const QString values = QStringLiteral("'%1', '%2'").arg(row[0], row[1]);
        // On SQLite the row is inserted only when no row with its ATABS_TABELA value exists yet,
        // so running the script again adds no duplicate.
        statements.append(sqlite ? QStringLiteral("INSERT INTO GRLATABS SELECT ") + values
                    + QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM GRLATABS WHERE ATABS_TABELA = '") + row[0]
                    + QStringLiteral("')")
                                 : QStringLiteral("INSERT INTO GRLATABS VALUES (") + values + QLatin1Char(')'));
    }
    return statements;
}

QString erpSchemaScript(const QString &serverType)
{
    return erpSchemaStatements(serverType).join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

QStringList erpSchemaFileStatements(const QString &serverType)
{
    const QString name = serverTypeFromName(serverType) == ServerType::Sqlite ? QStringLiteral("erp-sqlite.sql")
                                                                              : QStringLiteral("erp-postgresql.sql");
    QFile file(QDir(QStringLiteral(TAVELMOR_TEST_SUPPORT_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    QStringList lines;
    // Drops whole lines that start with "--" once leading blanks are trimmed.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            lines.append(line);
    }
    QStringList statements;
    // Each piece between semicolons becomes one statement on one line; whitespace-only pieces,
    // like the one after the final ';', are skipped.
    for (const QString &statement : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        if (!statement.trimmed().isEmpty())
            statements.append(statement.simplified());
    }
    return statements;
}
