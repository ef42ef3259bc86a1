#pragma once

#include "rates/servicerequest.h"
#include "status/stepreport.h"

#include <QString>

#include <optional>

struct RunContext;

// Brings GRLACOTA up to yesterday (the server's date) for every currency of CotarMoedaEM.
// Reports the last day stored per currency; failed when a currency could not be brought up to date.
StepReport runRateUpdate(RunContext &ctx);
StepReport runRateUpdate(RunContext &ctx, const RateServiceLimits &limits);

// Asks the service for one currency's closing rates from firstDay to lastDay and stores the
// days GRLACOTA lacks. Outcomes go to the status panel; a failure is also returned.
std::optional<StepFailure> queryCurrencyRates(RunContext &ctx, const QString &moedaTavl, const QString &moedaCodBC,
    const QString &moedaSimBC, const QString &compraVenda, const QString &firstDay, const QString &lastDay,
    const RateServiceLimits &limits = {});

// Inserts one row per valid day of a PTAX "value" list that GRLACOTA does not hold yet for
// the currency, each in its own transaction. A record whose rate is missing, null or not a
// positive decimal stores nothing from its day on (a status line names the currency and the
// day, and the failure is returned), so the next run asks for that day again.
std::optional<StepFailure> storeRateReply(
    RunContext &ctx, const QString &reply, const QString &moedaTavl, const QString &compraVenda);
