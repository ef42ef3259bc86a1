#pragma once

#include "config/statefile.h"
#include "delivery/sendpacer.h"
#include "instance/activelock.h"
#include "mailer/accesstokencache.h"
#include "run/databaseavailability.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class BlatMailer;
class BlatSessionMailer;
class DatabaseSession;
class DeliveryJournal;
class MailSender;
class RetryDeadlines;
struct PassConfig;

// What lives on the worker from one pass to the next: the database connection, the mailer
// (a kept SMTP session included), the delivery journal, the retry times and what is known of
// an outage or a relay's pace. Created, used and destroyed on the worker thread only.
class PassSession {
public:
    PassSession();
    ~PassSession();
    PassSession(PassSession &&) noexcept;
    PassSession &operator=(PassSession &&) noexcept;

    // The database the steps use: the session's own (openOwnDatabase) or one a test lends.
    [[nodiscard]] DatabaseSession *database() const { return m_db; }
    void lendDatabase(DatabaseSession *db) { m_db = db; }
    // Creates the session's own database connection object, once, and uses it.
    void openOwnDatabase();
    // Closes and drops the session's own connection object (none is used when it was in use).
    void dropOwnDatabase();

    // A mailer a test lends instead of the mailer program; nullptr: the program.
    void lendMailer(MailSender *mailer) { m_lentMailer = mailer; }
    // The mailer for these settings: the lent one, or the program in one-shot or session mode
    // as SessaoSmtp says. The program's mailer lives for the run: it remembers the profile
    // values it last stored, and a session lives on from one message of a pass to the next.
    MailSender &mailSender(const PassConfig &config);
    // The pass is over: a mailer session kept between its messages ends.
    void endMailSession();

    // The delivery journal and the retry times of this log directory, read when first used
    // or when the log directory changed.
    DeliveryJournal &journal(const QString &logDir);
    RetryDeadlines &retryDeadlines(const QString &logDir);

    // Set while the database the settings use cannot be opened.
    [[nodiscard]] const std::optional<DatabaseOutage> &databaseOutage() const { return m_databaseOutage; }
    // The database cannot be used, for reason: an outage dated now begins unless one lasts
    // already (it keeps its start). True when it began now.
    bool noteDatabaseOutage(const QDateTime &now, const QString &reason);
    // The database is usable again: the outage that ended, if there was one.
    std::optional<DatabaseOutage> endDatabaseOutage() { return std::exchange(m_databaseOutage, std::nullopt); }

    // Access tokens kept between passes, one request per token lifetime.
    [[nodiscard]] AccessTokenCache &tokenCache() { return m_tokenCache; }
    // The state file as this process last read or wrote it (read once, at the first token).
    [[nodiscard]] const std::optional<LearnedState> &learnedState() const { return m_learnedState; }
    void keepLearnedState(const LearnedState &state) { m_learnedState = state; }
    // LimiteEnvio's spacing of the sends.
    [[nodiscard]] SendPacer &pacer() { return m_pacer; }
    [[nodiscard]] const SendPacer &pacer() const { return m_pacer; }

    // Queue files sent in this run that could not be renamed afterwards: never sent again,
    // whatever the queue directory shows later.
    void noteSentButNotRenamed(const QString &identity) { m_sentButNotRenamed.insert(identity); }
    [[nodiscard]] bool wasSentButNotRenamed(const QString &identity) const
    {
        return m_sentButNotRenamed.contains(identity);
    }

    // The operations log failed at its last write (reported once until it works again).
    [[nodiscard]] bool operationsLogFailing() const { return m_operationsLogFailing; }
    void setOperationsLogFailing(bool failing) { m_operationsLogFailing = failing; }

    // Which instance on the database sends.
    [[nodiscard]] ActiveLock &activeLock() { return m_activeLock; }
    [[nodiscard]] const ActiveLock &activeLock() const { return m_activeLock; }
    // Whether text differs from what this instance last told while it waited (and keeps it).
    bool standbyChanged(const QString &text) { return std::exchange(m_standbyTold, text) != text; }
    // This instance is active: the next wait is told again.
    void forgetStandby() { m_standbyTold.clear(); }

    // Another instance may have written the journal and the retry times since they were
    // read: they are read again.
    void reloadFolderState();

private:
    DatabaseSession *m_db = nullptr;
    std::unique_ptr<DatabaseSession> m_ownDb;
    MailSender *m_lentMailer = nullptr;
    // At most one of the two program mailers exists: switching SessaoSmtp ends the other.
    std::unique_ptr<BlatMailer> m_oneShot;
    std::unique_ptr<BlatSessionMailer> m_session;
    std::unique_ptr<DeliveryJournal> m_journal;
    std::unique_ptr<RetryDeadlines> m_retryDeadlines;
    std::optional<DatabaseOutage> m_databaseOutage;
    AccessTokenCache m_tokenCache;
    std::optional<LearnedState> m_learnedState;
    SendPacer m_pacer;
    QSet<QString> m_sentButNotRenamed;
    bool m_operationsLogFailing = false;
    ActiveLock m_activeLock;
    QString m_standbyTold;
};
