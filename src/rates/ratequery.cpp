#include "rates/ratequery.h"

#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "db/session.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <optional>

namespace {

QString storeFailureText(const Failure &failure)
{
    return databaseFailureText(failure, QStringLiteral(" Erro na atualização da cotação."));
}

Result<QJsonDocument> parseReply(const QString &reply)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return fail(ErrorNumber::InvalidArgument,
            QStringLiteral("Resposta do webservice não é JSON válido: %1 (posição %2)")
                .arg(error.errorString())
                .arg(error.offset),
            QStringLiteral("JSON"));
    return document;
}

// The object that carries a "status" member, wherever it stands in the reply.
std::optional<QJsonObject> statusObject(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(QStringLiteral("status")))
            return object;
        for (const QJsonValue member : object) {
            if (auto found = statusObject(member))
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue element : value.toArray()) {
            if (auto found = statusObject(element))
                return found;
        }
    }
    return std::nullopt;
}

QString memberText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// A number written as text: with a decimal point, or with a decimal comma (and points
// grouping thousands) as the ERP's locale writes it.
double numberFromText(const QString &text)
{
    static const QRegularExpression pointForm(QStringLiteral("^\\d+(\\.\\d+)?$"));
    static const QRegularExpression commaForm(QStringLiteral("^(\\d{1,3}(\\.\\d{3})+|\\d+),\\d+$"));
    if (pointForm.match(text).hasMatch())
        return PointDecimalValue(text, QStringLiteral(".")).toDouble();
    if (commaForm.match(text).hasMatch()) {
        QString point = text;
        point.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
        return point.toDouble();
    }
    return 0.0;
}

// The rate of one record; 0 when missing, null, not a number or not above zero.
double rateValue(const QJsonValue &value)
{
    double rate = 0.0;
    if (value.isDouble())
        rate = value.toDouble();
    else if (value.isString())
        rate = numberFromText(value.toString().trimmed());
    return std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

bool isPassedOver(const Failure &failure)
{
    return failure.number == ErrorNumber::NoCurrentRecord || failure.number == ErrorNumber::EngineBusy;
}

} // namespace

QString CurrencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay)
{
    QString literal = trimBlanks(symbol);
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString moeda = QString::fromLatin1(QUrl::toPercentEncoding(literal));
    return QStringLiteral("@moeda=%27") + moeda + QStringLiteral("%27&@dataInicial=%27") + firstDay
        + QStringLiteral("%27&@dataFinalCotacao=%27") + lastDay
        + QStringLiteral("%27&$top=1000&$skip=0&$filter=tipoBoletim%20eq%20%27Fechamento%27&$orderby=dataHoraCotacao"
                         "&$format=json&$select=cotacaoCompra,cotacaoVenda,dataHoraCotacao");
}

QString RateDayQuery(const QString &currencyCode, const QString &day)
{
    return QStringLiteral("SELECT * FROM GRLACOTA ") + QStringLiteral(" WHERE ACOTA_MOEDA_COTA = '")
        + sqlQuoted(currencyCode) + QStringLiteral("'") + QStringLiteral("  AND  ACOTA_DATA_COTA  = '") + sqlQuoted(day)
        + QStringLiteral("' ");
}

QString RateInsertStatement(const QString &currencyCode, const QString &day, const QString &rateText)
{
    return QStringLiteral("INSERT INTO GRLACOTA( ") + QStringLiteral(" ACOTA_MOEDA_COTA,")
        + QStringLiteral(" ACOTA_DATA_COTA,") + QStringLiteral(" ACOTA_VALOR_COTA) ") + QStringLiteral("VALUES ( ")
        + QStringLiteral(" '") + sqlQuoted(currencyCode) + QStringLiteral("', ") + QStringLiteral(" '") + sqlQuoted(day)
        + QStringLiteral("', ") + QStringLiteral("  ") + rateText + QStringLiteral(") ");
}

void QueryCurrencyRates(RunContext &ctx, const QString &moedaTavl, const QString &moedaCodBC, const QString &moedaSimBC,
    const QString &compraVenda, const QString &firstDay, const QString &lastDay, const RateServiceLimits &limits)
{
    (void)moedaCodBC; // carried along with the currency, not asked for
    ctx.serviceRequestBody.clear();
    const QString reply
        = SendServiceRequest(ctx, CurrencyRatesQueryText(moedaSimBC, firstDay, lastDay), QString(), limits).trimmed();
    if (reply.isEmpty()) {
        ctx.showStatus(QStringLiteral("ERRO  em Consulta de Cotação para moeda ") + moedaTavl
            + QStringLiteral(" Sem retorno do webservice"));
        return;
    }
    const Result<QJsonDocument> document = parseReply(reply);
    if (!document) {
        ctx.showStatus(QStringLiteral("Erro em Consulta de Cotação para moeda ") + moedaTavl + QStringLiteral(" ")
            + document.error().description);
        return;
    }
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    if (const std::optional<QJsonObject> error = statusObject(root)) {
        ctx.showStatus(QStringLiteral("Erro em Consulta de Cotação para moeda ") + moedaTavl + QStringLiteral(" ")
            + memberText(error->value(QStringLiteral("status"))) + QStringLiteral(" Tipo de erro (http): ")
            + memberText(error->value(QStringLiteral("message"))));
        return;
    }
    if (document->isObject() && document->object().value(QStringLiteral("value")).isArray())
        StoreRateReply(ctx, reply, moedaTavl, compraVenda);
}

void StoreRateReply(RunContext &ctx, const QString &reply, const QString &moedaTavl, const QString &compraVenda)
{
    const auto failed = [&ctx](const Failure &failure) { ctx.showStatus(storeFailureText(failure)); };
    if (!ctx.db) {
        failed(makeFailure(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto")));
        return;
    }
    const Result<QJsonDocument> document = parseReply(reply);
    if (!document) {
        failed(document.error());
        return;
    }
    const QJsonArray records = document->object().value(QStringLiteral("value")).toArray();
    const QString key
        = compraVenda == QStringLiteral("C") ? QStringLiteral("cotacaoCompra") : QStringLiteral("cotacaoVenda");
    DatabaseSession &db = *ctx.db;
    for (const QJsonValue element : records) {
        const QJsonObject record = element.toObject();
        const QJsonValue stamp = record.value(QStringLiteral("dataHoraCotacao"));
        if (!stamp.isString())
            continue;
        const QDate day = QDate::fromString(stamp.toString().left(10), QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            continue;
        const QString dayText = day.toString(QStringLiteral("yyyyMMdd"));

        const Result<QueryResult> stored = db.openRecordset(RateDayQuery(moedaTavl, dayText), RecordsetMode::Snapshot);
        if (!stored) {
            if (isPassedOver(stored.error()))
                continue;
            failed(stored.error());
            return;
        }
        if (!stored->isEmpty())
            continue;
        const QString rateText = SqlNumberText(QVariant(rateValue(record.value(key))), QStringLiteral("."));
        if (const Status inserted = db.executeInTransaction(RateInsertStatement(moedaTavl, dayText, rateText));
            !inserted) {
            if (isPassedOver(inserted.error()))
                continue;
            failed(inserted.error());
            return;
        }
    }
}
