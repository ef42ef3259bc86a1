#include "smtp.h"

#include "mailerprotocol.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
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

using Clock = std::chrono::steady_clock;

struct Upload {
    std::string_view data;
    std::size_t offset = 0;
    bool *done = nullptr; // set once the whole message was handed to curl: its end goes next
};

std::size_t readUpload(char *buffer, std::size_t size, std::size_t count, void *userp)
{
    auto *u = static_cast<Upload *>(userp);
    const std::size_t n = std::min(size * count, u->data.size() - u->offset);
    std::memcpy(buffer, u->data.data() + u->offset, n);
    u->offset += n;
    if (u->offset == u->data.size() && u->done)
        *u->done = true;
    return n;
}

bool startsWithWord(const std::string &line, const char *word)
{
    const std::size_t n = std::strlen(word);
    return line.size() >= n && strncasecmp(line.c_str(), word, n) == 0 && (line.size() == n || line[n] == ' ');
}

struct Dialogue {
    const std::function<void(const std::string &)> *sink = nullptr;
    bool active = true;
    bool inAuth = false;
    bool startTlsSent = false;
    bool startTlsAccepted = false;
    bool startTlsDone = false;
    bool dataStarted = false;
    bool startTlsRefused = false; // offered, asked for, and refused: nothing may go in clear now
    bool inMessage = false; // MAIL was said
    bool awaitingReply = false; // a command went and its reply has not come
    bool uploadDone = false;
    bool dataAnswered = false; // a reply to the end of the message came
    bool quitting = false; // after a failure curl says QUIT itself; "221 Bye" explains nothing
    bool cut = false;
    const curl_socket_t *socket = nullptr; // the connection's, as last opened
    std::string partial;
    std::string lastReply;
    SmtpStage stage = SmtpStage::Greeting; // of the last command said
    SmtpStage replyStage = SmtpStage::Greeting; // of lastReply

    // The waits: what is waited for since when, and what ran out.
    SmtpLimits limits;
    CURL *easy = nullptr;
    Clock::time_point started = Clock::now();
    Clock::time_point lastActivity = started;
    curl_off_t uploaded = 0;
    bool connected = false; // a kept connection, or one whose TCP connection is made
    const char *timedOutWaiting = nullptr; // what was not there in time
    long timedOutAfter = 0;

    void serverLine(const std::string &line)
    {
        lastActivity = Clock::now();
        // The last line of a reply ("250 OK", not "250-SIZE").
        if (line.size() < 4 || line[3] != '-') {
            awaitingReply = false;
            dataAnswered = dataAnswered || uploadDone;
        }
        if (!quitting) {
            lastReply = line;
            replyStage = stage;
        }
        if (inAuth && !line.starts_with("334"))
            inAuth = false;
        if (startTlsSent && !startTlsAccepted && line.starts_with("220"))
            startTlsAccepted = true;
        else if (startTlsSent && !startTlsAccepted && (line.starts_with('4') || line.starts_with('5')))
            startTlsRefused = true;
        if (line.starts_with("354"))
            dataStarted = true;
        emit("<< " + line);
    }

