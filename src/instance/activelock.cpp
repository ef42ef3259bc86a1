#include "instance/activelock.h"

#include "common/servertypes.h"
#include "config/passparameters.h"
#include "config/settings.h"
#include "queue/attachmentguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

bool coordinatesThroughDatabase(const Settings &settings)
{
    return usesDatabase(settings) && serverTypeFromName(settings.Servidor) == ServerType::PostgreSql;
}

QString standbyText(const LockHolder &holder)
{
    return QStringLiteral("Em espera: a instância %1 pid %2 está ativa desde %3")
        .arg(holder.host)
        .arg(holder.pid)
        .arg(holder.since.toLocalTime().toString(QStringLiteral("HH:mm")));
}

ActiveLock::ActiveLock() = default;
ActiveLock::~ActiveLock() = default;
ActiveLock::ActiveLock(ActiveLock &&) noexcept = default;
ActiveLock &ActiveLock::operator=(ActiveLock &&) noexcept = default;

ActiveLock::Claim ActiveLock::claim(const Settings &settings, const LockPlace &place, const QDateTime &now)
{
    if (!coordinatesThroughDatabase(settings)) {
        release();
        m_lock.reset();
        return Claim::Alone;
    }
    if (!m_lock)
        m_lock = std::make_unique<AdvisoryLock>(kActiveLockClassKey, kActiveLockObjectKey);
    m_lock->setWaitLimit(place.databaseWaitLimit);
    // Held all along: nobody else can have sent meanwhile. Lost and taken again is a takeover.
    if (m_lock->isHeld() && m_lock->stillHeld())
        return Claim::Active;
    const LockHolder self { QSysInfo::machineHostName(), QCoreApplication::applicationPid(), now };
    const Result<bool> taken
        = m_lock->tryAcquire(settings.Conexao, place.settingsDir, self);
    if (taken && *taken) {
        if (takeOverFolders(place)) {
            m_waiting.clear();
            return Claim::TookOver;
        }
        // Another Tavelmor of this host serves the folders (one without a database, or on
        // other settings): the folder locks decide, and the database's lock goes back.
        m_lock->release();
        m_folders.releaseAll();
        return Claim::Standby;
    }
    m_folders.releaseAll();
    if (!taken) {
        // Nobody can tell who is active while the server cannot be reached: nothing is sent.
        m_waiting.clear();
        return Claim::Unknown;
    }
    const Result<std::optional<LockHolder>> holder = m_lock->holder();
    m_waiting = holder && *holder ? standbyText(**holder) : QStringLiteral("Em espera: outra instância está ativa");
    return Claim::Standby;
}

bool ActiveLock::stillHeld()
{
    if (!m_lock)
        return true;
    if (m_lock->stillHeld())
        return true;
    m_folders.releaseAll();
    return false;
}

void ActiveLock::release()
{
    if (m_lock)
        m_lock->release();
    m_folders.releaseAll();
}

bool ActiveLock::takeOverFolders(const LockPlace &place)
{
    // The same lock files a lone instance takes at start.
    const std::pair<QString, QString> folders[] = {
        { place.logDir, lockFileName() },
        { place.queueDir, queueLockFileName() },
    };
    for (const auto &[dir, name] : folders) {
        if (dir.isEmpty() || m_folders.takeOver(QDir(dir).filePath(name)))
            continue;
        m_waiting = QStringLiteral("Em espera: outro Tavelmor (%1) atende o diretório %2")
                        .arg(lockHolderText(m_folders.holder(), QStringLiteral("no computador"),
                                 QStringLiteral("desde"), QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                            QDir::toNativeSeparators(dir));
        return false;
    }
    return true;
}
