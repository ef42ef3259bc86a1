#pragma once

#include <QString>

#include <optional>

// What one pass has found out so far. Starts empty with every pass.
struct PassState {
    qint64 passCounter = 0; // messages handled in this pass; numbers body files and logs
    // The server could not be reached or stopped answering: nothing more is sent in this pass.
    bool serverUnreachable = false;
    // The relay itself could not be used (login refused, TLS missing or failing, no access
    // token): why, in the words the log used. Nothing more is sent in this pass, and what was
    // not sent is left exactly as it was.
    std::optional<QString> relayHeld;
    // The relay answered about a message (took it, or refused it with a reply of its own).
    bool relayAnswered = false;
    // The relay asked to slow down: nothing more is sent to it in this pass.
    bool relayThrottled = false;
    // A message lost its connection twice, and no message was accepted since: one more such
    // drop means the relay drops them all.
    bool droppedSinceAccepted = false;
    // The OAuth 2.0 access token the mailer logs in with; empty for a password login.
    QString accessToken;
    // A fresh token was already fetched in this pass after the relay refused one.
    bool freshTokenTried = false;
    // LimiteEnvio cut the sending short: work waits, so the next pass comes as soon as the
    // next send's turn, not a whole interval later.
    bool sendLimitReached = false;
    // What the step under way has waited for its turn to send, in milliseconds.
    qint64 pacedWaitMs = 0;
    // The active lock was found lost: another instance may be sending now, so nothing more
    // is sent, renamed or stamped by this one in this pass.
    bool lockLost = false;

    // Whether this pass may still hand messages to the relay.
    [[nodiscard]] bool relayUsable() const { return !serverUnreachable && !relayHeld && !relayThrottled && !lockLost; }
};
