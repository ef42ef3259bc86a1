#pragma once

#include "security.h"
#include "verdict.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blat {

// curl_global_init once for the whole program, undone on the way out.
class CurlRuntime {
public:
    CurlRuntime();
    ~CurlRuntime();
    CurlRuntime(const CurlRuntime &) = delete;
    CurlRuntime &operator=(const CurlRuntime &) = delete;
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// The waits of RFC 5321 (4.5.3.2), in seconds.
struct SmtpLimits {
    long connectSeconds = 30; // for the TCP connection
    long replySeconds = 300; // for the greeting and each reply before the message, and a stalled upload
    long dataSeconds = 600; // for the reply to the end of the message
    long totalSeconds = 1230; // the whole attempt
};

struct SmtpJob {
    std::string host; // name, IPv4 or IPv6 (with or without brackets)
    int port = 25;
    std::string ehloName;
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string message;
    std::optional<std::string> user;
    std::string password; // or the bearer token, with LoginMethod::Xoauth2
    LoginMethod loginMethod = LoginMethod::Password;
    Security security = Security::Auto;
    std::string caCert;
    SmtpLimits limits;
};

struct SmtpOutcome {
    Verdict verdict = Verdict::Permanent;
    int curlCode = 0;
    long replyCode = 0; // last SMTP reply code, 0 when none came
    std::string error; // curl's account of what failed
    std::string lastReply; // last line the server sent
    std::string reason; // for Relay and Throttled: see Judgement
    const char *cause = nullptr; // for Relay and Throttled, and the mailer's own failures
    std::string relayReply; // for Relay and Throttled: see Judgement
    bool startTls = false; // the connection runs over STARTTLS
    bool implicitTls = false; // the connection runs over TLS from its first byte
    bool reusedConnection = false; // sent over a connection an earlier message opened
    bool dataStarted = false; // the server took DATA (354): it may hold the message
    // The whole message went, its end included, and no reply to it came: it may have been delivered.
    bool messageSent = false;
    bool timedOut = false; // no connection or no reply within the limits
    // The server closed the connection (or cut it) after MAIL and before the end of the message.
    bool droppedInMessage = false;
    // The relay's certificate's expiry as the TLS library gives it ("Dec 16 08:23:43 2026 GMT"),
    // filled by probe() once TLS is up; empty otherwise.
    std::string certificateExpiry;
};

using DialogueSink = std::function<void(const std::string &)>;

// One SMTP connection kept across messages: EHLO, STARTTLS and AUTH happen once, when
// it opens. libcurl keeps it only after a completed transaction, and the server is then
// back where a new transaction starts, so nothing is sent between messages. A message
// for another server or login opens its own connection.
class SmtpConnection {
public:
    SmtpConnection();
    ~SmtpConnection(); // says QUIT on a connection still open
    SmtpConnection(const SmtpConnection &) = delete;
    SmtpConnection &operator=(const SmtpConnection &) = delete;

    // After maxMessages messages the connection is closed and the next one opens anew.
    void setMaxMessages(int maxMessages) { m_maxMessages = maxMessages; }

    // `dialogue` receives each SMTP line, client lines as ">> ..." and server lines as
    // "<< ...", with authentication secrets masked. Any failure closes the connection.
    SmtpOutcome send(const SmtpJob &job, const DialogueSink &dialogue);
    // Greeting, EHLO, TLS and the login as a send would make them, then QUIT: nothing of a
    // message (no MAIL FROM) is said. Accepted when the relay would take a message's envelope.
    SmtpOutcome probe(const SmtpJob &job, const DialogueSink &dialogue);
    void close();

private:
    struct Handle;
    bool open(const SmtpJob &job, SmtpOutcome &outcome);
    // What the attempt came to; `kept`: it began on a connection an earlier message opened.
    SmtpOutcome finish(int curlCode, const SmtpJob &job, bool kept);
    std::unique_ptr<Handle> m_handle;
    int m_maxMessages = 1;
    int m_messages = 0; // accepted over the open connection
    bool m_tls = false;
};

// One attempt over a fresh connection, closed afterwards.
SmtpOutcome sendOnce(const SmtpJob &job, const DialogueSink &dialogue);

} // namespace blat
