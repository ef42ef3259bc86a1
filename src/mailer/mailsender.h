#pragma once

#include "mailer/mailerinvocation.h"
#include "mailer/mailrequest.h"

#include <QString>

// How one send ended. reason is the text the operations log and the status panel show after
// a failure ("Envio recusado: …", "Aplicativo não está instalado …").
struct SendOutcome {
    // Whether sending the same message again later may succeed.
    enum class Kind { Accepted, Temporary, Permanent };

    bool accepted = false;
    QString reason;
    Kind kind = Kind::Permanent;

    static SendOutcome sent() { return { true, {}, Kind::Accepted }; }
    static SendOutcome failed(const QString &reason, Kind kind = Kind::Permanent) { return { false, reason, kind }; }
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
    // The pass that used this sender is over: a mailer kept between messages ends here.
    virtual void passEnded() { }
};
