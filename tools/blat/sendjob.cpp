/*
 * Runs one send from its command-line arguments. It reads the log settings first and opens the
 * log, then writes the opening lines, parses the arguments and swaps in a secret given on standard
 * input before handing off to deliver(). Each failure before deliver() writes its cause and reason
 * into the log and returns them as a Delivery.
 */
#include "sendjob.h"

#include "delivery.h"
#include "mailerprotocol.h"
#include "options.h"
#include "sessionlog.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

namespace blat {
namespace {

// A send that failed before its message was built: its cause, then the reason as an error.
Delivery failedBefore(SessionLog &log, Delivery delivery)
{
    // The SessionLog destructor adds "End of Session" after these two lines, so the cause stands
    // just before the last line.
    log.line(protocol::kLogCauseLead + delivery.cause);
    log.line("Error: " + delivery.reason);
    return delivery;
}

} // namespace

Delivery runSendJob(const std::vector<std::string> &args, const SecretSource &secretFromInput,
    SmtpConnection &connection, std::chrono::milliseconds pauseBetweenTries)
{
    const LogSettings logSettings = scanLogSettings(args);
    SessionLog log;
    // An empty file name means no log file, and the log's lines go to stderr instead. A log that
    // cannot be opened ends the job as Temporary before anything is sent.
    if (!logSettings.file.empty() && !log.open(logSettings.file)) {
        const std::string reason = "cannot open the log " + logSettings.file + ": " + std::strerror(errno);
        std::cerr << "blat: not sent: " << reason << "\n";
        return { Outcome::Temporary, reason, protocol::kCauseLog, {} };
    }
    log.setTimestamps(logSettings.timestamp);
    log.raw(programLine());
    log.line("Start of Session");
    if (logSettings.logCommands)
        log.line("Arguments: " + maskedArguments(args));

    try {
        const ParsedArguments parsed = parseArguments(args);
        if (!parsed.error.empty()) {
            std::cerr << "blat: " << parsed.error << "\nTry 'blat -help'.\n";
            return failedBefore(log, { Outcome::Permanent, parsed.error, protocol::kCauseInvalid, {} });
        }
        Options options = parsed.options;
        options.pauseBetweenTries = pauseBetweenTries;
        // "-pw -" and "-xoauth2 -" keep the secret out of the process list: it comes on
        // standard input.
        if (options.password == protocol::kPasswordFromInput) {
            const bool token = options.loginMethod == LoginMethod::Xoauth2;
            // In a session this gives nothing when the job's login method differs from the kind of
            // secret read at session start.
            const std::optional<std::string> secret = secretFromInput(options.loginMethod);
            if (!secret) {
                const std::string reason
                    = token ? "no token on standard input for -xoauth2 -" : "no password on standard input for -pw -";
                return failedBefore(log, { Outcome::Permanent, reason, protocol::kCauseInvalid, {} });
            }
            options.password = *secret;
        }
        return deliver(options, log, connection);
    } catch (const std::exception &e) {
        return failedBefore(log, { Outcome::Temporary, e.what(), protocol::kCauseInternal, {} });
    }
}

} // namespace blat
