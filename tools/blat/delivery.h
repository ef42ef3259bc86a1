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

} // namespace blat
