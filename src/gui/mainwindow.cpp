#include "gui/mainwindow.h"

#include "engine/passcontroller.h"
#include "engine/passschedule.h"
#include "engine/passservice.h"
#include "gui/aboutbox.h"
#include "gui/busycursor.h"
#include "gui/elidinglabel.h"
#include "gui/envelopepicture.h"
#include "gui/filelists.h"
#include "gui/joboverviewpanel.h"
#include "gui/settingsdialog.h"
#include "gui/twips.h"
#include "gui/warningline.h"
#include "run/passconfig.h"
#include "run/passevents.h"
#include "run/seams.h"
#include "run/startup.h"
#include "status/jobstate.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

namespace {

const QString kTitle = QStringLiteral("Tavelmor");

// Focus that only comes back with the window (after a message box, another application)
// is no arrival in a field and shows no hint.
bool isWindowFocusChange(const QEvent *event)
{
    const auto reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

bool isEnterKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool defaultMessageBox(QWidget *parent, const MainWindow::MessageRequest &request)
{
    QMessageBox box(request.icon, kTitle, request.text, QMessageBox::NoButton, parent);
    if (!request.retry) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return false;
    }
    QPushButton *again = box.addButton(QStringLiteral("Repetir"), QMessageBox::AcceptRole);
    QPushButton *abandon = box.addButton(QStringLiteral("Abandonar"), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    box.setEscapeButton(abandon);
    box.exec();
    return box.clickedButton() == again;
}

std::optional<QString> defaultOpenFile(QWidget *parent, const MainWindow::FileRequest &request)
{
    QFileDialog dialog(parent, QStringLiteral("Abrir"), request.directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The operations log is created by the first pass that writes to it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.selectNameFilter(request.selectedFilter);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// The grid's column widths while they are fitted, in pixels.
using ColumnWidths = std::array<int, 3>;

void clearColumnWidths(ColumnWidths &widths, int count)
{
    for (int column = 0; column < count && column < int(widths.size()); ++column)
        widths[column] = 0;
}

// Measures grid texts in the window's font without kerning, adding up cached character
// advances: a grid of 100,000 pending rows would otherwise shape 200,000 texts one by one.
// Without kerning the sum is exactly what shaping the whole text gives.
class GridTextMeasure {
public:
    explicit GridTextMeasure(const QFont &font)
        : m_metrics(gridMeasureFont(font))
    {
    }

    int width(const QString &text)
    {
        qreal total = 0;
        for (const QChar c : text) {
            if (c.isSurrogate() || c.isMark())
                return qRound(m_metrics.horizontalAdvance(text));
            auto it = m_advances.constFind(c.unicode());
            if (it == m_advances.cend())
                it = m_advances.insert(c.unicode(), m_metrics.horizontalAdvance(c));
            total += *it;
        }
        return qRound(total);
    }

private:
    QFontMetricsF m_metrics;
    QHash<char16_t, qreal> m_advances;
};

void fitGridCell(ColumnWidths &widths, GridTextMeasure &measure, int column, const QString &text)
{
    const int needed = measure.width(QLatin1Char(' ') + text + QLatin1Char(' '));
    if (needed > widths[column])
        widths[column] = needed;
}

} // namespace

namespace {

PassConfig withPendingRows(PassConfig config)
{
    // The window shows the pending grid.
    config.showsPendingRows = true;
    return config;
}

} // namespace

MainWindow::MainWindow(PassConfig config, const PassSeams &seams, QWidget *parent)
    : QMainWindow(parent)
    , m_clock(seams.clock)
    , m_retry(*this,
          [this](const QString &text) {
              return m_message(this, MessageRequest { text, QMessageBox::Warning, true });
          })
    , m_controller(std::make_unique<PassController>(withPendingRows(std::move(config)), m_retry, seams, this))
    , m_schedule(&m_controller->schedule())
    , m_message(defaultMessageBox)
    , m_openFile(defaultOpenFile)
    , m_ui(std::make_unique<Ui::MainWindow>())
{
    setObjectName(QStringLiteral("frmConexão"));
    setWindowTitle(kTitle);
    m_settingsDialog = [this](QWidget *owner) {
        SettingsDialog dialog(m_controller->config().settingsPath, owner);
        // No pass has run yet (the menu goes with the first start), so the worker is free.
        dialog.setOpenDatabaseFunction([this](const Settings &saved, std::function<void(Result<bool>)> then) {
            m_controller->openSaved(saved, [this, then = std::move(then)](const Result<bool> &opened) {
                // Why an earlier opening failed is old news once the database opens.
                if (opened && *opened)
                    showStatus(QString());
                then(opened);
            });
        });
        dialog.setMessageFunction([this](QWidget *p, const QString &text) { m_message(p, MessageRequest { text }); });
        dialog.exec();
    };
    buildControls();
    connectController();
    m_smtp->setFocus();
}

const PassConfig &MainWindow::config() const
{
    return m_controller->config();
}

void MainWindow::connectController()
{
    PassController *c = m_controller.get();
    connect(c, &PassEvents::statusChanged, this, &MainWindow::showStatus);
    connect(c, &PassEvents::problem, this, &MainWindow::showStatus);
    connect(c, &PassEvents::noticeShown, this, [this](const QString &text) {
        // A box is no place for the busy pointer.
        setBusy(false);
        showMessage(text);
    });
    connect(c, &PassEvents::messageSettled, this, &MainWindow::messageSettled);
    connect(c, &PassEvents::dashboardBegun, this, &MainWindow::beginDashboard);
    connect(c, &PassEvents::dashboardShown, this, &MainWindow::showDashboard);
    connect(c, &PassEvents::fileListsChanged, this, &MainWindow::refreshFileLists);
    connect(c, &PassEvents::sendFailed, m_iniciar, [this] { m_iniciar->setEnabled(true); });
    connect(c, &PassEvents::stepFinished, this, &MainWindow::stepFinished);
    connect(c, &PassController::settingsLoaded, this, &MainWindow::showSettingsInFields);
    connect(c, &PassController::parameterMissing, this, [this](const QString &control) { focusField(control); });
    connect(c, &PassController::passStarted, this, &MainWindow::passBegun);
    connect(c, &PassController::passFinished, this, &MainWindow::passFinished);
}

PassService &MainWindow::passService() const
{
    return m_controller->service();
}

MainWindow::~MainWindow()
{
    // A pass still under way finishes the message in hand; it asks nothing more of a window
    // that is going away.
    m_controller->stop();
    m_retry.detach();
    m_controller.reset();
    setBusy(false);
}

void MainWindow::buildControls()
{
    m_ui->setupUi(this);
    m_smtp = m_ui->txtSmtp;
    m_porta = m_ui->txtPorta;
    m_userId = m_ui->txtUserID;
    m_tentativa = m_ui->txtTentativa;
    m_arqLog = m_ui->txtArqLog;
    m_pathDefFila = m_ui->xPathDefFila;
    m_data = m_ui->txtData;
    m_iniciar = m_ui->cmdIniciar;
    m_fechar = m_ui->cmdFechar;
    m_drive = m_ui->DriveEmail;
    m_dir = m_ui->DirEmail;
    m_fileEmail = m_ui->FileEmail;
    m_fileLogBlat = m_ui->FileLogBlat;
    m_grid = m_ui->grdconsulta;
    m_totalEnv = m_ui->lblTotalEnv;
    m_totalaEnv = m_ui->lblTotalaEnv;
    m_totalEnvD = m_ui->lblTotalEnvD;
    m_totalaEnvD = m_ui->lblTotalaEnvD;
    m_jobs = m_ui->fraEtapas;
    m_passCounts = m_ui->lblFilaPassagem;
    m_warnings = m_ui->lblAviso;
    m_mnuConfig = m_ui->mnuConfig;
    m_mnuSobre = m_ui->mnuSobre;
    m_mnuSair = m_ui->mnuSair;

    m_fileEmail->setPattern(QStringLiteral("*.txt"));
    m_fileLogBlat->setPattern(QStringLiteral("*.TM1;*.tm1"));
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The pending grid asks for the room of its widest fitted columns and a scroll bar, so
    // that the last column is not cut behind the bar at the window's own size.
    const std::array<int, 3> widest
        = fittedColumnWidths({ { QString(200, QLatin1Char('W')), QString(), QString() } }, font(), logicalDpiX());
    m_grid->setMinimumWidth(
        widest[0] + widest[1] + widest[2] + m_grid->verticalScrollBar()->sizeHint().width() + 2 * m_grid->frameWidth());

    m_timer = m_schedule->timer();
    m_timer->setObjectName(QStringLiteral("Timer1"));
    buildStatusBar();

    for (QWidget *w : { static_cast<QWidget *>(m_smtp), static_cast<QWidget *>(m_arqLog), static_cast<QWidget *>(m_dir),
             static_cast<QWidget *>(m_drive), static_cast<QWidget *>(m_fileEmail) })
        w->installEventFilter(this);

    connect(m_arqLog, &QLineEdit::textChanged, this, &MainWindow::updateOperationsLogPath);
    connect(m_iniciar, &QPushButton::clicked, this, &MainWindow::startRequested);
    connect(m_fechar, &QPushButton::clicked, this, &QWidget::close);
    connect(m_drive, &DriveComboBox::driveChosen, m_dir, &DirectoryListBox::setPath);
    connect(m_dir, &DirectoryListBox::pathChanged, this, &MainWindow::queueDirectoryChosen);
    connect(m_mnuConfig, &QAction::triggered, this, &MainWindow::openSettings);
    connect(m_mnuSobre, &QAction::triggered, this, &MainWindow::openAbout);
    connect(m_mnuSair, &QAction::triggered, this, &QWidget::close);
}

// A form cannot put widgets into a status bar.
void MainWindow::buildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("sbStatusBar"));
    bar->setSizeGripEnabled(false);
    // A long status (a mailer's reason, a long path) is cut short on screen rather than
    // widening the window past the screen's edge.
    m_statusPanel = new ElidingLabel(QStringLiteral("Status"), bar);
    m_statusPanel->setObjectName(QStringLiteral("sbStatusBarPanel1"));
    m_datePanel = new QLabel(bar);
    m_datePanel->setObjectName(QStringLiteral("sbStatusBarPanel2"));
    m_timePanel = new QLabel(bar);
    m_timePanel->setObjectName(QStringLiteral("sbStatusBarPanel3"));
    bar->addWidget(m_statusPanel, 1);
    bar->addPermanentWidget(m_datePanel);
    bar->addPermanentWidget(m_timePanel);
    setStatusBar(bar);
    m_clockTimer = new QTimer(this);
    connect(m_clockTimer, &QTimer::timeout, this, &MainWindow::updateClock);
    m_clockTimer->start(1000);
    updateClock();
}

void MainWindow::setAutoStartLogName(const QString &logName)
{
    m_autoStartLogName = logName;
}

void MainWindow::setMessageFunction(MessageFunction function)
{
    m_message = function ? std::move(function) : MessageFunction(defaultMessageBox);
}

void MainWindow::setOpenFileFunction(OpenFileFunction function)
{
    m_openFile = function ? std::move(function) : OpenFileFunction(defaultOpenFile);
}

void MainWindow::setSettingsDialogFunction(SettingsDialogFunction function)
{
    if (function)
        m_settingsDialog = std::move(function);
}

void MainWindow::requestInitialLoad()
{
    if (m_loadRequested)
        return;
    m_loadRequested = true;
    // Not inside the focus or show event: the load shows message boxes and may run a pass.
    QMetaObject::invokeMethod(this, &MainWindow::initialLoad, Qt::QueuedConnection);
}

void MainWindow::initialLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_loadRequested = true;

