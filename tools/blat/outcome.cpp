/*
 * Maps an Outcome to the process exit status and to the word printed on outcome lines, both taken
 * from mailerprotocol.h constants.
 */
#include "outcome.h"

#include "mailerprotocol.h"

namespace blat {

int exitStatus(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return protocol::kExitAccepted;
    case Outcome::Temporary:
        return protocol::kExitTemporary;
    case Outcome::Throttled:
        return protocol::kExitThrottled;
    case Outcome::Relay:
        return protocol::kExitRelay;
    case Outcome::Permanent:
        // Permanent falls through to the final return, so any value not listed in the switch also
        // yields the permanent status.
        break;
    }
    return protocol::kExitPermanent;
}

const char *outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return protocol::kOutcomeAccepted;
    case Outcome::Temporary:
        return protocol::kOutcomeTemporary;
    case Outcome::Throttled:
        return protocol::kOutcomeThrottled;
    case Outcome::Relay:
        return protocol::kOutcomeRelay;
    case Outcome::Permanent:
        break;
    }
    // As in exitStatus, the permanent word is the fallback for Permanent and for any unlisted
    // value.
    return protocol::kOutcomePermanent;
}

} // namespace blat
