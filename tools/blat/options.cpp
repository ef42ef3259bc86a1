/*
 * Turns the command-line arguments of a send or a probe into Options, and also supplies the
 * log-settings pre-scan, a masked echo of the arguments and the help text. readOptions walks the
 * arguments against the kRules table. Each rule's apply function writes straight into Options, or
 * into a Pending holder when the value can only be judged later. checkTogether then settles what
 * depends on several options together: server and port, sender, login method and the waits.
 * parseArguments and parseProbeArguments differ only in that the former needs a body file first
 * and a sender. Option names and keyword values are matched without regard to case through
 * isOption.
 */
#include "options.h"

#include "mailerprotocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <strings.h>

namespace blat {
namespace {

// Succeeds only when from_chars consumes the whole text and the value lies in [low, high]. "25x",
// " 25" and "+25" fail, and so does "70000" against a high of 65535; an out-of-range result also
// fails. out is written only on success, so a rejected value leaves the previous setting in place.
bool parseNumber(const std::string &text, int low, int high, int &out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Repeated -to, -cc or -bcc values are joined with ",", the separator the address list parser
// splits on. For example, "a@x" followed by "b@y;c@z" gives "a@x,b@y;c@z".
void appendList(std::string &list, const std::string &more)
{
    if (!list.empty())
        list += ',';
    list += more;
}

// HOST, HOST:PORT, [V6] or [V6]:PORT.
std::string parseServer(const std::string &text, Options &o)
{
    // "[::1]:2525" gives host "[::1]" and port "2525", and "mail:25" gives host "mail" and port
    // "25". A bare IPv6 address has more than one colon, so the whole text stays the host. The
    // host keeps its brackets. With no port in the text, o.port keeps whatever -port or the ssl
    // default set. o.host is assigned only after every check has passed.
    std::string host = text;
    std::string port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return "bad -server value: " + text;
        // Something follows the closing bracket, and the only thing allowed there is ":PORT".
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return "bad -server value: " + text;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
    } else if (std::ranges::count(host, ':') == 1) {
        const auto colon = host.find(':');
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // Colons and brackets are admitted so that bracketed IPv6 hosts pass. Any other punctuation or
    // a space rejects the whole value.
    const bool hostOk = !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    });
    if (!hostOk)
        return "bad -server value: " + text;
    if (!port.empty() && !parseNumber(port, 1, 65535, o.port))
        return "bad port in -server: " + text;
    o.host = host;
    return {};
}

// "utf-8" and "ISO_8859-1" pass, while "utf 8" and an empty name fail.
bool isCharsetName(const std::string &name)
{
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// DEVICE:INODE, both decimal.
bool isFileId(const std::string &text)
{
    // For "2049:131074" the split happens at the first colon, and both halves must be 1 to 20
    // decimal digits. In "1:2:3" the second half is "2:3", which fails.
    const auto colon = text.find(':');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 20
            && std::ranges::all_of(part, [](unsigned char c) { return std::isdigit(c); });
    };
    return colon != std::string::npos && digits(std::string_view(text).substr(0, colon))
        && digits(std::string_view(text).substr(colon + 1));
}

// The identity of the attachment named just before.
std::string parseAttachId(const std::string &v, Options &o)
{
    // An -attachid belongs to the most recent -attach. Because -attach always pushes an empty id
    // alongside its file, back() exists whenever attachments is non-empty. A second -attachid
    // after the same -attach overwrites the first.
    if (o.attachments.empty())
        return std::string(protocol::kAttachIdOption) + " must follow the -attach it belongs to";
    if (!isFileId(v))
        return "bad " + std::string(protocol::kAttachIdOption) + " value: " + v;
    o.attachmentIds.back() = v;
    return {};
}

// Values that are checked once all arguments are known.
struct Pending {
    // Server and port are kept as text so that checkTogether can apply them in a fixed order. The
    // password flag records that -pw was seen, for the -xoauth2 exclusion. A timeout of 0 means
    // -timeout was not given, since parseSeconds never accepts 0.
    std::string server;
    std::string port;
    bool password = false;
    int timeout = 0; // -timeout: every wait not given on its own
};

// Values 0 and 3601 are rejected, and out is left unchanged on failure.
std::string parseSeconds(const char *option, const std::string &v, int &out)
{
    return parseNumber(v, 1, 3600, out) ? std::string()
                                        : "bad " + std::string(option) + " value: " + v + " (seconds, 1 to 3600)";
}

// A wait not given on its own is -timeout's, else the default.
void settleWait(int &wait, int timeout, int fallback)
{
    // With -timeout 60 and -replytimeout 10, the reply wait stays 10 while the connect and data
    // waits become 60. With no -timeout, each unset wait takes its fallback.
    if (wait == 0)
        wait = timeout > 0 ? timeout : fallback;
}

// Applies one option's value; the error, empty when none.
using ApplyOption = std::string (*)(const std::string &value, Options &o, Pending &p);

// takesValue tells readOptions whether to consume the next argument; flag options receive an empty
// string.
struct OptionRule {
    const char *name;
    bool takesValue;
    ApplyOption apply;
};

// "INFINITE" is matched without regard to case and leaves o.tries as it was. A later numeric -try
// clears infinite again, so the last -try given wins.
std::string parseTries(const std::string &v, Options &o)
{
    if (isOption(v, "INFINITE")) {
        o.infinite = true;
        return {};
    }
    if (!parseNumber(v, 1, 1000, o.tries))
        return "bad -try value: " + v + " (a number from 1 to 1000, or INFINITE)";
    o.infinite = false;
    return {};
}

// o.security is left untouched when the mode word is not recognised.
std::string parseSecurity(const std::string &v, Options &o)
{
    if (isOption(v, protocol::kSecurityAuto))
        o.security = Security::Auto;
    else if (isOption(v, protocol::kSecurityStartTls))
        o.security = Security::StartTls;
    else if (isOption(v, protocol::kSecuritySsl))
        o.security = Security::Ssl;
    else if (isOption(v, protocol::kSecurityNone))
        o.security = Security::None;
    else
        return "bad -security value: " + v + " (auto, starttls, ssl or none)";
    return {};
}

// The only accepted value is the read-from-input marker. o.password holds that marker until
// runProbe replaces it with the line read from standard input.
std::string parseBearer(const std::string &v, Options &o)
{
    // A token on the command line would show in the process list.
    if (v != protocol::kPasswordFromInput)
        return "-xoauth2 takes only \"-\": the token comes on standard input";
    o.loginMethod = LoginMethod::Xoauth2;
    o.password = v;
    return {};
}

// clang-format off
constexpr OptionRule kRules[] = {
    { "-subject", true, [](const std::string &v, Options &o, Pending &) { o.subject = v; return std::string(); } },
    { "-to", true, [](const std::string &v, Options &o, Pending &) { appendList(o.to, v); return std::string(); } },
    { "-cc", true, [](const std::string &v, Options &o, Pending &) { appendList(o.cc, v); return std::string(); } },
    { "-bcc", true, [](const std::string &v, Options &o, Pending &) { appendList(o.bcc, v); return std::string(); } },
    { "-f", true, [](const std::string &v, Options &o, Pending &) { o.from = v; return std::string(); } },
    { "-server", true, [](const std::string &v, Options &, Pending &p) { p.server = v; return std::string(); } },
    { "-port", true, [](const std::string &v, Options &, Pending &p) { p.port = v; return std::string(); } },
    { "-html", false, [](const std::string &, Options &o, Pending &) { o.html = true; return std::string(); } },
    { "-try", true, [](const std::string &v, Options &o, Pending &) { return parseTries(v, o); } },
    { "-attach", true, [](const std::string &v, Options &o, Pending &) {
        // An empty id is pushed in step with each attachment, so attachmentIds stays index-aligned
        // with attachments; an empty id means no identity check for that file.
        o.attachments.push_back(v);
        o.attachmentIds.emplace_back();
        return std::string(); } },
    { protocol::kAttachIdOption, true, [](const std::string &v, Options &o, Pending &) { return parseAttachId(v, o); } },
    { protocol::kBodyIdOption, true, [](const std::string &v, Options &o, Pending &) {
        // bodyId is stored even when it is malformed, but the returned error ends the parse.
        o.bodyId = v;
        return isFileId(v) ? std::string() : "bad " + std::string(protocol::kBodyIdOption) + " value: " + v; } },
    { "-u", true, [](const std::string &v, Options &o, Pending &) { o.user = v; o.hasUser = true; return std::string(); } },
    { "-pw", true, [](const std::string &v, Options &o, Pending &p) { o.password = v; p.password = true; return std::string(); } },
    { protocol::kXoauth2Option, true, [](const std::string &v, Options &o, Pending &) { return parseBearer(v, o); } },
    { protocol::kSecurityOption, true, [](const std::string &v, Options &o, Pending &) { return parseSecurity(v, o); } },
    { "-log", true, [](const std::string &v, Options &o, Pending &) { o.logFile = v; return std::string(); } },
    { "-timestamp", false, [](const std::string &, Options &o, Pending &) { o.timestamp = true; return std::string(); } },
    { "-logcmds", false, [](const std::string &, Options &o, Pending &) { o.logCommands = true; return std::string(); } },
    { "-charset", true, [](const std::string &v, Options &o, Pending &) {
        // The charset is stored before it is validated; an invalid name still ends the parse with
        // an error.
        o.charset = v;
        return isCharsetName(v) ? std::string() : "bad -charset value: " + v; } },
    { protocol::kCaCertOption, true, [](const std::string &v, Options &o, Pending &) { o.caCert = v; return std::string(); } },
    { "-timeout", true, [](const std::string &v, Options &, Pending &p) { return parseSeconds("-timeout", v, p.timeout); } },
    { protocol::kConnectTimeoutOption, true, [](const std::string &v, Options &o, Pending &) {
        // Per-wait options write straight into Options. A wait still 0 after parsing is filled in
        // by settleWait in checkTogether.
        return parseSeconds(protocol::kConnectTimeoutOption, v, o.connectSeconds); } },
    { protocol::kReplyTimeoutOption, true, [](const std::string &v, Options &o, Pending &) {
        return parseSeconds(protocol::kReplyTimeoutOption, v, o.replySeconds); } },
    { protocol::kDataTimeoutOption, true, [](const std::string &v, Options &o, Pending &) {
        return parseSeconds(protocol::kDataTimeoutOption, v, o.dataSeconds); } },
};
// clang-format on

// The options after the body file, one by one; the first error ends the reading.
std::string readOptions(const std::vector<std::string> &args, Options &o, Pending &p)
{
    // Reading starts at index 1 because args[0] is the body file for a send and "-probe" for a
    // probe.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // find_if returns the first rule whose name matches case-insensitively, so "-TO" selects
        // the -to rule.
        const auto rule = std::ranges::find_if(kRules, [&a](const OptionRule &r) { return isOption(a, r.name); });
        if (rule == std::end(kRules))
            return a.starts_with('-') ? "unknown option " + a : "unexpected argument " + a;
        if (rule->takesValue && i + 1 >= args.size())
            return a + " needs a value";
        // The ++i consumes the value, so a value that itself starts with '-' is taken as the
        // value. In "-pw -", the "-" is the password marker, not an option.
        const std::string error = rule->apply(rule->takesValue ? args[++i] : std::string(), o, p);
        if (!error.empty())
            return error;
    }
    return {};
}