    setBusy(true);
    processEvents();
    setSettingsBoxesEnabled(true);

    // Values read before a directory turned out missing are shown all the same (settingsLoaded).
    const PassController::Load loaded = m_controller->load();
    if (loaded == PassController::Load::Failed) {
        setSettingsBoxesEnabled(false);
        return;
    }
    if (loaded == PassController::Load::EmptyFile) {
        finishInitialLoad();
        return;
    }
    setSettingsBoxesEnabled(false);
    applyDirectoriesToLists();
    // The database is opened by the worker that will use it; the load ends when it answers.
    // A database that is down ends nothing: the passes serve the queue and try it again.
    m_controller->open([this] { finishInitialLoad(); });
}

void MainWindow::finishInitialLoad()
{
    setSettingsBoxesEnabled(false);
    setBusy(false);
    showJobState();
    processEvents();

    if (!m_autoStartLogName.isEmpty()) {
        m_arqLog->setText(
            config().logDir.isEmpty() ? m_autoStartLogName : config().logDir + QLatin1Char('/') + m_autoStartLogName);
        startPass(false);
    } else {
        m_arqLog->setFocus(Qt::OtherFocusReason);
        // The focus may be there already (passed on by the boxes just disabled) or arrive
        // only with the window; the field's hint shows either way.
        showStatus(hintFor(m_arqLog));
    }
}

