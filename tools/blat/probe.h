#pragma once

#include "sendjob.h"

#include <ostream>
#include <string>
#include <vector>

namespace blat {

// "blat -probe ...": checks the relay as a send would use it and stops before MAIL FROM. The
// dialogue and the outcome go to out; returns the exit status.
int runProbe(const std::vector<std::string> &args, const SecretSource &secretFromInput, std::ostream &out);

} // namespace blat
