#pragma once

#include "delivery/retrypolicy.h"

#include <QObject>

#include <atomic>
#include <functional>

// The window's answer for a failing step: its "Repetir"/"Abandonar" box, shown on the
// window's thread while the worker waits for the click.
class WindowRetry final : public RetryPolicy {
public:
    using Ask = std::function<bool(const QString &text)>;
    // ask runs on the thread of context (the window).
    WindowRetry(QObject &context, Ask ask);

    bool retry(const QString &failureText) override;

    // From now on every step is given up without a question: the window is going away and
    // waits for the pass to end.
    void detach() { m_detached = true; }

private:
    QObject &m_context;
    Ask m_ask;
    std::atomic_bool m_detached = false;
};
