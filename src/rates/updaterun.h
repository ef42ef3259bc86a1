#pragma once

#include "rates/servicerequest.h"

#include <QString>

struct RunContext;

// Brings GRLACOTA up to yesterday (the server's date) for every currency of CotarMoedaEM.
void UpdateExchangeRates(RunContext &ctx);
void UpdateExchangeRates(RunContext &ctx, const RateServiceLimits &limits);

// The run's queries.
QString CurrencyListQuery();
QString LastRateDayQuery(const QString &currencyCode);
// "YYYYMMDD" -> "MM-DD-YYYY", the service's form.
QString monthFirstDay(const QString &day);
