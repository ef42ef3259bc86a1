#pragma once

#include "outcome.h"
#include "smtp.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace blat {

// Gives the password that "-pw -" stands for; nothing when there is none to give.
using PasswordSource = std::function<std::optional<std::string>()>;

// One send as one command line asks for it, from opening its log ("Start of Session") to
// closing it ("End of Session"). A log that cannot be opened means no send at all.
Delivery runSendJob(
    const std::vector<std::string> &args, const PasswordSource &passwordFromInput, SmtpConnection &connection);

} // namespace blat