void MainWindow::setSettingsBoxesEnabled(bool enabled)
{
    for (QLineEdit *box : { m_smtp, m_porta, m_tentativa, m_userId })
        box->setEnabled(enabled);
}

void MainWindow::showSettingsInFields()
{
    const Settings &s = config().settings;
    m_smtp->setText(s.Smtp);
    m_porta->setText(s.Porta);
    m_userId->setText(s.UserID);
    m_tentativa->setText(s.Tentativa);
    m_pathDefFila->setText(s.LocalFila);
}

void MainWindow::updateOperationsLogPath()
{
    m_controller->setOperationsLogPath(operationsLogPathFor(m_arqLog->text(), config().logDir));
}

void MainWindow::applyDirectoriesToLists()
{
    m_logDialogDirectory = config().logDir;
    updateOperationsLogPath();
    m_fileLogBlat->setDirectory(config().logDir);
    const QString queue = config().queueDir;
    m_fileEmail->setDirectory(queue);
    m_drive->setDriveOf(queue);
    m_dir->setPath(queue);
}

void MainWindow::queueDirectoryChosen(const QString &path)
{
    m_fileEmail->setDirectory(path);
    m_controller->setQueueDir(path);
}

void MainWindow::refreshDashboard()
{
    m_controller->refreshDashboard();
}

