/*
 * Derives the kind of a send's outcome from its cause and composes the Portuguese text shown for
 * it. kindOf decides which causes hold the work and which are permanent; every other cause is
 * temporary. because builds an outcome through kindOf. sendOutcomeText dispatches on the kind to
 * one wording function per kind. Each function picks a sentence by cause and appends the relay's
 * reply or the detail, using said for ": text" and account for " (text)". The predicates classify
 * held and temporary causes further for callers.
 */
#include "mailer/sendoutcome.h"

namespace {

// ": TEXT", or nothing for an empty text.
QString said(const QString &text)
{
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
}

// " (TEXT)": the mailer's or the system's own account, after this program's sentence.
QString account(const QString &text)
{
    return text.isEmpty() ? QString() : QStringLiteral(" (") + text + u')';
}

// The relay's reply wins; the detail stands in only when no reply came.
QString replyOrDetail(const SendOutcome &o)
{
    return o.relayReply.isEmpty() ? o.detail : o.relayReply;
}

// StartTls quotes only the relay's reply, and Tls and CaFile only the detail; the other cases here
// take the reply or, without one, the detail.
QString relayText(const SendOutcome &o, const QString &security)
{
    const QString setting = securitySettingName(security);
    switch (o.cause) {
    case SendCause::Auth:
        return QStringLiteral("Servidor SMTP recusou a autenticação") + said(replyOrDetail(o));
    case SendCause::StartTls:
        return QStringLiteral("Servidor SMTP não oferece TLS e SegurancaSmtp=%1 não envia login nem mensagem sem TLS")
                   .arg(setting)
            + said(o.relayReply);
    case SendCause::StartTlsRefused:
        return QStringLiteral("Servidor SMTP ofereceu STARTTLS e o recusou; SegurancaSmtp=%1 não envia nada sem TLS "
                              "depois disso")
                   .arg(setting)
            + said(replyOrDetail(o));
    case SendCause::Tls:
        return QStringLiteral("Falha de TLS com o servidor SMTP (certificado, CertificadoCA ou negociação)")
            + said(o.detail);
    case SendCause::CaFile:
        return QStringLiteral("CertificadoCA não pode ser usado (arquivo ausente, ilegível ou sem certificado PEM)")
            + said(o.detail);
    case SendCause::Greeting:
    case SendCause::Ehlo:
        return QStringLiteral("Servidor SMTP recusou a conexão") + said(replyOrDetail(o));
    case SendCause::Token:
        // The detail is the whole text, with no sentence of this program around it, so an empty
        // detail gives an empty text.
        return o.detail;
    default:
        // Reached by Relay and by any cause not named above.
        return QStringLiteral("Servidor SMTP não pôde ser usado") + said(replyOrDetail(o));
    }
}

// The installation's own causes are worded here; every other held cause is worded as the relay's.
QString heldText(const SendOutcome &o, const QString &security)
{
    switch (o.cause) {
    case SendCause::MailerMissing:
        return mailerNotInstalledText();
    case SendCause::MailerUnstarted:
        return QStringLiteral("O programa de envio não pôde ser iniciado") + said(o.detail);
    case SendCause::MailerLog:
        return QStringLiteral("O log do programa de envio não pôde ser gravado") + said(o.detail)
            + QStringLiteral(" - mensagem não enviada");
    case SendCause::BodyFile:
        return QStringLiteral("Arquivo do corpo não gravado") + said(o.detail)
            + QStringLiteral(" - mensagem não enviada");
    case SendCause::Journal:
        // The detail is not quoted for this cause.
        return QStringLiteral("o diário de envios não pôde ser gravado; mensagem não enviada");
    default:
        return relayText(o, security);
    }
}

// Every branch except SessionEnded and MailerTimedOut starts with "Falha temporária: ".
QString temporaryText(const SendOutcome &o)
{
    const QString lead = QStringLiteral("Falha temporária: ");
    switch (o.cause) {
    case SendCause::Throttled:
        return lead + QStringLiteral("o servidor SMTP pediu para reduzir o ritmo de envio") + said(o.relayReply);
    case SendCause::Timeout:
        return lead + QStringLiteral("o servidor SMTP não respondeu a tempo") + account(o.detail);
    case SendCause::Dropped:
        return lead + QStringLiteral("o servidor SMTP encerrou a conexão durante a mensagem");
    case SendCause::DroppedAgain:
        return lead
            + QStringLiteral("o servidor SMTP encerrou a conexão durante a mensagem outra vez, sem aceitar nenhuma "
                             "outra desde então");
    case SendCause::Unconfirmed:
        return lead + QStringLiteral("o servidor SMTP recebeu a mensagem inteira e não respondeu; pode tê-la entregue");
    case SendCause::Deferred:
        return lead + QStringLiteral("o servidor SMTP respondeu") + said(replyOrDetail(o));
    case SendCause::Stopped:
        return lead + QStringLiteral("envio interrompido antes de começar") + account(o.detail);
    case SendCause::MailerFailed:
        return lead + QStringLiteral("falha interna do programa de envio") + account(o.detail);
    case SendCause::MailerEnded:
        // An empty detail means no exit status came and is worded as a signal; a detail of "3"
        // gives "… terminou com o código 3".
        return o.detail.isEmpty() ? lead + QStringLiteral("o programa de envio terminou por um sinal")
                                  : lead + QStringLiteral("o programa de envio terminou com o código ") + o.detail;
    case SendCause::SessionEnded:
        return mailerEndedUnexpectedlyText();
    case SendCause::MailerTimedOut:
        // The detail here is the number of seconds waited.
        return QStringLiteral("O programa de envio não terminou em %1 segundos; envio interrompido").arg(o.detail);
    default:
        // Reached by Unreachable and by any temporary cause not named above.
        return lead + QStringLiteral("servidor SMTP inacessível ou sem resposta") + account(o.detail);
    }
}

QString permanentText(const SendOutcome &o)
{
    const QString lead = QStringLiteral("Envio recusado: ");
    switch (o.cause) {
    case SendCause::Refused:
        return lead + QStringLiteral("o servidor SMTP respondeu") + said(replyOrDetail(o));
    case SendCause::Protocol:
        return lead + QStringLiteral("o diálogo com o servidor SMTP falhou de um modo que nova tentativa não corrige")
            + account(o.detail);
    case SendCause::TooLong:
        // The detail is the whole sentence after the lead.
        return lead + o.detail;
    default:
        // Reached by Invalid and by any permanent cause not named above.
        return lead + QStringLiteral("o programa de envio não pode enviar a mensagem como está") + account(o.detail);
    }
}

} // namespace

