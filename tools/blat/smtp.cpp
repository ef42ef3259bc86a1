#include "smtp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>

namespace blat {
namespace {

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

struct Upload {
    std::string_view data;
    std::size_t offset = 0;
};

std::size_t readUpload(char *buffer, std::size_t size, std::size_t count, void *userp)
{
    auto *u = static_cast<Upload *>(userp);
    const std::size_t n = std::min(size * count, u->data.size() - u->offset);
    std::memcpy(buffer, u->data.data() + u->offset, n);
    u->offset += n;
    return n;
}

struct Dialogue {
    const std::function<void(const std::string &)> *sink = nullptr;
    bool active = true;
    bool inAuth = false;
    bool startTlsSent = false;
    bool startTlsAccepted = false;
    bool startTlsDone = false;
    bool quitting = false; // after a failure curl says QUIT itself; "221 Bye" explains nothing
    std::string partial;
    std::string lastReply;

    void serverLine(const std::string &line)
    {
        if (!quitting)
            lastReply = line;
        if (inAuth && !line.starts_with("334"))
            inAuth = false;
        if (startTlsSent && !startTlsAccepted && line.starts_with("220"))
            startTlsAccepted = true;
        emit("<< " + line);
    }

    void clientLine(std::string line)
    {
        if (startTlsAccepted)
            startTlsDone = true;
        if (line.size() >= 5 && strncasecmp(line.c_str(), "AUTH ", 5) == 0) {
            inAuth = true;
            const auto mechanismEnd = line.find(' ', 5);
            if (mechanismEnd != std::string::npos)
                line = line.substr(0, mechanismEnd) + " ********";
        } else if (inAuth) {
            line = "********";
        } else if (strcasecmp(line.c_str(), "STARTTLS") == 0) {
            startTlsSent = true;
        } else if (strcasecmp(line.c_str(), "QUIT") == 0) {
            quitting = true;
        }
        emit(">> " + line);
    }

    void emit(const std::string &text) const
    {
        if (sink && *sink)
            (*sink)(text);
    }
};

std::vector<std::string> splitLines(std::string &pending, const char *data, std::size_t size)
{
    pending.append(data, size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = pending.substr(start, nl - start);
        if (line.ends_with('\r'))
            line.pop_back();
        lines.push_back(std::move(line));
    }
    pending.erase(0, start);
    return lines;
}

int onDebug(CURL *, curl_infotype type, char *data, std::size_t size, void *userp)
{
    auto *d = static_cast<Dialogue *>(userp);
    if (!d->active || (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT))
        return 0;
    std::string ignored;
    for (const std::string &line : splitLines(type == CURLINFO_HEADER_IN ? d->partial : ignored, data, size)) {
        if (type == CURLINFO_HEADER_IN)
            d->serverLine(line);
        else
            d->clientLine(line);
    }
    return 0;
}

std::string smtpUrl(const SmtpJob &job)
{
    std::string host = job.host;
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        host = "[" + host + "]";
    return "smtp://" + host + ":" + std::to_string(job.port) + "/" + job.ehloName;
}

} // namespace

CurlRuntime::CurlRuntime()
    : m_ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
{
}

CurlRuntime::~CurlRuntime()
{
    if (m_ok)
        curl_global_cleanup();
}

Verdict classify(int curlCode, long replyCode)
{
    if (curlCode == CURLE_OK)
        return Verdict::Accepted;
    if (replyCode >= 400 && replyCode < 500)
        return Verdict::Temporary;
    if (replyCode >= 500 && replyCode < 600)
        return Verdict::Permanent;
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_AGAIN:
        return Verdict::Temporary;
    default:
        // Certificate, protocol and set-up errors will not heal by themselves.
        return Verdict::Permanent;
    }
}

SmtpOutcome sendOnce(const SmtpJob &job, const std::function<void(const std::string &)> &dialogue)
{
    SmtpOutcome outcome;
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        outcome.error = "curl_easy_init failed";
        return outcome;
    }
    CURL *h = easy.get();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    Upload upload { job.message };
    Dialogue talk;
    talk.sink = &dialogue;

    StringList recipients;
    for (const std::string &r : job.recipients) {
        curl_slist *grown = curl_slist_append(recipients.get(), ("<" + r + ">").c_str());
        if (!grown) {
            outcome.error = "out of memory";
            return outcome;
        }
        (void)recipients.release();
        recipients.reset(grown);
    }

    const std::string url = smtpUrl(job);
    const std::string from = "<" + job.mailFrom + ">";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.message.size()));
    if (job.user) {
        curl_easy_setopt(h, CURLOPT_USERNAME, job.user->c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, job.password.c_str());
    }
    if (!job.caCert.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, job.caCert.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, job.limits.connectSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, job.limits.replySeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, job.limits.replySeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, job.limits.totalSeconds);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &talk);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    const CURLcode code = curl_easy_perform(h);
    talk.active = false; // the QUIT at clean-up is not part of the outcome
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);

    outcome.curlCode = code;
    outcome.replyCode = reply;
    outcome.lastReply = talk.lastReply;
    outcome.startTls = talk.startTlsDone;
    outcome.verdict = classify(code, reply);
    if (code != CURLE_OK)
        outcome.error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    return outcome;
}

} // namespace blat
