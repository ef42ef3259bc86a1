/*
 * Paces sends by the time since the last one: the spacing is a minute over the limit, rounded up,
 * and awaitTurn sleeps in slices of up to 200 ms until it passes.
 */
#include "delivery/sendpacer.h"

#include <QThread>

#include <algorithm>

qint64 SendPacer::waitMs() const
{
    if (m_perMinute == 0 || !m_lastSend.isValid())
        return 0;
    // Rounding up keeps each minute within the limit: 7 a minute gives 60006/7 = 8572 ms.
    const qint64 spacing = (60'000 + m_perMinute - 1) / m_perMinute;
    return std::max<qint64>(0, spacing - m_lastSend.elapsed());
}

void SendPacer::noteSend()
{
    if (m_perMinute > 0)
        m_lastSend.start();
}

bool SendPacer::awaitTurn(qint64 budgetMs, const std::function<void()> &tick, const std::function<bool()> &stop) const
{
    // A wait longer than the budget gives up at once, before any sleep.
    if (waitMs() > budgetMs)
        return false;
    for (qint64 left = waitMs(); left > 0; left = waitMs()) {
        if (stop && stop())
            return false;
        if (tick)
            tick();
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 200)));
    }
    return true;
}
