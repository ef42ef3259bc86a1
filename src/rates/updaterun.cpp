/*
 * Brings each configured currency's exchange rates up to date. UpdateExchangeRates needs an open
 * database and takes yesterday from the server's clock. It lists the currencies, reads each one's
 * last stored rate day to choose where its range starts, and hands the range to
 * QueryCurrencyRates. Failures go to the run context's status, and a stop request is honoured
 * between currencies.
 */
#include "rates/updaterun.h"

#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "db/session.h"
#include "rates/ratequery.h"

namespace {

// DefaultFirstDay and Threshold are the same day in two forms: the service's MM-DD-YYYY, and
// YYYYMMDD for comparing with stored days.
const QString DefaultFirstDay = QStringLiteral("01-06-2010");
const QString Threshold = QStringLiteral("20100601");

// The old runtime's failure when a NULL column is read into a text.
constexpr int InvalidUseOfNull = 94;

QString runFailureText(const Failure &failure)
{
    return databaseFailureText(
        failure, QStringLiteral(" Erro verificando moedas a importar cotação, verifique os parâmetros."));
}

} // namespace

QString CurrencyListQuery()
{
    return QStringLiteral("SELECT        MoedaTavl,") + QStringLiteral(" MoedaCodBC,") + QStringLiteral(" MoedaSimBC,")
        + QStringLiteral(" CompraVenda ") + QStringLiteral(" FROM CotarMoedaEM ") + QStringLiteral(" ORDER BY 1 ");
}

QString LastRateDayQuery(const QString &currencyCode)
{
    // The code is passed through sqlQuoted inside the quotes. The descending order puts the latest
    // day in row 0, which is the only row read.
    return QStringLiteral("SELECT  ACOTA_DATA_COTA AS ULTCOTA FROM GRLACOTA ")
        + QStringLiteral(" WHERE ACOTA_MOEDA_COTA = '") + sqlQuoted(currencyCode) + QStringLiteral("' ")
        + QStringLiteral(" ORDER BY 1 DESC ");
}

QString monthFirstDay(const QString &day)
{
    return day.mid(4, 2) + QLatin1Char('-') + day.mid(6, 2) + QLatin1Char('-') + day.left(4);
}

void UpdateExchangeRates(RunContext &ctx)
{
    UpdateExchangeRates(ctx, RateServiceLimits {});
}

void UpdateExchangeRates(RunContext &ctx, const RateServiceLimits &limits)
{
    const auto failed = [&ctx](const Failure &failure) { ctx.showStatus(runFailureText(failure)); };
    // Without a database there is nothing to bring up to date; asking the server's time
    // would only add a message box to an unattended pass.
    if (!ctx.db || !ctx.db->isOpen()) {
        failed(makeFailure(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto")));
        return;
    }
    DatabaseSession &db = *ctx.db;
    const QString yesterday
        = ServerNow(db, ctx.window, ctx.now()).date().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    const QString lastDay = monthFirstDay(yesterday);

    // SQL Server gets a plain recordset, and every other server type a snapshot.
    const RecordsetMode listMode
        = db.serverType == QStringLiteral("SQLSERVER") ? RecordsetMode::Plain : RecordsetMode::Snapshot;
    const Result<QueryResult> currencies = db.openRecordset(CurrencyListQuery(), listMode);
    if (!currencies) {
        // NoCurrentRecord (no currencies configured) ends the pass quietly; any other error is
        // shown.
        if (currencies.error().number != ErrorNumber::NoCurrentRecord)
            failed(currencies.error());
        return;
    }

    for (qsizetype row = 0; row < currencies->rows.size(); ++row) {
        if (ctx.stopRequested)
            return;
        const auto column = [&](const QString &name) { return currencies->value(row, name); };
        const QVariant code = column(QStringLiteral("MoedaTavl"));
        const QVariant symbol = column(QStringLiteral("MoedaSimBC"));
        const QVariant flag = column(QStringLiteral("CompraVenda"));
        // A NULL in any of these three columns ends the whole pass with number 94, not just the
        // current currency.
        if (code.isNull() || symbol.isNull() || flag.isNull()) {
            failed(makeFailure(InvalidUseOfNull, QStringLiteral("Invalid use of Null")));
            return;
        }
        const QString currencyCode = dbText(code);

        QString firstDay = DefaultFirstDay;
        const Result<QueryResult> last = db.openRecordset(LastRateDayQuery(currencyCode), RecordsetMode::Snapshot);
        if (!last) {
            if (last.error().number != ErrorNumber::NoCurrentRecord) {
                failed(last.error());
                return;
            }
        } else if (!last->isEmpty()) {
            const QString stored = trimBlanks(dbText(last->value(0, QStringLiteral("ULTCOTA"))));
            // Stored days are YYYYMMDD text, so string comparison orders them by date. A currency
            // whose stored day is after yesterday is skipped; for example, "20240316" against
            // "20240315".
            if (stored > yesterday)
                continue;
            // A stored day before 20100601 keeps the default start. Otherwise the range starts
            // again on the stored day itself, so "20240310" gives "03-10-2024".
            if (stored >= Threshold)
                firstDay = monthFirstDay(stored);
        }

        ctx.showStatus(QStringLiteral("Atualizando cotação de ") + currencyCode);
        QueryCurrencyRates(ctx, currencyCode, dbText(column(QStringLiteral("MoedaCodBC"))), dbText(symbol),
            dbText(flag), firstDay, lastDay, limits);
    }
}
