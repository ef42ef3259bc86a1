#pragma once

#include "engine/jobrecorder.h"
#include "engine/passschedule.h"
#include "steps/activeclaim.h"

#include <QString>

#include <functional>
#include <optional>

struct RunContext;

// One processing pass: log import, queue, events, dashboard, rates. Each start request or
// timer tick runs exactly one pass; a request that arrives while one runs starts nothing.
class PassRunner {
public:
    explicit PassRunner(RunContext &ctx);

    // The five steps of a pass: what the pass service runs on its worker once the
    // controller has checked the parameters.
    void runSteps();

    // What the passes did, as kept in the log directory's state file.
    [[nodiscard]] const JobState &jobState() const { return m_jobs.state(); }
    // Whether a step of this pass was held back or failed.
    [[nodiscard]] bool stepHeldOrFailed() const { return m_stepHeldOrFailed; }

    // Claims the active lock, once a pass; false while another instance holds it (told,
    // nothing else done).
    bool claimActive();

    // The pause between the end of one pass and the start of the next.
    static constexpr int kIntervalMs = PassSchedule::kIntervalMs;

private:
    // Runs one step and records its report: the job overview, then the window.
    StepReport runStep(JobStep step, const std::function<StepReport()> &work);
    // "Intervalo", with the database's outage when there is one.
    [[nodiscard]] QString intervalText() const;

    RunContext &m_ctx;
    JobRecorder m_jobs;
    std::optional<Activity> m_activity; // the pass's one claim of the active lock
    bool m_stepHeldOrFailed = false;
};
