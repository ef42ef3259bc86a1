#pragma once

#include <QString>

#include <chrono>
#include <functional>

// The mailer stops after the message in hand when its caller dies, holding an exclusive
// flock(2) on that message's log until the log is complete; it has at most this long (blat's
// mailerprotocol.h, kStopGraceSeconds).
inline constexpr std::chrono::seconds kMailerStopGrace { 30 };

enum class MailerLogRelease {
    Free, // nobody held the log (or there is none)
    Released, // a mailer held it and has let go
    StillHeld // still held when the wait ran out
};

// Waits until no mailer holds the log at path, up to limit. onWait is called once, before
// waiting, when the log is held.
MailerLogRelease waitForMailerLog(
    const QString &path, std::chrono::milliseconds limit, const std::function<void()> &onWait = {});