    void clientLine(std::string line)
    {
        lastActivity = Clock::now();
        awaitingReply = true;
        if (startTlsAccepted)
            startTlsDone = true;
        noteStage(line);
        if (stage == SmtpStage::Mail)
            inMessage = true;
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

    void noteStage(const std::string &line)
    {
        if (inAuth)
            return;
        if (startsWithWord(line, "EHLO") || startsWithWord(line, "HELO"))
            stage = SmtpStage::Ehlo;
        else if (startsWithWord(line, "STARTTLS"))
            stage = SmtpStage::StartTls;
        else if (startsWithWord(line, "AUTH"))
            stage = SmtpStage::Auth;
        else if (startsWithWord(line, "MAIL"))
            stage = SmtpStage::Mail;
        else if (startsWithWord(line, "RCPT"))
            stage = SmtpStage::Rcpt;
        else if (startsWithWord(line, "DATA"))
            stage = SmtpStage::Data;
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

// The sockets are opened here only to know which one to cut off.
curl_socket_t openSocket(void *clientp, curlsocktype, curl_sockaddr *address)
{
    auto *current = static_cast<curl_socket_t *>(clientp);
    *current = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return *current;
}

int closeSocket(void *clientp, curl_socket_t socket)
{
    auto *current = static_cast<curl_socket_t *>(clientp);
    if (*current == socket)
        *current = CURL_SOCKET_BAD;
    return ::close(socket);
}

// Shuts the socket down; curl still closes it. Whatever curl waits for on it ends at once.
void cutConnection(curl_socket_t socket)
{
    if (socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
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
    // A QUIT during a send follows a failure, perhaps a server that stopped answering:
    // waiting for its reply would only add a time-out, and the message's fate is known.
    // A STARTTLS the server offered and then refused is what a man in the middle does: with
    // curl going on in clear next, the connection is cut before it can.
    if ((d->quitting || d->startTlsRefused) && !d->cut && d->socket) {
        d->cut = true;
        cutConnection(*d->socket);
    }
    return 0;
}

// Ends the transfer when what it waits for took longer than its limit: the connection, a
// reply (or a stalled upload), or the reply to the end of the message. Called about once a
// second, and whenever data moves.
int onProgress(void *userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow)
{
    auto *d = static_cast<Dialogue *>(userp);
    const Clock::time_point now = Clock::now();
    if (uploadedNow != d->uploaded) {
        d->uploaded = uploadedNow;
        d->lastActivity = now;
    }
    if (!d->connected) {
        curl_off_t connectedAfter = 0;
        curl_easy_getinfo(d->easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        if (connectedAfter > 0 || !d->lastReply.empty()) {
            d->connected = true;
            d->lastActivity = std::max(d->lastActivity, now);
        }
    }
    long limit = d->limits.replySeconds;
    const char *what = "reply from the server";
    if (!d->connected) {
        limit = d->limits.connectSeconds;
        what = "connection";
    } else if (d->uploadDone) {
        limit = d->limits.dataSeconds;
        what = "reply to the end of the message";
    }
    const Clock::time_point since = d->connected ? d->lastActivity : d->started;
    if (now - since < std::chrono::seconds(limit))
        return 0;
    d->timedOutWaiting = what;
    d->timedOutAfter = limit;
    return 1;
}

bool isBrokenConnection(int curlCode)
{
    return curlCode == CURLE_RECV_ERROR || curlCode == CURLE_SEND_ERROR || curlCode == CURLE_GOT_NOTHING
        || curlCode == CURLE_PARTIAL_FILE;
}

std::string smtpUrl(const SmtpJob &job)
{
    std::string host = job.host;
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        host = "[" + host + "]";
    const char *scheme = job.security == Security::Ssl ? "smtps://" : "smtp://";
    return scheme + host + ":" + std::to_string(job.port) + "/" + job.ehloName;
}

long tlsUse(const SmtpJob &job)
{
    switch (job.security) {
    case Security::None:
        return CURLUSESSL_NONE;
    case Security::Auto:
        // A login never crosses the network in clear text; mail alone may.
        return job.user ? CURLUSESSL_ALL : CURLUSESSL_TRY;
    case Security::StartTls:
    case Security::Ssl:
        break;
    }
    return CURLUSESSL_ALL;
}

// What a message must share with an open connection to go over it.
std::string connectionKey(const SmtpJob &job)
{
    return job.host + '\n' + std::to_string(job.port) + '\n' + job.ehloName + '\n'
        + (job.user ? "u" + *job.user : std::string("-")) + '\n' + job.password + '\n' + job.caCert + '\n'
        + std::to_string(static_cast<int>(job.security)) + std::to_string(static_cast<int>(job.loginMethod));
}

// Null only when memory ran out.
std::optional<StringList> recipientList(const std::vector<std::string> &recipients)
{
    StringList list;
    for (const std::string &r : recipients) {
        curl_slist *grown = curl_slist_append(list.get(), ("<" + r + ">").c_str());
        if (!grown)
            return std::nullopt;
        (void)list.release();
        list.reset(grown);
    }
    return list;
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

struct SmtpConnection::Handle {
    EasyHandle easy;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Dialogue talk;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::string key; // what a message must share with the connection to go over it

    ~Handle()
    {
        // The QUIT said at clean-up goes to no one's dialogue; the callbacks of the
        // clean-up still see the other members.
        talk.active = false;
        talk.sink = nullptr;
        easy.reset();
    }

    // Set once per connection: changing them would not reach a kept connection anyway.
    void configure(const SmtpJob &job)
    {
        CURL *h = easy.get();
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_URL, smtpUrl(job).c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, job.security == Security::Ssl ? "smtps" : "smtp");
        curl_easy_setopt(h, CURLOPT_USE_SSL, tlsUse(job));
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
        // Whatever a server might send as "body" must never reach standard output: in a
        // session that is where the outcomes go.
        curl_easy_setopt(
            h, CURLOPT_WRITEFUNCTION,
            +[](char *, std::size_t size, std::size_t count, void *) { return size * count; });
        if (job.user) {
            curl_easy_setopt(h, CURLOPT_USERNAME, job.user->c_str());
            if (job.loginMethod == LoginMethod::Xoauth2) {
                curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, job.password.c_str());
                // Not OAUTHBEARER, which curl would prefer when a relay offers both.
                curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
            } else {
                curl_easy_setopt(h, CURLOPT_PASSWORD, job.password.c_str());
            }
        }
        if (!job.caCert.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, job.caCert.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &socket);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &socket);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &talk);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &talk);
    }
};

SmtpConnection::SmtpConnection() = default;

SmtpConnection::~SmtpConnection()
{
    close();
}

void SmtpConnection::close()
{
    m_handle.reset();
    m_messages = 0;
    m_tls = false;
}

bool SmtpConnection::open(const SmtpJob &job, SmtpOutcome &outcome)
{
    const std::string key = connectionKey(job);
    if (m_handle && (m_handle->key != key || m_messages >= m_maxMessages))
        close();
    if (m_handle)
        return true;
    auto handle = std::make_unique<Handle>();
    handle->easy.reset(curl_easy_init());
    if (!handle->easy) {
        outcome.verdict = Verdict::Temporary;
        outcome.error = "curl_easy_init failed";
        outcome.cause = protocol::kCauseInternal;
        return false;
    }
    handle->key = key;
    handle->configure(job);
    m_handle = std::move(handle);
    m_messages = 0;
    m_tls = false;
    return true;
}

SmtpOutcome SmtpConnection::send(const SmtpJob &job, const DialogueSink &dialogue)
{
    SmtpOutcome outcome;
    if (!open(job, outcome))
        return outcome;
    CURL *h = m_handle->easy.get();
    // Only an open socket left by an earlier message is a kept connection: a first connect
    // that fails opens none either, and must not pass for one the server let go of.
    const bool kept = m_handle->socket != CURL_SOCKET_BAD;
    m_handle->errorBuffer[0] = '\0';
    m_handle->talk = Dialogue {};
    m_handle->talk.sink = &dialogue;
    m_handle->talk.socket = &m_handle->socket;
    m_handle->talk.limits = job.limits;
    m_handle->talk.easy = h;
    m_handle->talk.connected = kept;

    std::optional<StringList> recipients = recipientList(job.recipients);
    if (!recipients) {
        outcome.verdict = Verdict::Temporary;
        outcome.error = "out of memory";
        outcome.cause = protocol::kCauseInternal;
        return outcome;
    }
    Upload upload { job.message, 0, &m_handle->talk.uploadDone };
    const std::string from = "<" + job.mailFrom + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients->get());
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.message.size()));
    // curl's connect phase runs up to the end of AUTH, and it has one reply time-out for all:
    // onProgress keeps each wait to its own limit, curl's limits are only the outer bounds.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, job.limits.totalSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(job.limits.replySeconds, job.limits.dataSeconds) + 5);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, job.limits.totalSeconds);

    const CURLcode code = curl_easy_perform(h);
    // The list and the upload die with this call; the handle lives on.
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void *>(nullptr));
    return finish(code, job, kept);
}

