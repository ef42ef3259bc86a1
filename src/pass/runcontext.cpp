#include "pass/runcontext.h"

#include "mailer/blatmailer.h"

#include <QDir>

QString RunContext::mailerPath() const
{
    return QDir(programDir).filePath(QStringLiteral("blat"));
}

MailSender &RunContext::mailSender()
{
    if (mailer)
        return *mailer;
    // One mailer for the run: it remembers the profile values it last stored.
    auto *own = static_cast<BlatMailer *>(m_ownMailer.get());
    if (!own || own->program() != mailerPath()) {
        m_ownMailer = std::make_shared<BlatMailer>(mailerPath());
        own = static_cast<BlatMailer *>(m_ownMailer.get());
    }
    own->setTimeoutMs(mailerTimeoutMs);
    return *own;
}
