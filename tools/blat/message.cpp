/*
 * Reads the files named in the options and turns them, with the address options, into a finished
 * message and the SMTP envelope that carries it. Every file goes through readFile, which checks
 * the opened descriptor rather than the path. Addresses are checked for characters and length
 * before any of them joins the envelope's recipient list, which holds no duplicates. The Date,
 * Message-ID and boundary are made here, then buildMessage assembles the text. Each failure comes
 * back as a sentence naming the file or address at fault.
 */
#include "message.h"

#include "mime.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

namespace blat {
namespace {

// How a file named on the command line is opened.
struct FileRule {
    bool followLink = false; // a CA file may be a link (/etc/ssl/certs holds links)
    std::string expectedId; // "DEV:INO" the caller checked; empty: any
};

// Reads a regular file through the descriptor that was checked, so what is sent is what was
// checked: a link planted or swapped in at the last component, a device, a fifo or another
// file than the caller's is refused.
bool readFile(const std::string &path, std::string &out, std::string &error, const FileRule &rule = {})
{
    // O_NONBLOCK keeps open from hanging on a fifo, which fstat then refuses. Without followLink,
    // O_NOFOLLOW makes a link at the last component fail with ELOOP, which is reported as a link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rule.followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return false;
    }
    struct stat st { };
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        error = !stated ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
        ::close(fd);
        return false;
    }
    // The identity is compared as text made from the open descriptor: device 2049 and inode 131
    // give "2049:131".
    if (!rule.expectedId.empty() && rule.expectedId != std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)) {
        error = "is not the file that was checked (replaced after the check)";
        ::close(fd);
        return false;
    }
    std::string content;
    char buffer[65536];
    ssize_t got = 0;
    // Reads until end of file. An interrupted read (EINTR) is retried instead of ending the loop,
    // so got stays negative after the loop only on a real error.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got < 0) {
        error = "read error";
        return false;
    }
    out = std::move(content);
    return true;
}

std::string randomHex(std::size_t length)
{
    // Seeded once per process and shared by every call. Each draw gives one hex digit, taken from
    // its low four bits.
    static std::mt19937_64 engine { std::random_device {}() };
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += digits[engine() & 0x0f];
    return out;
}

bool isHostName(const std::string &name)
{
    // Allows only letters, digits, dots and hyphens, under 254 characters. Label structure is not
    // checked, so "a..b" passes.
    return !name.empty() && name.size() < 254
        && std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// An address that could smuggle a header or an SMTP command is refused outright.
bool isUsableAddress(const std::string &addr)
{
    // Refuses control characters, blanks, DEL, angle brackets, and the ',' and ';' that
    // parseAddressList splits lists on.
    return !addr.empty() && std::ranges::none_of(addr, [](unsigned char c) {
        return c <= ' ' || c == '<' || c == '>' || c == 0x7f || c == ',' || c == ';';
    });
}

// RFC 5321 (4.5.3.1): a local part of at most 64 octets, a path ("<" address ">") of at most
// 256. A relay may drop the connection on a longer one; it is the request's fault.
std::string addressLengthProblem(const std::string &addr)
{
    // The local part is everything before the last '@'; with no '@', the whole address counts. An
    // address with 70 octets before '@' fails the first test. A 255-octet address gives 257 with
    // its brackets and fails the second.
    const auto at = addr.rfind('@');
    const std::size_t local = at == std::string::npos ? addr.size() : at;
    if (local > 64)
        return "address longer than SMTP allows (local part of " + std::to_string(local)
            + " octets, at most 64): " + addr.substr(0, 100) + (addr.size() > 100 ? "..." : "");
    if (addr.size() + 2 > 256)
        return "address longer than SMTP allows (" + std::to_string(addr.size())
            + " octets, at most 254): " + addr.substr(0, 100) + "...";
    return {};
}

} // namespace

std::string localHostName()
{
    // One byte is kept back, so the zeroed buffer stays terminated even if gethostname truncates
    // the name.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && isHostName(name))
        return name;
    return "localhost";
}

std::string caFileProblem(const std::string &path)
{
    std::string content;
    std::string error;
    // The path may be a symbolic link, and no identity is checked.
    if (!readFile(path, content, error, { true, {} }))
        return "cannot read the CA file " + path + ": " + error;
    // Only the PEM marker is looked for; the certificate itself is not parsed here.
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return "the CA file " + path + " holds no certificate (PEM)";
    return {};
}