// What only all the arguments together can tell. A probe says nothing of a message: it
// needs no sender.
std::string checkTogether(Options &o, const Pending &p, bool needsSender = true)
{
    // The order of steps matters. The ssl default of 465 applies only without -port, -port then
    // overrides it, and parseServer last overrides both. With "-server mail:2525 -port 587
    // -security ssl" the result is 2525; with "-security ssl -server mail" it is 465; with
    // neither, it is the Options default of 25.
    if (p.server.empty())
        return "no server given (-server HOST[:PORT])";
    if (o.security == Security::Ssl && p.port.empty())
        o.port = 465;
    if (!p.port.empty() && !parseNumber(p.port, 1, 65535, o.port))
        return "bad -port value: " + p.port;
    // A port written into the server name is the more specific one and wins over -port.
    if (const std::string e = parseServer(p.server, o); !e.empty())
        return e;
    // A probe passes needsSender false, so a missing -f is accepted there.
    if (needsSender && o.from.empty())
        return "no sender given (-f ADDRESS)";
    if (o.loginMethod == LoginMethod::Xoauth2 && p.password)
        return "-xoauth2 and -pw exclude each other";
    if (o.loginMethod == LoginMethod::Xoauth2 && !o.hasUser)
        return "-xoauth2 needs the user too (-u USER)";
    // The waits are settled last, after all arguments are known, so -timeout applies regardless of
    // where it appears on the command line.
    settleWait(o.connectSeconds, p.timeout, protocol::kDefaultConnectSeconds);
    settleWait(o.replySeconds, p.timeout, protocol::kDefaultReplySeconds);
    settleWait(o.dataSeconds, p.timeout, protocol::kDefaultDataSeconds);
    return {};
}

} // namespace

