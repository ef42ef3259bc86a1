#include "servertypes.h"

const QStringList &serverTypeNames()
{
    static const QStringList names
        = { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL"), QStringLiteral("ORACLE"),
              QStringLiteral("SYBASEANY"), QStringLiteral("SYBASESRV"), QStringLiteral("SQLSERVER") };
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
