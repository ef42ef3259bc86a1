/*
 * Wraps one single-shot timer that sends due once per arm; the arm time is kept so the next start
 * can be shown.
 */
#include "engine/passschedule.h"

#include <QDateTime>

PassSchedule::PassSchedule(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &PassSchedule::due);
}

void PassSchedule::arm(int delayMs)
{
    m_armedAt = QDateTime::currentDateTime();
    m_timer->start(delayMs);
}

void PassSchedule::stop()
{
    m_timer->stop();
}

QDateTime PassSchedule::nextStart() const
{
    // start(delayMs) also sets the interval, so this is the last arm's time plus its delay.
    return isArmed() ? m_armedAt.addMSecs(m_timer->interval()) : QDateTime();
}