void MainWindow::startRequested()
{
    startPass(false);
}

void MainWindow::timerTick()
{
    refreshFileListsNow();
    startPass(true);
}

void MainWindow::startPass(bool fromTimer)
{
    // The settings menu goes with the first start request, whether the pass can run or not.
    m_mnuConfig->setEnabled(false);
    m_controller->startPass(fromTimer);
}

void MainWindow::showPassCounts()
{
    const JobCountsWording words = portugueseJobCountsWording();
    QString text = QStringLiteral("Fila nesta passagem: %1, %2")
                       .arg(jobCountText(words, QStringLiteral("sent"), m_passSent),
                           jobCountText(words, QStringLiteral("failed"), m_passFailed));
    if (m_passWaiting > 0)
        text += QStringLiteral(", ") + jobCountText(words, QStringLiteral("waiting"), m_passWaiting);
    m_passCounts->setText(text);
}

void MainWindow::messageSettled(MessageKind kind, const QString &name, bool sent, const QString &reason)
{
    if (kind == MessageKind::QueueFile) {
        ++(sent ? m_passSent : m_passFailed);
        showPassCounts();
    }
    if (sent)
        m_warningState.messageSent();
    else
        m_warningState.messageFailed(currentTime(), name, reason);
    m_warnings->setText(m_warningState.text());
}

