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
    case Outcome::Permanent:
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
    case Outcome::Permanent:
        break;
    }
    return protocol::kOutcomePermanent;
}

} // namespace blat
