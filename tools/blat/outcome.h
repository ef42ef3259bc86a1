#pragma once

#include <string>

namespace blat {

enum class Outcome {
    Accepted,
    Temporary,
    Permanent,
    Throttled, // the relay asked to slow down; not accepted
    Relay, // the relay or the login failed, not the message; nothing sent
};

// What became of one message, and why in one line: the server's reply when accepted,
// the reason otherwise. cause is a cause word of mailerprotocol.h; reply is the relay's
// own reply that decided it, empty when none came.
struct Delivery {
    Outcome outcome = Outcome::Permanent;
    std::string reason;
    std::string cause;
    std::string reply;
};

int exitStatus(Outcome outcome);
const char *outcomeWord(Outcome outcome);

} // namespace blat