void MainWindow::stepFinished(JobStep step, const StepReport &report)
{
    // The step's own account settles what the messages showed while it ran: a file left for
    // a later pass is counted and shown too.
    if (step == JobStep::Queue) {
        m_passSent = int(report.counts.sent);
        m_passFailed = int(report.counts.failed);
        m_passWaiting = report.counts.waiting;
        showPassCounts();
    }
    m_warningState.stepFinished(step, report, currentTime());
    m_warnings->setText(m_warningState.text());
    showJobState();
}

void MainWindow::passBegun()
{
    // The state file keeps whole seconds; a step of this pass must not read as older than it.
    const QDateTime now = currentTime();
    m_passStartedAt = now.addMSecs(-now.time().msec());
    m_warningState.passStarted();
    setPassRunning(true);
    showJobState();
}

void MainWindow::passFinished(const PassSummary &summary)
{
    setPassRunning(false);
    // A pass that stood by for another instance wrote no overview of its own.
    if (summary.jobState.pid == QCoreApplication::applicationPid())
        showJobState(summary.jobState);
    else
        showJobState();
    if (m_closeAfterPass)
        close();
}

void MainWindow::showJobState()
{
    // The pass writes the state file of its log directory before it reports a step or its end.
    Result<JobState> state = readJobState(jobStateFilePath(config().logDir));
    showJobState(state ? *state : JobState());
}

void MainWindow::showJobState(JobState state)
{
    m_jobState = std::move(state);
    // A file left by an earlier process tells how its steps ended, but a pass it never
    // finished is not this window's; the next pass is the window's own timer's.
    if (m_jobState.pid != QCoreApplication::applicationPid())
        m_jobState.passRunning = false;
    const QDateTime now = currentTime();
    m_jobState.nextPass = m_timer->isActive() ? now.addMSecs(m_timer->remainingTime()) : QDateTime();
    // A pass of this window shows only what it has done yet, also before it writes the file.
    if (m_controller->isRunning()) {
        m_jobState.passRunning = true;
        if (!m_jobState.passStarted.isValid() || m_jobState.passStarted < m_passStartedAt)
            m_jobState.passStarted = m_passStartedAt;
    }
    m_jobs->showState(m_jobState, now);
}

void MainWindow::showNextPassIfGone()
{
    if (!m_jobState.nextPass.isValid() || m_jobState.nextPass > currentTime())
        return;
    showJobState();
}

void MainWindow::chooseLogFile()
{
    const QStringList filters = { QStringLiteral("Todos os Arquivos (*.*)"), QStringLiteral("Arquivos de Log (*.log)"),
        QStringLiteral("Arquivos com Erro (*.err)") };
    const std::optional<QString> chosen
        = m_openFile(this, FileRequest { m_logDialogDirectory, filters, filters.at(1) });
    if (!chosen)
        return;
    if (chosen->isEmpty()) {
        focusField(QStringLiteral("txtArqLog"));
        return;
    }
    m_arqLog->setText(QDir::toNativeSeparators(*chosen));
}

void MainWindow::openSettings()
{
    if (!m_mnuConfig->isEnabled())
        return;
    m_settingsDialog(this);
    reloadSettings();
}

void MainWindow::reloadSettings()
{
    setSettingsBoxesEnabled(true);
    const PassController::Load loaded = m_controller->load(true);
    setBusy(false);
    processEvents();
    if (loaded == PassController::Load::Loaded)
        applyDirectoriesToLists();
    setSettingsBoxesEnabled(false);
}

void MainWindow::openAbout()
{
    AboutBox box(this);
    box.exec();
}

QFont gridMeasureFont(const QFont &font)
{
    QFont measured(font);
    measured.setKerning(false);
    return measured;
}

