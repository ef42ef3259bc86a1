#pragma once

#include "mailer/mailsender.h"

struct RunContext;

// The server values of the running settings, for the mailer.
MailerSettings mailerSettings(const RunContext &ctx);

// Sends one message through ctx's mailer: its command lines go to the operations log (the
// password masked), its progress to the status panel. After a failure the status panel says
// "Erro no envio" with the reason and the start button is enabled again.
SendOutcome sendMail(RunContext &ctx, const MailRequest &request);

// The failure detail as the operations log writes it after the file or subject.
QString sendFailureDetail(const SendOutcome &outcome);
