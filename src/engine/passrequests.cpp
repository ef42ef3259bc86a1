#include "engine/passrequests.h"

#include "engine/passcontroller.h"

PassRequests::PassRequests(PassController &controller, std::function<void()> start, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_start(std::move(start))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PassRequests::due);
    connect(&controller, &PassController::passFinished, this, [this] {
        // After whatever else hears of the end (the schedule is armed again first).
        if (std::exchange(m_afterRunningPass, false))
            m_timer.start(0);
    });
}

void PassRequests::request(int delayMs)
{
    // The first request sets the time; later ones do not put it off (a steady trickle of
    // files would otherwise never start a pass).
    if (!m_timer.isActive() || m_timer.remainingTime() > delayMs)
        m_timer.start(delayMs);
}

void PassRequests::due()
{
    if (m_controller.stopRequested())
        return;
    if (m_controller.isRunning()) {
        m_afterRunningPass = true;
        return;
    }
    m_start();
}
