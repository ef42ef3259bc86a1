/*
 * Runs one pass step in a retry loop. Success, or a failure from the ignored set, ends the loop at
 * once. Any other failure becomes "number - description" text, and the RetryPolicy decides whether
 * the step runs again.
 */
#include "delivery/errorpolicy.h"

#include "delivery/retrypolicy.h"

bool isIgnoredByPass(const Failure &failure)
{
    switch (failure.number) {
    case ErrorNumber::InvalidArgument:
    case ErrorNumber::FileNotFound:
    case ErrorNumber::FileAlreadyOpen:
    case ErrorNumber::FileAlreadyExists:
    case ErrorNumber::PathNotFound:
    case ErrorNumber::NoCurrentRecord:
        return true;
    default:
        return false;
    }
}

QString stepFailureText(const Failure &failure)
{
    return QString::number(failure.number) + QStringLiteral(" - ") + failure.description;
}

StepOutcome runStep(RetryPolicy &policy, const std::function<Status()> &step)
{
    return runStep(policy, nullptr, step);
}

StepOutcome runStep(RetryPolicy &policy, QString *failureText, const std::function<Status()> &step)
{
    for (;;) {
        const Status status = step();
        if (status)
            return StepOutcome::Done;
        if (isIgnoredByPass(status.error()))
            return StepOutcome::PassedOver;
        const QString text = stepFailureText(status.error());
        // The policy sees the text as built. Only the copy given back to the caller is simplified.
        if (!policy.retry(text)) {
            if (failureText)
                *failureText = text.simplified();
            return StepOutcome::Abandoned;
        }
    }
}
