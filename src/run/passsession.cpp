/*
 * Keeps the worker's long-lived objects: its own database connection, the mailer program in
 * one-shot or session mode, the delivery journal, the retry times and the outage record. Mailers,
 * journal and retry times are built on first use. They are rebuilt when the program path or the
 * log directory they were built for changes. reloadFolderState rereads the journal and retry times
 * in place instead of rebuilding them.
 */
#include "run/passsession.h"

#include "db/session.h"
#include "delivery/deliveryjournal.h"
#include "delivery/retrydeadlines.h"
#include "mailer/blatmailer.h"
#include "mailer/blatsessionmailer.h"
#include "run/passconfig.h"

PassSession::PassSession() = default;
PassSession::~PassSession() = default;
PassSession::PassSession(PassSession &&) noexcept = default;
PassSession &PassSession::operator=(PassSession &&) noexcept = default;

void PassSession::openOwnDatabase()
{
    // Built once and reused; calling this also replaces a lent database with the session's own.
    if (!m_ownDb)
        m_ownDb = std::make_unique<DatabaseSession>();
    m_db = m_ownDb.get();
}

void PassSession::dropOwnDatabase()
{
    // A lent database stays in use; only the session's own one is detached before it is destroyed.
    if (m_db == m_ownDb.get())
        m_db = nullptr;
    m_ownDb.reset();
}

MailSender &PassSession::mailSender(const PassConfig &config)
{
    if (m_lentMailer)
        return *m_lentMailer;
    const QString program = config.mailerPath();
    if (config.settings.sessaoSmtpOn()) {
        if (m_oneShot)
            m_oneShot.reset();
        // A changed program path replaces the session mailer; the timeout is set again on every
        // call because the config passed in may differ from the last one.
        if (!m_session || m_session->program() != program)
            m_session = std::make_unique<BlatSessionMailer>(program);
        m_session->setTimeoutMs(config.mailerWaitMs());
        return *m_session;
    }
    // Turning SessaoSmtp off ends the kept session's pass before the session mailer is destroyed.
    if (m_session) {
        m_session->passEnded();
        m_session.reset();
    }
    if (!m_oneShot || m_oneShot->program() != program)
        m_oneShot = std::make_unique<BlatMailer>(program);
    m_oneShot->setTimeoutMs(config.mailerWaitMs());
    return *m_oneShot;
}

void PassSession::endMailSession()
{
    if (m_lentMailer)
        m_lentMailer->passEnded();
    else if (m_session)
        m_session->passEnded();
    else if (m_oneShot)
        m_oneShot->passEnded();
}

bool PassSession::noteDatabaseOutage(const QDateTime &now, const QString &reason)
{
    const bool began = !m_databaseOutage;
    if (began)
        m_databaseOutage = DatabaseOutage { now, {} };
    m_databaseOutage->reason = reason;
    return began;
}

DeliveryJournal &PassSession::journal(const QString &logDir)
{
    const QString path = deliveryJournalPath(logDir);
    // A different log directory gives a different path, so a fresh journal is built and loaded.
    if (!m_journal || m_journal->path() != path) {
        m_journal = std::make_unique<DeliveryJournal>(path);
        (void)m_journal->load(); // an unreadable journal is met again at its first write
    }
    return *m_journal;
}

void PassSession::reloadFolderState()
{
    // In place: a step under way may hold them.
    if (m_journal)
        (void)m_journal->load();
    if (m_retryDeadlines)
        m_retryDeadlines->load();
    m_sentButNotRenamed.clear();
}

RetryDeadlines &PassSession::retryDeadlines(const QString &logDir)
{
    const QString path = retryDeadlinesPath(logDir);
    if (!m_retryDeadlines || m_retryDeadlines->path() != path) {
        m_retryDeadlines = std::make_unique<RetryDeadlines>(path);
        m_retryDeadlines->load();
    }
    return *m_retryDeadlines;
}