std::array<int, 3> MainWindow::fittedColumnWidths(const QList<QStringList> &rows, const QFont &font, qreal dpi)
{
    GridTextMeasure metrics(font);
    ColumnWidths widths {};
    clearColumnWidths(widths, 3);
    fitGridCell(widths, metrics, 0, QStringLiteral("Para"));
    fitGridCell(widths, metrics, 1, QStringLiteral("Assunto"));
    fitGridCell(widths, metrics, 2, QStringLiteral("Anexo"));
    for (const QStringList &row : rows) {
        fitGridCell(widths, metrics, 0, row.value(0));
        fitGridCell(widths, metrics, 1, row.value(1));
        // The attachment column fits an X, whatever the cell shows.
        fitGridCell(widths, metrics, 2, QStringLiteral("X"));
    }
    if (pixelsToTwips(widths[0] + widths[1] + widths[2], dpi) > 5674) {
        widths[0] = widths[1] = twipsToPixels(2838, dpi);
    } else {
        widths[1] = twipsToPixels(5675, dpi) - widths[0] - widths[2];
    }
    return widths;
}

void MainWindow::showStatus(const QString &text)
{
    m_statusPanel->setText(text);
    // A pass does not return to the event loop between its steps.
    statusBar()->repaint();
}

QString MainWindow::statusText() const
{
    return m_statusPanel->text();
}

void MainWindow::showMessage(const QString &text)
{
    m_message(this, MessageRequest { text });
}

// The window's long operations (the first load, the reload after the settings dialog) let
// pending events run around their busy pointer, so that the pointer and the fields they
// enable or disable are shown before the work and after it.
void MainWindow::processEvents()
{
    QCoreApplication::processEvents();
}

void MainWindow::setBusy(bool busy)
{
    setBusyCursor(m_busy, busy);
}

void MainWindow::setPassRunning(bool running)
{
    if (running) {
        m_passSent = m_passFailed = 0;
        m_passWaiting = 0;
        showPassCounts();
        m_iniciar->setEnabled(false);
        m_timer->stop();
        m_fechar->setEnabled(false);
        m_arqLog->setEnabled(false);
        m_drive->setEnabled(false);
        m_dir->setEnabled(false);
        return;
    }
    m_iniciar->setEnabled(true);
    m_fechar->setEnabled(true);
    m_arqLog->setEnabled(true);
    m_drive->setEnabled(true);
    m_dir->setEnabled(true);
}

void MainWindow::refreshFileLists()
{
    // Core code asks after every file it handles, hundreds of times in a busy pass; the
    // lists are read again once, when the window next gets to its events.
    if (m_fileListsRefreshQueued)
        return;
    m_fileListsRefreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_fileListsRefreshQueued)
            refreshFileListsNow();
    });
}

void MainWindow::refreshFileListsNow()
{
    m_fileListsRefreshQueued = false;
    m_fileEmail->refresh();
    m_fileLogBlat->refresh();
}

void MainWindow::beginDashboard()
{
    setBusy(true);
    m_grid->setEnabled(false);
    m_grid->hide();
}

void MainWindow::showDashboard(const DashboardView &view)
{
    m_totalEnv->setText(view.sent);
    m_totalaEnv->setText(view.pending);
    m_totalEnvD->setText(view.sentToday);
    m_totalaEnvD->setText(view.pendingToday);

    const std::array<int, 3> widths = fittedColumnWidths(view.rows, font(), logicalDpiX());
    const qsizetype rowCount = view.rows.isEmpty() ? 1 : view.rows.size();
    m_grid->clearContents();
    m_grid->setRowCount(int(rowCount));
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QString text = view.rows.isEmpty() ? QString() : view.rows.at(row).value(column);
            auto *item = new QTableWidgetItem(text);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            m_grid->setItem(row, column, item);
        }
    }
    for (int column = 0; column < 3; ++column)
        m_grid->setColumnWidth(column, widths[column]);
    // The blank row that stands for "nothing pending" is current but not selected: a
    // highlighted empty row would look like a message.
    m_grid->clearSelection();
    m_grid->setCurrentCell(0, 0,
        view.rows.isEmpty() ? QItemSelectionModel::NoUpdate
                            : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (view.complete) {
        m_grid->setEnabled(true);
        m_grid->show();
    }
    setBusy(false);
}

