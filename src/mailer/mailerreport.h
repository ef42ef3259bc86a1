#pragma once

#include "mailer/sendoutcome.h"

#include <QString>

// What the mailer said of a send that failed, as it crossed over: its cause word, the relay's
// reply and its own account, each apart.
struct MailerReport {
    QString cause; // empty when it named none
    QString relayReply;
    QString detail;
};

// The cause and the relay's reply a log or the mailer's standard error states (its "Cause: "
// and "Relay reply: " lines), and the account a log's last line gives; empty what is not there.
MailerReport mailerLogReport(const QString &log);
MailerReport mailerErrorReport(const QString &standardError);

// The outcome of a send the mailer ended with this kind (from its exit status or its answer
// word): the cause its word names, or for a word it does not know, the kind's usual one.
SendOutcome mailerOutcome(SendOutcome::Kind kind, const MailerReport &report);

// The kind an answer word (OK, TEMP, SLOW, RELAY, PERM) or an exit status stands for.
SendOutcome::Kind mailerAnswerKind(const QByteArray &word);
SendOutcome::Kind mailerExitKind(int exitStatus);