SmtpOutcome SmtpConnection::finish(int curlCode, const SmtpJob &job, bool kept)
{
    CURL *h = m_handle->easy.get();
    Dialogue &talk = m_handle->talk;
    talk.active = false; // a QUIT said later is not part of the outcome
    talk.sink = nullptr;
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    long newConnections = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConnections);
    if (newConnections > 0) {
        m_messages = 0;
        m_tls = talk.startTlsDone;
    }

    SmtpOutcome outcome;
    outcome.curlCode = curlCode;
    outcome.replyCode = reply;
    outcome.lastReply = talk.lastReply;
    outcome.startTls = m_tls;
    outcome.implicitTls = job.security == Security::Ssl;
    outcome.reusedConnection = kept && newConnections == 0;
    outcome.dataStarted = talk.dataStarted;
    outcome.messageSent = talk.uploadDone && !talk.dataAnswered;
    if (curlCode == CURLE_OK) {
        outcome.verdict = Verdict::Accepted;
        ++m_messages;
        return outcome;
    }
    outcome.error = m_handle->errorBuffer[0] ? std::string(m_handle->errorBuffer)
                                             : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode)));
    if (talk.timedOutWaiting) {
        curlCode = CURLE_OPERATION_TIMEDOUT;
        outcome.error
            = std::string("no ") + talk.timedOutWaiting + " within " + std::to_string(talk.timedOutAfter) + " seconds";
    }
    outcome.curlCode = curlCode;
    outcome.timedOut = curlCode == CURLE_OPERATION_TIMEDOUT;
    outcome.droppedInMessage = talk.inMessage && !talk.uploadDone && isBrokenConnection(curlCode)
        && (talk.awaitingReply || talk.dataStarted) && !talk.startTlsRefused;
    const Judgement judgement = judge(
        { curlCode, reply, talk.lastReply, talk.replyStage, talk.startTlsSent, outcome.error, talk.startTlsRefused });
    outcome.verdict = judgement.verdict;
    outcome.reason = judgement.reason;
    outcome.cause = judgement.cause;
    outcome.relayReply = judgement.reply;
    // A server that let a reply time out would let the QUIT time out too: cut it off.
    if (outcome.timedOut)
        cutConnection(m_handle->socket);
    // Whatever state the server is in now, the next message starts on a clean connection.
    close();
    return outcome;
}

