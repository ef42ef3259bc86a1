#include "mailer/mailertimeouts.h"

#include <QtGlobal>

#include <algorithm>

#include <mailerprotocol.h>

namespace {

// Beyond it: the mailer's log and exit, on a loaded machine.
constexpr int kCallerMarginSeconds = 60;

} // namespace

QStringList MailerTimeouts::mailerArguments() const
{
    using namespace blat::protocol;
    return { QLatin1String(kConnectTimeoutOption), QString::number(connectSeconds), QLatin1String(kReplyTimeoutOption),
        QString::number(replySeconds), QLatin1String(kDataTimeoutOption), QString::number(dataSeconds) };
}

int MailerTimeouts::callerWaitMs() const
{
    // The mailer's bound on its tries: no try starts after its budget or one attempt's time.
    const int attempt = blat::protocol::attemptSeconds(connectSeconds, replySeconds, dataSeconds);
    return (std::max(blat::protocol::kTriesBudgetSeconds, attempt) + kCallerMarginSeconds) * 1000;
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
