#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace blat {

// "blat -session [-pw -] [-maxmessages N]": send jobs read from `in`, one a line, each
// answered by one line on `out`, over one SMTP connection kept between them. Returns the
// exit status once `in` ends. pauseBetweenTries: see Options.
int runSession(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
    std::chrono::milliseconds pauseBetweenTries = std::chrono::seconds(2));

} // namespace blat
