#pragma once

#include <QString>
#include <QStringList>

// The database servers whose SQL Tavelmor writes; Unknown is a Servidor value that names none
// (it goes through ODBC and gets no dialect: its date literals are empty).
enum class ServerType { Unknown, Sqlite, PostgreSql, Oracle, SybaseAny, SybaseSrv, SqlServer };

// The known types' names, in the spelling the settings file and the dialog show.
const QStringList &serverTypeNames();

// The type a Servidor value names, whatever its case and blanks around it ("sqlite" is Sqlite).
ServerType serverTypeFromName(const QString &value);
// The type's name ("SQLITE"); empty for Unknown.
QString serverTypeName(ServerType type);

// The known type a Servidor value names in its own spelling ("sqlite" gives "SQLITE"); an
// empty text when it names none.
QString canonicalServerType(const QString &value);
