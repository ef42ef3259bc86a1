#pragma once

#include <QStringList>

#include <optional>

// The mailer's waits, in seconds (RFC 5321, 4.5.3.2): the connection stays short, the greeting
// and each reply before the message (MAIL and RCPT included) get five minutes, the reply to
// the end of the message ten. A relay that answers within them never gets a message twice.
struct MailerTimeouts {
    int connectSeconds = 30;
    int replySeconds = 5 * 60;
    int dataSeconds = 10 * 60;

    // The mailer's options that say them.
    [[nodiscard]] QStringList mailerArguments() const;
    // How long a caller waits for one message before it stops the mailer: longer than the
    // mailer's own bound for all its tries, so that the mailer always answers first.
    [[nodiscard]] int callerWaitMs() const;
};

// The waits scaled down so that the reply to the end of the message waits dataSeconds and the
// others keep their proportion (at least a second each). Only for tests, which cannot wait
// minutes for a silent relay: production runs use MailerTimeouts' defaults.
MailerTimeouts scaledMailerTimeouts(int dataSeconds);

// The test-only override: TAVELMOR_TEST_MAILER_TIMEOUT_S, read once at start; none when the
// variable is unset or not a whole number of seconds from 1 to 600.
std::optional<MailerTimeouts> testMailerTimeouts();
