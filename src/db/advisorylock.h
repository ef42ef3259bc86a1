#pragma once

#include "common/failure.h"
#include "db/session.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Who holds the lock, as the holder published it on its lock connection.
struct LockHolder {
    QString host;
    qint64 pid = 0;
    QDateTime since; // when it took the lock
};

// The holder's identity as its connection's application_name ("tavelmor PID EPOCH HOST"):
// the server shows it to every session, and forgets it with the connection. The host comes
// last, where the server's 63-character limit may cut it.
QString lockHolderName(const LockHolder &holder);
std::optional<LockHolder> parseLockHolderName(const QString &name);

// A PostgreSQL session-level advisory lock on a connection of its own: the server releases
// it when this connection ends, whether the holder closed it, died or lost its host. Never
// shared with the statements of a pass, which reopen a lost connection on their own.
class AdvisoryLock {
public:
    // The lock's two 32-bit keys, as pg_try_advisory_lock(int, int) takes them.
    AdvisoryLock(qint32 classKey, qint32 objectKey);

    // Opens the connection when none is open, publishes self and tries the lock once,
    // without waiting. True when this connection holds it now.
    Result<bool> tryAcquire(const QString &connectText, const QString &baseDir, const LockHolder &self);
    // A round trip that proves this connection still holds the lock. Any failure, or an
    // answer that it does not, closes the connection and gives false.
    bool stillHeld();
    // The instance holding the lock; none when nobody holds it (or its name is not one of ours).
    Result<std::optional<LockHolder>> holder();
    // Drops the connection, and with it the lock.
    void release();

    [[nodiscard]] bool isHeld() const { return m_held; }
    // The bound on each of the lock connection's calls (kDatabaseWaitLimit unless set).
    void setWaitLimit(std::chrono::milliseconds limit) { m_session.setWaitLimit(limit); }

private:
    [[nodiscard]] QString lockCondition(const QString &alias) const;

    DatabaseSession m_session;
    qint32 m_classKey;
    qint32 m_objectKey;
    bool m_held = false;
};
