#pragma once

#include "pass/stepreport.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the dashboard shows: four formatted counters and the pending grid's rows
// (each row: "Para", "Assunto", "Anexo").
struct DashboardView {
    QString sent = QStringLiteral("0");
    QString pending = QStringLiteral("0");
    QString sentToday = QStringLiteral("0");
    QString pendingToday = QStringLiteral("0");
    QList<QStringList> rows;
    bool complete = false; // false: a failure cut the refresh short; the grid stays hidden
};

// The only way core code reaches "the window". The Qt main window, the headless console
// shell and the tests' recorder implement it.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    // Panel 1 of the status bar, repainted at once.
    virtual void showStatus(const QString &text) = 0;
    [[nodiscard]] virtual QString statusText() const = 0;

    // A message box with an OK button; returns when it is acknowledged.
    virtual void showMessage(const QString &text) = 0;

    // A failing pass step: true tries the step again, false abandons it.
    virtual bool askRetry(const QString &text) = 0;

    // Lets pending window events run (no-op where there is no window).
    virtual void processEvents() = 0;

    // Busy mouse pointer.
    virtual void setBusy(bool busy) = 0;

    // cmdIniciar; the send operation enables it again after a failed send.
    virtual void setStartEnabled(bool enabled) = 0;

    // Pass controls (start, timer, exit button, log field, queue lists) while a pass runs.
    virtual void setPassRunning(bool running) = 0;

    // FileEmail and FileLogBlat.
    virtual void refreshFileLists() = 0;

    // Counters and pending grid; the grid is hidden while it is rebuilt.
    virtual void beginDashboard() = 0;
    virtual void showDashboard(const DashboardView &view) = 0;
    // False where nothing shows the pending grid: its query (every unsent row, sorted) is
    // then left out of the refresh, which on a large table costs more than the four counts.
    [[nodiscard]] virtual bool showsPendingRows() const { return true; }

    // Puts the focus into a named control; false when it cannot take it (disabled).
    virtual bool focusField(const QString &objectName)
    {
        (void)objectName;
        return false;
    }

    // The settings menu item: disabled for good by the first start request.
    virtual void disableSettingsMenu() { }

    // One message of the pass is settled: sent, or failed with its reason. name is the
    // queue file's name or the event mail's subject.
    enum class MessageKind { QueueFile, EventMail };
    virtual void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason)
    {
        (void)kind;
        (void)name;
        (void)sent;
        (void)reason;
    }
    // One step of the pass ended: what it did, as the job overview records it.
    virtual void stepFinished(JobStep step, const StepReport &report)
    {
        (void)step;
        (void)report;
    }
    // Something that keeps failing behind the pass's back (the operations log cannot be
    // written): the status panel, and wherever else the shell tells its operator.
    virtual void reportProblem(const QString &text) { showStatus(text); }
};

// Shows nothing and answers every question with "no": passes run without a window.
class NullWindow final : public WindowPort {
public:
    void showStatus(const QString &text) override { m_status = text; }
    [[nodiscard]] QString statusText() const override { return m_status; }
    void showMessage(const QString &) override { }
    bool askRetry(const QString &) override { return false; }
    void processEvents() override { }
    void setBusy(bool) override { }
    void setStartEnabled(bool) override { }
    void setPassRunning(bool) override { }
    void refreshFileLists() override { }
    void beginDashboard() override { }
    void showDashboard(const DashboardView &) override { }
    [[nodiscard]] bool showsPendingRows() const override { return false; }

private:
    QString m_status;
};
