#pragma once

#include "status/jobstate.h"
#include "status/stepreport.h"

#include <optional>

struct RunContext;

// Keeps the job overview of the passes run through it, from what each step reports: its
// end, result and counts of the day, written to the log directory's state file at the start
// and end of a pass, at the end of every step and, while a pass runs, as its heartbeat.
class JobRecorder {
public:
    explicit JobRecorder(RunContext &ctx);

    void beginPass();
    // nextPassInMs: when the next pass starts; none after a single pass.
    void endPass(qint64 intervalMs, std::optional<qint64> nextPassInMs);
    void record(JobStep step, const StepReport &report);
    // Rewrites the file when the last write is a heartbeat old (PassConfig::heartbeatMs): the
    // pass is alive.
    void beat();

    [[nodiscard]] const JobState &state() const { return m_state; }

private:
    void loadFor(const QString &logDir);
    void save();
    JobStepState &today(JobStep step);
    void noteRelay(const StepReport &report);

    RunContext &m_ctx;
    JobState m_state;
    QString m_logDir;
    bool m_saveFailing = false;
};

// A clean stop of the service that wrote the log folder's state (process pid): "stopped at
// now", no next pass. Left alone when another process wrote it, or single passes did.
void markJobStateStopped(const QString &logDir, qint64 pid, const QDateTime &now);
