#include "pass/runcontext.h"

#include "mailer/blatmailer.h"
#include "mailer/blatsessionmailer.h"

#include <QDir>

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

void RunContext::endMailSession()
{
    if (mailer)
        mailer->passEnded();
    else if (m_ownMailer)
        m_ownMailer->passEnded();
}
