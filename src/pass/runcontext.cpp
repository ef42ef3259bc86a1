#include "pass/runcontext.h"

#include "pass/passschedule.h"

#include <algorithm>

int RunContext::nextPassDelayMs() const
{
    if (!pass.sendLimitReached)
        return PassSchedule::kIntervalMs;
    return int(std::clamp<qint64>(session.pacer.waitMs(), 1000, PassSchedule::kIntervalMs));
}
