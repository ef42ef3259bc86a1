#pragma once

#include "pass/windowport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

struct RunContext;

// The console shell: status texts on standard output (one line each, with the time),
// message boxes on standard error. A failing step is retried with a growing pause.
class HeadlessShell final : public WindowPort {
public:
    HeadlessShell(RunContext &ctx, bool once);

    void showStatus(const QString &text) override;
    [[nodiscard]] QString statusText() const override
    {
        QMutexLocker lock(&m_statusMutex);
        return m_status;
    }
    void showMessage(const QString &text) override;
    bool askRetry(const QString &text) override;
    void processEvents() override;
    void setBusy(bool) override { }
    void setStartEnabled(bool) override { }
    void setPassRunning(bool running) override;
    void refreshFileLists() override { }
    void beginDashboard() override { }
    void showDashboard(const DashboardView &view) override;
    // The console prints the four counts only.
    [[nodiscard]] bool showsPendingRows() const override { return false; }
    void reportProblem(const QString &text) override;

    // Runs passes until stopped (or one pass with once). Returns the process exit code.
    int run(const QString &logName);

    // Installs SIGINT/SIGTERM handlers that ask the shell to stop after the message in hand.
    static void installSignalHandlers();

    // Retries of one failing step before it is abandoned.
    int maxRetries() const { return m_once ? 3 : 10; }

private:
    void sleepInterruptibly(int ms);
    void printPassSummary(qint64 messages);

    RunContext &m_ctx;
    bool m_once;
    bool m_stepGaveUp = false;
    mutable QMutex m_statusMutex;
    QString m_status;
    QString m_lastFailure;
    int m_attempts = 0;
};
