#include "rates/ratereply.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace {

// A number written as text: with a decimal point, or with a decimal comma (and points
// grouping thousands) as the ERP's locale writes it. Anything else (a sign, an exponent) is none.
std::optional<double> numberFromText(const QString &text)
{
    static const QRegularExpression pointForm(QStringLiteral("^\\d+(\\.\\d+)?$"));
    static const QRegularExpression commaForm(QStringLiteral("^(\\d{1,3}(\\.\\d{3})+|\\d+),\\d+$"));
    if (pointForm.match(text).hasMatch())
        return text.toDouble();
    if (commaForm.match(text).hasMatch()) {
        QString point = text;
        point.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
        return point.toDouble();
    }
    return std::nullopt;
}

// The rate of one record, rounded to four decimals; none when missing, null, not a number or
// not above zero (a zero stored would be used by every later invoice of that day).
std::optional<double> rateValue(const QJsonValue &value)
{
    std::optional<double> rate;
    if (value.isDouble())
        rate = value.toDouble();
    else if (value.isString())
        rate = numberFromText(value.toString().trimmed());
    if (!rate || !std::isfinite(*rate))
        return std::nullopt;
    const double rounded = std::round(*rate * 10000.0) / 10000.0;
    if (rounded <= 0.0 || rounded > MaxRate)
        return std::nullopt;
    return rounded;
}

} // namespace

Result<QJsonDocument> parseRateReply(const QString &reply, int httpStatus, const QString &reasonPhrase)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    // A server's error page is no broken reply: what the server said is its status.
    if (error.error != QJsonParseError::NoError && httpStatus != 200 && httpStatus != 0)
        return fail(ErrorNumber::InvalidArgument,
            QStringLiteral("Resposta do webservice: HTTP %1 %2")
                .arg(QString::number(httpStatus), reasonPhrase)
                .trimmed(),
            QStringLiteral("HTTP"));
    if (error.error != QJsonParseError::NoError)
        return fail(ErrorNumber::InvalidArgument,
            QStringLiteral("Resposta do webservice não é JSON válido: %1 (posição %2)")
                .arg(error.errorString())
                .arg(error.offset),
            QStringLiteral("JSON"));
    return document;
}

// The object that carries a "status" member, wherever it stands in the reply.
std::optional<QJsonObject> rateReplyStatusObject(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(QStringLiteral("status")))
            return object;
        for (const QJsonValue member : object) {
            if (auto found = rateReplyStatusObject(member))
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue element : value.toArray()) {
            if (auto found = rateReplyStatusObject(element))
                return found;
        }
    }
    return std::nullopt;
}

QString rateReplyMemberText(const QJsonValue &value)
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

QList<RateDay> rateDays(const QJsonDocument &document, const QString &compraVenda)
{
    const QJsonArray records = document.object().value(QStringLiteral("value")).toArray();
    const QString key
        = compraVenda == QStringLiteral("C") ? QStringLiteral("cotacaoCompra") : QStringLiteral("cotacaoVenda");
    QList<RateDay> days;
    for (const QJsonValue element : records) {
        const QJsonObject record = element.toObject();
        const QJsonValue stamp = record.value(QStringLiteral("dataHoraCotacao"));
        if (!stamp.isString())
            continue;
        const QDate day = QDate::fromString(stamp.toString().left(10), QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            continue;
        const QJsonValue value = record.value(key);
        days.append({ day.toString(QStringLiteral("yyyyMMdd")), rateValue(value),
            value.isUndefined() ? QStringLiteral("ausente")
                                : (value.isNull() ? QStringLiteral("null") : rateReplyMemberText(value)) });
    }
    return days;
}
