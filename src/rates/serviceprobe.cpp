/*
 * Tests the rate service end to end for one currency and one day, and stores nothing. It sends the
 * query a pass would send, with that day as both ends of the range. The reply then goes through a
 * pass's checks in order: transfer, empty body, JSON, the service's status object, and finally the
 * "value" list. The first check that fails gives the result.
 */
#include "rates/serviceprobe.h"

#include "rates/ratequery.h"
#include "rates/ratereply.h"

#include <QJsonArray>

Status probeRateService(
    const ServiceRequest &service, const QString &currency, const QDate &day, const RateServiceLimits &limits)
{
    const QString asked = monthFirstDay(day.toString(QStringLiteral("yyyyMMdd")));
    const Result<ServiceReply> received
        = sendServiceRequest(service, currencyRatesQueryText(currency, asked, asked), limits);
    if (!received)
        return std::unexpected(received.error());
    const QString reply = QString::fromUtf8(received->body).trimmed();
    if (reply.isEmpty())
        return fail(ErrorNumber::InvalidArgument,
            QStringLiteral("Sem retorno do webservice (HTTP %1)").arg(received->httpStatus));
    const Result<QJsonDocument> document = parseRateReply(reply, received->httpStatus, received->reasonPhrase);
    if (!document)
        return std::unexpected(document.error());
    // rateReplyStatusObject takes a QJsonValue, so the document's root object or array is wrapped
    // first.
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    if (const std::optional<QJsonObject> error = rateReplyStatusObject(root))
        return fail(ErrorNumber::InvalidArgument,
            rateReplyMemberText(error->value(QStringLiteral("status"))) + QStringLiteral(" Tipo de erro (http): ")
                + rateReplyMemberText(error->value(QStringLiteral("message"))));
    // A "status" member anywhere is checked before the shape, since it means the service reported
    // an error. After that, only an object whose "value" is an array counts as readable; an empty
    // array also counts.
    if (!document->isObject() || !document->object().value(QStringLiteral("value")).isArray())
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Resposta do webservice sem a lista de cotações"));
    return {};
}
