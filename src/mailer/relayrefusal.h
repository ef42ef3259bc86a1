#pragma once

#include "mailer/mailsender.h"

#include <QString>

// The mailer's account of a relay it could not use: a cause word and the relay's own reply
// or the TLS library's account ("auth 535 5.7.8 …", "starttls …", "tls …", "greeting …",
// "ehlo …"), told the way the operations log and the window say it. security is the mailer's
// -security value ("" for the default), so that a missing TLS names the setting to look at.
SendOutcome relayRefusalOutcome(const QString &mailerReason, const QString &security);

// A reply by which the relay asked to slow down ("421 4.7.0 …"): the message waits, like any
// temporary failure, and the pass sends nothing more to that relay.
SendOutcome throttledOutcome(const QString &reply);

// SegurancaSmtp's value for the mailer's -security value: AUTO, STARTTLS, SSL, NENHUMA.
QString securitySettingName(const QString &security);
