#pragma once

// What a program that runs the mailer relies on: plain constants, no dependencies, one header
// for the mailer and its callers alike (the build's blat_protocol target).

namespace blat::protocol {

// Exit statuses (sysexits.h values). Anything else, or death by a signal, says nothing
// about the message: the log, if it reached "End of Session", does.
inline constexpr int kExitAccepted = 0; // the server accepted the message
// EX_UNAVAILABLE: 5xx reply, bad arguments, unreadable input, an address longer than SMTP allows.
inline constexpr int kExitPermanent = 69;
inline constexpr int kExitTemporary = 75; // EX_TEMPFAIL: try again later
// The relay asked to slow down: a 421, 450, 451 or 452 with enhanced status 4.7.x or 4.3.2, or a
// 421 that closed the connection. The message was not accepted; send nothing more to that
// relay for now.
inline constexpr int kExitThrottled = 76;
// EX_NOPERM: a failure of the relay or of the login, not of the message, and nothing was sent:
// the login refused (any reply to AUTH but 235), TLS required but not offered, STARTTLS offered
// and then refused, the TLS handshake or the certificate failed, the greeting or EHLO refused,
// an unusable CA file. Another message would fare no better.
inline constexpr int kExitRelay = 77;

// "-security MODE": how TLS is used. auto (the default): STARTTLS when offered, and required
// when a login will be sent; starttls: required; ssl: TLS from the first byte (SMTPS); none:
// never, a login goes in clear text. Certificates and host names are always verified.
inline constexpr const char *kSecurityOption = "-security";
inline constexpr const char *kSecurityAuto = "auto";
inline constexpr const char *kSecurityStartTls = "starttls";
inline constexpr const char *kSecuritySsl = "ssl";
inline constexpr const char *kSecurityNone = "none";
// "-cacert FILE": the CA certificates trusted for the relay instead of the system's.
inline constexpr const char *kCaCertOption = "-cacert";
// "-bodyid DEV:INO", "-attachid DEV:INO" (after its -attach): the device and inode number
// the caller found when it checked that file. The file opened must be the same one, so that
// a file swapped after the check is refused instead of sent.
inline constexpr const char *kBodyIdOption = "-bodyid";
inline constexpr const char *kAttachIdOption = "-attachid";
// "-xoauth2 -": log in with SASL XOAUTH2 as the -u user; the bearer token is the first line
// of standard input (at session start in session mode, where a job's "-xoauth2 -" means it).
// Excludes -pw.
inline constexpr const char *kXoauth2Option = "-xoauth2";

// Session mode: "blat -session [-pw - | -xoauth2 -] [-maxmessages N]".
inline constexpr const char *kSessionOption = "-session";
inline constexpr const char *kMaxMessagesOption = "-maxmessages";
// "-pw -" at session start: the first line of standard input is the password; "-pw -" in a
// job then means that password.
inline constexpr const char *kPasswordFromInput = "-";

// A job is one line of standard input holding one JSON object:
//   {"id":"JOBID","args":["BODYFILE","-to","a@b.example",...]}
// "args" are the arguments of one send, exactly as on the command line.
inline constexpr const char *kJobIdKey = "id";
inline constexpr const char *kJobArgumentsKey = "args";
// A job id is 1 to 64 of these characters, so that it never needs quoting.
inline constexpr const char *kJobIdCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-";
inline constexpr int kJobIdMaxLength = 64;

// Each job is answered, in order and after its log is complete, by one line on standard
// output: "JOBID WORD CAUSE TEXT". CAUSE is one of the cause words below (kCauseAccepted for
// OK); TEXT is the server's reply or the reason, on one line, in the mailer's own words.
// A line that is no job is answered with kUnknownJobId as its id.
inline constexpr const char *kOutcomeAccepted = "OK";
inline constexpr const char *kOutcomeTemporary = "TEMP";
inline constexpr const char *kOutcomePermanent = "PERM";
inline constexpr const char *kOutcomeThrottled = "SLOW"; // as kExitThrottled
inline constexpr const char *kOutcomeRelay = "RELAY"; // as kExitRelay
inline constexpr const char *kUnknownJobId = "-";

// Why a message was not sent, as one word: a caller decides on it and words it for its own
// people; the relay's own reply travels apart, as it came.
inline constexpr const char *kCauseAccepted = "accepted";
// Relay failures (kExitRelay): another message would fare no better.
inline constexpr const char *kCauseAuth = "auth"; // the login refused (any reply to AUTH but 235)
inline constexpr const char *kCauseStartTls = "starttls"; // TLS required, STARTTLS not offered
inline constexpr const char *kCauseStartTlsRefused = "starttls-refused"; // offered, then refused
inline constexpr const char *kCauseTls = "tls"; // the handshake or the certificate failed
inline constexpr const char *kCauseCaFile = "cafile"; // -cacert cannot be read or holds no certificate
inline constexpr const char *kCauseGreeting = "greeting"; // a 5xx greeting
inline constexpr const char *kCauseEhlo = "ehlo"; // EHLO and HELO refused with 5xx
// kExitThrottled: the relay asked to slow down.
inline constexpr const char *kCauseThrottled = "throttled";
// Temporary failures (kExitTemporary).
inline constexpr const char *kCauseUnreachable = "unreachable"; // no connection, or it broke before a reply
inline constexpr const char *kCauseTimeout = "timeout"; // no connection or no reply within its wait
inline constexpr const char *kCauseDropped = "dropped"; // see kDroppedInMessage
inline constexpr const char *kCauseUnconfirmed = "unconfirmed"; // see kUnconfirmed
inline constexpr const char *kCauseDeferred = "deferred"; // a 4xx reply to the message
inline constexpr const char *kCauseLog = "log"; // the log could not be opened or written
inline constexpr const char *kCauseStopped = "stopped"; // a stop signal or the caller's end came first
inline constexpr const char *kCauseInternal = "internal"; // the mailer itself failed (memory, curl set-up)
// Permanent failures (kExitPermanent).
inline constexpr const char *kCauseRefused = "refused"; // a 5xx reply to the message
inline constexpr const char *kCauseInvalid = "invalid"; // the arguments, the input or the message itself
inline constexpr const char *kCauseProtocol = "protocol"; // a dialogue that failed for good without a reply

// A failed send's cause and the relay's reply, when one came, also stand in its log, just
// before the last line: "Cause: WORD" and "Relay reply: TEXT". A send without a log (it could
// not be opened) says them on standard error with the same leads after kErrorLead.
inline constexpr const char *kLogCauseLead = "Cause: ";
inline constexpr const char *kLogRelayReplyLead = "Relay reply: ";
inline constexpr const char *kErrorLead = "blat: ";

// With this variable holding its caller's process id, the mailer ties its life to the
// caller's: it exits at once (status kExitTemporary, nothing sent) when its parent is another
// process by then, and the system sends it kCallerGoneSignal when the caller dies (Linux's
// parent-death signal, sent again whenever the orphan passes from one of the dying caller's
// threads to the next). Done by the mailer itself, so that the caller can start it without
// code of its own between fork and exec, which would cost it a full copy of its address space
// per message.
inline constexpr const char *kParentPidVariable = "BLAT_PARENT_PID";
inline constexpr int kCallerGoneSignal = 1; // SIGHUP

// The caller's death, SIGTERM or SIGINT stops the mailer after the message in hand: a message
// the server may already hold is finished and logged, none is started. It has at most
// kStopGraceSeconds for that; a second SIGTERM or SIGINT ends it at once.
inline constexpr unsigned kStopGraceSeconds = 30;
// While it writes a message's log the mailer holds an exclusive flock(2) on the log file. A
// caller that settles a send after its own crash takes a shared lock on the log before reading
// it, so that it reads what a mailer that outlived it finished, not a log half written.

// The waits (RFC 5321, 4.5.3.2): "-connecttimeout S" for the connection, "-replytimeout S" for
// the greeting and each reply before the message (MAIL and RCPT included), "-datatimeout S" for
// the reply to the end of the message. "-timeout S" stands for each one not given.
inline constexpr const char *kConnectTimeoutOption = "-connecttimeout";
inline constexpr const char *kReplyTimeoutOption = "-replytimeout";
inline constexpr const char *kDataTimeoutOption = "-datatimeout";
inline constexpr int kDefaultConnectSeconds = 30;
inline constexpr int kDefaultReplySeconds = 300;
inline constexpr int kDefaultDataSeconds = 600;
// One attempt may take all its waits together: the connection, two replies (what comes before
// the message beyond them moves on) and the end of the message. No new try starts after
// kTriesBudgetSeconds, or one attempt's time when that is longer; a caller waits longer than that.
constexpr int attemptSeconds(int connect, int reply, int data)
{
    return connect + 2 * reply + data;
}
inline constexpr int kTriesBudgetSeconds = 480;

// The reason of a temporary failure that came while a message was in hand, after its MAIL and
// before its end was sent, when the server closed the connection: the server holds nothing
// of it, and a new connection may do for it.
inline constexpr const char *kDroppedInMessage = "connection dropped during the message";
// In the reason of a message the server took whole without answering (time-out or connection
// closed): it may have been delivered, so it is not sent again by this run.
inline constexpr const char *kUnconfirmed = "no reply to the end of the message";
inline constexpr int kDefaultMaxMessages = 100; // messages over one connection

// Probe mode: "blat -probe -server ... [-u USER -pw -]": greeting, EHLO, TLS and login, then
// QUIT before MAIL FROM. Standard output holds the dialogue, a line kCertificateExpiryLead DATE
// when TLS was used, and last one outcome line "WORD TEXT" (OK, RELAY, TEMP) as in session
// mode; the exit status is the send's for the same outcome.
inline constexpr const char *kProbeOption = "-probe";
inline constexpr const char *kCertificateExpiryLead = "Certificate expires: ";

} // namespace blat::protocol
