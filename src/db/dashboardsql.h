#pragma once

#include "common/failure.h"

#include <QDate>
#include <QString>

// A count as the dashboard shows it: "###,###,##0" with "." between the thousands.
QString dashboardCount(qint64 count);

// The five queries of one refresh; today's window is [today 00:00:00, today 23:59:59].
struct DashboardQueries {
    QString sent;
    QString pending;
    QString sentToday;
    QString pendingToday;
    QString pendingList;
};
Result<DashboardQueries> dashboardQueries(const QString &serverType, const QDate &today);
