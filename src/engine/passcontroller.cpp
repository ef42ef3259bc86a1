/*
 * Drives passes from the caller's thread. Settings are loaded into the held configuration, and
 * each start or database opening hands a copy of it to the service, which runs the work on its
 * worker. The service's start and end signals are relayed. Before passFinished goes out, the end
 * re-arms the schedule when passes are scheduled and no stop is asked. The schedule's due signal
 * refreshes the file lists and starts a timed pass. A followed settings file is checked before
 * each start.
 */
#include "engine/passcontroller.h"

#include "config/passparameters.h"
#include "engine/passschedule.h"
#include "run/runcontext.h"
#include "run/startup.h"
#include "queue/secretfiles.h"
#include "run/runcontext.h"
#include "run/startup.h"

#include <QDir>

PassController::PassController(PassConfig config, RetryPolicy &retry, PassSeams seams, QObject *parent)
    : PassEvents(parent)
    , m_config(std::move(config))
    , m_stop(seams.stop)
    , m_service(std::make_unique<PassService>(*this, retry, seams))
    , m_schedule(new PassSchedule(this))
{
    connect(m_service.get(), &PassService::passStarted, this, &PassController::passStarted);
    connect(m_service.get(), &PassService::passFinished, this, &PassController::passEnded);
    // A timed start: it may recount the dashboard first, and it re-arms the schedule when a value
    // is missing.
    connect(m_schedule, &PassSchedule::due, this, [this] {
        emit fileListsChanged();
        startPass(true);
    });
}

PassController::~PassController()
{
    // Timer and stop flag go first, so no tick starts a new pass and the service's destructor
    // waits only for the message in hand.
    m_schedule->stop();
    m_stop.request();
    m_service.reset();
}

void PassController::setOperationsLogPath(const QString &path)
{
    m_config.operationsLogPath = path;
}

void PassController::setQueueDir(const QString &dir)
{
    m_config.queueDir = dir;
}

PassController::Load PassController::load(bool reload)
{
    const auto loaded = loadSettings(m_config);
    // Sent before the result is checked: settings read before a failure are already in the
    // configuration.
    emit settingsLoaded();
    if (!loaded) {
        emit noticeShown(reload ? reloadFailureText(loaded.error()) : initialLoadFailureText(loaded.error()));
        return Load::Failed;
    }
    if (loaded->emptyFile) {
        emit noticeShown(QStringLiteral("Arquivo inválido"));
        return Load::EmptyFile;
    }
    // Not an error (the default), but the admin should know what a request can attach.
    if (const QString warning = openAttachmentsWarning(m_config.settings.DirAnexos); !warning.isEmpty())
        emit statusChanged(warning);
    return Load::Loaded;
}

void PassController::open(const std::function<void()> &then, bool countNow)
{
    // The callback runs on this thread once the worker has tried the opening; then runs whatever
    // the outcome.
    m_service->openDatabase(m_config, [this, then, countNow](const Result<bool> &opened) {
        if (!opened)
            emit noticeShown(initialLoadFailureText(opened.error()));
        else if (*opened && countNow) // without a database there is nothing to count
            refreshDashboard();
        if (then)
            then();
    });
}

void PassController::openSaved(const Settings &settings, std::function<void(Result<bool>)> then)
{
    // A copy takes the new settings, so m_config keeps the old ones until the next load.
    PassConfig saved = m_config;
    saved.settings = settings;
    m_service->openDatabase(saved, std::move(then));
}

PassService::Outcome PassController::startPass(bool fromTimer)
{
    if (m_service->isRunning())
        return PassService::Outcome::AlreadyRunning;
    // Reloaded only when changed, and before the check, so the new values are the ones validated
    // and handed to the pass.
    if (m_followsFile)
        reloadSettingsFile(false);
    const std::optional<MissingParameter> missing
        = firstMissingPassParameter(m_config.settings, m_config.operationsLogPath);
    // Only a timed pass, with countsBeforeTimedPass set, recounts the dashboard first.
    if (!missing)
        return m_service->startPass(m_config, fromTimer && m_config.countsBeforeTimedPass);
    emit statusChanged(missing->message);
    emit parameterMissing(missing->control, missing->message);
    // An armed timer stays armed: a tick that found a value missing tries again later.
    if (fromTimer && !m_stop.isRequested())
        m_schedule->arm(m_config.passIntervalMs);
    return PassService::Outcome::MissingParameters;
}

void PassController::refreshDashboard()
{
    m_service->refreshDashboard(m_config);
}

void PassController::followSettingsFile()
{
    m_followsFile = true;
    m_reload.noteCurrent(m_config.settingsPath);
}

void PassController::reloadSettingsFile(bool force)
{
    const SettingsReload::Verdict verdict = m_reload.reloadIfChanged(m_config, force);
    const QString file = QDir::toNativeSeparators(m_config.settingsPath);
    if (verdict.outcome == SettingsReload::Outcome::Refused) {
        emit noticeShown(QStringLiteral("Configurações de %1 não recarregadas (as anteriores continuam valendo): %2")
                             .arg(file, verdict.reason));
        return;
    }
    // Any other outcome (file unchanged) tells nothing.
    if (verdict.outcome != SettingsReload::Outcome::Reloaded)
        return;
    emit settingsLoaded();
    emit statusChanged(QStringLiteral("Configurações recarregadas de %1").arg(file));
    if (const QString warning = openAttachmentsWarning(m_config.settings.DirAnexos); !warning.isEmpty())
        emit statusChanged(warning);
    // Queued on the worker before the next pass, which then finds the new database open.
    if (verdict.databaseChanged)
        open({}, false);
}

void PassController::stop()
{
    m_schedule->stop();
    m_stop.request();
}

void PassController::passEnded(const PassSummary &summary)
{
    // The next pass is counted from this end; a single pass or a stop names none.
    if (m_config.schedulesNextPass && !m_stop.isRequested())
        m_schedule->arm(summary.nextPassDelayMs);
    emit passFinished(summary);
}
