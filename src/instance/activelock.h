#pragma once

#include "db/advisorylock.h"
#include "instance/folderlocks.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>

struct Settings;

// Whether instances of these settings share the work through the database's active lock:
// PostgreSQL in use. Elsewhere the folder lock files alone keep a second instance out.
bool coordinatesThroughDatabase(const Settings &settings);

// The lock's keys, for pg_try_advisory_lock(int, int): "TAVE" and "LMOR" in ASCII. Fixed,
// so that every Tavelmor on one database competes for the same lock whatever its folders
// are called on its host.
inline constexpr qint32 kActiveLockClassKey = 0x54415645;
inline constexpr qint32 kActiveLockObjectKey = 0x4C4D4F52;

// "Em espera: a instância HOST pid N está ativa desde HH:MM"
QString standbyText(const LockHolder &holder);

// Where an instance works, as the active lock and the folders it takes over need it.
struct LockPlace {
    QString settingsDir; // names this instance to the others
    QString logDir;
    QString queueDir;
    std::chrono::milliseconds databaseWaitLimit;
};

// Which of the instances on one database sends: the one that holds the active lock. Each
// pass claims it before it does anything; each message is preceded by a look that it is
// still held (a connection lost means the lock may be someone else's by now).
class ActiveLock {
public:
    ActiveLock();
    ~ActiveLock();
    ActiveLock(ActiveLock &&) noexcept;
    ActiveLock &operator=(ActiveLock &&) noexcept;

    enum class Claim {
        Alone, // nothing to share with: the settings use no PostgreSQL
        Active, // held since an earlier pass
        TookOver, // taken in this pass: what another instance left in the folders is read again
        Standby, // another instance holds it, or a folder of this host: waitingText says which
        Unknown // the database did not answer: nobody can tell
    };
    Claim claim(const Settings &settings, const LockPlace &place, const QDateTime &now);

    // True while nothing is shared, or while the lock is still this instance's.
    [[nodiscard]] bool stillHeld();
    [[nodiscard]] bool isCoordinated() const { return m_lock != nullptr; }
    [[nodiscard]] bool isHeld() const { return m_lock && m_lock->isHeld(); }
    // Whether this instance may write what the instances share (the journal, the mailer logs'
    // import): nothing is shared, or it holds the lock.
    [[nodiscard]] bool mayWriteShared() const { return !m_lock || m_lock->isHeld(); }
    [[nodiscard]] const QString &waitingText() const { return m_waiting; }

    // Lets the lock and the folder locks go.
    void release();
    // What the folder locks' takeover found and replaced, once.
    QStringList takeFolderNotes() { return m_folders.takeNotes(); }

private:
    // False when a live process of this host holds a folder: m_waiting names it.
    bool takeOverFolders(const LockPlace &place);

    std::unique_ptr<AdvisoryLock> m_lock; // none: not shared
    FolderLocks m_folders;
    QString m_waiting;
};
