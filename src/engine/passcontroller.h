#pragma once

#include "engine/passservice.h"
#include "engine/settingsreload.h"
#include "run/passconfig.h"
#include "run/passevents.h"

#include <functional>
#include <memory>

class PassSchedule;
class RetryPolicy;

// The one object the shells drive passes through: it loads the settings, opens the database,
// starts passes (by request or on the schedule) and stops them, and it tells everything it and
// the passes do through its signals. Steps run on a worker thread; what they emit reaches a
// receiver in another thread queued, so the window and the console only connect.
class PassController final : public PassEvents {
    Q_OBJECT

public:
    // config: what the shell starts with (the settings file, the limits); load() fills in the
    // rest. Every job takes a copy of it as it is then (a reload never changes a pass under
    // way). retry answers failing steps on the worker; it must outlive this. seams: what a
    // test lends instead of the real parts.
    PassController(PassConfig config, RetryPolicy &retry, PassSeams seams = {}, QObject *parent = nullptr);
    // A pass still running finishes the message in hand first.
    ~PassController() override;

    // The configuration the next job is handed.
    [[nodiscard]] const PassConfig &config() const { return m_config; }
    // What the shells change between passes: the operations log the passes write, the queue
    // folder the window's lists show.
    void setOperationsLogPath(const QString &path);
    void setQueueDir(const QString &dir);

    enum class Load { Loaded, EmptyFile, Failed };
    // Reads the settings file into the configuration. A failure is told (noticeShown) with
    // the text of a first load or of a reload; an empty file as "Arquivo inválido".
    Load load(bool reload = false);

    // Opens the database on the worker when the settings use one. A failure is told (the
    // passes serve the queue and try the database again); an opened one is counted on the
    // dashboard unless countNow is false (a pass about to count it anyway). then runs on this
    // thread when it is done.
    void open(const std::function<void()> &then = {}, bool countNow = true);
    // Opens the database for settings just saved, which the configuration takes only at the
    // next load; then runs on this thread with the outcome (true when one was opened).
    void openSaved(const Settings &settings, std::function<void(Result<bool>)> then);

    // Starts a pass unless one runs or a value it needs is missing; a missing value is told
    // (statusChanged, then parameterMissing).
    // fromTimer: the schedule's pass, which recounts the dashboard first (when the
    // configuration's countsBeforeTimedPass says so) and stays armed when it could not start.
    PassService::Outcome startPass(bool fromTimer = false);

    void refreshDashboard();

    // For a service that runs for months: from now on each pass first reads the settings file
    // again when it changed. Called before the first load.
    void followSettingsFile();
    // Reads the settings file again now, changed or not (an operator's reload). The new
    // settings take effect from the next pass (one under way keeps its own); a file that
    // cannot be used leaves the settings in force and is told (noticeShown), once a content.
    void reloadSettingsFile(bool force = true);

    // Finish the message in hand, then start nothing more.
    void stop();
    [[nodiscard]] bool stopRequested() const { return m_stop.isRequested(); }
    // The flag stop() raises, for what waits on the worker (the console's retry pause).
    [[nodiscard]] const StopFlag &stopFlag() const { return m_stop; }

    [[nodiscard]] bool isRunning() const { return m_service->isRunning(); }
    [[nodiscard]] PassService &service() const { return *m_service; }
    [[nodiscard]] PassSchedule &schedule() const { return *m_schedule; }

signals:
    // The settings as read are in the configuration, also when a directory they name is
    // missing (and the load failed after reading them).
    void settingsLoaded();
    void passStarted();
    // After the schedule is armed for the next pass (when there is one).
    void passFinished(const PassSummary &summary);
    // control: the field to put the focus into; message: what is missing, as statusChanged told.
    void parameterMissing(const QString &control, const QString &message);

private:
    void passEnded(const PassSummary &summary);

    PassConfig m_config;
    StopFlag m_stop;
    std::unique_ptr<PassService> m_service;
    PassSchedule *m_schedule = nullptr;
    bool m_followsFile = false;
    SettingsReload m_reload;
};
