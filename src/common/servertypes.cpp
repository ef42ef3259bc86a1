#include "servertypes.h"

const QStringList &serverTypeNames()
{
    static const QStringList names
        = { QStringLiteral("ORACLE"), QStringLiteral("SYBASEANY"), QStringLiteral("SYBASESRV"),
              QStringLiteral("SQLSERVER"), QStringLiteral("POSTGRESQL"), QStringLiteral("SQLITE") };
    return names;
}

QString canonicalServerType(const QString &value)
{
    const QString trimmed = value.trimmed();
    for (const QString &name : serverTypeNames()) {
        if (trimmed.compare(name, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}
