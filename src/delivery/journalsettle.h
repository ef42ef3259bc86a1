#pragma once

#include <QString>

#include <functional>

class DeliveryJournal;

// Where settling tells what it does: the status line while it waits for a mailer, and the
// operations log for each send it settles.
struct SettleChannels {
    std::function<void(const QString &)> status;
    std::function<void(const QString &)> log;
};

// Settles the journal's sends that have no outcome (Tavelmor stopped while the mailer ran)
// from the mailer's own log: accepted ones are kept to be finished (renamed or stamped)
// without sending them again; the others are finished in the journal, so that their file or
// row is sent again like any waiting one. Runs before the log import can take those logs.
void settleInterruptedSends(DeliveryJournal &journal, const SettleChannels &tell);
