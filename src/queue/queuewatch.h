#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The request files waiting in a queue directory, as listQueueFiles gives them, kept up to
// date from the directory's change notifications while a pass works through it. The pass
// looks at the list again after every file; listing a directory that holds thousands of
// finished files each time cost more than the send itself. Where the system gives no
// notifications (or drops some), or the directory is not on a local file system (a network
// share tells nothing of what other machines write), it is listed afresh each time instead.
class QueueWatch {
public:
    explicit QueueWatch(QString dir);
    ~QueueWatch();
    QueueWatch(const QueueWatch &) = delete;
    QueueWatch &operator=(const QueueWatch &) = delete;

    // The waiting files now, sorted as listQueueFiles sorts them.
    const QStringList &files();

    // Whether changes arrive as notifications (false: every call lists the directory).
    [[nodiscard]] bool isWatching() const { return m_fd >= 0; }

private:
    void relist();
    void stopWatching();
    // Applies the notifications that arrived; false when the list must be taken afresh.
    bool applyChanges();
    void recheck(const QByteArray &rawName);

    QString m_dir;
    int m_fd = -1;
    QStringList m_files;
    // Listed names that are symbolic links: their target can vanish or appear elsewhere,
    // which no notification of this directory tells, so they are looked at every time.
    QSet<QByteArray> m_links;
};
