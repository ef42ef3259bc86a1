#pragma once

#include <QObject>

class QSocketNotifier;

// What an operator asks of a running service by signal: SIGUSR1 a pass now (what
// `tavelmor --pass-now` sends), SIGHUP to read the settings file again. As with the stop
// signals, the handler only writes the signal's number to a pipe a notifier watches.
class ControlSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; a signal that comes before a ControlSignals exists waits in the
    // pipe and is told as soon as one does. Called before the folder locks name this process,
    // so that a pass asked for by pid never finds the signal's default action (the end).
    static void install();

    explicit ControlSignals(QObject *parent = nullptr);

signals:
    void passRequested();
    void reloadRequested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
