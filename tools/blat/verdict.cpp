/*
 * Turns what is known of a failed SMTP attempt into a verdict and, for relay and throttling
 * failures, a cause word, a reason line for the log and the relay's reply. judge tries its cases
 * in a fixed order, and the first match wins: a refused STARTTLS, TLS errors, STARTTLS missing,
 * throttling replies, login failures, then greeting and EHLO rejections. Anything left is about
 * the message and goes to classify, which weighs only curl's code and the last reply code. Reply
 * codes are read from the first three characters of the relay's line.
 */
#include "verdict.h"

#include "mailerprotocol.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace blat {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The first three characters must all be consumed as the number: "421 4.7.0 Busy" gives 421, while
// "25 x" stops after two characters and gives 0, as does any line shorter than three.
long replyCodeOf(const std::string &line)
{
    long code = 0;
    if (line.size() < 3 || std::from_chars(line.data(), line.data() + 3, code).ptr != line.data() + 3)
        return 0;
    return code;
}

bool isTlsFailure(int curlCode)
{
    switch (curlCode) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return true;
    default:
        return false;
    }
}

// The connection broke rather than the relay refusing: says nothing about the login.
bool isConnectionTrouble(int curlCode)
{
    return curlCode == CURLE_OPERATION_TIMEDOUT || curlCode == CURLE_SEND_ERROR || curlCode == CURLE_RECV_ERROR
        || curlCode == CURLE_GOT_NOTHING;
}

// The reason a log gives for a relay failure: "CAUSE TEXT", TEXT the reply or curl's account.
Judgement relayFailure(const char *cause, const std::string &text, const std::string &reply = {})
{
    return { Verdict::Relay, std::string(cause) + " " + text, cause, reply };
}

// STARTTLS offered and then refused: the log says "starttls" and the refusal, as for one not offered.
Judgement startTlsRefused(const std::string &reply)
{
    return { Verdict::Relay, std::string(protocol::kCauseStartTls) + " " + reply, protocol::kCauseStartTlsRefused,
        reply };
}

// A relay that refuses an XOAUTH2 bearer may first send its error document in base64 after a
// 334; decoded, it is what an operator can read.
std::string readableAuthReply(const std::string &reply)
{
    // Only a "334 " line with something after it is decoded; any other reply is returned as it
    // came.
    if (!reply.starts_with("334 ") || reply.size() <= 4)
        return reply;
    const std::string encoded = reply.substr(4);
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    // Each character adds six bits, and each time eight have gathered, one byte is taken from the
    // top, so four characters give three bytes. A '=' ends the input, and a character outside the
    // alphabet gives back the raw reply.
    for (const char c : encoded) {
        if (c == '=')
            break;
        const auto at = kBase64Alphabet.find(c);
        if (at == std::string_view::npos)
            return reply;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Binary or empty results fall back to the raw line, so the log never carries unreadable
    // bytes.
    const bool printable = std::ranges::all_of(decoded, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    return printable && !decoded.empty() ? "334 " + decoded : reply;
}

} // namespace

bool isThrottling(const std::string &reply)
{
    const long code = replyCodeOf(reply);
    if (code == 421)
        return true;
    if (code != 450 && code != 451 && code != 452)
        return false;
    // The enhanced status is the word after the code: "451 4.7.1 Try later" gives "4.7.1". With no
    // second space, find returns npos, and the rest of the line is taken.
    const std::string enhanced = reply.size() > 4 ? reply.substr(4, reply.find(' ', 4) - 4) : std::string();
    return enhanced.starts_with("4.7.") || enhanced == "4.3.2";
}

Verdict classify(int curlCode, long replyCode)
{
    if (curlCode == CURLE_OK)
        return Verdict::Accepted;
    // A reply code outweighs curl's code, so a 4xx reply is Temporary whatever curl reported.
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
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return Verdict::Temporary;
    default:
        // Protocol and set-up errors will not heal by themselves.
        return Verdict::Permanent;
    }
}

Judgement judge(const FailedAttempt &a)
{
    using namespace protocol;
    if (a.curlCode == CURLE_OK)
        return { Verdict::Accepted, a.reply, kCauseAccepted, a.reply };
    // The code on the relay's own line is preferred, and curl's code is used only when no line
    // came.
    const long code = a.reply.empty() ? a.replyCode : replyCodeOf(a.reply);
    if (a.startTlsRefused)
        return startTlsRefused(a.reply);
    if (isTlsFailure(a.curlCode))
        return relayFailure(kCauseTls, a.error);
    if (a.curlCode == CURLE_USE_SSL_FAILED) {
        // A numbered reply after STARTTLS was sent is a refusal. Without one, either the relay
        // never offered STARTTLS or its answer could not be read.
        if (a.startTlsSent && replyCodeOf(a.reply) != 0)
            return startTlsRefused(a.reply);
        return relayFailure(
            kCauseStartTls, a.startTlsSent ? a.reply : std::string("the relay does not offer STARTTLS"));
    }
    if (isThrottling(a.reply))
        return { Verdict::Throttled, a.reply, kCauseThrottled, a.reply };
    // A non-235 reply at the Auth stage counts as a login failure, unless the connection broke,
    // which says nothing about the credentials.
    if (a.curlCode == CURLE_LOGIN_DENIED
        || (a.stage == SmtpStage::Auth && code != 235 && !isConnectionTrouble(a.curlCode))) {
        // The reply is shown only when it answered the login itself; otherwise curl's account
        // stands as the reason, and no reply is given.
        const bool replied = a.stage == SmtpStage::Auth && !a.reply.empty();
        const std::string reply = replied ? readableAuthReply(a.reply) : std::string();
        return relayFailure(kCauseAuth, replied ? reply : a.error, reply);
    }
    if (code >= 500 && code < 600 && a.stage == SmtpStage::Greeting)
        return relayFailure(kCauseGreeting, a.reply, a.reply);
    if (code >= 500 && code < 600 && a.stage == SmtpStage::Ehlo)
        return relayFailure(kCauseEhlo, a.reply, a.reply);
    // What is left concerns the message, so it carries no reason, cause or reply.
    return { classify(a.curlCode, a.replyCode), {}, nullptr, {} };
}

} // namespace blat
