#include "db/advisorylock.h"

#include "common/boundstatement.h"

#include <QStringList>

namespace {

const QString kNamePrefix = QStringLiteral("tavelmor");
constexpr qsizetype kNameLimit = 63; // NAMEDATALEN - 1

} // namespace

QString lockHolderName(const LockHolder &holder)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(kNamePrefix)
        .arg(holder.pid)
        .arg(holder.since.toSecsSinceEpoch())
        .arg(holder.host)
        .left(kNameLimit);
}

std::optional<LockHolder> parseLockHolderName(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char(' '));
    if (parts.size() < 4 || parts[0] != kNamePrefix)
        return std::nullopt;
    bool pidOk = false;
    bool timeOk = false;
    LockHolder holder;
    holder.pid = parts[1].toLongLong(&pidOk);
    const qint64 seconds = parts[2].toLongLong(&timeOk);
    if (!pidOk || !timeOk)
        return std::nullopt;
    holder.since = QDateTime::fromSecsSinceEpoch(seconds);
    holder.host = parts.mid(3).join(QLatin1Char(' '));
    return holder;
}

AdvisoryLock::AdvisoryLock(qint32 classKey, qint32 objectKey)
    : m_classKey(classKey)
    , m_objectKey(objectKey)
{
    m_session.serverType = ServerType::PostgreSql;
}

QString AdvisoryLock::lockCondition(const QString &alias) const
{
    // The two-key form shows in pg_locks as classid, objid and objsubid 2; the keys are
    // this program's constants, never outside input.
    return QStringLiteral("%1.locktype = 'advisory' AND %1.granted AND %1.classid = %2 AND %1.objid = %3"
                          " AND %1.objsubid = 2"
                          " AND %1.database = (SELECT oid FROM pg_database WHERE datname = current_database())")
        .arg(alias)
        .arg(m_classKey)
        .arg(m_objectKey);
}

Result<bool> AdvisoryLock::tryAcquire(const QString &connectText, const QString &baseDir, const LockHolder &self)
{
    if (m_held && stillHeld())
        return true;
    if (!m_session.isOpen()) {
        m_session.serverType = ServerType::PostgreSql;
        if (const Status opened = m_session.open(connectText, baseDir); !opened)
            return std::unexpected(opened.error());
        // The server learns of a holder whose host died only from its keepalives: without
        // these, the system's defaults keep a dead holder's lock for hours.
        for (const char *setting :
            { "SET tcp_keepalives_idle = 10", "SET tcp_keepalives_interval = 5", "SET tcp_keepalives_count = 3" }) {
            if (const Status set = m_session.execute(QString::fromLatin1(setting)); !set) {
                release();
                return std::unexpected(set.error());
            }
        }
    }
    // Published first: whoever finds the lock taken a moment later learns who took it.
    const Result<QueryResult> named = m_session.openBound(
        { QStringLiteral("SELECT set_config('application_name', ?, false)"), { lockHolderName(self) } });
    if (!named) {
        release();
        return std::unexpected(named.error());
    }
    const Result<QueryResult> tried = m_session.openRecordset(
        QStringLiteral("SELECT CASE WHEN pg_try_advisory_lock(%1, %2) THEN 1 ELSE 0 END")
            .arg(m_classKey)
            .arg(m_objectKey));
    if (!tried || tried->isEmpty()) {
        release();
        if (!tried)
            return std::unexpected(tried.error());
        return false;
    }
    m_held = tried->rows.first().value(0).toInt() == 1;
    return m_held;
}

bool AdvisoryLock::stillHeld()
{
    if (!m_held)
        return false;
    // Asked of pg_locks rather than taken from a statement that worked: a connection the
    // session opened again after a loss would answer, but holds nothing.
    const Result<QueryResult> held = m_session.openRecordset(
        QStringLiteral("SELECT COUNT(*) FROM pg_locks l WHERE l.pid = pg_backend_pid() AND ") + lockCondition(QStringLiteral("l")));
    if (held && !held->isEmpty() && held->rows.first().value(0).toInt() > 0)
        return true;
    release();
    return false;
}

Result<std::optional<LockHolder>> AdvisoryLock::holder()
{
    const Result<QueryResult> found = m_session.openRecordset(
        QStringLiteral("SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE ")
        + lockCondition(QStringLiteral("l")));
    if (!found) {
        release();
        return std::unexpected(found.error());
    }
    if (found->isEmpty())
        return std::optional<LockHolder>();
    return parseLockHolderName(found->rows.first().value(0).toString());
}

void AdvisoryLock::release()
{
    m_held = false;
    m_session.close();
}
