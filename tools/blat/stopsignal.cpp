#include "stopsignal.h"

#include "mailerprotocol.h"

#include <csignal>

#include <unistd.h>

namespace blat {
namespace {

static_assert(protocol::kCallerGoneSignal == SIGHUP);

volatile std::sig_atomic_t g_stop = 0;

void beginStop()
{
    g_stop = 1;
    // SIGALRM's default action ends the process: a message stuck on a silent server must
    // not keep a caller that waits for this log (see mailerprotocol.h) waiting for long.
    ::alarm(protocol::kStopGraceSeconds);
}

// SIGTERM, SIGINT: a second one means "now".
void onStopSignal(int)
{
    if (g_stop)
        ::_exit(protocol::kExitTemporary);
    beginStop();
}

// The parent-death signal comes again each time the orphan is handed to another thread of
// the dying caller, so repeats of it change nothing.
void onCallerGone(int)
{
    if (!g_stop)
        beginStop();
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
    action.sa_handler = onCallerGone;
    ::sigaction(protocol::kCallerGoneSignal, &action, nullptr);
}

bool stopRequested()
{
    return g_stop != 0;
}

} // namespace blat
