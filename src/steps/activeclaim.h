#pragma once

struct RunContext;

// What this instance may do now, by the active lock of the instances sharing its database.
enum class Activity {
    Active, // it holds the lock, or shares nothing
    Standby, // another instance holds it: told, and nothing more is done in this pass
    Unknown // the database did not answer: nothing is sent until the lock is taken
};

// Claims the active lock (a pass's start). A takeover reads the journal and the retry times
// again and settles the sends the instance before left; a wait is told in the status, once
// in the operations log, and in the note --status reads.
Activity claimActivity(RunContext &ctx);

// Before each message: whether this instance may send it. A lock found lost stops the
// sending for the rest of the pass (told once), the work left as it is; a lock not taken at
// the pass's start is tried for again.
bool confirmActive(RunContext &ctx);

// Settles the sends an earlier run left without an outcome (settleInterruptedSends), telling
// what it does through ctx's status line and operations log.
void settleInterruptedSends(RunContext &ctx);
