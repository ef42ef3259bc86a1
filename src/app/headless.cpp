#include "app/headless.h"

#include "app/consoleretry.h"
#include "app/controlsignals.h"
#include "app/stopsignals.h"
#include "common/controlescape.h"
#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "engine/passcontroller.h"
#include "engine/passrequests.h"
#include "engine/passschedule.h"
#include "engine/systemdnotifier.h"
#include "queue/queuearrivals.h"
#include "run/passconfig.h"
#include "run/passevents.h"
#include "run/seams.h"

#include <QCoreApplication>
#include <QDir>
#include <QTime>

#include <cstdio>

#include <sys/resource.h>

namespace {

// How long a pass waits after a request file arrived: the files of a burst go in one pass.
constexpr int kArrivalGatherMs = 200;

// The journal's priorities (syslog's numbers) of what the console prints.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Under systemd (JOURNAL_STREAM set) the journal stamps each line itself and takes its
// priority from a "<n>" prefix: errors and warnings on standard error, information on
// standard output.
// A file name, a subject or a relay's reply in the text may carry a CR, an LF or a terminal's
// escapes: written out as in the operations log, one text stays one line, so nothing from
// outside can start a line of its own, with a priority of its choosing, in the journal.
void printLine(Priority priority, const QString &text, bool timed = false)
{
    std::FILE *stream = priority == Priority::Info ? stdout : stderr;
    QString line = escapeControlCharacters(text);
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM")) {
        line.prepend(QStringLiteral("<%1>").arg(int(priority)));
    } else if (timed) {
        line.prepend(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")));
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void printNotice(const QString &text)
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    printLine(Priority::Error, oneLine.trimmed());
}

QString stepName(JobStep step)
{
    switch (step) {
    case JobStep::LogImport:
        return QStringLiteral("Importação dos logs");
    case JobStep::Queue:
        return QStringLiteral("Fila");
    case JobStep::Events:
        return QStringLiteral("Mensagens do banco");
    case JobStep::Dashboard:
        return QStringLiteral("Painel");
    case JobStep::Rates:
        return QStringLiteral("Cotações");
    }
    return {};
}

// A failed send is an error for whoever reads the journal by priority; a step held back (the
// relay, the database away) is a warning: the work waits for the next pass.
void printStepEnd(JobStep step, const StepReport &report)
{
    if (report.result == StepResult::Held)
        printLine(Priority::Warning, QStringLiteral("%1 adiada: %2").arg(stepName(step), report.reason));
    else if (report.result == StepResult::Failed && report.failure)
        printLine(Priority::Error, QStringLiteral("%1 falhou: %2").arg(stepName(step), report.failure->text));
}

void printSettled(MessageKind kind, const QString &name, bool sent, const QString &reason)
{
    if (sent)
        return;
    printLine(Priority::Error,
        (kind == MessageKind::QueueFile ? QStringLiteral("Erro no arquivo: %1 %2")
                                        : QStringLiteral("Erro no envio: %1 %2"))
            .arg(name, reason));
}

} // namespace

HeadlessShell::HeadlessShell(PassConfig config, const PassSeams &seams, bool once)
    : m_config(std::move(config))
    , m_seams(seams)
    , m_once(once)
{
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::installSignalHandlers(bool once)
{
    StopSignals::install();
    if (!once)
        ControlSignals::install();
}

void HeadlessShell::showStatus(const QString &text)
{
    if (text == m_status || text.isEmpty()) {
        m_status = text;
        return;
    }
    m_status = text;
    printLine(Priority::Info, text, true);
    if (m_systemd)
        m_systemd->status(text);
}

void HeadlessShell::startNotifying(PassController &controller)
{
    m_systemd = SystemdNotifier::fromEnvironment();
    if (!m_systemd || m_systemd->keepAlivePeriod().count() <= 0)
        return;
    controller.service().keepAliveEvery(m_systemd->keepAlivePeriod(), [systemd = m_systemd] { systemd->keepAlive(); });
}

void HeadlessShell::notifyStopping()
{
    if (m_systemd && !m_toldStopping)
        m_systemd->stopping();
    m_toldStopping = true;
}

void HeadlessShell::connectController(PassController &controller)
{
    // Emitted on the worker, delivered here on the main thread in the order emitted.
    QObject::connect(
        &controller, &PassEvents::statusChanged, &controller, [this](const QString &text) { showStatus(text); });
    QObject::connect(&controller, &PassEvents::noticeShown, &controller, &printNotice);
    QObject::connect(&controller, &PassEvents::problem, &controller, [this](const QString &text) {
        showStatus(text);
        printLine(Priority::Error, text);
    });
    QObject::connect(
        &controller, &PassEvents::stepFinished, &controller, [this](JobStep step, const StepReport &report) {
            printStepEnd(step, report);
            if (step == JobStep::Queue)
                warnOfUnreadable(report.unreadable);
        });
    QObject::connect(&controller, &PassEvents::messageSettled, &controller, &printSettled);
    // The console prints the four counts only.
    QObject::connect(&controller, &PassEvents::dashboardShown, &controller, [](const DashboardView &view) {
        printLine(Priority::Info,
            QStringLiteral("Mensagens enviadas: %1  a enviar: %2  |  no dia enviadas: %3  a enviar: %4")
                .arg(view.sent, view.pending, view.sentToday, view.pendingToday),
            true);
    });
}

bool HeadlessShell::prepare(PassController &controller)
{
    if (!m_once)
        controller.followSettingsFile();
    if (controller.load() != PassController::Load::Loaded)
        return false;
    // Without a log folder the logs and body files would land in the working directory with
    // no lock, journal or status; without a queue folder the queue would go unserved unseen.
    if (const QList<SettingProblem> missing = checkRequiredFolders(controller.config().settings); !missing.isEmpty()) {
        printNotice(missing.first().message);
        return false;
    }
    return true;
}

int HeadlessShell::run(const QString &logName)
{
    m_config.schedulesNextPass = !m_once;
    m_config.countsBeforeTimedPass = false;
    // The console's retry pause shares the controller's stop flag: it wakes at once.
    ConsoleRetry retry(
        m_seams.stop, maxRetries(), [](const QString &line) { printLine(Priority::Warning, line); },
        m_config.retryPauseUnitMs);
    PassController controller(m_config, retry, m_seams);
    connectController(controller);
    if (!prepare(controller))
        return 1;
    startNotifying(controller);
    controller.setOperationsLogPath(QDir(controller.config().logDir).filePath(logName));
    // A settings file no pass can use fails the start before systemd hears READY=1: the unit
    // shows it failed, instead of a service that is "running" and never sends.
    if (const std::optional<MissingParameter> missing
        = firstMissingPassParameter(controller.config().settings, controller.config().operationsLogPath)) {
        printNotice(QStringLiteral("Parâmetros incompletos: ") + missing->message);
        return 1;
    }
    if (m_once) {
        QObject::connect(
            &controller, &PassController::parameterMissing, &controller, [](const QString &, const QString &message) {
                printNotice(QStringLiteral("Parâmetros incompletos: ") + message);
                QCoreApplication::exit(1);
            });
    }
    const auto start = [&] {
        // A stop that came while the database was being opened starts nothing.
        if (controller.stopRequested())
            return;
        if (m_systemd && !m_told)
            m_systemd->ready();
        m_told = true;
        if (controller.startPass() == PassService::Outcome::MissingParameters && !m_once)
            controller.schedule().arm(controller.config().passIntervalMs);
    };
    QObject::connect(&controller, &PassController::passFinished, &controller, [&](const PassSummary &summary) {
        if (const std::optional<int> code = exitCodeAfter(summary, retry, controller))
            QCoreApplication::exit(*code);
    });
    // The pass sees the stop between messages (a retry's pause wakes at once).
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &controller, [&] {
        notifyStopping();
        controller.stop();
        if (!controller.isRunning())
            QCoreApplication::exit(0);
    });
    if (!m_once)
        serveRequests(controller, start);
    // A database that is down or locked now ends nothing: the queue is served, and every pass
    // tries the database again.
    // Every pass counts the dashboard after its event step; counting it at the start or before
    // a pass too would only read the same table again (on an ERP's event table without an
    // index, the whole table).
    controller.open(start, false);
    const int code = QCoreApplication::exec();
    notifyStopping();
    // The controller lets a pass under way finish the message in hand as it ends.
    controller.stop();
    m_requests.reset();
    m_arrivals.reset();
    return code;
}

std::optional<int> HeadlessShell::exitCodeAfter(
    const PassSummary &summary, const ConsoleRetry &retry, const PassController &controller)
{
    if (!m_once)
        return controller.stopRequested() ? std::optional<int>(0) : std::nullopt;
    printPassSummary(summary.messages);
    // The queue was served either way; the status says the database's part was not.
    // A step held back (the relay or the database away) left mail waiting for a reason
    // other than its own retry time: a timer or cron job has to notice.
    return retry.gaveUp() || summary.databaseOutage || summary.stepHeldOrFailed ? 1 : 0;
}

void HeadlessShell::serveRequests(PassController &controller, const std::function<void()> &start)
{
    m_requests = std::make_unique<PassRequests>(controller, start);
    m_controlSignals = std::make_unique<ControlSignals>();
    QObject::connect(m_controlSignals.get(), &ControlSignals::reloadRequested, &controller,
        [&controller] { controller.reloadSettingsFile(); });
    QObject::connect(
        m_controlSignals.get(), &ControlSignals::passRequested, m_requests.get(), [this] { m_requests->request(0); });
    m_arrivals = std::make_unique<QueueArrivals>();
    // Before the first pass lists the queue: nothing that arrives meanwhile is missed.
    m_arrivals->watch(controller.config().queueDir);
    QObject::connect(m_arrivals.get(), &QueueArrivals::arrived, m_requests.get(), [this, &controller] {
        if (controller.config().settings.manualOn())
            m_requests->request(kArrivalGatherMs);
    });
    // A watch the folder ended (replaced, remounted) is taken up again after each pass.
    QObject::connect(&controller, &PassController::passFinished, m_arrivals.get(),
        [this, &controller] { m_arrivals->watch(controller.config().queueDir); });
}

void HeadlessShell::warnOfUnreadable(const QList<UnreadableQueueFile> &files)
{
    // Once for each file while it stays unreadable, not once a pass: the journal is read by people.
    QSet<QString> now;
    for (const UnreadableQueueFile &file : files) {
        now.insert(file.name);
        if (!m_unreadableTold.contains(file.name))
            printLine(Priority::Warning,
                QStringLiteral("Arquivo da fila ilegível: %1 (%2) - aguarda até que possa ser lido")
                    .arg(file.name, file.reason));
    }
    m_unreadableTold = now;
}

void HeadlessShell::printPassSummary(qint64 messages)
{
    // Own figures only: the mailer runs in processes of its own.
    rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    const double cpu = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec)
        + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    printLine(Priority::Info,
        QStringLiteral("Passagem concluída: %1 mensagens, CPU %2 s, memória máxima %3 MB")
            .arg(messages)
            .arg(cpu, 0, 'f', 3)
            .arg(double(self.ru_maxrss) / 1024.0, 0, 'f', 1));
}
