#pragma once

#include "rates/servicerequest.h"

#include <QString>

struct RunContext;

// Brings GRLACOTA up to yesterday (the server's date) for every currency of CotarMoedaEM.
void runRateUpdate(RunContext &ctx);
void runRateUpdate(RunContext &ctx, const RateServiceLimits &limits);

// Asks the service for one currency's closing rates from firstDay to lastDay and stores the
// days GRLACOTA lacks. Outcomes go to the status panel.
void queryCurrencyRates(RunContext &ctx, const QString &moedaTavl, const QString &moedaCodBC, const QString &moedaSimBC,
    const QString &compraVenda, const QString &firstDay, const QString &lastDay, const RateServiceLimits &limits = {});

// Inserts one row per valid day of a PTAX "value" list that GRLACOTA does not hold yet for
// the currency, each in its own transaction; a missing or unusable rate is stored as 0.0000.
void storeRateReply(RunContext &ctx, const QString &reply, const QString &moedaTavl, const QString &compraVenda);
