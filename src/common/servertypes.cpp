/*
 * Maps server types to their settings-file names and back through one table, kNames, whose order
 * is also the order serverTypeNames lists them in. Each lookup scans the six entries in turn. A
 * name matching no entry gives Unknown, and Unknown gives an empty name, so canonicalServerType
 * turns any unrecognised text into an empty string.
 */
#include "servertypes.h"

#include <array>
#include <utility>

namespace {

// In the order the names are listed to whoever mistyped one.
constexpr std::array<std::pair<ServerType, const char *>, 6> kNames { {
    { ServerType::Sqlite, "SQLITE" },
    { ServerType::PostgreSql, "POSTGRESQL" },
    { ServerType::Oracle, "ORACLE" },
    { ServerType::SybaseAny, "SYBASEANY" },
    { ServerType::SybaseSrv, "SYBASESRV" },
    { ServerType::SqlServer, "SQLSERVER" },
} };

} // namespace

const QStringList &serverTypeNames()
{
    // The list is built once, on the first call, from kNames.
    static const QStringList names = [] {
        QStringList all;
        for (const auto &[type, name] : kNames)
            all.append(QLatin1String(name));
        return all;
    }();
    return names;
}

ServerType serverTypeFromName(const QString &value)
{
    const QString trimmed = value.trimmed();
    for (const auto &[type, name] : kNames) {
        if (trimmed.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return type;
    }
    return ServerType::Unknown;
}

QString serverTypeName(ServerType type)
{
    for (const auto &[known, name] : kNames) {
        if (known == type)
            return QLatin1String(name);
    }
    return {};
}

QString canonicalServerType(const QString &value)
{
    return serverTypeName(serverTypeFromName(value));
}
