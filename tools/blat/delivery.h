#pragma once

#include "options.h"
#include "outcome.h"
#include "sessionlog.h"
#include "smtp.h"

#include <string>

namespace blat {

// "Tavelmor blat X.Y.Z mailer": the log's first line and the X-Mailer header.
std::string programLine();

// Builds the message and sends it over `connection`, retrying temporary failures as
// -try asks, and logs each step; the last line logged is the outcome. Nothing is sent
// while the log cannot be written.
Delivery deliver(const Options &options, SessionLog &log, SmtpConnection &connection);

// The cause word of an attempt that failed (verdict: what it came to), and the relay's reply
// that decided it, when one came.
const char *causeOf(const SmtpOutcome &r, Verdict verdict);
std::string replyOf(const SmtpOutcome &r);

} // namespace blat
