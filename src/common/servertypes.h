#pragma once

#include <QString>
#include <QStringList>

// The database server types the SQL dialects know, in the spelling the dialects compare.
const QStringList &serverTypeNames();

// The known type a Servidor value names, whatever its case and blanks around it ("sqlite"
// gives "SQLITE"); an empty text when it names none.
QString canonicalServerType(const QString &value);