std::expected<PreparedMessage, std::string> prepareMessage(const Options &o, const std::string &mailerName)
{
    PreparedMessage p;
    std::string body;
    std::string error;
    // The body may not be a link. When bodyId is set, it must also be the very file the caller
    // checked.
    if (!readFile(o.bodyFile, body, error, { false, o.bodyId }))
        return std::unexpected("cannot read the body file " + o.bodyFile + ": " + error);

    MessageInput m;
    m.from = parseAddress(o.from);
    m.to = parseAddressList(o.to);
    m.cc = parseAddressList(o.cc);
    const std::vector<Address> bcc = parseAddressList(o.bcc);
    if (!isUsableAddress(m.from.addr))
        return std::unexpected("bad sender address: " + o.from);
    if (const std::string tooLong = addressLengthProblem(m.from.addr); !tooLong.empty())
        return std::unexpected("bad sender " + tooLong);

    std::vector<std::string> recipients;
    // To, Cc and Bcc are checked in that order. An address met again, in any letter case, enters
    // the envelope only once, at its first place. Bcc addresses go only into the envelope, since
    // MessageInput gets no Bcc list.
    for (const std::vector<Address> *list : std::array<const std::vector<Address> *, 3> { &m.to, &m.cc, &bcc }) {
        for (const Address &a : *list) {
            if (!isUsableAddress(a.addr))
                return std::unexpected("bad recipient address: " + a.addr);
            if (const std::string tooLong = addressLengthProblem(a.addr); !tooLong.empty())
                return std::unexpected("bad recipient " + tooLong);
            const bool seen = std::ranges::any_of(
                recipients, [&](const std::string &r) { return strcasecmp(r.c_str(), a.addr.c_str()) == 0; });
            if (!seen)
                recipients.push_back(a.addr);
        }
    }
    if (recipients.empty())
        return std::unexpected("no recipient given (-to, -cc or -bcc)");

    for (std::size_t i = 0; i < o.attachments.size(); ++i) {
        const std::string &path = o.attachments[i];
        Attachment a;
        // An attachment with no id at its index in attachmentIds is read without the identity
        // check.
        if (!readFile(
                path, a.content, error, { false, i < o.attachmentIds.size() ? o.attachmentIds[i] : std::string() }))
            return std::unexpected("cannot read the attachment " + path + ": " + error);
        a.fileName = std::filesystem::path(path).filename().string();
        // For the log, for example "report.pdf (1024 bytes)".
        p.attachmentNames.push_back(a.fileName + " (" + std::to_string(a.content.size()) + " bytes)");
        m.attachments.push_back(std::move(a));
    }

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    // Local time as fourteen digits, YYYYMMDDhhmmss, which begins the Message-ID.
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string ehlo = localHostName();
    const auto at = m.from.addr.rfind('@');
    // The Message-ID domain is the sender's own when it is a valid host name; otherwise it is the
    // EHLO name, which can be "localhost".
    const std::string domain
        = at != std::string::npos && isHostName(m.from.addr.substr(at + 1)) ? m.from.addr.substr(at + 1) : ehlo;

    m.subject = o.subject;
    m.body = std::move(body);
    m.charset = o.charset;
    m.html = o.html;
    // tm_gmtoff is the local zone's offset east of UTC, in seconds.
    m.date = rfc5322Date(local, local.tm_gmtoff);
    m.messageId = std::string(stamp) + "." + std::to_string(getpid()) + "." + randomHex(12) + "@" + domain;
    m.boundary = "----=_Tavelmor_" + randomHex(24);
    m.mailer = mailerName;

    p.job.host = o.host;
    p.job.port = o.port;
    p.job.ehloName = ehlo;
    p.job.mailFrom = m.from.addr;
    p.job.recipients = std::move(recipients);
    p.job.message = buildMessage(m);
    // The user is copied only when hasUser is set; otherwise the job keeps its default.
    if (o.hasUser)
        p.job.user = o.user;
    p.job.password = o.password;
    p.job.loginMethod = o.loginMethod;
    p.job.security = o.security;
    p.job.caCert = o.caCert;
    return p;
}

} // namespace blat
