#pragma once

#include "common/failure.h"
#include "rates/servicerequest.h"

#include <QDate>

// Asks the rate service for one currency's closing rates of one day, as a pass asks, and
// stores nothing: ok when a reply that a pass could read came back (a day without rates, such
// as a holiday, is an answer too). A failure's description is the text a pass would show.
Status probeRateService(
    const ServiceRequest &service, const QString &currency, const QDate &day, const RateServiceLimits &limits = {});