// Comparison uses strcasecmp, which is used both for option names and for keyword values such as
// INFINITE and the security modes.
bool isOption(const std::string &arg, const char *name)
{
    return strcasecmp(arg.c_str(), name) == 0;
}

// The first argument must be the body file. A lone "-" is allowed as the body file, since only
// longer dash words are refused. On error, the options parsed so far are still returned alongside
// the message.
ParsedArguments parseArguments(const std::vector<std::string> &args)
{
    ParsedArguments r;
    if (args.empty() || args[0].empty())
        return { r.options, "no body file given" };
    if (args[0].starts_with('-') && args[0].size() > 1)
        return { r.options, "the first argument must be the body file, not " + args[0] };
    r.options.bodyFile = args[0];
    Pending pending;
    r.error = readOptions(args, r.options, pending);
    // checkTogether runs only when every option was read without error, so the first reported
    // error is always the earliest one.
    if (r.error.empty())
        r.error = checkTogether(r.options, pending);
    return r;
}

// No body file is required, and bodyFile stays empty. readOptions skips args[0], which is
// "-probe".
ParsedArguments parseProbeArguments(const std::vector<std::string> &args)
{
    ParsedArguments r;
    Pending pending;
    r.error = readOptions(args, r.options, pending);
    if (r.error.empty())
        r.error = checkTogether(r.options, pending, false);
    return r;
}

