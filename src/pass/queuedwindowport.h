#pragma once

#include "pass/windowport.h"

#include <QMutex>
#include <QObject>

#include <atomic>

// Hands what a pass on the worker thread tells the window over to the window's own thread.
// Everything but the retry question is queued, so the pass never waits for the window; the
// question waits for its answer (the step cannot go on without one).
class QueuedWindowPort final : public WindowPort {
public:
    // target is called on the thread of context (the window object).
    QueuedWindowPort(WindowPort &target, QObject &context);

    void showStatus(const QString &text) override;
    [[nodiscard]] QString statusText() const override;
    void showMessage(const QString &text) override;
    bool askRetry(const QString &text) override;
    void processEvents() override { }
    void setBusy(bool busy) override;
    void setStartEnabled(bool enabled) override;
    void setPassRunning(bool running) override;
    void refreshFileLists() override;
    void beginDashboard() override;
    void showDashboard(const DashboardView &view) override;
    [[nodiscard]] bool showsPendingRows() const override { return m_showsPendingRows; }
    bool focusField(const QString &objectName) override;
    void disableSettingsMenu() override;
    void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason) override;
    void stepFinished(JobStep step, const StepReport &report) override;

    // From now on nothing reaches the target and every question is answered "no": the
    // window is going away and waits for the pass to end.
    void detach();

private:
    template <typename F> void queue(F &&call);

    WindowPort &m_target;
    QObject &m_context;
    mutable QMutex m_mutex;
    QString m_status; // the last status handed over, for statusText from the worker
    const bool m_showsPendingRows; // asked once, on the target's thread
    std::atomic_bool m_detached = false;
};
