#include "rates/ratequery.h"

#include "common/texthelpers.h"

#include <QUrl>

QString currencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay)
{
    QString literal = trimBlanks(symbol);
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString moeda = QString::fromLatin1(QUrl::toPercentEncoding(literal));
    return QStringLiteral("@moeda=%27") + moeda + QStringLiteral("%27&@dataInicial=%27") + firstDay
        + QStringLiteral("%27&@dataFinalCotacao=%27") + lastDay
        + QStringLiteral("%27&$top=1000&$skip=0&$filter=tipoBoletim%20eq%20%27Fechamento%27&$orderby=dataHoraCotacao"
                         "&$format=json&$select=cotacaoCompra,cotacaoVenda,dataHoraCotacao");
}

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
    return { QStringLiteral("INSERT INTO GRLACOTA( ") + QStringLiteral(" ACOTA_MOEDA_COTA,")
            + QStringLiteral(" ACOTA_DATA_COTA,") + QStringLiteral(" ACOTA_VALOR_COTA) ") + QStringLiteral("VALUES ( ")
            + QStringLiteral(" ?, ") + QStringLiteral(" ?, ") + QStringLiteral(" ?) "),
        { currencyCode, day, rate } };
}

QString currencyListQuery()
{
    return QStringLiteral("SELECT        MoedaTavl,") + QStringLiteral(" MoedaCodBC,") + QStringLiteral(" MoedaSimBC,")
        + QStringLiteral(" CompraVenda ") + QStringLiteral(" FROM CotarMoedaEM ") + QStringLiteral(" ORDER BY 1 ");
}

BoundStatement lastRateDayQuery(const QString &currencyCode)
{
    // One row, whatever the history: every day stored since 2010 would otherwise come back
    // to be read for its first. A currency without days gives one row with NULL.
    return { QStringLiteral("SELECT MAX(ACOTA_DATA_COTA) AS ULTCOTA FROM GRLACOTA ")
            + QStringLiteral(" WHERE ACOTA_MOEDA_COTA = ? "),
        { currencyCode } };
}

QString monthFirstDay(const QString &day)
{
    return day.mid(4, 2) + QLatin1Char('-') + day.mid(6, 2) + QLatin1Char('-') + day.left(4);
}

QString lastRateDaysQuery()
{
    return QStringLiteral("SELECT C.MoedaTavl AS MOEDA, MAX(G.ACOTA_DATA_COTA) AS ULTIMO FROM CotarMoedaEM C"
                          " LEFT JOIN GRLACOTA G ON G.ACOTA_MOEDA_COTA = C.MoedaTavl GROUP BY C.MoedaTavl");
}
