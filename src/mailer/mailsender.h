#pragma once

#include "mailer/mailerinvocation.h"
#include "mailer/mailrequest.h"
#include "mailer/sendoutcome.h"

#include <QString>

// What a send reports while it runs, so the caller can log and show it in its own way.
class SendObserver {
public:
    virtual ~SendObserver() = default;
    // "Parametro de conexão enviado: …" / "Parametro de email enviado: …", password masked.
    virtual void commandLogged(const QString &line) = 0;
    // "Conectando....", "Enviando....".
    virtual void progress(const QString &text) = 0;
    // Called about every 200 ms while the mailer runs.
    virtual void waiting() = 0;
    // Called once the mailer's log is named and before anything can leave, so that the caller
    // can record what is about to be sent. false: nothing is sent (a temporary failure).
    virtual bool aboutToSend(const QString &mailerLogPath)
    {
        (void)mailerLogPath;
        return true;
    }
};

// Hands one message to a mailer. The real one runs the mailer program; tests put their own.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual SendOutcome send(
        const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp, SendObserver &observer)
        = 0;
    // The pass that used this sender is over: a mailer kept between messages ends here.
    virtual void passEnded() { }
};
