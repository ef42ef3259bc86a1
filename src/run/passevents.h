#pragma once

#include "status/stepreport.h"

#include <QList>
#include <QObject>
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

// What a settled message was: a queue file or an event mail.
enum class MessageKind { QueueFile, EventMail };

// Everything a pass tells while it runs, as signals. The steps emit them on the worker
// thread; receivers in another thread get them queued, in the order they were emitted, so
// no pass waits for a window and no shell has to forward by hand.
class PassEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Panel 1 of the status bar, or the console's line.
    void statusChanged(const QString &text);
    // A text for the operator that the pass does not wait on (a message box elsewhere).
    void noticeShown(const QString &text);
    // One message of the pass is settled: sent, or failed with its reason. name is the queue
    // file's name or the event mail's subject.
    void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason);
    // The counters are being recounted (the grid hides) and then shown.
    void dashboardBegun();
    void dashboardShown(const DashboardView &view);
    // The queue or log directory changed under the pass.
    void fileListsChanged();
    // A send failed: the start button comes back, as it always did.
    void sendFailed();
    // One step of the pass ended: what it did, as the job overview records it.
    void stepFinished(JobStep step, const StepReport &report);
    // Something that keeps failing behind the pass's back (the operations log, the overview).
    void problem(const QString &text);
};
