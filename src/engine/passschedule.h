#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

// When the next pass starts: 65,535 ms after the previous one ended. A tick whose pass could
// not start (a value missing for a moment) leaves the schedule armed, so it tries again.
class PassSchedule final : public QObject {
    Q_OBJECT

public:
    explicit PassSchedule(QObject *parent = nullptr);

    static constexpr int kIntervalMs = 65535;

    // Arms the timer for one interval from now, or for delayMs (re-arming restarts the wait).
    void arm(int delayMs = kIntervalMs);
    void stop();
    [[nodiscard]] bool isArmed() const { return m_timer->isActive(); }
    // When the armed timer fires; invalid when not armed.
    [[nodiscard]] QDateTime nextStart() const;

    // The timer itself, for the window that shows it under its own name.
    [[nodiscard]] QTimer *timer() const { return m_timer; }

signals:
    void due();

private:
    QTimer *m_timer;
    QDateTime m_armedAt;
};