SmtpOutcome SmtpConnection::probe(const SmtpJob &job, const DialogueSink &dialogue)
{
    close();
    SmtpOutcome outcome;
    if (!open(job, outcome))
        return outcome;
    CURL *h = m_handle->easy.get();
    m_handle->talk = Dialogue {};
    m_handle->talk.sink = &dialogue;
    m_handle->talk.socket = &m_handle->socket;
    m_handle->talk.limits = job.limits;
    m_handle->talk.easy = h;
    // curl's connect phase for SMTP is the greeting, EHLO, STARTTLS and AUTH: stopping after
    // it is stopping before MAIL FROM.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, job.limits.totalSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, job.limits.replySeconds + 5);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, job.limits.totalSeconds);
    const CURLcode code = curl_easy_perform(h);
    // Read before finish(), which lets go of a failed connection: a refused login still had
    // its certificate shown.
    std::string expiry;
    curl_certinfo *chain = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain && chain->num_of_certs > 0) {
        for (const curl_slist *field = chain->certinfo[0]; field; field = field->next) {
            const std::string_view text(field->data);
            if (text.starts_with("Expire date:"))
                expiry = std::string(text.substr(12));
        }
    }
    SmtpOutcome result = finish(code, job, false);
    result.certificateExpiry = expiry;
    close();
    return result;
}

SmtpOutcome sendOnce(const SmtpJob &job, const DialogueSink &dialogue)
{
    SmtpConnection connection;
    return connection.send(job, dialogue);
}

} // namespace blat
