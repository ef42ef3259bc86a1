#pragma once

#include <QString>
#include <QStringList>

// The ERP's tables, defined once per server type in erp-sqlite.sql and erp-postgresql.sql
// beside this file ("SQLITE" or "POSTGRESQL").
QString erpSchemaScript(const QString &serverType);
// The same, one statement at a time (for drivers that run one per call).
QStringList erpSchemaStatements(const QString &serverType);
