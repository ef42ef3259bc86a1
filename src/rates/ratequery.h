#pragma once

#include "rates/servicerequest.h"

#include <QString>

struct RunContext;

// The PTAX query keys for one currency and one range (days as MM-DD-YYYY). The symbol is
// trimmed; where one of its characters would end its quoted value or the parameter, it is
// escaped (an apostrophe doubled, then percent-encoded), so a plain symbol goes out as is.
QString CurrencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay);

// The statements of the reply reading; the currency code is quoted safely, day is YYYYMMDD.
QString RateDayQuery(const QString &currencyCode, const QString &day);
QString RateInsertStatement(const QString &currencyCode, const QString &day, const QString &rateText);

// Asks the service for one currency's closing rates from firstDay to lastDay and stores the
// days GRLACOTA lacks. Outcomes go to the status panel.
void QueryCurrencyRates(RunContext &ctx, const QString &moedaTavl, const QString &moedaCodBC, const QString &moedaSimBC,
    const QString &compraVenda, const QString &firstDay, const QString &lastDay, const RateServiceLimits &limits = {});

// Inserts one row per valid day of a PTAX "value" list that GRLACOTA does not hold yet for
// the currency, each in its own transaction. compraVenda "C" takes cotacaoCompra, any other
// value cotacaoVenda; a missing or unusable rate is stored as 0.0000.
void StoreRateReply(RunContext &ctx, const QString &reply, const QString &moedaTavl, const QString &compraVenda);
