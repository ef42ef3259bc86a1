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
  -timeout SECONDS  time limit of one attempt (default 300; connection set-up and
                    each server reply get at most 30 and 60 seconds)
  -log FILE         append a session log to FILE (windows-1252, CR LF)
  -timestamp        prefix log lines with YYYY.MM.DD HH:MM:SS:
  -logcmds          log the arguments and the SMTP dialogue (password masked)

Exit status: 0 sent; 1 bad arguments; 2 body, attachment or CA file unreadable;
3 refused by the server; 4 temporary failure or server unreachable; 5 internal error.
)";
}

} // namespace blat
