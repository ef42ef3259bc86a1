#include "session.h"

#include "jobline.h"
#include "mailerprotocol.h"
#include "options.h"
#include "sendjob.h"
#include "smtp.h"
#include "stopsignal.h"

#include <charconv>
#include <iostream>
#include <optional>

namespace blat {
namespace {

struct SessionOptions {
    bool passwordOnInput = false;
    int maxMessages = protocol::kDefaultMaxMessages;
};

std::optional<SessionOptions> parseSessionOptions(const std::vector<std::string> &args, std::string &error)
{
    SessionOptions s;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (isOption(a, "-pw") && hasValue && args[i + 1] == protocol::kPasswordFromInput) {
            s.passwordOnInput = true;
            ++i;
        } else if (isOption(a, protocol::kMaxMessagesOption) && hasValue) {
            const std::string &v = args[++i];
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s.maxMessages);
            if (ec != std::errc {} || end != v.data() + v.size() || s.maxMessages < 1 || s.maxMessages > 100000) {
                error = "bad " + std::string(protocol::kMaxMessagesOption) + " value: " + v + " (1 to 100000)";
                return std::nullopt;
            }
        } else {
            // A password on the command line would show in the process list.
            error = isOption(a, "-pw") ? std::string("in a session the password comes only as \"-pw -\"")
                                       : "unknown session option " + a;
            return std::nullopt;
        }
    }
    return s;
}

std::string readLine(std::istream &in, bool &ok)
{
    std::string line;
    ok = static_cast<bool>(std::getline(in, line));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

int runSession(const std::vector<std::string> &args, std::istream &in, std::ostream &out)
{
    std::string error;
    const std::optional<SessionOptions> options = parseSessionOptions(args, error);
    if (!options) {
        std::cerr << "blat: " << error << "\nTry 'blat -help'.\n";
        return protocol::kExitPermanent;
    }

    std::optional<std::string> password;
    if (options->passwordOnInput) {
        bool ok = false;
        password = readLine(in, ok);
        if (!ok) {
            std::cerr << "blat: the session ended before its password line\n";
            return protocol::kExitPermanent;
        }
    }
    const PasswordSource sessionPassword = [&password] { return password; };

    SmtpConnection connection;
    connection.setMaxMessages(options->maxMessages);
    for (;;) {
        bool ok = false;
        const std::string line = readLine(in, ok);
        if (!ok)
            break;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const auto job = parseJobLine(line);
        std::string answer;
        if (!job) {
            answer = outcomeLine(job.error().id, protocol::kOutcomePermanent, "bad job line: " + job.error().reason);
        } else {
            const Delivery d = runSendJob(job->args, sessionPassword, connection);
            answer = outcomeLine(job->id, outcomeWord(d.outcome), d.reason);
        }
        out << answer << std::flush;
        if (!out) {
            // Nobody is listening any more: the outcomes would be lost.
            std::cerr << "blat: cannot write the outcome on standard output; session ended\n";
            return protocol::kExitTemporary;
        }
        // The job in hand is answered; a stop leaves the ones still queued unread (the caller
        // has not seen them started, so it sends them again).
        if (stopRequested())
            break;
    }
    connection.close();
    return protocol::kExitAccepted;
}

} // namespace blat
