#pragma once

#include "engine/passservice.h"
#include "engine/settingsreload.h"
#include "run/passevents.h"

#include <functional>
#include <memory>

class PassSchedule;
class RetryPolicy;
struct PassConfig;

// The one object the shells drive passes through: it loads the settings, opens the database,
// starts passes (by request or on the schedule) and stops them, and it tells everything it and
// the passes do through its signals. Steps run on a worker thread; what they emit reaches a
// receiver in another thread queued, so the window and the console only connect.
class PassController final : public PassEvents {
    Q_OBJECT

public:
    // config: the shell's configuration, which load() fills; every job takes a copy of it as
    // it is then (a reload never changes a pass under way). retry answers failing steps on the
    // worker; it must outlive this. seams: what a test lends instead of the real parts.
    PassController(PassConfig &config, RetryPolicy &retry, PassSeams seams = {}, QObject *parent = nullptr);
    // A pass still running finishes the message in hand first.
    ~PassController() override;

    enum class Load { Loaded, EmptyFile, Failed };
    // Reads the settings file into the configuration. A failure is told (noticeShown) with
    // the text of a first load or of a reload; an empty file as "Arquivo inválido".
    Load load(bool reload = false);

    // Opens the database on the worker when the settings use one. A failure is told (the
    // passes serve the queue and try the database again); an opened one is counted on the
    // dashboard unless countNow is false (a pass about to count it anyway). then runs on this
    // thread when it is done.
    void open(const std::function<void()> &then = {}, bool countNow = true);

    // Starts a pass unless one runs or a value it needs is missing; a missing value is told
    // (statusChanged, then parameterMissing with the control to put the focus into).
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
    void passFinished();
    void parameterMissing(const QString &control);

private:
    void passEnded();

    PassConfig &m_config;
    StopFlag m_stop;
    std::unique_ptr<PassService> m_service;
    PassSchedule *m_schedule = nullptr;
    bool m_followsFile = false;
    SettingsReload m_reload;
};
