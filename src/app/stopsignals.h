#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM for the console, heard without polling: the handler only writes a byte
// to a pipe whose read end a notifier watches, so an idle console sleeps until a signal or a
// timer of its own wakes it.
class StopSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; a signal that comes before a StopSignals exists waits in the
    // pipe and is told as soon as one does.
    static void install();

    explicit StopSignals(QObject *parent = nullptr);

signals:
    void received();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
