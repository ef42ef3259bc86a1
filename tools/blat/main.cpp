#include "delivery.h"
#include "mailerprotocol.h"
#include "options.h"
#include "outcome.h"
#include "probe.h"
#include "sendjob.h"
#include "session.h"
#include "smtp.h"
#include "stopsignal.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace blat;

std::optional<std::string> secretLine(LoginMethod)
{
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

bool isHelp(const std::string &arg)
{
    return isOption(arg, "-help") || isOption(arg, "--help") || isOption(arg, "-h") || isOption(arg, "-?");
}

// False when the caller named in the environment is gone already: whatever this run would
// send, the caller could no longer record it.
bool tiedToCaller()
{
    const char *value = std::getenv(protocol::kParentPidVariable);
    if (!value || !*value)
        return true;
    pid_t caller = 0;
    const char *end = value + std::strlen(value);
    if (const auto [at, ec] = std::from_chars(value, end, caller); ec != std::errc {} || at != end || caller <= 0)
        return true;
    ::prctl(PR_SET_PDEATHSIG, protocol::kCallerGoneSignal);
    return ::getppid() == caller;
}

// The pause between tries: two seconds, shortened only by the tests
// (TAVELMOR_TEST_MAILER_PAUSE_MS, milliseconds), which would otherwise sit through it.
std::chrono::milliseconds pauseBetweenTries()
{
    const char *value = std::getenv("TAVELMOR_TEST_MAILER_PAUSE_MS");
    long milliseconds = 0;
    if (value && *value) {
        const char *end = value + std::strlen(value);
        if (const auto [at, ec] = std::from_chars(value, end, milliseconds);
            ec == std::errc {} && at == end && milliseconds > 0)
            return std::chrono::milliseconds(milliseconds);
    }
    return std::chrono::seconds(2);
}

} // namespace

int main(int argc, char **argv)
{
    // The password and tokens come on standard input and stay in memory: no core dump and no
    // other process of the same user (ptrace, /proc/PID/mem) may read them.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Its log settles interrupted sends: nobody but its owner may write it, whatever the umask.
    ::umask(::umask(0) | 027);
    // Before the parent-death signal is asked for, so that it finds its handler.
    installStopHandlers();
    if (!tiedToCaller()) {
        std::cerr << "blat: not sent: the calling program has ended\n";
        std::cerr << protocol::kErrorLead << protocol::kLogCauseLead << protocol::kCauseStopped << "\n";
        return protocol::kExitTemporary;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A server that drops the connection, or a caller that stops reading outcomes, must
    // end in a logged error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    if (!args.empty() && isOption(args[0], "-install"))
        return protocol::kExitAccepted;
    if (!args.empty() && isHelp(args[0])) {
        std::cout << usageText();
        return protocol::kExitAccepted;
    }
    if (!args.empty() && (isOption(args[0], "-version") || isOption(args[0], "--version"))) {
        std::cout << programLine() << "\n";
        return protocol::kExitAccepted;
    }
    if (args.empty()) {
        std::cerr << usageText();
        return protocol::kExitPermanent;
    }

    CurlRuntime curl;
    if (!curl.ok()) {
        std::cerr << "blat: not sent: curl_global_init failed\n";
        std::cerr << protocol::kErrorLead << protocol::kLogCauseLead << protocol::kCauseInternal << "\n";
        return protocol::kExitTemporary;
    }
    const std::chrono::milliseconds pause = pauseBetweenTries();
    if (isOption(args[0], protocol::kProbeOption))
        return runProbe(args, secretLine, std::cout);
    if (isOption(args[0], protocol::kSessionOption))
        return runSession(args, std::cin, std::cout, pause);

    SmtpConnection connection;
    const Delivery delivery = runSendJob(args, secretLine, connection, pause);
    // For a caller that has no log to read it from (mailerprotocol.h).
    if (delivery.outcome != Outcome::Accepted) {
        std::cerr << protocol::kErrorLead << protocol::kLogCauseLead << delivery.cause << "\n";
        if (!delivery.reply.empty())
            std::cerr << protocol::kErrorLead << protocol::kLogRelayReplyLead << delivery.reply << "\n";
    }
    return exitStatus(delivery.outcome);
}
