#pragma once

#include "outcome.h"
#include "smtp.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace blat {

// Gives the password that "-pw -" stands for, or the bearer token that "-xoauth2 -" does;
// nothing when there is none of that kind to give.
using SecretSource = std::function<std::optional<std::string>(LoginMethod)>;

// One send as one command line asks for it, from opening its log ("Start of Session") to
// closing it ("End of Session"). A log that cannot be opened means no send at all.
// pauseBetweenTries: see Options.
Delivery runSendJob(const std::vector<std::string> &args, const SecretSource &secretFromInput,
    SmtpConnection &connection, std::chrono::milliseconds pauseBetweenTries = std::chrono::seconds(2));

} // namespace blat
