#pragma once

#include "mailer/mailsender.h"

#include <QString>
#include <QStringList>

struct RunContext;

// One test message and what became of it: the mailer's parameters as the operations log
// would write them, the mailer's log (the SMTP dialogue, secrets masked) and the outcome.
struct TestMail {
    QString from;
    QString subject;
    QStringList parameters;
    QStringList mailerLog;
    SendOutcome outcome;
};

// Sends one short message to address through the mailer the settings choose (SessaoSmtp), with
// the pass's TLS, login (an OAuth 2.0 token included), time-outs and attempts. Its body file and
// mailer log go to scratchDir, not to the log folder, so that no pass imports them, and the
// delivery journal is not used: the message belongs to no file and no row.
TestMail sendTestMail(RunContext &ctx, const QString &address, const QString &scratchDir);
