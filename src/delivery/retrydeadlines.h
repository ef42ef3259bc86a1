#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

// When each queue file waiting after a temporary failure first failed, kept in a small file
// in the log directory so that the time it may wait counts across restarts.
class RetryDeadlines {
public:
    // An empty path keeps the times in memory only.
    explicit RetryDeadlines(QString path);

    [[nodiscard]] const QString &path() const { return m_path; }
    void load();

    // The time of the file's first failure since it last left the queue; invalid when none.
    [[nodiscard]] QDateTime firstFailure(const QString &name) const { return m_first.value(name); }
    // Notes a failure: the first one is kept.
    Status noteFailure(const QString &name, const QDateTime &when);
    // The file has left the queue (or is no longer there): it starts afresh if it comes back.
    Status forget(const QString &name);
    // Forgets every file not among these.
    Status keepOnly(const QSet<QString> &names);

private:
    Status save();

    QString m_path;
    QHash<QString, QDateTime> m_first;
};

QString retryDeadlinesPath(const QString &logDir);
