#pragma once

#include <QString>

// The PTAX query keys for one currency and one range (days as MM-DD-YYYY). The symbol is
// trimmed; where one of its characters would end its quoted value or the parameter, it is
// escaped (an apostrophe doubled, then percent-encoded), so a plain symbol goes out as is.
QString currencyRatesQueryText(const QString &symbol, const QString &firstDay, const QString &lastDay);

// "YYYYMMDD" -> "MM-DD-YYYY", the service's form.
QString monthFirstDay(const QString &day);
