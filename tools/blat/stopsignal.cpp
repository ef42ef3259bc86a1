#include "stopsignal.h"

#include "mailerprotocol.h"

#include <csignal>

#include <unistd.h>

namespace blat {
namespace {

static_assert(protocol::kCallerGoneSignal == SIGHUP);

volatile std::sig_atomic_t g_stop = 0; // a stop was asked, in any way
volatile std::sig_atomic_t g_stopSignalSeen = 0; // a SIGTERM or SIGINT came already

void beginStop()
{
    g_stop = 1;
    // SIGALRM's default action ends the process: a message stuck on a silent server must
    // not keep a caller that waits for this log (see mailerprotocol.h) waiting for long.
    ::alarm(protocol::kStopGraceSeconds);
}

// SIGTERM, SIGINT: a second one means "now". One after the caller's death (a service
// manager stopping what its crashed service left) is a first one.
void onStopSignal(int)
{
    if (g_stopSignalSeen)
        ::_exit(protocol::kExitTemporary);
    g_stopSignalSeen = 1;
    if (!g_stop)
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
