/*
 * Runs -probe mode. It parses the arguments, replaces the input marker with a secret read from
 * standard input, and checks any -cacert file. It then lets SmtpConnection::probe go through
 * greeting, EHLO, TLS and login while echoing each dialogue line to out. The SmtpOutcome is folded
 * into an Outcome and written as optional cause and reply lines plus one outcome line, and the
 * matching exit status is returned.
 */
#include "probe.h"

#include "delivery.h"
#include "mailerprotocol.h"
#include "message.h"
#include "options.h"
#include "outcome.h"
#include "smtp.h"

#include <iostream>
#include <optional>

namespace blat {
namespace {

// Relay and Throttled outcomes carry their own reason. Otherwise a 4xx or 5xx reply is shown with
// the error in brackets, for example "535 denied [login failed]"; without such a reply, only the
// error is shown.
std::string reasonOf(const SmtpOutcome &r)
{
    if (r.verdict == Verdict::Relay || r.verdict == Verdict::Throttled)
        return r.reason;
    if (!r.lastReply.empty() && r.replyCode >= 400)
        return r.lastReply + " [" + r.error + "]";
    return r.error;
}

// Permanent is reported as Temporary, since a probe stops before MAIL FROM.
Outcome outcomeOf(const SmtpOutcome &r)
{
    switch (r.verdict) {
    case Verdict::Accepted:
        return Outcome::Accepted;
    case Verdict::Relay:
        return Outcome::Relay;
    case Verdict::Throttled:
        return Outcome::Throttled;
    case Verdict::Temporary:
    case Verdict::Permanent:
        break;
    }
    // Short of MAIL FROM nothing is about a message: what is not the relay's refusal is the
    // connection's.
    return Outcome::Temporary;
}

SmtpJob probeJob(const Options &o)
{
    SmtpJob job;
    job.host = o.host;
    job.port = o.port;
    job.ehloName = localHostName();
    if (o.hasUser)
        job.user = o.user;
    job.password = o.password;
    job.loginMethod = o.loginMethod;
    job.security = o.security;
    job.caCert = o.caCert;
    job.limits.connectSeconds = o.connectSeconds;
    job.limits.replySeconds = o.replySeconds;
    // The overall limit is one connect wait plus two reply waits, computed in long. With 30 and
    // 300 seconds that is 30 + 2*300 = 630.
    job.limits.totalSeconds = o.connectSeconds + 2L * o.replySeconds;
    return job;
}

// A failure states its cause and the relay's reply as a log does, on lines of their own.
int finish(std::ostream &out, Outcome outcome, const std::string &text, const std::string &cause = {},
    const std::string &reply = {})
{
    if (!cause.empty())
        out << protocol::kLogCauseLead << cause << '\n';
    if (!reply.empty())
        out << protocol::kLogRelayReplyLead << reply << '\n';
    out << outcomeWord(outcome) << ' ' << text << '\n';
    out.flush();
    return exitStatus(outcome);
}

} // namespace

int runProbe(const std::vector<std::string> &args, const SecretSource &secretFromInput, std::ostream &out)
{
    ParsedArguments parsed = parseProbeArguments(args);
    if (!parsed.error.empty()) {
        std::cerr << "blat: " << parsed.error << "\nTry 'blat -help'.\n";
        return protocol::kExitPermanent;
    }
    Options &o = parsed.options;
    // The secret must replace the marker before connecting; if none can be read, the probe exits
    // with the permanent status without touching the network.
    if (o.password == protocol::kPasswordFromInput) {
        const std::optional<std::string> secret = secretFromInput(o.loginMethod);
        if (!secret) {
            std::cerr << "blat: no password or token on standard input\n";
            return protocol::kExitPermanent;
        }
        o.password = *secret;
    }
    // An unusable CA file is reported before any connection, as a relay failure with the cafile
    // cause.
    if (!o.caCert.empty()) {
        if (const std::string problem = caFileProblem(o.caCert); !problem.empty())
            return finish(out, Outcome::Relay, problem, protocol::kCauseCaFile);
    }
    SmtpConnection connection;
    const SmtpOutcome r = connection.probe(probeJob(o), [&out](const std::string &line) { out << line << '\n'; });
    if (!r.certificateExpiry.empty())
        out << protocol::kCertificateExpiryLead << r.certificateExpiry << '\n';
    const Outcome outcome = outcomeOf(r);
    if (outcome == Outcome::Accepted)
        return finish(out, outcome, r.lastReply);
    // The verdict handed to causeOf is mapped from Permanent to Temporary, so that it agrees with
    // outcomeOf.
    return finish(out, outcome, reasonOf(r),
        causeOf(r, r.verdict == Verdict::Permanent ? Verdict::Temporary : r.verdict), replyOf(r));
}

} // namespace blat
