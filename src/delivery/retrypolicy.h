#pragma once

#include <QString>

// Answers for a pass step that failed in a way worth trying again. Asked on the worker
// thread, which waits for the answer: an implementation may block it (a question in a
// window, a pause) but must never run an event loop there.
class RetryPolicy {
public:
    virtual ~RetryPolicy() = default;

    // True tries the step again; false abandons it. failureText: "53 - File not found".
    virtual bool retry(const QString &failureText) = 0;

    // A pass begins: counts kept for the previous one start over.
    virtual void passStarting() { }
};

// Gives every failing step up at once: passes run where nobody can answer.
class GiveUpRetryPolicy final : public RetryPolicy {
public:
    bool retry(const QString &) override { return false; }
};
