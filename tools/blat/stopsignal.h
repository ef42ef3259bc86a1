#pragma once

namespace blat {

// A stop asked by a signal: the caller died (the parent-death signal is SIGTERM), the
// service is stopping, or Ctrl-C at a terminal. The message in hand is finished and its log
// completed, so that whoever settles it afterwards reads what the server answered; nothing
// new is started. A second signal, or protocol::kStopGraceSeconds running out, ends the
// process at once.
void installStopHandlers();
[[nodiscard]] bool stopRequested();

} // namespace blat
