#pragma once

#include "common/boundstatement.h"

#include <QString>

// The PTAX query keys for one currency and one range (days as MM-DD-YYYY). The symbol is
// trimmed; where one of its characters would end its quoted value or the parameter, it is
// escaped (an apostrophe doubled, then percent-encoded), so a plain symbol goes out as is.
QString currencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay);

// The statements of the reply reading, the currency code, the day (YYYYMMDD) and the rate bound.
BoundStatement rateDayQuery(const QString &currencyCode, const QString &day);
BoundStatement rateInsertStatement(const QString &currencyCode, const QString &day, double rate);

// The currencies to keep up to date, and the last day stored for one of them.
QString currencyListQuery();
BoundStatement lastRateDayQuery(const QString &currencyCode);
// "YYYYMMDD" -> "MM-DD-YYYY", the service's form.
QString monthFirstDay(const QString &day);

// Every currency to keep up to date with the last day stored for it (NULL: none), for the
// job overview.
QString lastRateDaysQuery();
