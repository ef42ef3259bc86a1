#pragma once

#include "gui/windowretry.h"
#include "gui/windowwarnings.h"
#include "run/passevents.h"
#include "status/jobstate.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class DirectoryListBox;
class DriveComboBox;
class FileListBox;
class JobOverviewPanel;
class WarningLine;
class PassController;
class PassSchedule;
class PassService;
class QAction;
class QFont;

// The font the pending grid measures its texts in: the window's, without kerning.
QFont gridMeasureFont(const QFont &font);
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class Clock;
struct PassConfig;
struct PassSeams;
struct PassSummary;
struct Failure;

namespace Ui {
class MainWindow;
}

// frmConexão: holds the running configuration on screen and drives the passes through its
// pass controller, whose signals are all it hears of them.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // Passes and database work run on the window's own pass controller, on a thread of their own.
    // config: what the window's controller starts with; seams: what a test lends instead of
    // the system's clock and the mailer program.
    explicit MainWindow(PassConfig config, const PassSeams &seams, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The command-line LOGNAME; when not empty, initialLoad ends by starting a pass.
    void setAutoStartLogName(const QString &logName);

    // Every message box of the window goes through here, so it can be answered without a
    // person. retry: the box for a failing pass step ("Repetir"/"Abandonar"); the result
    // says whether to try again. For the plain OK boxes the result is ignored. Every box of
    // the window tells of something that went wrong, so each carries the warning icon.
    struct MessageRequest {
        QString text;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool retry = false;
    };
    using MessageFunction = std::function<bool(QWidget *parent, const MessageRequest &request)>;
    void setMessageFunction(MessageFunction function);

    // The log file chooser: returns the chosen path, or nothing when cancelled.
    struct FileRequest {
        QString directory;
        QStringList filters;
        QString selectedFilter;
    };
    using OpenFileFunction = std::function<std::optional<QString>(QWidget *parent, const FileRequest &request)>;
    void setOpenFileFunction(OpenFileFunction function);

    // Shows the settings dialog modally and returns when it is closed.
    using SettingsDialogFunction = std::function<void(QWidget *parent)>;
    void setSettingsDialogFunction(SettingsDialogFunction function);

    // Puts the window 100 twips from the screen's left edge, wholly on the screen (title
    // bar included), before it is first shown.
    void placeOnScreen();

    // Runs once, on the first focus of txtSmtp or the first show, whichever comes first.
    void initialLoad();
    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    [[nodiscard]] PassController &passController() const { return *m_controller; }
    [[nodiscard]] PassService &passService() const;
    [[nodiscard]] PassSchedule &passSchedule() const { return *m_schedule; }

    // Commands of the window, as the controls and menus run them.
    void startRequested();
    void chooseLogFile();
    void openSettings();
    void openAbout();
    void timerTick();

    // The pending grid's column widths for these rows, in pixels: fitted to the texts with a
    // blank on each side in the given font, then spread over 5675 twips.
    static std::array<int, 3> fittedColumnWidths(const QList<QStringList> &rows, const QFont &font, qreal dpi);

    // Panel 1 of the status bar.
    void showStatus(const QString &text);
    [[nodiscard]] QString statusText() const;
    // Puts the focus into a named control; false when it cannot take it (disabled).
    bool focusField(const QString &objectName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The lent clock's time, or the system's.
    [[nodiscard]] QDateTime currentTime() const;
    [[nodiscard]] const PassConfig &config() const;
    void connectController();
    void showMessage(const QString &text);
    void processEvents();
    void setBusy(bool busy);
    void setPassRunning(bool running);
    void refreshFileLists();
    void beginDashboard();
    void showDashboard(const DashboardView &view);
    void messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason);
    void stepFinished(JobStep step, const StepReport &report);
    void buildControls();
    void buildStatusBar();
    void requestInitialLoad();
    void refreshFileListsNow();
    void setSettingsBoxesEnabled(bool enabled);
    void showSettingsInFields();
    void applyDirectoriesToLists();
    void reloadSettings();
    void refreshDashboard();
    void finishInitialLoad();
    void startPass(bool fromTimer);
    void passFinished(const PassSummary &summary);
    void showPassCounts();
    void showJobState();
    void showJobState(JobState state);
    void passBegun();
    void showNextPassIfGone();
    void queueDirectoryChosen(const QString &path);
    void updateClock();
    void updateOperationsLogPath();
    [[nodiscard]] QString hintFor(const QObject *control) const;
    [[nodiscard]] bool statusHoldsNoNews() const;

    const Clock *m_clock = nullptr;
    // Declared in this order so the controller (and its worker) ends before the policy it asks.
    WindowRetry m_retry;
    std::unique_ptr<PassController> m_controller;
    PassSchedule *m_schedule = nullptr;
    bool m_closeAfterPass = false;
    QString m_autoStartLogName;
    bool m_loadRequested = false;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_fileListsRefreshQueued = false;
    bool m_hintsSuppressed = false;

    MessageFunction m_message;
    OpenFileFunction m_openFile;
    SettingsDialogFunction m_settingsDialog;

    std::unique_ptr<Ui::MainWindow> m_ui;

    QLineEdit *m_smtp = nullptr;
    QLineEdit *m_porta = nullptr;
    QLineEdit *m_userId = nullptr;
    QLineEdit *m_tentativa = nullptr;
    QLineEdit *m_arqLog = nullptr;
    QLineEdit *m_pathDefFila = nullptr;
    QLineEdit *m_data = nullptr;
    QPushButton *m_iniciar = nullptr;
    QPushButton *m_fechar = nullptr;
    DriveComboBox *m_drive = nullptr;
    DirectoryListBox *m_dir = nullptr;
    FileListBox *m_fileEmail = nullptr;
    FileListBox *m_fileLogBlat = nullptr;
    QTableWidget *m_grid = nullptr;
    QLabel *m_totalEnv = nullptr;
    QLabel *m_totalaEnv = nullptr;
    QLabel *m_totalEnvD = nullptr;
    QLabel *m_totalaEnvD = nullptr;
    JobOverviewPanel *m_jobs = nullptr;
    QLabel *m_statusPanel = nullptr;
    QLabel *m_datePanel = nullptr;
    QLabel *m_timePanel = nullptr;
    // The pass's queue files sent and failed, and the latest failure until the next success:
    // a failed send would otherwise vanish under the next status text within a second.
    QLabel *m_passCounts = nullptr;
    WarningLine *m_warnings = nullptr;
    WindowWarnings m_warningState;
    // The overview the Etapas panel shows, and when this window last started a pass.
    JobState m_jobState;
    QDateTime m_passStartedAt;
    int m_passSent = 0;
    int m_passFailed = 0;
    qint64 m_passWaiting = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_clockTimer = nullptr;
    QAction *m_mnuConfig = nullptr;
    QAction *m_mnuSobre = nullptr;
    QAction *m_mnuSair = nullptr;
    QString m_logDialogDirectory;
};
