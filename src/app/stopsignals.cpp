#include "app/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's two ends. A signal handler can reach nothing but a file-scope value.
int g_pipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a stop: losing this byte loses nothing.
    (void)::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void StopSignals::install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        emit received();
    });
}

void StopSignals::drain()
{
    char bytes[64];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) { }
}
