#pragma once

#include "mailer/mailerinvocation.h"
#include "mailer/mailrequest.h"

#include <QString>

// How one send ended. reason is the text the operations log and the status panel show after
// a failure ("Envio recusado: …", "Falha temporária: …", "Aplicativo não está instalado …").
struct SendOutcome {
    enum class Kind {
        Accepted, // the server took the message
        Temporary, // not sent; the same message may go through later
        Permanent, // refused; sending it again would be refused again
        // Nothing about the message: the relay itself could not be used (the login refused,
        // TLS missing or failing, the greeting refused, no access token). Nothing was sent,
        // and every other message would meet the same.
        RelayRefused
    };

    bool accepted = false; // kind == Accepted
    QString reason;
    Kind kind = Kind::Permanent;
    // Temporary because the server could not be reached or stopped answering: every other
    // message would wait for the same time-out.
    bool serverUnreachable = false;
    // Temporary because the relay asked to slow down (421 4.7.0 and the like).
    bool throttled = false;
    // RelayRefused because the login was refused (the caller may try once with a fresh token).
    bool loginRefused = false;
    // Temporary because the server closed the connection while this message was in hand,
    // before its end went: the server holds nothing of it, and a fresh connection may take it.
    bool droppedInMessage = false;

    static SendOutcome sent() { return { true, {}, Kind::Accepted, false }; }
    // A refusal: the message is not sent again.
    static SendOutcome failed(const QString &reason, Kind kind = Kind::Permanent)
    {
        return { false, reason, kind, false };
    }
    static SendOutcome temporary(const QString &reason, bool serverUnreachable = false)
    {
        return { false, reason, Kind::Temporary, serverUnreachable };
    }
    static SendOutcome relayRefused(const QString &reason, bool loginRefused = false)
    {
        SendOutcome outcome { false, reason, Kind::RelayRefused, false };
        outcome.loginRefused = loginRefused;
        return outcome;
    }
    static SendOutcome throttledBy(const QString &reason)
    {
        SendOutcome outcome { false, reason, Kind::Temporary, false };
        outcome.throttled = true;
        return outcome;
    }
    [[nodiscard]] bool isTemporary() const { return kind == Kind::Temporary; }
    [[nodiscard]] bool isRelayRefused() const { return kind == Kind::RelayRefused; }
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
