#pragma once

#include "mailer/mailsender.h"

#include <QStringList>

// Sends through the mailer program, one process per message.
class BlatMailer final : public MailSender {
public:
    explicit BlatMailer(QString program);

    // The longest a send may take before the mailer is stopped and the send fails.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    [[nodiscard]] int timeoutMs() const { return m_timeoutMs; }
    [[nodiscard]] const QString &program() const { return m_program; }

    SendOutcome send(const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp,
        SendObserver &observer) override;

private:
    QString m_program;
    int m_timeoutMs = 10 * 60 * 1000;
    // The profile values the mailer last stored; running the profile step again with the same
    // values changes nothing and costs a process start per message.
    QStringList m_profiledWith;
};

// "Aplicativo não está instalado corretamente, …": the mailer is missing or cannot run.
QString mailerNotInstalledText();
