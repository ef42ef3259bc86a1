#pragma once

#include <QString>

// Why a send ended as it did. The mailer's own causes come as its cause words; the rest are
// this program's, met before or around the mailer.
enum class SendCause {
    None, // accepted
    // The relay could not be used: nothing was sent, and every other message would meet the same.
    Auth, // the login refused
    StartTls, // TLS required and not offered
    StartTlsRefused, // STARTTLS offered, then refused
    Tls, // the handshake or the certificate failed
    CaFile, // CertificadoCA cannot be used
    Greeting, // the greeting refused
    Ehlo, // EHLO and HELO refused
    Relay, // a relay failure the mailer named in a way this program does not know
    Token, // no access token for the OAuth 2.0 login
    // This installation, not the relay: nothing was sent, and the work is held all the same.
    MailerMissing, // the mailer is not there or cannot run
    MailerUnstarted, // the system would not start it
    MailerLog, // the mailer could not open or write its log
    BodyFile, // the body file could not be written
    Journal, // the delivery journal could not be written
    // The message waits for a later try.
    Throttled, // the relay asked to slow down
    Unreachable, // no connection, or it broke before any reply
    Timeout, // no connection or no reply within its wait
    Dropped, // the relay closed the connection while this message was in hand
    DroppedAgain, // ... again, with nothing accepted since an earlier message's second drop
    Unconfirmed, // the whole message went and no reply came: it may have been delivered
    Deferred, // the relay answered the message with a 4xx reply
    Stopped, // a stop came before the message went
    MailerFailed, // the mailer failed in itself (memory, its SMTP library)
    MailerEnded, // the mailer ended without saying how the message went (detail: its exit status, if any)
    SessionEnded, // the mailer's session ended with this message in hand
    MailerTimedOut, // the mailer did not end within the caller's wait
    // Refused: sending it again would be refused again.
    Refused, // the relay answered the message with a 5xx reply
    Invalid, // the mailer cannot send the message as it is (arguments, files, addresses)
    Protocol, // the dialogue failed for good without a reply
    TooLong, // a value longer than the system lets a program be given
};

// How one send ended: the kind decides what becomes of the message, the cause says why. The
// relay's reply and the detail are kept as they came; the text shown is composed from them
// where it is shown (sendOutcomeText).
struct SendOutcome {
    enum class Kind {
        Accepted, // the server took the message
        Temporary, // not sent; the same message may go through later
        Permanent, // refused; sending it again would be refused again
        // Nothing about the message: the relay or this installation could not be used. Nothing
        // was sent, and every other message would meet the same: the work is held.
        Held
    };

    Kind kind = Kind::Permanent;
    SendCause cause = SendCause::None;
    QString relayReply; // the relay's own reply that decided it; empty when none came
    // The mailer's or the system's account (curl's words, an error's description, an exit
    // status, a number of seconds): what the cause's text quotes besides the reply.
    QString detail;

    static SendOutcome sent(const QString &reply = {}) { return { Kind::Accepted, SendCause::None, reply, {} }; }
    // The outcome of a cause of this program's own, with the kind the cause implies.
    static SendOutcome because(SendCause cause, const QString &detail = {}, const QString &relayReply = {});

    [[nodiscard]] bool accepted() const { return kind == Kind::Accepted; }
    [[nodiscard]] bool isTemporary() const { return kind == Kind::Temporary; }
    [[nodiscard]] bool isHeld() const { return kind == Kind::Held; }
    // Held because of the relay (as opposed to this installation).
    [[nodiscard]] bool isRelayRefused() const;
    // The server could not be reached or stopped answering: every other message would wait
    // for the same time-out.
    [[nodiscard]] bool serverUnreachable() const;
    [[nodiscard]] bool throttled() const { return cause == SendCause::Throttled; }
    // The caller may try once more with a fresh token.
    [[nodiscard]] bool loginRefused() const { return cause == SendCause::Auth; }
    // The server holds nothing of the message, and a fresh connection may take it.
    [[nodiscard]] bool droppedInMessage() const { return cause == SendCause::Dropped; }
};

// The kind a cause implies.
SendOutcome::Kind kindOf(SendCause cause);

// The Portuguese text of an outcome, as the operations log and the window show it: the
// cause in this program's words, the relay's reply quoted as it came. security is SegurancaSmtp
// as the mailer takes it ("" for AUTO), named in the texts about TLS.
QString sendOutcomeText(const SendOutcome &outcome, const QString &security);

// SegurancaSmtp's value for the mailer's -security value: AUTO, STARTTLS, SSL, NENHUMA.
QString securitySettingName(const QString &security);

// "Aplicativo não está instalado corretamente, …": the mailer is missing or cannot run.
QString mailerNotInstalledText();

// The mailer's session ended with a message in hand and no word about it.
QString mailerEndedUnexpectedlyText();
