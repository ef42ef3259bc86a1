/*
 * Bridges a PassService and a PassSchedule to the controller's signals. A schedule tick emits
 * fileListsChanged and then starts a pass. The service's passFinished reaches passEnded, which
 * arms the next tick before the controller emits its own passFinished. A pass started for missing
 * parameters reports the field and, if the timer started it, re-arms the schedule.
 */
#include "pass/passcontroller.h"

#include "pass/passschedule.h"
#include "pass/runcontext.h"
#include "pass/startup.h"

PassController::PassController(RunContext &ctx, RetryPolicy &retry, QObject *parent)
    : PassEvents(parent)
    , m_ctx(ctx)
    , m_service(std::make_unique<PassService>(*this, retry))
    , m_schedule(new PassSchedule(this))
{
    connect(m_service.get(), &PassService::passStarted, this, &PassController::passStarted);
    connect(m_service.get(), &PassService::passFinished, this, &PassController::passEnded);
    connect(m_schedule, &PassSchedule::due, this, [this] {
        emit fileListsChanged();
        startPass(true);
    });
}

// The timer is stopped and a stop requested before the service is destroyed, so no new pass is
// started while it is being torn down.
PassController::~PassController()
{
    m_schedule->stop();
    m_ctx.stop.request();
    m_service.reset();
}

PassController::Load PassController::load(bool reload)
{
    // settingsLoaded is emitted even when loading fails. A settings file that loads but is empty
    // counts as a separate outcome, not as a failure.
    const auto loaded = loadSettings(m_ctx);
    emit settingsLoaded();
    if (!loaded) {
        emit noticeShown(reload ? reloadFailureText(loaded.error()) : initialLoadFailureText(loaded.error()));
        return Load::Failed;
    }
    if (loaded->emptyFile) {
        emit noticeShown(QStringLiteral("Arquivo inválido"));
        return Load::EmptyFile;
    }
    return Load::Loaded;
}

void PassController::open(const std::function<void()> &then, bool countNow)
{
    // The dashboard is refreshed only when the database actually opened and countNow is set. then
    // runs in every case, including after a failed open.
    m_service->openDatabase(m_ctx, [this, then, countNow](const Result<bool> &opened) {
        if (!opened)
            emit noticeShown(initialLoadFailureText(opened.error()));
        else if (*opened && countNow) // without a database there is nothing to count
            refreshDashboard();
        if (then)
            then();
    });
}

PassService::Outcome PassController::startPass(bool fromTimer)
{
    const PassService::Outcome outcome = m_service->startPass(m_ctx, fromTimer);
    if (outcome != PassService::Outcome::MissingParameters)
        return outcome;
    const MissingParameter &missing = *m_service->lastMissingParameter();
    emit statusChanged(missing.message);
    emit parameterMissing(missing.control);
    // An armed timer stays armed: a tick that found a value missing tries again later.
    if (fromTimer && !m_ctx.stopRequested())
        m_schedule->arm();
    return outcome;
}

void PassController::refreshDashboard()
{
    m_service->refreshDashboard(m_ctx);
}

void PassController::stop()
{
    m_schedule->stop();
    m_ctx.stop.request();
}

void PassController::passEnded()
{
    // The next pass is counted from this end; a single pass or a stop names none.
    if (m_ctx.schedulesNextPass && !m_ctx.stopRequested())
        m_schedule->arm(m_service->nextPassDelayMs());
    emit passFinished();
}
