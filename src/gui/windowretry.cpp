/*
 * Asks the window whether to try a failed step again: directly when already on the window's
 * thread, otherwise by blocking the worker until the window's thread answers.
 */
#include "gui/windowretry.h"

#include <QThread>

WindowRetry::WindowRetry(QObject &context, Ask ask)
    : m_context(context)
    , m_ask(std::move(ask))
{
}

bool WindowRetry::retry(const QString &failureText)
{
    if (m_detached)
        return false;
    if (QThread::currentThread() == m_context.thread())
        return m_ask(failureText);
    bool again = false;
    // m_detached is checked again, since detach may come while the call waits in the queue.
    QMetaObject::invokeMethod(
        &m_context, [this, &failureText, &again] { again = !m_detached && m_ask(failureText); },
        Qt::BlockingQueuedConnection);
    return again;
}
