#include "mime.h"
#include "options.h"
#include "sessionlog.h"
#include "smtp.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#define BLAT_STR2(x) #x
#define BLAT_STR(x) BLAT_STR2(x)

namespace {

using namespace blat;
using Clock = std::chrono::steady_clock;

enum ExitCode : int {
    Sent = 0,
    BadArguments = 1,
    UnreadableInput = 2,
    Refused = 3,
    NotDelivered = 4,
    InternalError = 5,
};

constexpr const char *kVersion
    = BLAT_STR(TAVELMOR_VERSION_MAJOR) "." BLAT_STR(TAVELMOR_VERSION_MINOR) "." BLAT_STR(TAVELMOR_VERSION_PATCH);
// The caller gives up after ten minutes; stopping short of that leaves it a real answer.
constexpr auto kTotalBudget = std::chrono::seconds(480);
constexpr auto kPauseBetweenTries = std::chrono::seconds(2);
constexpr long kDefaultAttemptSeconds = 300;

std::string programLine()
{
    return std::string("Tavelmor blat ") + kVersion + " mailer";
}

bool readFile(const std::string &path, std::string &out, std::string &error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return false;
    }
    out = std::move(content).str();
    return true;
}

std::string randomHex(std::size_t length)
{
    static std::mt19937_64 engine { std::random_device {}() };
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += digits[engine() & 0x0f];
    return out;
}

bool isHostName(const std::string &name)
{
    return !name.empty() && name.size() < 254
        && std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

std::string localHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && isHostName(name))
        return name;
    return "localhost";
}

// An address that could smuggle a header or an SMTP command is refused outright.
bool isUsableAddress(const std::string &addr)
{
    return !addr.empty() && std::ranges::none_of(addr, [](unsigned char c) {
        return c <= ' ' || c == '<' || c == '>' || c == 0x7f || c == ',' || c == ';';
    });
}

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

struct Prepared {
    SmtpJob job;
    std::vector<std::string> attachmentNames;
};

int prepare(const Options &o, SessionLog &log, Prepared &p)
{
    std::string body;
    std::string error;
    if (!readFile(o.bodyFile, body, error)) {
        log.line("Error: cannot read the body file " + o.bodyFile + ": " + error);
        return UnreadableInput;
    }

    MessageInput m;
    m.from = parseAddress(o.from);
    m.to = parseAddressList(o.to);
    m.cc = parseAddressList(o.cc);
    const std::vector<Address> bcc = parseAddressList(o.bcc);
    if (!isUsableAddress(m.from.addr)) {
        log.line("Error: bad sender address: " + o.from);
        return BadArguments;
    }

    std::vector<std::string> recipients;
    for (const std::vector<Address> *list : std::array<const std::vector<Address> *, 3> { &m.to, &m.cc, &bcc }) {
        for (const Address &a : *list) {
            if (!isUsableAddress(a.addr)) {
                log.line("Error: bad recipient address: " + a.addr);
                return BadArguments;
            }
            const bool seen = std::ranges::any_of(
                recipients, [&](const std::string &r) { return strcasecmp(r.c_str(), a.addr.c_str()) == 0; });
            if (!seen)
                recipients.push_back(a.addr);
        }
    }
    if (recipients.empty()) {
        log.line("Error: no recipient given (-to, -cc or -bcc)");
        return BadArguments;
    }

    // Without STARTTLS curl never opens the file, so a wrong path would pass unnoticed.
    if (std::string ignored; !o.caCert.empty() && !readFile(o.caCert, ignored, error)) {
        log.line("Error: cannot read the CA file " + o.caCert + ": " + error);
        return UnreadableInput;
    }

    for (const std::string &path : o.attachments) {
        Attachment a;
        if (!readFile(path, a.content, error)) {
            log.line("Error: cannot read the attachment " + path + ": " + error);
            return UnreadableInput;
        }
        a.fileName = std::filesystem::path(path).filename().string();
        p.attachmentNames.push_back(a.fileName + " (" + std::to_string(a.content.size()) + " bytes)");
        m.attachments.push_back(std::move(a));
    }

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string ehlo = localHostName();
    const auto at = m.from.addr.rfind('@');
    const std::string domain
        = at != std::string::npos && isHostName(m.from.addr.substr(at + 1)) ? m.from.addr.substr(at + 1) : ehlo;

    m.subject = o.subject;
    m.body = std::move(body);
    m.charset = o.charset;
    m.html = o.html;
    m.date = rfc5322Date(local, local.tm_gmtoff);
    m.messageId = std::string(stamp) + "." + std::to_string(getpid()) + "." + randomHex(12) + "@" + domain;
    m.boundary = "----=_Tavelmor_" + randomHex(24);
    m.mailer = programLine();

    p.job.host = o.host;
    p.job.port = o.port;
    p.job.ehloName = ehlo;
    p.job.mailFrom = m.from.addr;
    p.job.recipients = std::move(recipients);
    p.job.message = buildMessage(m);
    if (o.hasUser)
        p.job.user = o.user;
    p.job.password = o.password;
    p.job.caCert = o.caCert;
    return Sent;
}

