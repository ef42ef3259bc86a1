#pragma once

#include "options.h"
#include "outcome.h"
#include "smtp.h"

#include <expected>
#include <string>
#include <vector>

namespace blat {

struct PreparedMessage {
    SmtpJob job; // without limits: those belong to each attempt
    std::vector<std::string> attachmentNames; // "name (N bytes)", for the log
};

// Why a CA file (-cacert) cannot be used: unreadable, or no PEM certificate in it; empty when
// it can. Checked before any send, since without STARTTLS curl would never open it.
std::string caFileProblem(const std::string &path);

// This host's name as EHLO gives it; "localhost" when it has none that SMTP takes.
std::string localHostName();

// Reads the body and the attachments and builds the message and its envelope. The error
// is a permanent failure: the same arguments will never make a sendable message.
std::expected<PreparedMessage, std::string> prepareMessage(const Options &options, const std::string &mailerName);

} // namespace blat
