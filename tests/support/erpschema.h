#pragma once

#include <QString>
#include <QStringList>

// The script that makes the ERP's tables afresh on "SQLITE" (kept when there) or "POSTGRESQL"
// (dropped first), with the parameter row the server's time is read from; written from the
// program's own description of the tables.
QString erpSchemaScript(const QString &serverType);
// The same, one statement at a time (for drivers that run one per call).
QStringList erpSchemaStatements(const QString &serverType);
// The copy of the script in erp-sqlite.sql or erp-postgresql.sql beside this file, for the
// shell tools that cannot ask the program, one statement at a time.
QStringList erpSchemaFileStatements(const QString &serverType);
