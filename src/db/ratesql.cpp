#include "db/ratesql.h"

#include "db/erpschema.h"

BoundStatement rateDayQuery(const QString &currencyCode, const QString &day)
{
    return { QStringLiteral("SELECT * FROM GRLACOTA ") + QStringLiteral(" WHERE ACOTA_MOEDA_COTA = ?")
            + QStringLiteral("  AND  ACOTA_DATA_COTA  = ? "),
        { currencyCode, day } };
}

BoundStatement rateInsertStatement(const QString &currencyCode, const QString &day, double rate)
{
    // The rate is bound as a number: no text form of it (an exponent, a locale's comma) can
    // change what is stored.
    return { QStringLiteral("INSERT INTO GRLACOTA(  ")
            + erpTable(QLatin1String(ErpTableName::Rates))->columnNames().join(QStringLiteral(", "))
            + QStringLiteral(") ") + QStringLiteral("VALUES ( ") + QStringLiteral(" ?, ") + QStringLiteral(" ?, ")
            + QStringLiteral(" ?) "),
        { currencyCode, day, rate } };
}

QString currencyListQuery()
{
    return QStringLiteral("SELECT        ")
        + erpTable(QLatin1String(ErpTableName::Currencies))->columnNames().join(QStringLiteral(", "))
        + QStringLiteral("  FROM CotarMoedaEM ") + QStringLiteral(" ORDER BY 1 ");
}

BoundStatement lastRateDayQuery(const QString &currencyCode)
{
    // One row, whatever the history: every day stored since 2010 would otherwise come back
    // to be read for its first. A currency without days gives one row with NULL.
    return { QStringLiteral("SELECT MAX(ACOTA_DATA_COTA) AS ULTCOTA FROM GRLACOTA ")
            + QStringLiteral(" WHERE ACOTA_MOEDA_COTA = ? "),
        { currencyCode } };
}

QString lastRateDaysQuery()
{
    return QStringLiteral("SELECT C.MoedaTavl AS MOEDA, MAX(G.ACOTA_DATA_COTA) AS ULTIMO FROM CotarMoedaEM C"
                          " LEFT JOIN GRLACOTA G ON G.ACOTA_MOEDA_COTA = C.MoedaTavl GROUP BY C.MoedaTavl");
}
