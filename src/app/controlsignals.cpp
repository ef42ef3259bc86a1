#include "app/controlsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's two ends. A signal handler can reach nothing but a file-scope value.
int g_pipe[2] = { -1, -1 };

void onControlSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // A full pipe already holds requests of each kind that count: one is as good as many.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void ControlSignals::install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = onControlSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

ControlSignals::ControlSignals(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ControlSignals::drain);
}

void ControlSignals::drain()
{
    char bytes[64];
    bool pass = false;
    bool reload = false;
    ssize_t n = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            pass = pass || bytes[i] == SIGUSR1;
            reload = reload || bytes[i] == SIGHUP;
        }
    }
    // The settings first: a pass asked for with them is to use them.
    if (reload)
        emit reloadRequested();
    if (pass)
        emit passRequested();
}
