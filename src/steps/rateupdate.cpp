/*
 * Fills the rate table for each listed currency up to the day before the server's date, asking the
 * rate service one currency at a time. runRateUpdate first checks that the database is open.
 * updateCurrencies then reads the currency list and works out, for each currency, the first day to
 * ask from. queryCurrencyRates checks the service's reply and hands rate lists to storeRateReply,
 * which inserts only the days still missing. A database failure while walking the list ends the
 * update; a failed currency query is recorded and the next currency still goes.
 */
#include "steps/rateupdate.h"

#include "common/texthelpers.h"
#include "db/ratesql.h"
#include "db/session.h"
#include "rates/ratequery.h"
#include "rates/ratereply.h"
#include "run/databaseavailability.h"
#include "run/runcontext.h"
#include "steps/servertime.h"

#include <QJsonArray>

namespace {

// Asked from when a currency has no stored day, or only days before Threshold.
const QString DefaultFirstDay = QStringLiteral("01-06-2010");
// Compared as text with stored yyyyMMdd days, which are fixed width, so text order matches date
// order. For example, a stored "20100415" is below Threshold and keeps DefaultFirstDay.
const QString Threshold = QStringLiteral("20100601");

// The old runtime's failure when a NULL column is read into a text.
constexpr int InvalidUseOfNull = 94;

QString storeFailureText(const Failure &failure)
{
    return databaseFailureText(failure, QStringLiteral(" Erro na atualização da cotação."));
}

// Failures that skip one day in storeRateReply instead of ending it. That day stays unstored, and
// the loop goes on with the next day.
bool isPassedOver(const Failure &failure)
{
    return failure.number == ErrorNumber::NoCurrentRecord || failure.number == ErrorNumber::EngineBusy;
}

// "Cotação de DOL em 05/07/2010 recusada (valor null, não é um decimal positivo): ..."
QString unusableRateText(const QString &moedaTavl, const RateDay &day)
{
    return QStringLiteral("Cotação de %1 em %2 recusada (valor %3, não é um decimal positivo): o dia e os seguintes "
                          "não foram gravados e serão pedidos de novo na próxima passagem")
        .arg(moedaTavl, QDate::fromString(day.day, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("dd/MM/yyyy")),
            day.given);
}

QString runFailureText(const Failure &failure)
{
    return databaseFailureText(
        failure, QStringLiteral(" Erro verificando moedas a importar cotação, verifique os parâmetros."));
}

// The last day stored per currency, for the job overview.
std::optional<QMap<QString, QDate>> lastRateDays(DatabaseSession &db)
{
    // A failed query gives no overview at all rather than a partial one.
    const Result<QueryResult> days = db.openRecordset(lastRateDaysQuery());
    if (!days)
        return std::nullopt;
    QMap<QString, QDate> last;
    for (qsizetype row = 0; row < days->rows.size(); ++row) {
        const QString currency = dbText(days->value(row, QStringLiteral("MOEDA"))).trimmed();
        const QString day = dbText(days->value(row, QStringLiteral("ULTIMO"))).trimmed();
        // A currency listed twice keeps the last row read. A day text that is not yyyyMMdd gives
        // an invalid QDate.
        last.insert(currency, QDate::fromString(day, QStringLiteral("yyyyMMdd")));
    }
    return last;
}

// Brings every currency up to date; the first failure ends the update.
void updateCurrencies(RunContext &ctx, const RateServiceLimits &limits, StepReport &report)
{
    const auto failed = [&ctx, &report](const Failure &failure) {
        const QString text = runFailureText(failure);
        ctx.showStatus(text);
        report.fail(StepFailureKind::Database, text);
    };
    DatabaseSession &db = *ctx.session.database();
    QString timeFailure;
    // The server's date, not the local clock, decides yesterday. A failed time query is reported,
    // but the update still goes on with the date serverNow returned.
    const QString yesterday
        = serverNow(db, ctx.events, ctx.now(), &timeFailure).date().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    if (!timeFailure.isEmpty())
        report.fail(StepFailureKind::Database, timeFailure);
    const QString lastDay = monthFirstDay(yesterday);

    const Result<QueryResult> currencies = db.openRecordset(currencyListQuery(), db.dialect().listMode());
    if (!currencies) {
        // An empty currency list is not a failure: the update just ends.
        if (currencies.error().number != ErrorNumber::NoCurrentRecord)
            failed(currencies.error());
        return;
    }

    for (qsizetype row = 0; row < currencies->rows.size(); ++row) {
        // A stop ends the update between currencies without recording a failure. The beat keeps
        // the pass seen as alive through a long list.
        if (ctx.stopRequested())
            return;
        ctx.beat();
        const auto column = [&](const QString &name) { return currencies->value(row, name); };
        const QVariant code = column(QStringLiteral("MoedaTavl"));
        const QVariant symbol = column(QStringLiteral("MoedaSimBC"));
        const QVariant flag = column(QStringLiteral("CompraVenda"));
        // Only these three columns are checked, not MoedaCodBC. A null in any of them ends the
        // whole update under the old runtime's error number.
        if (code.isNull() || symbol.isNull() || flag.isNull()) {
            failed(makeFailure(InvalidUseOfNull, QStringLiteral("Invalid use of Null")));
            return;
        }
        const QString currencyCode = dbText(code);

        QString firstDay = DefaultFirstDay;
        const Result<QueryResult> last = db.openBound(lastRateDayQuery(currencyCode));
        if (!last) {
            // A currency with no stored day keeps DefaultFirstDay.
            if (last.error().number != ErrorNumber::NoCurrentRecord) {
                failed(last.error());
                return;
            }
        } else if (!last->isEmpty()) {
            const QString stored = trimBlanks(dbText(last->value(0, QStringLiteral("ULTCOTA"))));
            // When the stored day is past yesterday, there is nothing to ask. A stored day equal
            // to yesterday is still asked, from the first day of its month; rows already present
            // are skipped when inserting.
            if (stored > yesterday)
                continue;
            if (stored >= Threshold)
                firstDay = monthFirstDay(stored);
        }

        ctx.showStatus(QStringLiteral("Atualizando cotação de ") + currencyCode);
        // A failed query is recorded, but the loop goes on with the next currency.
        if (const std::optional<StepFailure> failure = queryCurrencyRates(ctx, currencyCode,
                dbText(column(QStringLiteral("MoedaCodBC"))), dbText(symbol), dbText(flag), firstDay, lastDay, limits))
            report.fail(failure->kind, failure->text);
    }
}

} // namespace