// Scans independently of kRules and ignores every error, so -log, -timestamp and -logcmds are
// found even when parseArguments rejects the arguments. A trailing -log without a value is
// ignored, and the last -log wins.
LogSettings scanLogSettings(const std::vector<std::string> &args)
{
    LogSettings s;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (isOption(args[i], "-log") && i + 1 < args.size())
            s.file = args[++i];
        else if (isOption(args[i], "-timestamp"))
            s.timestamp = true;
        else if (isOption(args[i], "-logcmds"))
            s.logCommands = true;
    }
    return s;
}

// Each argument is masked when the argument before it is -pw or -xoauth2 in any case. Empty
// arguments and those containing a space, tab or double quote are wrapped in quotes. {"body.txt",
// "-pw", "secret", "-subject", "Hi there"} becomes: body.txt -pw ******** -subject "Hi there".
std::string maskedArguments(const std::vector<std::string> &args)
{
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (i > 0 && (isOption(args[i - 1], "-pw") || isOption(args[i - 1], protocol::kXoauth2Option)))
            a = "********";
        if (!line.empty())
            line += ' ';
        const bool needsQuotes = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
        line += needsQuotes ? "\"" + a + "\"" : a;
    }
    return line;
}

namespace {

// Help text for the command-line options of a send and the other modes.
const char *optionsText()
{
    return R"(Usage: blat BODYFILE [options]
       blat -session [-pw - | -xoauth2 -] [-maxmessages N]
       blat -probe -server HOST[:PORT] [-port N] [-security MODE] [-cacert FILE]
                   [-u USER (-pw - | -xoauth2 -)] [-timeout SECONDS ...]
       blat -install ...      (accepted and ignored; each send names its server)
       blat -help

BODYFILE is the message text, in the -charset encoding.

  -subject TEXT     subject (UTF-8; sent RFC 2047-encoded when not plain ASCII)
  -to LIST          recipients; LIST separates addresses with "," or ";"
  -cc LIST          copy recipients
  -bcc LIST         blind copy recipients (envelope only, never in the headers)
  -f ADDRESS        sender
  -server HOST[:PORT]  SMTP server (required)
  -port N           SMTP port when -server names none (default 25; 465 with
                    -security ssl)
  -html             the body is HTML
  -charset NAME     charset of the body file (default windows-1252)
  -attach FILE      attach a file; may be repeated. The body file and attachments
                    must be regular files, named without a symbolic link at the end
  -bodyid DEV:INO   the body file must be the one with this device and inode number
  -attachid DEV:INO the attachment named just before must be this one
  -u USER -pw PASS  authenticate when the server offers AUTH ("-pw -" reads the
                    password from standard input, keeping it out of the process list)
  -u USER -xoauth2 -  authenticate with SASL XOAUTH2 (OAuth 2.0); the access token
                    is the first line of standard input; excludes -pw
  -security MODE    how TLS is used (default auto):
                      auto      STARTTLS when the server offers it; required when
                                a login is sent (-u), so that it never goes in clear
                      starttls  STARTTLS required
                      ssl       TLS from the first byte (SMTPS, usually port 465)
                      none      no TLS; a login goes in clear text (trusted network
                                only)
                    Certificates and host names are always verified.
  -cacert FILE      trust the CA certificates in FILE (PEM) instead of the system's
  -try N|INFINITE   attempts on temporary failures (default 1), 2 seconds apart;
                    INFINITE keeps trying; no try starts after 8 minutes (or one
                    attempt's time, when that is longer); a relay failure (77), a
                    request to slow down (76) or a message the server took whole
                    without answering ends them: that one may have been delivered
  -connecttimeout SECONDS  longest wait for the connection (default 30)
  -replytimeout SECONDS  longest wait for the greeting and for each reply before
                    the message, MAIL and RCPT included, and for a stalled upload
                    (default 300, RFC 5321)
  -datatimeout SECONDS  longest wait for the reply to the end of the message
                    (default 600, RFC 5321)
  -timeout SECONDS  each of the three waits not given on its own
                    One attempt stops after all the waits together (connection,
                    two replies and the end of the message)
  -log FILE         append a session log to FILE (windows-1252, CR LF); when FILE
                    cannot be opened or written, nothing is sent
  -timestamp        prefix log lines with YYYY.MM.DD HH:MM:SS:
  -logcmds          log the arguments and the SMTP dialogue (password and token
                    masked)
)";
}

// Help text listing the exit statuses and the log lines that explain them.
const char *outcomesText()
{
    return R"(Exit status:
  0   the server accepted the message
  75  temporary failure, worth trying again later: server unreachable, connection
      refused, reset or dropped, no answer within its time-out, a 4xx reply (but see
      76), or local trouble (the -log file cannot be opened or written, out of
      memory). A connection closed after MAIL and before the end of the message
      says "connection dropped during the message"; a message sent whole and not
      answered says "no reply to the end of the message" (it may have been
      delivered)
  69  permanent failure: a 5xx reply to MAIL, RCPT or DATA, bad arguments, an
      unreadable body or attachment, an address longer than SMTP allows
  76  the relay asked to slow down: a 421, 450, 451 or 452 reply with enhanced
      status 4.7.x or 4.3.2, or any 421 (it closes the connection); the message
      was not accepted, and more messages now would be turned away too
  77  relay failure, not the message's: the login refused (any reply to AUTH but
      235), TLS required but not offered, STARTTLS offered and then refused (in
      auto too), a TLS handshake or certificate failure, the greeting or EHLO
      refused with 5xx, a -cacert file that cannot be read or holds no
      certificate; nothing was sent, and no other message would go either
  The last log line before "End of Session" gives the reason: for 77
  "Message not sent (relay failure): CAUSE TEXT", CAUSE one of auth, starttls, tls,
  greeting, ehlo, cafile and TEXT the server's reply or curl's account; for 76
  "Message not sent (the relay asked to slow down): REPLY".
  Anything else (or death by a signal) says nothing about the message.
  A log ends with "End of Session" whatever happened; once the server accepted the
  message the status is 0 even if the log could not be completed.
)";
}

