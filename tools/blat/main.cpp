#include "delivery.h"
#include "mailerprotocol.h"
#include "options.h"
#include "outcome.h"
#include "sendjob.h"
#include "session.h"
#include "smtp.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace blat;

std::optional<std::string> passwordLine()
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

} // namespace

int main(int argc, char **argv)
{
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
        return protocol::kExitTemporary;
    }
    if (isOption(args[0], protocol::kSessionOption))
        return runSession(args, std::cin, std::cout);

    SmtpConnection connection;
    return exitStatus(runSendJob(args, passwordLine, connection).outcome);
}
