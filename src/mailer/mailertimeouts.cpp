#include "mailer/mailertimeouts.h"

#include <QtGlobal>

#include <algorithm>

namespace {

// Mirrors the mailer's bound on its tries (its mailerprotocol.h): one attempt may take the
// connection, two replies and the end of the message; no try starts after eight minutes.
constexpr int kTriesBudgetSeconds = 480;
// Beyond it: the mailer's log and exit, on a loaded machine.
constexpr int kCallerMarginSeconds = 60;

} // namespace

QStringList MailerTimeouts::mailerArguments() const
{
    return { QStringLiteral("-connecttimeout"), QString::number(connectSeconds), QStringLiteral("-replytimeout"),
        QString::number(replySeconds), QStringLiteral("-datatimeout"), QString::number(dataSeconds) };
}

int MailerTimeouts::callerWaitMs() const
{
    const int attempt = connectSeconds + 2 * replySeconds + dataSeconds;
    return (std::max(kTriesBudgetSeconds, attempt) + kCallerMarginSeconds) * 1000;
}

MailerTimeouts scaledMailerTimeouts(int dataSeconds)
{
    const MailerTimeouts rfc;
    const auto scaled = [&](int seconds) { return std::max(1, seconds * dataSeconds / rfc.dataSeconds); };
    return { scaled(rfc.connectSeconds), scaled(rfc.replySeconds), std::max(1, dataSeconds) };
}

std::optional<MailerTimeouts> testMailerTimeouts()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TAVELMOR_TEST_MAILER_TIMEOUT_S", &ok);
    if (!ok || seconds < 1 || seconds > 600)
        return std::nullopt;
    return scaledMailerTimeouts(seconds);
}
