/*
 * Builds the OData query text sent to the PTAX rate service, and turns YYYYMMDD days into the
 * service's MM-DD-YYYY form.
 */
#include "rates/ratequery.h"

#include "common/texthelpers.h"

#include <QUrl>

QString currencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay)
{
    QString literal = trimBlanks(symbol);
    // The apostrophes are doubled before encoding, so the added ones are percent-encoded too:
    // "D'X" goes out as "D%27%27X".
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString moeda = QString::fromLatin1(QUrl::toPercentEncoding(literal));
    return QStringLiteral("@moeda=%27") + moeda + QStringLiteral("%27&@dataInicial=%27") + firstDay
        + QStringLiteral("%27&@dataFinalCotacao=%27") + lastDay
        + QStringLiteral("%27&$top=1000&$skip=0&$filter=tipoBoletim%20eq%20%27Fechamento%27&$orderby=dataHoraCotacao"
                         "&$format=json&$select=cotacaoCompra,cotacaoVenda,dataHoraCotacao");
}

QString monthFirstDay(const QString &day)
{
    // For example, "20240315" gives "03-15-2024".
    return day.mid(4, 2) + QLatin1Char('-') + day.mid(6, 2) + QLatin1Char('-') + day.left(4);
}
