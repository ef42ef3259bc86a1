#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <strings.h>

namespace blat {
namespace {

bool parseNumber(const std::string &text, int low, int high, int &out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

void appendList(std::string &list, const std::string &more)
{
    if (!list.empty())
        list += ',';
    list += more;
}

// HOST, HOST:PORT, [V6] or [V6]:PORT.
std::string parseServer(const std::string &text, Options &o)
{
    std::string host = text;
    std::string port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return "bad -server value: " + text;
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

bool isCharsetName(const std::string &name)
{
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

} // namespace

bool isOption(const std::string &arg, const char *name)
{
    return strcasecmp(arg.c_str(), name) == 0;
}

ParsedArguments parseArguments(const std::vector<std::string> &args)
{
    ParsedArguments r;
    Options &o = r.options;
    if (args.empty() || args[0].empty())
        return { o, "no body file given" };
    if (args[0].starts_with('-') && args[0].size() > 1)
        return { o, "the first argument must be the body file, not " + args[0] };
    o.bodyFile = args[0];

    std::string port;
    std::string server;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                r.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (isOption(a, "-subject")) {
            if (!value(o.subject))
                break;
        } else if (isOption(a, "-to")) {
            if (!value(v))
                break;
            appendList(o.to, v);
        } else if (isOption(a, "-cc")) {
            if (!value(v))
                break;
            appendList(o.cc, v);
        } else if (isOption(a, "-bcc")) {
            if (!value(v))
                break;
            appendList(o.bcc, v);
        } else if (isOption(a, "-f")) {
            if (!value(o.from))
                break;
        } else if (isOption(a, "-server")) {
            if (!value(server))
                break;
        } else if (isOption(a, "-port")) {
            if (!value(port))
                break;
        } else if (isOption(a, "-html")) {
            o.html = true;
        } else if (isOption(a, "-try")) {
            if (!value(v))
                break;
            if (isOption(v, "INFINITE"))
                o.infinite = true;
            else if (!parseNumber(v, 1, 1000, o.tries)) {
                r.error = "bad -try value: " + v + " (a number from 1 to 1000, or INFINITE)";
                break;
            } else
                o.infinite = false;
        } else if (isOption(a, "-attach")) {
            if (!value(v))
                break;
            o.attachments.push_back(v);
        } else if (isOption(a, "-u")) {
            if (!value(o.user))
                break;
            o.hasUser = true;
        } else if (isOption(a, "-pw")) {
            if (!value(o.password))
                break;
        } else if (isOption(a, "-log")) {
            if (!value(o.logFile))
                break;
        } else if (isOption(a, "-timestamp")) {
            o.timestamp = true;
        } else if (isOption(a, "-logcmds")) {
            o.logCommands = true;
        } else if (isOption(a, "-charset")) {
            if (!value(o.charset))
                break;
            if (!isCharsetName(o.charset)) {
                r.error = "bad -charset value: " + o.charset;
                break;
            }
        } else if (isOption(a, "-cacert")) {
            if (!value(o.caCert))
                break;
        } else if (isOption(a, "-timeout")) {
            if (!value(v))
                break;
            if (!parseNumber(v, 1, 3600, o.timeoutSeconds)) {
                r.error = "bad -timeout value: " + v + " (seconds, 1 to 3600)";
                break;
            }
        } else {
            r.error = a.starts_with('-') ? "unknown option " + a : "unexpected argument " + a;
            break;
        }
    }
    if (!r.error.empty())
        return r;

    if (server.empty())
        return { o, "no server given (-server HOST[:PORT])" };
    if (!port.empty() && !parseNumber(port, 1, 65535, o.port))
        return { o, "bad -port value: " + port };
    // A port written into the server name is the more specific one and wins over -port.
    if (const std::string e = parseServer(server, o); !e.empty())
        return { o, e };
    if (o.from.empty())
        return { o, "no sender given (-f ADDRESS)" };
    return r;
}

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

std::string maskedArguments(const std::vector<std::string> &args)
{
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (i > 0 && isOption(args[i - 1], "-pw"))
            a = "********";
        if (!line.empty())
            line += ' ';
        const bool needsQuotes = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
        line += needsQuotes ? "\"" + a + "\"" : a;
    }
    return line;
}

std::string usageText()
{
    return R"(Usage: blat BODYFILE [options]
       blat -session [-pw -] [-maxmessages N]
       blat -install ...      (accepted and ignored; each send names its server)
       blat -help

BODYFILE is the message text, in the -charset encoding.

  -subject TEXT     subject (UTF-8; sent RFC 2047-encoded when not plain ASCII)
  -to LIST          recipients; LIST separates addresses with "," or ";"
  -cc LIST          copy recipients
  -bcc LIST         blind copy recipients (envelope only, never in the headers)
  -f ADDRESS        sender
  -server HOST[:PORT]  SMTP server (required)
  -port N           SMTP port when -server names none (default 25)
  -html             the body is HTML
  -charset NAME     charset of the body file (default windows-1252)
  -attach FILE      attach a file; may be repeated
  -u USER -pw PASS  authenticate when the server offers AUTH ("-pw -" reads the
                    password from standard input, keeping it out of the process list)
  -cacert FILE      trust the CA certificates in FILE for STARTTLS
  -try N|INFINITE   attempts on temporary failures (default 1), 2 seconds apart;
                    INFINITE keeps trying; all tries together stop after 8 minutes
  -timeout SECONDS  longest wait for the connection and for each server reply
                    (default 30); one attempt stops after 300 seconds, or twice
                    SECONDS when that is longer
  -log FILE         append a session log to FILE (windows-1252, CR LF); when FILE
                    cannot be opened or written, nothing is sent
  -timestamp        prefix log lines with YYYY.MM.DD HH:MM:SS:
  -logcmds          log the arguments and the SMTP dialogue (password masked)

Exit status:
  0   the server accepted the message
  75  temporary failure, worth trying again later: server unreachable, connection
      refused, reset or dropped, no answer within -timeout, a 4xx reply, or local
      trouble (the -log file cannot be opened or written, out of memory)
  69  permanent failure: a 5xx reply, bad arguments, an unreadable body, attachment
      or CA file, a certificate that cannot be trusted
  Anything else (or death by a signal) says nothing about the message.
  A log ends with "End of Session" whatever happened; once the server accepted the
  message the status is 0 even if the log could not be completed.

SIGTERM or SIGINT stops blat after the message in hand: a message already under way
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
the first line of standard input is the password, and "-pw -" in a job means it.
Each job is answered, in order and once its log is complete, by one line on
standard output:
  JOBID OK TEXT       accepted (TEXT: the server's reply)
  JOBID TEMP TEXT     temporary failure (TEXT: the reason)
  JOBID PERM TEXT     permanent failure (TEXT: the reason)
A line that is not a job is answered "- PERM bad job line: ...". The session says
QUIT and exits 0 at the end of standard input (75 when it could not write an
outcome, 69 for bad session options).
)";
}

} // namespace blat