// Help text for probe mode.
const char *probeText()
{
    return R"(Probe mode (-probe): checks a relay without sending anything. It connects, reads the
greeting, says EHLO, sets up TLS as -security asks (the certificate verified as for a
send), logs in as -u with the password or token, and says QUIT before any MAIL FROM.
It takes the server, login, TLS and time-out options of a send; no log is written.
Standard output shows the dialogue (">> " client, "<< " server; the login masked),
then "Certificate expires: DATE" when TLS was used, then one line as in session mode:
  OK TEXT      the relay would take a message's envelope (TEXT: its last reply)
  RELAY TEXT   relay failure (TEXT: CAUSE and reply), exit status 77
  TEMP TEXT    unreachable or no answer in time, exit status 75
Bad arguments exit 69.
)";
}

// Help text for signals and session mode.
const char *sessionText()
{
    return R"(SIGTERM or SIGINT stops blat after the message in hand: a message already under way
is finished and logged (within 30 seconds), none is started; a second one ends it at
once. With BLAT_PARENT_PID set, the caller's death does the same (SIGHUP, however
often it comes). A log being written is held with an exclusive flock(2).

Session mode (-session): one process sends many messages over one SMTP connection
(EHLO, STARTTLS and AUTH once; a new connection when the server closes it, after
-maxmessages messages (default 100) or after a failure). Standard input holds one
job a line, a JSON object:
  {"id":"JOBID","args":["BODYFILE","-to","a@b.example",...]}
where "args" are the arguments of one send as above, its own -log included, and
JOBID is 1 to 64 letters, digits or ._:- characters. With "-pw -" at session start
the first line of standard input is the password, and "-pw -" in a job means it;
"-xoauth2 -" does the same for an access token.
Each job is answered, in order and once its log is complete, by one line on
standard output:
  JOBID OK TEXT       accepted (TEXT: the server's reply)
  JOBID TEMP TEXT     temporary failure (TEXT: the reason)
  JOBID PERM TEXT     permanent failure (TEXT: the reason)
  JOBID SLOW TEXT     the relay asked to slow down (TEXT: its reply), as 76
  JOBID RELAY TEXT    relay failure (TEXT: CAUSE and reply), as 77
A line that is not a job is answered "- PERM bad job line: ...". The session says
QUIT and exits 0 at the end of standard input (75 when it could not write an
outcome, 69 for bad session options).
)";
}

} // namespace

// Each block ends with a newline, so the added "\n" leaves a blank line between blocks: options,
// exit statuses, session, then probe.
std::string usageText()
{
    return std::string(optionsText()) + "\n" + outcomesText() + "\n" + sessionText() + "\n" + probeText();
}

} // namespace blat
