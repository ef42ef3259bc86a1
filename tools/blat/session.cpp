#include "session.h"

#include "jobline.h"
#include "mailerprotocol.h"
#include "options.h"
#include "sendjob.h"
#include "smtp.h"
#include "stopsignal.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <optional>

namespace blat {
namespace {

struct SessionOptions {
    bool secretOnInput = false;
    LoginMethod secretKind = LoginMethod::Password; // what that secret is
    int maxMessages = protocol::kDefaultMaxMessages;
};

std::optional<SessionOptions> parseSessionOptions(const std::vector<std::string> &args, std::string &error)
{
    SessionOptions s;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        const bool secretOption = isOption(a, "-pw") || isOption(a, protocol::kXoauth2Option);
        if (secretOption && hasValue && args[i + 1] == protocol::kPasswordFromInput) {
            if (s.secretOnInput) {
                error = "-pw - and -xoauth2 - exclude each other";
                return std::nullopt;
            }
            s.secretOnInput = true;
            s.secretKind = isOption(a, "-pw") ? LoginMethod::Password : LoginMethod::Xoauth2;
            ++i;
        } else if (isOption(a, protocol::kMaxMessagesOption) && hasValue) {
            const std::string &v = args[++i];
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s.maxMessages);
            if (ec != std::errc {} || end != v.data() + v.size() || s.maxMessages < 1 || s.maxMessages > 100000) {
                error = "bad " + std::string(protocol::kMaxMessagesOption) + " value: " + v + " (1 to 100000)";
                return std::nullopt;
            }
        } else {
            // A secret on the command line would show in the process list.
            error = secretOption ? "in a session the password or token comes only as \"" + a + " -\""
                                 : "unknown session option " + a;
            return std::nullopt;
        }
    }
    return s;
}

// Longer than any job: its arguments are bounded by what one program may be given.
constexpr std::size_t kLongestLine = std::size_t(8) << 20;

struct InputLine {
    bool read = false; // false: the input ended before a line
    bool tooLong = false; // read to its end, but not kept
    std::string text;
};

// One line of input without its line end, kept only up to kLongestLine bytes: a caller that
// sends a line without end costs the session no more than that.
InputLine readLine(std::istream &in)
{
    InputLine line;
    std::streambuf *buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            break;
        }
        line.read = true;
        if (c == '\n')
            break;
        if (line.text.size() < kLongestLine)
            line.text.push_back(static_cast<char>(c));
        else
            line.tooLong = true;
    }
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    return line;
}

// The password or token line: one JSON string, so that no character of the secret can end
// the line and start a job of its own.
std::optional<std::string> parseSecretLine(const InputLine &line)
{
    if (!line.read || line.tooLong)
        return std::nullopt;
    const nlohmann::json secret = nlohmann::json::parse(line.text, nullptr, false);
    if (secret.is_discarded() || !secret.is_string())
        return std::nullopt;
    return secret.get<std::string>();
}

} // namespace

int runSession(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
    std::chrono::milliseconds pauseBetweenTries)
{
    std::string error;
    const std::optional<SessionOptions> options = parseSessionOptions(args, error);
    if (!options) {
        std::cerr << "blat: " << error << "\nTry 'blat -help'.\n";
        return protocol::kExitPermanent;
    }

    std::optional<std::string> secret;
    if (options->secretOnInput) {
        secret = parseSecretLine(readLine(in));
        if (!secret) {
            std::cerr << "blat: the session's first line is not its password or token as one JSON string\n";
            return protocol::kExitPermanent;
        }
    }
    const SecretSource sessionSecret
        = [&secret, &options](LoginMethod kind) { return kind == options->secretKind ? secret : std::nullopt; };

    SmtpConnection connection;
    connection.setMaxMessages(options->maxMessages);
    for (;;) {
        const InputLine input = readLine(in);
        if (!input.read)
            break;
        const std::string &line = input.text;
        if (!input.tooLong && line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const auto job = input.tooLong ? std::expected<JobLine, JobLineError>(std::unexpected(JobLineError {
                             protocol::kUnknownJobId, "longer than " + std::to_string(kLongestLine) + " bytes" }))
                                       : parseJobLine(line);
        std::string answer;
        if (!job) {
            answer = outcomeLine(job.error().id, protocol::kOutcomePermanent, protocol::kCauseInvalid,
                "bad job line: " + job.error().reason);
        } else {
            const Delivery d = runSendJob(job->args, sessionSecret, connection, pauseBetweenTries);
            answer = outcomeLine(job->id, outcomeWord(d.outcome), d.cause, d.reason);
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
