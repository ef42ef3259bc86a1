#include "delivery.h"

#include "mailerprotocol.h"
#include "message.h"
#include "stopsignal.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#define BLAT_STR2(x) #x
#define BLAT_STR(x) BLAT_STR2(x)

namespace blat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kVersion
    = BLAT_STR(TAVELMOR_VERSION_MAJOR) "." BLAT_STR(TAVELMOR_VERSION_MINOR) "." BLAT_STR(TAVELMOR_VERSION_PATCH);

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The server's own words first: they are what an operator can act on.
std::string describe(const SmtpOutcome &r)
{
    if (!r.lastReply.empty() && r.replyCode >= 400)
        return "server said: " + r.lastReply + " [" + r.error + "]";
    if (r.timedOut)
        return "timed out waiting for the server: " + r.error;
    if (r.messageSent)
        return std::string(protocol::kUnconfirmed) + ": " + r.error;
    if (r.droppedInMessage)
        return std::string(protocol::kDroppedInMessage) + ": " + r.error;
    return r.error;
}

// Logs the outcome's cause and the relay's reply (mailerprotocol.h), then its last line.
Delivery concluded(SessionLog &log, Delivery delivery, const std::string &lastLine)
{
    log.line(protocol::kLogCauseLead + delivery.cause);
    if (!delivery.reply.empty())
        log.line(protocol::kLogRelayReplyLead + delivery.reply);
    log.line(lastLine);
    return delivery;
}

Delivery failed(Outcome outcome, const SmtpOutcome &r, Verdict verdict, const std::string &reason)
{
    return { outcome, reason, causeOf(r, verdict), replyOf(r) };
}

// A kept connection the server let go of while idle fails before it could hold the
// message: sending again over a new one cannot make a second copy.
bool lostKeptConnection(const SmtpOutcome &r)
{
    return (r.verdict == Verdict::Temporary || r.verdict == Verdict::Throttled) && r.reusedConnection && !r.dataStarted
        && (r.replyCode == 0 || r.replyCode == 421);
}

Delivery notLogged(SessionLog &log)
{
    const std::string reason = "cannot write the log: " + log.failure();
    std::cerr << "blat: not sent: " << reason << "\n";
    return concluded(
        log, { Outcome::Temporary, reason, protocol::kCauseLog, {} }, "Error: " + reason + "; message not sent");
}

const char *securityName(Security security)
{
    switch (security) {
    case Security::StartTls:
        return protocol::kSecurityStartTls;
    case Security::Ssl:
        return protocol::kSecuritySsl;
    case Security::None:
        return protocol::kSecurityNone;
    case Security::Auto:
        break;
    }
    return protocol::kSecurityAuto;
}

void logEnvelope(const Options &o, const PreparedMessage &prepared, SessionLog &log)
{
    std::string login;
    if (o.hasUser)
        login = ", authenticating as " + o.user + (o.loginMethod == LoginMethod::Xoauth2 ? " with XOAUTH2" : "");
    log.line("Server: " + o.host + ":" + std::to_string(o.port) + ", security " + securityName(o.security) + login);
    log.line("From: " + prepared.job.mailFrom);
    log.line("Recipients: " + joined(prepared.job.recipients));
    log.line("Subject: " + o.subject);
    for (const std::string &a : prepared.attachmentNames)
        log.line("Attachment: " + a);
}

const char *overWhat(const SmtpOutcome &r)
{
    if (r.implicitTls)
        return " over TLS";
    return r.startTls ? " over STARTTLS" : "";
}

// An attempt that settles the message whatever -try says; nothing when it is worth another try.
// The caller shows the last line before "End of Session" as the reason: it says it all.
std::optional<Delivery> settled(const SmtpOutcome &r, SessionLog &log, int attempt)
{
    switch (r.verdict) {
    case Verdict::Accepted:
        if (r.reusedConnection)
            log.line("Sent over the connection kept from an earlier message");
        log.line(std::string("Message accepted by the server") + overWhat(r) + ": " + r.lastReply);
        return Delivery { Outcome::Accepted, r.lastReply, protocol::kCauseAccepted, r.lastReply };
    case Verdict::Temporary:
        // The server has the whole message and said nothing: it may have delivered it, so it
        // is not sent again here; the caller decides (its journal keeps it as maybe sent).
        if (!r.messageSent)
            return std::nullopt;
        std::cerr << "blat: not confirmed: " << describe(r) << "\n";
        return concluded(log, failed(Outcome::Temporary, r, r.verdict, describe(r)),
            "Message not sent after " + std::to_string(attempt) + (attempt == 1 ? " try" : " tries") + ": "
                + describe(r) + " - the server may have delivered it; not sent again");
    case Verdict::Permanent:
        std::cerr << "blat: not sent: " << describe(r) << "\n";
        return concluded(log, failed(Outcome::Permanent, r, r.verdict, describe(r)),
            "Message not sent (permanent failure): " + describe(r));
    // Trying again in two seconds would meet the same: the relay's limit, or (below) the
    // relay's or the login's trouble.
    case Verdict::Throttled:
        std::cerr << "blat: not sent: the relay asked to slow down: " << r.reason << "\n";
        return concluded(log, failed(Outcome::Throttled, r, r.verdict, r.reason),
            "Message not sent (the relay asked to slow down): " + r.reason);
    case Verdict::Relay:
        break;
    }
    std::cerr << "blat: not sent: relay failure: " << r.reason << "\n";
    return concluded(
        log, failed(Outcome::Relay, r, r.verdict, r.reason), "Message not sent (relay failure): " + r.reason);
}

