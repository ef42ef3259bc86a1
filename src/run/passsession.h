#pragma once

#include "config/statefile.h"
#include "delivery/sendpacer.h"
#include "instance/activelock.h"
#include "mailer/accesstokencache.h"
#include "run/databaseavailability.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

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
    DatabaseSession *db = nullptr;
    // Creates the session's own database connection object, once; db points at it.
    void openOwnDatabase();
    // Closes and drops the session's own connection object (db is cleared when it was that).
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
    std::optional<DatabaseOutage> databaseOutage;
    // Access tokens kept between passes, one request per token lifetime.
    AccessTokenCache tokenCache;
    // The state file as this process last read or wrote it (read once, at the first token).
    std::optional<LearnedState> learnedState;
    // LimiteEnvio's spacing of the sends.
    SendPacer pacer;
    // Queue files sent in this run that could not be renamed afterwards: never sent again,
    // whatever the queue directory shows later.
    QSet<QString> sentButNotRenamed;
    // The operations log failed at its last write (reported once until it works again).
    bool operationsLogFailing = false;
    // Which instance on the database sends, and what this one last told while it waited.
    ActiveLock activeLock;
    QString standbyToldText;

    // Another instance may have written the journal and the retry times since they were
    // read: they are read again.
    void reloadFolderState();

private:
    std::unique_ptr<DatabaseSession> m_ownDb;
    MailSender *m_lentMailer = nullptr;
    // At most one of the two program mailers exists: switching SessaoSmtp ends the other.
    std::unique_ptr<BlatMailer> m_oneShot;
    std::unique_ptr<BlatSessionMailer> m_session;
    std::unique_ptr<DeliveryJournal> m_journal;
    std::unique_ptr<RetryDeadlines> m_retryDeadlines;
};
