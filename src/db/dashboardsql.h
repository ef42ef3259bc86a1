#pragma once

#include "common/failure.h"
#include "db/sqldialect.h"

#include <QDate>
#include <QString>

// A count as the dashboard shows it: "###,###,##0" with "." between the thousands.
QString dashboardCount(qint64 count);

// The queries of one refresh; today's window is [today 00:00:00, today 23:59:59].
// counters gives the four counts in one row (ENVIADAS, PENDENTES, ENVIADASHOJE, PENDENTESHOJE)
// from one read of the table: an ERP's event table grows for years, usually without an index
// that would spare four reads of it.
struct DashboardQueries {
    QString counters;
    QString pendingList;
};
Result<DashboardQueries> dashboardQueries(const SqlDialect &dialect, const QDate &today);
