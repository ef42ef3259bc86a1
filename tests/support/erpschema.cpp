#include "erpschema.h"

#include <QDir>
#include <QFile>

QString erpSchemaScript(const QString &serverType)
{
    const QString name
        = serverType == QStringLiteral("SQLITE") ? QStringLiteral("erp-sqlite.sql") : QStringLiteral("erp-postgresql.sql");
    QFile file(QDir(QStringLiteral(TAVELMOR_TEST_SUPPORT_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

QStringList erpSchemaStatements(const QString &serverType)
{
    QStringList lines;
    for (const QString &line : erpSchemaScript(serverType).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            lines.append(line);
    }
    QStringList statements;
    for (const QString &statement : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        if (!statement.trimmed().isEmpty())
            statements.append(statement.trimmed());
    }
    return statements;
}
