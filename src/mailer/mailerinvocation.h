#pragma once

#include "mailer/mailertimeouts.h"
#include "mailer/mailrequest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What one send hands to the mailer: the texts written to the operations log (password
// masked) and the argument lists actually passed (no shell, no re-parsing).
struct MailerInvocation {
    QString profileText; // " -install ..." as logged
    QString sendText; // " <body> -subject ... -log ... -timestamp -logcmds " as logged
    QStringList profileArgs;
    QStringList sendArgs;
    QString bodyFilePath; // empty when the body names a ready file ("#...")
    QString mailerLogPath;
    QString passwordInput; // written to the mailer's standard input for "-pw -" or "-xoauth2 -"
    bool bearer = false; // passwordInput is an OAuth 2.0 access token
};

// The server values of the settings and the folder of body files and mailer logs: what a
// send takes from the running configuration.
struct MailerSettings {
    QString server; // Smtp
    QString user; // UserID
    QString password; // SenhaID
    QString tries; // Tentativa
    QString port; // Porta
    QString logDir; // LocalLog
    MailerTimeouts timeouts; // the mailer's waits for the connection and the server's replies
    QString security; // the mailer's -security: "starttls", "ssl", "none"; empty: its default (auto)
    QString caFile; // CertificadoCA, as a path the mailer can open; empty: the system's CAs
    // An OAuth 2.0 access token: the login is XOAUTH2 with it instead of the password.
    QString bearerToken;
};

// Builds the texts and argument lists for one message (pure; no file is touched).
// stamp is the local time at which the send command is built.
MailerInvocation buildMailerInvocation(
    const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp);

// The arguments of the mailer's probe ("-probe"): the server, login, TLS and time-out options a
// send of these settings gets, and no message. The secret, when there is one, goes on standard
// input (passwordInput, bearer).
MailerInvocation buildRelayProbeInvocation(const MailerSettings &settings);

// The invocation with another mailer log in place of the one it was built with.
void useMailerLog(MailerInvocation &inv, const QString &mailerLogPath);

// The first mailer log name "LB<stamp><nnnn>.tm1" from this sequence number on that exists
// in logDir neither as a log nor as an imported one (".BOK"), so that no name is used twice,
// whatever ran in the same second before.
QString freeMailerLogPath(const QString &logDir, const QDateTime &stamp, qint64 sequence);

// "0000" + sequence, last four characters.
QString sequenceText(qint64 sequence);
