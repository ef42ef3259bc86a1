#pragma once

namespace blat {

// A stop asked by a signal: the caller died (the parent-death signal, SIGHUP), the service is
// stopping (SIGTERM), or Ctrl-C at a terminal (SIGINT). The message in hand is finished and
// its log completed, so that whoever settles it afterwards reads what the server answered;
// nothing new is started. A second SIGTERM or SIGINT, or protocol::kStopGraceSeconds running
// out, ends the process at once.
void installStopHandlers();
[[nodiscard]] bool stopRequested();

} // namespace blat
