#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class PassController;

// Passes asked for between the timed ones (a request file arrived, an operator asked for one):
// never two at once, and one pass for however many requests come together. A request that
// comes while a pass runs is served by a pass right after it, since that pass may have
// finished with the queue already.
class PassRequests final : public QObject {
    Q_OBJECT

public:
    // start: the caller's way of starting a pass (with its own checks); called on this thread.
    PassRequests(PassController &controller, std::function<void()> start, QObject *parent = nullptr);

    // A pass within delayMs (0: now); what else is asked for until then rides along with it.
    void request(int delayMs);

private:
    void due();

    PassController &m_controller;
    std::function<void()> m_start;
    QTimer m_timer;
    bool m_afterRunningPass = false;
};
