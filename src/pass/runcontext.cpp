/*
 * Works out the delay before the next pass and checks that the instance lock is still held,
 * logging its loss only the first time.
 */
#include "pass/runcontext.h"

#include "pass/operationslog.h"
#include "pass/passschedule.h"

#include <algorithm>

int RunContext::nextPassDelayMs() const
{
    if (!pass.sendLimitReached)
        return config.passIntervalMs;
    // For example, an interval of 60000 gives 1000 for a pacer wait of 200 and 60000 for a wait of
    // 90000.
    return int(std::clamp<qint64>(session.pacer.waitMs(), 1000, std::max(1000, config.passIntervalMs)));
}

bool RunContext::stillActive()
{
    if (pass.lockLost)
        return false;
    if (session.activeLock.stillHeld())
        return true;
    pass.lockLost = true;
    const QString text = QStringLiteral("Trava de instância ativa perdida: nada mais é enviado até a próxima passagem");
    showStatus(text);
    (void)writeOperationsLog(*this, text);
    return false;
}
