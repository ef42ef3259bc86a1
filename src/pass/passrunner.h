#pragma once

#include "pass/jobrecorder.h"

struct RunContext;

// One processing pass: log import, queue, events, dashboard, rates. Each start request or
// timer tick runs exactly one pass; a request that arrives while one runs starts nothing.
class PassRunner {
public:
    explicit PassRunner(RunContext &ctx);

    enum class Outcome { Ran, MissingParameters, AlreadyRunning };

    // True when the four fields a pass needs are filled in; otherwise shows the first
    // missing one's message and tries to focus it.
    bool CheckParameters();

    Outcome RunPass();

    [[nodiscard]] bool isRunning() const { return m_running; }
    // What the passes did, as kept in the log directory's state file.
    [[nodiscard]] const JobState &jobState() const { return m_jobs.state(); }

    // The pause between the end of one pass and the start of the next.
    static constexpr int kIntervalMs = 65535;

private:
    RunContext &m_ctx;
    bool m_running = false;
    JobRecorder m_jobs;
};
