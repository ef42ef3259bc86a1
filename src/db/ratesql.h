#pragma once

#include "common/boundstatement.h"

#include <QString>

// The statements of the reply reading, the currency code, the day (YYYYMMDD) and the rate bound.
BoundStatement rateDayQuery(const QString &currencyCode, const QString &day);
BoundStatement rateInsertStatement(const QString &currencyCode, const QString &day, double rate);

// The currencies to keep up to date, and the last day stored for one of them.
QString currencyListQuery();
BoundStatement lastRateDayQuery(const QString &currencyCode);

// Every currency to keep up to date with the last day stored for it (NULL: none), for the
// job overview.
QString lastRateDaysQuery();
