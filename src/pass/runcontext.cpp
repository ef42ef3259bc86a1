#include "pass/runcontext.h"

#include "mailer/blatmailer.h"
#include "mailer/blatsessionmailer.h"
#include "pass/deliveryjournal.h"
#include "pass/passschedule.h"
#include "pass/retrydeadlines.h"

#include <QDir>

#include <algorithm>

int RunContext::nextPassDelayMs() const
{
    if (!sendLimitReached)
        return PassSchedule::kIntervalMs;
    return int(std::clamp<qint64>(pacer.waitMs(), 1000, PassSchedule::kIntervalMs));
}

QString RunContext::mailerPath() const
{
    return QDir(programDir).filePath(QStringLiteral("blat"));
}

MailSender &RunContext::mailSender()
{
    if (mailer)
        return *mailer;
    // One mailer for the run: it remembers the profile values it last stored, and a session
    // lives on from one message of a pass to the next.
    const bool session = settings.sessaoSmtpOn();
    if (session) {
        auto *own = m_ownMailerIsSession ? static_cast<BlatSessionMailer *>(m_ownMailer.get()) : nullptr;
        if (!own || own->program() != mailerPath()) {
            m_ownMailer = std::make_shared<BlatSessionMailer>(mailerPath());
            m_ownMailerIsSession = true;
            own = static_cast<BlatSessionMailer *>(m_ownMailer.get());
        }
        own->setTimeoutMs(mailerTimeoutMs);
        return *own;
    }
    auto *own = m_ownMailerIsSession ? nullptr : static_cast<BlatMailer *>(m_ownMailer.get());
    if (!own || own->program() != mailerPath()) {
        m_ownMailer = std::make_shared<BlatMailer>(mailerPath());
        m_ownMailerIsSession = false;
        own = static_cast<BlatMailer *>(m_ownMailer.get());
    }
    own->setTimeoutMs(mailerTimeoutMs);
    return *own;
}

DeliveryJournal &RunContext::journal()
{
    const QString path = deliveryJournalPath(logDir);
    if (!m_journal || m_journal->path() != path) {
        m_journal = std::make_shared<DeliveryJournal>(path);
        (void)m_journal->load(); // an unreadable journal is met again at its first write
    }
    return *m_journal;
}

RetryDeadlines &RunContext::retryDeadlines()
{
    const QString path = retryDeadlinesPath(logDir);
    if (!m_retryDeadlines || m_retryDeadlines->path() != path) {
        m_retryDeadlines = std::make_shared<RetryDeadlines>(path);
        m_retryDeadlines->load();
    }
    return *m_retryDeadlines;
}

void RunContext::endMailSession()
{
    if (mailer)
        mailer->passEnded();
    else if (m_ownMailer)
        m_ownMailer->passEnded();
}
