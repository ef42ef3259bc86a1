#pragma once

#include <functional>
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

struct SmtpLimits {
    long connectSeconds = 30; // up to the end of EHLO/STARTTLS/AUTH
    long replySeconds = 60; // for each server reply, and for a stalled upload
    long totalSeconds = 300; // the whole attempt
};

struct SmtpJob {
    std::string host; // name, IPv4 or IPv6 (with or without brackets)
    int port = 25;
    std::string ehloName;
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string message;
    std::optional<std::string> user;
    std::string password;
    std::string caCert;
    SmtpLimits limits;
};

enum class Verdict { Accepted, Temporary, Permanent };

struct SmtpOutcome {
    Verdict verdict = Verdict::Permanent;
    int curlCode = 0;
    long replyCode = 0; // last SMTP reply code, 0 when none came
    std::string error; // curl's account of what failed
    std::string lastReply; // last line the server sent
    bool startTls = false; // STARTTLS was negotiated
};

// What a failed attempt means for the next one.
Verdict classify(int curlCode, long replyCode);

// One attempt over a fresh connection. `dialogue` receives each SMTP line, client lines
// as ">> ..." and server lines as "<< ...", with authentication secrets masked.
SmtpOutcome sendOnce(const SmtpJob &job, const std::function<void(const std::string &)> &dialogue);

} // namespace blat
