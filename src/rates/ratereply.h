#pragma once

#include "common/failure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The service's reply as JSON; a reply that is not JSON fails (number 5) with the parser's
// reason and position, or, when its HTTP status was not 200 (an error page, a 404), with
// that status: "Resposta do webservice: HTTP 404 Not Found".
Result<QJsonDocument> parseRateReply(const QString &reply, int httpStatus = 200, const QString &reasonPhrase = {});

// The object that carries a "status" member, wherever it stands in the reply: the service's
// way of saying the query failed.
std::optional<QJsonObject> rateReplyStatusObject(const QJsonValue &value);

// A member's value as text, whatever its JSON type.
QString rateReplyMemberText(const QJsonValue &value);

// One closing rate of a reply: the day as YYYYMMDD and the rate, rounded to the four decimals
// GRLACOTA keeps. No rate when the record's value is missing, null, not a plain decimal (no
// sign, no exponent in a text) or not above zero once rounded: what was given then says why.
struct RateDay {
    QString day;
    std::optional<double> rate;
    QString given; // the selected member as received ("null", "-5.1"); "ausente" when missing
};

// The largest rate GRLACOTA's NUMERIC(15,4) holds.
inline constexpr double MaxRate = 99999999999.9999;

// The records of the reply's "value" list whose date is valid. compraVenda "C" takes
// cotacaoCompra, any other value cotacaoVenda.
QList<RateDay> rateDays(const QJsonDocument &document, const QString &compraVenda);
