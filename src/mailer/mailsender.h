#pragma once

#include "mailer/mailerinvocation.h"
#include "mailer/mailrequest.h"

#include <QString>

// How one send ended. reason is the text the operations log and the status panel show after
// a failure ("Envio recusado: …", "Aplicativo não está instalado …").
struct SendOutcome {
    bool accepted = false;
    QString reason;

    static SendOutcome sent() { return { true, {} }; }
    static SendOutcome failed(const QString &reason) { return { false, reason }; }
};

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
};

// Hands one message to a mailer. The real one runs the mailer program; tests put their own.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual SendOutcome send(
        const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp, SendObserver &observer)
        = 0;
};