// A relay failure found before any connection.
SmtpOutcome relayFailure(const char *cause, const std::string &text)
{
    SmtpOutcome r;
    r.verdict = Verdict::Relay;
    r.reason = std::string(cause) + " " + text;
    r.cause = cause;
    return r;
}

} // namespace

// The cause word of an attempt that failed; verdict is what the attempt came to.
const char *causeOf(const SmtpOutcome &r, Verdict verdict)
{
    using namespace protocol;
    if (r.cause)
        return r.cause;
    const bool replied = !r.lastReply.empty() && r.replyCode >= 400;
    if (verdict == Verdict::Permanent)
        return replied ? kCauseRefused : kCauseProtocol;
    // A 421 closes the channel: the next message would meet the same.
    if (replied)
        return r.replyCode == 421 ? kCauseUnreachable : kCauseDeferred;
    // Whether it ended in a time-out or a closed connection, the server may hold the message.
    if (r.messageSent)
        return kCauseUnconfirmed;
    if (r.timedOut)
        return kCauseTimeout;
    if (r.droppedInMessage)
        return kCauseDropped;
    return kCauseUnreachable;
}

// The relay's reply that decided a failed attempt, when one came.
std::string replyOf(const SmtpOutcome &r)
{
    if (r.cause)
        return r.relayReply;
    return r.replyCode >= 400 ? r.lastReply : std::string();
}

std::string programLine()
{
    return std::string("Tavelmor blat ") + kVersion + " mailer";
}

Delivery deliver(const Options &o, SessionLog &log, SmtpConnection &connection)
{
    auto prepared = prepareMessage(o, programLine());
    if (!prepared)
        return concluded(
            log, { Outcome::Permanent, prepared.error(), protocol::kCauseInvalid, {} }, "Error: " + prepared.error());
    SmtpJob &job = prepared->job;
    logEnvelope(o, *prepared, log);
    // The CA file is the relay's set-up, not the message's: every message would meet it.
    if (const std::string caProblem = o.caCert.empty() ? std::string() : caFileProblem(o.caCert); !caProblem.empty())
        return settled(relayFailure(protocol::kCauseCaFile, caProblem), log, 0).value();

    const long attemptSeconds = protocol::attemptSeconds(o.connectSeconds, o.replySeconds, o.dataSeconds);
    const auto deadline
        = Clock::now() + std::chrono::seconds(std::max<long>(protocol::kTriesBudgetSeconds, attemptSeconds));
    const DialogueSink dialogue
        = o.logCommands ? DialogueSink([&log](const std::string &l) { log.line(l); }) : DialogueSink();

    for (int attempt = 1;; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        job.limits.totalSeconds = std::max<long>(1, std::min<long>(attemptSeconds, left));
        job.limits.connectSeconds = std::min<long>(o.connectSeconds, job.limits.totalSeconds);
        job.limits.replySeconds = std::min<long>(o.replySeconds, job.limits.totalSeconds);
        job.limits.dataSeconds = std::min<long>(o.dataSeconds, job.limits.totalSeconds);
        log.line("Try " + std::to_string(attempt)
            + (o.infinite ? std::string(" (INFINITE)") : " of " + std::to_string(o.tries)));
        if (!log.healthy())
            return notLogged(log);
        // Asked to stop before this try began: the server holds nothing of the message yet.
        if (stopRequested()) {
            const std::string reason = "stopped by a signal before sending (the caller has ended or is stopping)";
            std::cerr << "blat: not sent: " << reason << "\n";
            return concluded(
                log, { Outcome::Temporary, reason, protocol::kCauseStopped, {} }, "Message not sent: " + reason);
        }

        SmtpOutcome r = connection.send(job, dialogue);
        if (lostKeptConnection(r)) {
            log.line(
                "The connection kept from an earlier message is gone (" + describe(r) + "); sending over a new one");
            if (!log.healthy())
                return notLogged(log);
            r = connection.send(job, dialogue);
        }
        if (std::optional<Delivery> done = settled(r, log, attempt))
            return *done;

        const bool triesLeft = o.infinite || attempt < o.tries;
        const bool timeLeft = Clock::now() + o.pauseBetweenTries + std::chrono::seconds(1) < deadline;
        if (!triesLeft || !timeLeft) {
            std::cerr << "blat: not sent: " << describe(r) << "\n";
            return concluded(log, failed(Outcome::Temporary, r, Verdict::Temporary, describe(r)),
                "Message not sent after " + std::to_string(attempt) + (attempt == 1 ? " try" : " tries")
                    + (triesLeft ? " (time budget used up)" : "") + ": " + describe(r));
        }
        log.line("Try " + std::to_string(attempt) + " failed (temporary): " + describe(r));
        std::this_thread::sleep_for(o.pauseBetweenTries);
    }
}

} // namespace blat