// The server's own words first: they are what an operator can act on.
std::string describe(const SmtpOutcome &r)
{
    if (!r.lastReply.empty() && r.replyCode >= 400)
        return "server said: " + r.lastReply + " [" + r.error + "]";
    return r.error;
}

int send(const Options &o, SessionLog &log)
{
    Prepared p;
    if (const int rc = prepare(o, log, p); rc != Sent)
        return rc;

    log.line("Server: " + o.host + ":" + std::to_string(o.port)
        + (o.hasUser ? ", authenticating as " + o.user : std::string()));
    log.line("From: " + p.job.mailFrom);
    log.line("Recipients: " + joined(p.job.recipients));
    log.line("Subject: " + o.subject);
    for (const std::string &a : p.attachmentNames)
        log.line("Attachment: " + a);

    CurlRuntime curl;
    if (!curl.ok()) {
        log.line("Error: curl_global_init failed");
        return InternalError;
    }

    const long attemptSeconds = o.timeoutSeconds > 0 ? o.timeoutSeconds : kDefaultAttemptSeconds;
    const auto deadline = Clock::now() + kTotalBudget;
    const std::function<void(const std::string &)> dialogue = o.logCommands
        ? std::function<void(const std::string &)>([&log](const std::string &l) { log.line(l); })
        : std::function<void(const std::string &)>();

    for (int attempt = 1;; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        p.job.limits.totalSeconds = std::max<long>(1, std::min<long>(attemptSeconds, left));
        p.job.limits.connectSeconds = std::min<long>(30, p.job.limits.totalSeconds);
        p.job.limits.replySeconds = std::min<long>(60, p.job.limits.totalSeconds);
        log.line("Try " + std::to_string(attempt)
            + (o.infinite ? std::string(" (INFINITE)") : " of " + std::to_string(o.tries)));

        const SmtpOutcome r = sendOnce(p.job, dialogue);
        if (r.verdict == Verdict::Accepted) {
            log.line(std::string("Message accepted by the server") + (r.startTls ? " over STARTTLS" : "") + ": "
                + r.lastReply);
            return Sent;
        }
        // The caller shows the last line before "End of Session" as the reason: it says it all.
        if (r.verdict == Verdict::Permanent) {
            log.line("Message not sent (permanent failure): " + describe(r));
            std::cerr << "blat: not sent: " << describe(r) << "\n";
            return Refused;
        }

        const bool triesLeft = o.infinite || attempt < o.tries;
        const bool timeLeft = Clock::now() + kPauseBetweenTries + std::chrono::seconds(1) < deadline;
        if (!triesLeft || !timeLeft) {
            log.line("Message not sent after " + std::to_string(attempt) + (attempt == 1 ? " try" : " tries")
                + (triesLeft ? " (time budget used up)" : "") + ": " + describe(r));
            std::cerr << "blat: not sent: " << describe(r) << "\n";
            return NotDelivered;
        }
        log.line("Try " + std::to_string(attempt) + " failed (temporary): " + describe(r));
        std::this_thread::sleep_for(kPauseBetweenTries);
    }
}

int run(const std::vector<std::string> &args)
{
    const LogSettings logSettings = scanLogSettings(args);
    SessionLog log;
    if (!logSettings.file.empty() && !log.open(logSettings.file))
        std::cerr << "blat: cannot open the log " << logSettings.file << ": " << std::strerror(errno) << "\n";
    log.setTimestamps(logSettings.timestamp);
    log.raw(programLine());
    log.line("Start of Session");
    if (logSettings.logCommands)
        log.line("Arguments: " + maskedArguments(args));

    try {
        const ParsedArguments parsed = parseArguments(args);
        if (!parsed.error.empty()) {
            log.line("Error: " + parsed.error);
            std::cerr << "blat: " << parsed.error << "\nTry 'blat -help'.\n";
            return BadArguments;
        }
        Options options = parsed.options;
        // "-pw -" reads the password from standard input, so it never shows in the process list.
        if (options.password == "-") {
            std::string password;
            std::getline(std::cin, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            options.password = password;
        }
        return send(options, log);
    } catch (const std::exception &e) {
        log.line(std::string("Error: ") + e.what());
        return InternalError;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A server that drops the connection must end in a logged error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    if (!args.empty() && isOption(args[0], "-install"))
        return Sent;
    if (!args.empty()
        && (isOption(args[0], "-help") || isOption(args[0], "--help") || isOption(args[0], "-h")
            || isOption(args[0], "-?"))) {
        std::cout << usageText();
        return Sent;
    }
    if (!args.empty() && (isOption(args[0], "-version") || isOption(args[0], "--version"))) {
        std::cout << programLine() << "\n";
        return Sent;
    }
    if (args.empty()) {
        std::cerr << usageText();
        return BadArguments;
    }
    return run(args);
}
