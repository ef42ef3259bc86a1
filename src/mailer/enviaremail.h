#pragma once

#include "common/runcontext.h"
#include "queue/mailrequest.h"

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
    QString passwordInput; // written to the mailer's standard input for "-pw -"
};

// Builds the texts and argument lists for one message (pure; no file is touched).
// stamp is the local time at which the send command is built.
MailerInvocation buildMailerInvocation(const MailRequest &request, const RunContext &ctx, const QDateTime &stamp);

// "0000" + sequence, last four characters.
QString sequenceText(qint64 sequence);

// Sends one message through the mailer. True only when the mailer's run ended and the
// server accepted the message; on false the reason is appended to ctx.sendErrorDetail.
// The conversions (tripled quotes, commas) are made on copies; request is left as given.
bool EnviarEmail(MailRequest &request, RunContext &ctx);
