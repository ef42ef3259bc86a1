#pragma once

#include "common/failure.h"

#include <functional>

class RetryPolicy;

enum class StepOutcome {
    Done, // the step succeeded
    PassedOver, // a failure the pass ignores (5, 53, 55, 58, 76, 3021): the step stays undone
    Abandoned // any other failure, shown, and the user chose not to try again
};

// Whether the pass goes on silently after this failure.
bool isIgnoredByPass(const Failure &failure);

// "53 - File not found": the text shown for a failing step.
QString stepFailureText(const Failure &failure);

// Runs one step of a pass. Failures the pass ignores are passed over; any other is shown
// to the retry policy and the step is tried again for as long as it says so.
StepOutcome runStep(RetryPolicy &policy, const std::function<Status()> &step);
// The same; when abandoned, *failureText is the text of the failure given up on.
StepOutcome runStep(RetryPolicy &policy, QString *failureText, const std::function<Status()> &step);