bool MainWindow::focusField(const QString &objectName)
{
    auto *widget = findChild<QWidget *>(objectName);
    if (!widget || !widget->isEnabled())
        return false;
    // The caller has just put its own text into the status panel; a field hint must not
    // replace it.
    m_hintsSuppressed = true;
    widget->setFocus(Qt::OtherFocusReason);
    m_hintsSuppressed = false;
    return true;
}

QDateTime MainWindow::currentTime() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}

void MainWindow::updateClock()
{
    const QDateTime now = currentTime();
    m_datePanel->setText(now.toString(QStringLiteral("dd/MM/yyyy")));
    m_timePanel->setText(now.toString(QStringLiteral("HH:mm:ss")));
    showNextPassIfGone();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_smtp) {
        if (type == QEvent::FocusIn)
            requestInitialLoad();
        return false;
    }
    if (watched == m_arqLog) {
        if (isEnterKey(event)) {
            // txtPorta is disabled once the settings are loaded; the focus then stays.
            focusField(QStringLiteral("txtPorta"));
            return true;
        }
        if (type == QEvent::MouseButtonDblClick) {
            chooseLogFile();
            return true;
        }
    }
    // While a pass runs the panel is the pass's: focus leaving a field (a click on Iniciar)
    // must not blank "Enviando....".
    const bool passOwnsPanel = type == QEvent::FocusOut && m_controller->isRunning();
    if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && !m_hintsSuppressed && !passOwnsPanel) {
        const bool withTheWindow = isWindowFocusChange(event);
        if (type == QEvent::FocusIn) {
            // Focus set while the window was not active (at start-up, after a message box)
            // only arrives with the window; it shows the hint unless the panel holds news.
            if (!withTheWindow || statusHoldsNoNews())
                showStatus(hintFor(watched));
        } else if (!withTheWindow && !QApplication::activePopupWidget()) {
            // A list's own popup (the drive list opened) takes the focus only while it is up.
            showStatus(QString());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString MainWindow::hintFor(const QObject *control) const
{
    if (control == m_arqLog)
        return QStringLiteral("Clique duas vezes informar nome e local do arquivo do Log de operações");
    if (control == m_dir)
        return QStringLiteral("Selecione o local de pesquisa.");
    if (control == m_drive)
        return QStringLiteral("Selecione o volume do diretório de pesquisa.");
    if (control == m_fileEmail)
        return QStringLiteral("Arquivos em espera para serem enviados.");
    return {};
}

bool MainWindow::statusHoldsNoNews() const
{
    const QString text = statusText();
    if (text.isEmpty() || text == QStringLiteral("Status"))
        return true;
    for (const QObject *control : { static_cast<const QObject *>(m_arqLog), static_cast<const QObject *>(m_dir),
             static_cast<const QObject *>(m_drive), static_cast<const QObject *>(m_fileEmail) }) {
        if (text == hintFor(control))
            return true;
    }
    return false;
}

void MainWindow::placeOnScreen()
{
    // Only the left edge is given; the window is as tall as its contents and centred
    // vertically, so that no window manager can put its title bar above the screen.
    adjustSize();
    const QScreen *screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int left = available.left() + twipsToPixels(100, logicalDpiX());
    const int top = available.top() + qMax(0, (available.height() - frameGeometry().height()) / 2);
    move(left, top);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Also when the window manager does not hand the new window the focus.
    requestInitialLoad();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_schedule->stop();
    // Closing while a pass runs lets the message in hand finish first; the window stays
    // and says so until then.
    if (m_controller->isRunning()) {
        m_controller->stop();
        m_closeAfterPass = true;
        showStatus(QStringLiteral("Encerrando: aguardando o fim da mensagem em andamento"));
        event->ignore();
        return;
    }
    event->accept();
}
