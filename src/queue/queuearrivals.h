#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Tells when a request file arrives in a queue folder, so that a service can send it at once
// instead of at its next timed pass. Arrived means a "*.txt" name renamed or moved in (how a
// writer is told to deliver a finished file) or closed by a writer that wrote it in place; a
// file still being written is not announced when it is created. Heard from the kernel's
// notifications without polling. Only changes made through this machine's kernel are told: on
// a network share another machine's files wait for the timed pass, as they always did.
class QueueArrivals final : public QObject {
    Q_OBJECT

public:
    explicit QueueArrivals(QObject *parent = nullptr);
    ~QueueArrivals() override;

    // Watches dir, or goes on watching it. A watch the folder ended (removed, renamed,
    // replaced) is taken up again on the folder now at that path. False when it cannot be watched.
    bool watch(const QString &dir);
    [[nodiscard]] bool isWatching() const { return m_fd >= 0; }

signals:
    void arrived();

private:
    void readEvents();
    void stopWatching();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_dir;
};
