#include "stopsignal.h"

#include "mailerprotocol.h"

#include <csignal>

#include <unistd.h>

namespace blat {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    if (g_stop)
        ::_exit(protocol::kExitTemporary);
    g_stop = 1;
    // SIGALRM's default action ends the process: a message stuck on a silent server must
    // not keep a caller that waits for this log (see mailerprotocol.h) waiting for long.
    ::alarm(protocol::kStopGraceSeconds);
}

} // namespace

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the transfer in hand goes on undisturbed.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool stopRequested()
{
    return g_stop != 0;
}

} // namespace blat
