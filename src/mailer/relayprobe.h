#pragma once

#include "mailer/mailerinvocation.h"

#include <QString>
#include <QStringList>

// What the mailer's probe found out about the relay: the dialogue up to the login (secrets
// masked by the mailer), the certificate's expiry when TLS was used, and whether the relay
// would take a message. reason is in the words a send's failure would use.
struct RelayProbe {
    bool ok = false;
    QStringList dialogue;
    QString certificateExpiry; // as the TLS library gives it; empty without TLS
    QString lastReply; // the relay's last reply when ok
    QString reason; // empty when ok
    bool usedTls = false;
};

// Runs `program -probe …` for these settings (nothing is sent: the mailer says QUIT before
// MAIL FROM) and waits at most timeoutMs for it.
RelayProbe probeRelay(const QString &program, const MailerSettings &settings, int timeoutMs);

// The probe's standard output read: the outcome line, the certificate line and the dialogue.
RelayProbe readRelayProbe(const QString &output, int exitCode, const QString &security);
