#pragma once

#include "pass/windowport.h"

#include <QList>
#include <QString>
#include <QStringList>

// Records everything core code tells "the window"; message boxes can be pre-answered.
class RecordingWindow : public WindowPort {
public:
    void showStatus(const QString &text) override;
    [[nodiscard]] QString statusText() const override { return m_status; }
    void showMessage(const QString &text) override;
    bool askRetry(const QString &text) override;
    void processEvents() override { ++eventsProcessed; }
    void setBusy(bool busy) override { this->busy = busy; }
    void setStartEnabled(bool enabled) override { startEnabled = enabled; }
    void setPassRunning(bool running) override { passRunning = running; }
    void refreshFileLists() override { ++fileListRefreshes; }
    void beginDashboard() override { ++dashboardBegins; }
    void showDashboard(const DashboardView &view) override;
    [[nodiscard]] bool showsPendingRows() const override { return pendingRowsShown; }

    QStringList statuses; // every status text, in order
    QStringList messages; // every message box text (including retry questions)
    QList<bool> retryAnswers; // answers for askRetry, taken in order; default: abandon
    int eventsProcessed = 0;
    bool busy = false;
    bool startEnabled = true;
    bool passRunning = false;
    int fileListRefreshes = 0;
    int dashboardBegins = 0;
    QList<DashboardView> dashboards;
    bool pendingRowsShown = true; // false: a shell without the pending grid

private:
    QString m_status;
};
