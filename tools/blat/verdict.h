#pragma once

#include <string>

namespace blat {

enum class Verdict {
    Accepted,
    Temporary, // the message may go later
    Permanent, // the message will never go as it is
    Throttled, // the relay asked to slow down; the message was not accepted
    Relay, // the relay or the login failed, not the message; nothing was sent
};

// Where in the dialogue a reply came: what the client had said last.
enum class SmtpStage { Greeting, Ehlo, StartTls, Auth, Mail, Rcpt, Data };

// What is known of a failed attempt.
struct FailedAttempt {
    int curlCode = 0;
    long replyCode = 0; // curl's last reply code, 0 when none came
    std::string reply; // the relay's last line, empty when none came
    SmtpStage stage = SmtpStage::Greeting; // of that line
    bool startTlsSent = false;
    std::string error; // curl's account
    bool startTlsRefused = false; // the server offered STARTTLS and refused it when asked
};

struct Judgement {
    Verdict verdict = Verdict::Permanent;
    // For Relay: "CAUSE TEXT" (the relay's reply or curl's account); for Throttled: the reply.
    std::string reason;
    // For Relay and Throttled: the cause word (mailerprotocol.h) and the relay's reply, if one came.
    const char *cause = nullptr;
    std::string reply;
};

Judgement judge(const FailedAttempt &attempt);

// A reply that asks the client to slow down: 421, 450, 451 or 452 with enhanced status 4.7.x
// or 4.3.2, or any 421 (it closes the connection).
bool isThrottling(const std::string &reply);

// The verdict from curl's code and the last reply code alone, for what is about the message.
Verdict classify(int curlCode, long replyCode);

} // namespace blat