// Only None, the held causes and the permanent causes are named; the temporary causes fall to
// default. A cause added to the enum without a case here therefore counts as temporary.
SendOutcome::Kind kindOf(SendCause cause)
{
    switch (cause) {
    case SendCause::None:
        return SendOutcome::Kind::Accepted;
    case SendCause::Auth:
    case SendCause::StartTls:
    case SendCause::StartTlsRefused:
    case SendCause::Tls:
    case SendCause::CaFile:
    case SendCause::Greeting:
    case SendCause::Ehlo:
    case SendCause::Relay:
    case SendCause::Token:
    case SendCause::MailerMissing:
    case SendCause::MailerUnstarted:
    case SendCause::MailerLog:
    case SendCause::BodyFile:
    case SendCause::Journal:
        return SendOutcome::Kind::Held;
    case SendCause::Refused:
    case SendCause::Invalid:
    case SendCause::Protocol:
    case SendCause::TooLong:
        return SendOutcome::Kind::Permanent;
    default:
        return SendOutcome::Kind::Temporary;
    }
}

SendOutcome SendOutcome::because(SendCause cause, const QString &detail, const QString &relayReply)
{
    // The braces follow the field order (kind, cause, relayReply, detail), while the parameters
    // come as detail and then relayReply.
    return { kindOf(cause), cause, relayReply, detail };
}

bool SendOutcome::isRelayRefused() const
{
    // Only held outcomes qualify, and the five installation causes are excluded. Every other held
    // cause counts as the relay's, including Token and Relay.
    if (kind != Kind::Held)
        return false;
    switch (cause) {
    case SendCause::MailerMissing:
    case SendCause::MailerUnstarted:
    case SendCause::MailerLog:
    case SendCause::BodyFile:
    case SendCause::Journal:
        return false;
    default:
        return true;
    }
}

bool SendOutcome::serverUnreachable() const
{
    if (kind != Kind::Temporary)
        return false;
    // Only these temporary causes make every other message wait the same. Throttled, Dropped,
    // Deferred and the mailer's own failures are not counted.
    switch (cause) {
    case SendCause::Unreachable:
    case SendCause::Timeout:
    case SendCause::Unconfirmed:
    case SendCause::DroppedAgain:
    case SendCause::Stopped:
    case SendCause::MailerTimedOut:
        return true;
    default:
        return false;
    }
}

QString sendOutcomeText(const SendOutcome &outcome, const QString &security)
{
    switch (outcome.kind) {
    case SendOutcome::Kind::Accepted:
        // An accepted outcome's text is the relay's reply as it came, which may be empty.
        return outcome.relayReply;
    case SendOutcome::Kind::Held:
        return heldText(outcome, security);
    case SendOutcome::Kind::Temporary:
        return temporaryText(outcome);
    case SendOutcome::Kind::Permanent:
        // Permanent, and any kind value not named in the switch, reach permanentText.
        break;
    }
    return permanentText(outcome);
}

QString securitySettingName(const QString &security)
{
    if (security == QStringLiteral("starttls"))
        return QStringLiteral("STARTTLS");
    if (security == QStringLiteral("ssl"))
        return QStringLiteral("SSL");
    if (security == QStringLiteral("none"))
        return QStringLiteral("NENHUMA");
    return QStringLiteral("AUTO");
}

QString mailerNotInstalledText()
{
    return QStringLiteral("Aplicativo não está instalado corretamente, verifique e corrija antes de tentar novamente");
}

QString mailerEndedUnexpectedlyText()
{
    return QStringLiteral("O programa de envio terminou inesperadamente; a mensagem não foi confirmada pelo servidor");
}
