/*
 * Forwards a window's calls from any thread to a target WindowPort on the thread of a context
 * object. Each notification runs at once when already on that thread, and is otherwise posted as a
 * queued call so the caller does not wait. Only askRetry blocks for the target's answer. The last
 * status is also kept under a mutex so statusText answers without touching the target, and after
 * detach nothing more is forwarded.
 */
#include "pass/queuedwindowport.h"

#include <QMutexLocker>
#include <QThread>

QueuedWindowPort::QueuedWindowPort(WindowPort &target, QObject &context)
    : m_target(target)
    , m_context(context)
    , m_showsPendingRows(target.showsPendingRows())
{
}

void QueuedWindowPort::detach()
{
    m_detached = true;
}

template <typename F> void QueuedWindowPort::queue(F &&call)
{
    if (m_detached)
        return;
    if (QThread::currentThread() == m_context.thread())
        call();
    else
        QMetaObject::invokeMethod(&m_context, std::forward<F>(call), Qt::QueuedConnection);
}

void QueuedWindowPort::showStatus(const QString &text)
{
    {
        // Stored before queuing, so statusText returns this text even while the queued call has
        // not yet run.
        QMutexLocker lock(&m_mutex);
        m_status = text;
    }
    queue([this, text] { m_target.showStatus(text); });
}

QString QueuedWindowPort::statusText() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

void QueuedWindowPort::showMessage(const QString &text)
{
    queue([this, text] { m_target.showMessage(text); });
}

bool QueuedWindowPort::askRetry(const QString &text)
{
    // A detached port answers no without asking the target.
    if (m_detached)
        return false;
    // A blocking queued call to one's own thread would deadlock, so the target is asked directly.
    if (QThread::currentThread() == m_context.thread())
        return m_target.askRetry(text);
    bool again = false;
    // The blocking connection returns only after the lambda has written again on the context's
    // thread.
    QMetaObject::invokeMethod(
        &m_context, [this, text, &again] { again = m_target.askRetry(text); }, Qt::BlockingQueuedConnection);
    return again;
}

void QueuedWindowPort::setBusy(bool busy)
{
    queue([this, busy] { m_target.setBusy(busy); });
}

void QueuedWindowPort::setStartEnabled(bool enabled)
{
    queue([this, enabled] { m_target.setStartEnabled(enabled); });
}

void QueuedWindowPort::setPassRunning(bool running)
{
    queue([this, running] { m_target.setPassRunning(running); });
}

void QueuedWindowPort::refreshFileLists()
{
    queue([this] { m_target.refreshFileLists(); });
}

void QueuedWindowPort::beginDashboard()
{
    queue([this] { m_target.beginDashboard(); });
}

void QueuedWindowPort::showDashboard(const DashboardView &view)
{
    queue([this, view] { m_target.showDashboard(view); });
}

bool QueuedWindowPort::focusField(const QString &objectName)
{
    queue([this, objectName] { m_target.focusField(objectName); });
    // The target's own result arrives later on the other thread and is dropped, so success is
    // reported at once.
    return true;
}

void QueuedWindowPort::disableSettingsMenu()
{
    queue([this] { m_target.disableSettingsMenu(); });
}

void QueuedWindowPort::stepFinished(JobStep step, const StepReport &report)
{
    queue([this, step, report] { m_target.stepFinished(step, report); });
}

void QueuedWindowPort::messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason)
{
    queue([this, kind, name, sent, reason] { m_target.messageSettled(kind, name, sent, reason); });
}