StepReport runRateUpdate(RunContext &ctx)
{
    return runRateUpdate(ctx, RateServiceLimits {});
}

StepReport runRateUpdate(RunContext &ctx, const RateServiceLimits &limits)
{
    // Without a database there is nothing to bring up to date; asking the server's time
    // would only add a message box to an unattended pass.
    if (!ctx.session.database() || !ctx.session.database()->isOpen()) {
        // The run's own text for a missing database stays as it always read; the driver's
        // reason travels beside it for --status and the window.
        const QString text
            = runFailureText(makeFailure(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto")));
        ctx.showStatus(text);
        const QString why
            = ctx.session.databaseOutage() ? ctx.session.databaseOutage()->reason.simplified() : QString();
        return StepReport::failedWith(StepFailureKind::Database,
            why.isEmpty() ? text : text + QStringLiteral(" (") + why + QLatin1Char(')'), why);
    }
    StepReport report;
    updateCurrencies(ctx, limits, report);
    // Filled even when the update failed, and nullopt when the overview query itself fails.
    report.counts.rateDays = lastRateDays(*ctx.session.database());
    return report;
}

std::optional<StepFailure> queryCurrencyRates(RunContext &ctx, const QString &moedaTavl, const QString &moedaCodBC,
    const QString &moedaSimBC, const QString &compraVenda, const QString &firstDay, const QString &lastDay,
    const RateServiceLimits &limits)
{
    const auto failed = [&ctx](const QString &text) {
        ctx.showStatus(text);
        return StepFailure { StepFailureKind::RateService, text.simplified(), {} };
    };
    (void)moedaCodBC; // carried along with the currency, not asked for
    const ServiceRequest service { ctx.config.settings.UrlCotacao, ctx.config.settings.TokenCotacao, {}, {} };
    const Result<ServiceReply> received
        = sendServiceRequest(service, currencyRatesQueryText(moedaSimBC, firstDay, lastDay), limits);
    // A transport failure leaves reply empty, so it also ends in the "Sem retorno" failure below.
    // This line only shows the service's own reason.
    if (!received)
        ctx.showStatus(received.error().description);
    const QString reply = received ? QString::fromUtf8(received->body).trimmed() : QString();
    if (reply.isEmpty())
        return failed(QStringLiteral("ERRO  em Consulta de Cotação para moeda ") + moedaTavl
            + QStringLiteral(" Sem retorno do webservice"));
    // Reached only when received holds a value, because a failed request left reply empty and
    // returned above.
    const Result<QJsonDocument> document = parseRateReply(reply, received->httpStatus, received->reasonPhrase);
    if (!document)
        return failed(QStringLiteral("Erro em Consulta de Cotação para moeda ") + moedaTavl + QStringLiteral(" ")
            + document.error().description);
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    // An object carrying status and message is the service's error report, not rates.
    if (const std::optional<QJsonObject> error = rateReplyStatusObject(root))
        return failed(QStringLiteral("Erro em Consulta de Cotação para moeda ") + moedaTavl + QStringLiteral(" ")
            + rateReplyMemberText(error->value(QStringLiteral("status"))) + QStringLiteral(" Tipo de erro (http): ")
            + rateReplyMemberText(error->value(QStringLiteral("message"))));
    // Any other shape, such as a bare array or an object without a value list, stores nothing and
    // is not a failure.
    if (document->isObject() && document->object().value(QStringLiteral("value")).isArray())
        return storeRateReply(ctx, reply, moedaTavl, compraVenda);
    return std::nullopt;
}

std::optional<StepFailure> storeRateReply(
    RunContext &ctx, const QString &reply, const QString &moedaTavl, const QString &compraVenda)
{
    const auto failed = [&ctx](const Failure &failure) {
        const QString text = storeFailureText(failure);
        ctx.showStatus(text);
        return StepFailure { StepFailureKind::Database, text.simplified(), {} };
    };
    if (!ctx.session.database())
        return failed(makeFailure(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto")));
    // storeRateReply receives only the text, so it parses the reply again on its own.
    const Result<QJsonDocument> document = parseRateReply(reply);
    if (!document)
        return failed(document.error());
    DatabaseSession &db = *ctx.session.database();
    const QList<RateDay> days = rateDays(*document, compraVenda);
    // Stored days are never changed, and the next run asks from the last day stored: from the
    // first day without a usable rate on, nothing is stored, so that the day is asked again.
    const RateDay *unusable = nullptr;
    // Finds the earliest unusable day by text order. For example, with 20100603 valid, 20100604
    // null and 20100605 valid, only 20100603 is stored. 20100605 waits with 20100604 for the next
    // run.
    for (const RateDay &day : days) {
        if (!day.rate && (!unusable || day.day < unusable->day))
            unusable = &day;
    }
    for (const RateDay &day : days) {
        if (!day.rate || (unusable && day.day >= unusable->day))
            continue;
        const Result<QueryResult> stored = db.openBound(rateDayQuery(moedaTavl, day.day));
        if (!stored) {
            // A busy engine or no current record skips this day only, leaving it unstored.
            if (isPassedOver(stored.error()))
                continue;
            return failed(stored.error());
        }
        // An existing row is never overwritten.
        if (!stored->isEmpty())
            continue;
        if (const Result<qint64> inserted
            = db.executeBoundInTransaction(rateInsertStatement(moedaTavl, day.day, *day.rate));
            !inserted) {
            if (isPassedOver(inserted.error()))
                continue;
            return failed(inserted.error());
        }
    }
    // Every day had a usable rate, so this is success, even when some days were passed over.
    if (!unusable)
        return std::nullopt;
    const QString text = unusableRateText(moedaTavl, *unusable);
    ctx.showStatus(text);
    return StepFailure { StepFailureKind::RateService, text, {} };
}
