#pragma once

#include "pass/jobstate.h"

#include <functional>

struct RunContext;

// Keeps the job overview of the passes run through it: each step's end, result and counts
// of the day, written to the log directory's state file at the start and end of a pass and
// at the end of every step. A step's failure is what it reports through the window (a
// question it gave up on, a message box, an "Erro" status); its counts are read from what
// it left behind (queue and mailer-log files, the dashboard's counters, the rates table).
class JobRecorder {
public:
    explicit JobRecorder(RunContext &ctx);

    void beginPass();
    void endPass(qint64 intervalMs);
    void runStep(JobStep step, const std::function<void()> &work);

    [[nodiscard]] const JobState &state() const { return m_state; }

private:
    void loadFor(const QString &logDir);
    void save();
    JobStepState &today(JobStep step);

    RunContext &m_ctx;
    JobState m_state;
    QString m_logDir;
};
