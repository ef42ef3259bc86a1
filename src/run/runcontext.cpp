/*
 * Derives the pause before the next pass from the interval or the pacer.
 */
#include "run/runcontext.h"

#include <algorithm>

int RunContext::nextPassDelayMs() const
{
    if (!pass.sendLimitReached)
        return config.passIntervalMs;
    // Example: a pacer wait of 300 ms gives 1000; the interval caps it, but the cap never drops
    // below 1000.
    return int(std::clamp<qint64>(session.pacer().waitMs(), 1000, std::max(1000, config.passIntervalMs)));
}
