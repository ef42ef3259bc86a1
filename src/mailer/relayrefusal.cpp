/*
 * Words the mailer's one-line account of a relay it could not use, and a relay's request to slow
 * down, as SendOutcomes in this program's Portuguese. The first word of the collapsed account
 * picks the sentence, and the rest of the account is quoted after it; securitySettingName puts the
 * SegurancaSmtp name into the TLS sentences.
 */
#include "mailer/relayrefusal.h"

QString securitySettingName(const QString &security)
{
    // Any value other than these three, including the empty default, is named AUTO.
    if (security == QStringLiteral("starttls"))
        return QStringLiteral("STARTTLS");
    if (security == QStringLiteral("ssl"))
        return QStringLiteral("SSL");
    if (security == QStringLiteral("none"))
        return QStringLiteral("NENHUMA");
    return QStringLiteral("AUTO");
}

SendOutcome relayRefusalOutcome(const QString &mailerReason, const QString &security)
{
    // simplified collapses whitespace and line breaks first: "auth  535 5.7.8\n bad" gives the
    // cause "auth" and the said part "535 5.7.8 bad".
    const QString reason = mailerReason.simplified();
    const qsizetype blank = reason.indexOf(QLatin1Char(' '));
    const QString cause = blank < 0 ? reason : reason.left(blank);
    const QString said = blank < 0 ? QString() : reason.mid(blank + 1);
    if (cause == QStringLiteral("auth"))
        return SendOutcome::relayRefused(QStringLiteral("Servidor SMTP recusou a autenticação: ") + said, true);
    // A reply after the word: the relay offered STARTTLS and refused it when asked.
    if (cause == QStringLiteral("starttls") && said.size() >= 3 && said.at(0).isDigit() && said.at(1).isDigit()
        && said.at(2).isDigit())
        return SendOutcome::relayRefused(
            QStringLiteral(
                "Servidor SMTP ofereceu STARTTLS e o recusou; SegurancaSmtp=%1 não envia nada sem TLS depois "
                "disso: ")
                .arg(securitySettingName(security))
            + said);
    // Reached when no three-digit reply follows the word: "starttls 454 …" was taken above, while
    // "starttls not offered" lands here.
    if (cause == QStringLiteral("starttls"))
        return SendOutcome::relayRefused(
            QStringLiteral("Servidor SMTP não oferece TLS e SegurancaSmtp=%1 não envia login nem mensagem sem TLS: ")
                .arg(securitySettingName(security))
            + said);
    if (cause == QStringLiteral("tls"))
        return SendOutcome::relayRefused(
            QStringLiteral("Falha de TLS com o servidor SMTP (certificado, CertificadoCA ou negociação): ") + said);
    if (cause == QStringLiteral("cafile"))
        return SendOutcome::relayRefused(
            QStringLiteral("CertificadoCA não pode ser usado (arquivo ausente, ilegível ou sem certificado PEM): ")
            + said);
    if (cause == QStringLiteral("greeting") || cause == QStringLiteral("ehlo"))
        return SendOutcome::relayRefused(QStringLiteral("Servidor SMTP recusou a conexão: ") + said);
    // An unknown cause word is quoted with the whole reason, the word included.
    return SendOutcome::relayRefused(QStringLiteral("Servidor SMTP não pôde ser usado: ") + reason);
}

SendOutcome throttledOutcome(const QString &reply)
{
    // The reply is collapsed onto one line before it is appended.
    return SendOutcome::throttledBy(
        QStringLiteral("Falha temporária: o servidor SMTP pediu para reduzir o ritmo de envio: ") + reply.simplified());
}
