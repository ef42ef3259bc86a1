#pragma once

#include "steps/checkline.h"

#include <QList>
#include <QString>

struct RunContext;

// The database of the settings, opened to look only (an embedded file read-only, nothing
// created): the connection, each ERP table with the columns the passes name, the server's
// clock against this host's, and whether the event table has the index the due rows need.
// *currency: the first currency of CotarMoedaEM, for the rate service's check (empty: none).
QList<CheckLine> checkDatabase(RunContext &ctx, QString *currency);

// One question to the rate service, as a pass asks it, for currency (or USD when none).
QList<CheckLine> checkRateService(const RunContext &ctx, const QString &currency);
