#include "app/headless.h"

#include "common/texthelpers.h"
#include "config/settingchecks.h"
#include "db/session.h"
#include "pass/passrunner.h"
#include "pass/passschedule.h"
#include "pass/passservice.h"
#include "pass/runcontext.h"
#include "pass/startup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int)
{
    g_stopSignal = 1;
}

// Under systemd (JOURNAL_STREAM set) the journal stamps each line itself and takes its
// priority from a "<n>" prefix: errors on standard error, information on standard output.
void printLine(std::FILE *stream, const QString &text, bool timed = false)
{
    QString line = text;
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM")) {
        const QString priority = stream == stderr ? QStringLiteral("<3>") : QStringLiteral("<6>");
        line.replace(QLatin1Char('\n'), QLatin1Char('\n') + priority).prepend(priority);
    } else if (timed) {
        line.prepend(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")));
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

HeadlessShell::HeadlessShell(RunContext &ctx, bool once)
    : m_ctx(ctx)
    , m_once(once)
{
}

void HeadlessShell::installSignalHandlers()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

void HeadlessShell::showStatus(const QString &text)
{
    // Passes report from their worker thread, start-up checks from the main one.
    QMutexLocker lock(&m_statusMutex);
    if (text == m_status || text.isEmpty()) {
        m_status = text;
        return;
    }
    m_status = text;
    printLine(stdout, text, true);
}

void HeadlessShell::showMessage(const QString &text)
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    printLine(stderr, oneLine.trimmed());
}

void HeadlessShell::reportProblem(const QString &text)
{
    showStatus(text);
    printLine(stderr, text);
}

bool HeadlessShell::askRetry(const QString &text)
{
    if (text != m_lastFailure) {
        m_lastFailure = text;
        m_attempts = 0;
    }
    ++m_attempts;
    if (m_attempts > maxRetries() || m_ctx.stopRequested()) {
        printLine(
            stderr, QStringLiteral("Falha: %1 — etapa abandonada após %2 tentativas").arg(text).arg(m_attempts - 1));
        m_stepGaveUp = true;
        return false;
    }
    const int pauseSeconds = qMin(60, 1 << qMin(m_attempts, 6));
    printLine(stderr,
        QStringLiteral("Falha: %1 — nova tentativa %2 de %3 em %4 s")
            .arg(text)
            .arg(m_attempts)
            .arg(maxRetries())
            .arg(pauseSeconds));
    sleepInterruptibly(pauseSeconds * 1000);
    return !m_ctx.stopRequested();
}

void HeadlessShell::processEvents()
{
    QCoreApplication::processEvents();
    if (g_stopSignal)
        m_ctx.stop.request();
}

void HeadlessShell::setPassRunning(bool running)
{
    if (running) {
        m_lastFailure.clear();
        m_attempts = 0;
    }
}

void HeadlessShell::showDashboard(const DashboardView &view)
{
    printLine(stdout,
        QStringLiteral("Mensagens enviadas: %1  a enviar: %2  |  no dia enviadas: %3  a enviar: %4")
            .arg(view.sent, view.pending, view.sentToday, view.pendingToday),
        true);
}

void HeadlessShell::sleepInterruptibly(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        processEvents();
        if (m_ctx.stopRequested())
            return;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

int HeadlessShell::run(const QString &logName)
{
    m_ctx.window = this;
    m_ctx.schedulesNextPass = !m_once;
    auto loaded = loadSettings(m_ctx);
    if (!loaded) {
        showMessage(initialLoadFailureText(loaded.error()));
        return 1;
    }
    if (loaded->emptyFile) {
        showMessage(QStringLiteral("Arquivo inválido"));
        return 1;
    }
    // Without a log folder the logs and body files would land in the working directory with
    // no lock, journal or status; without a queue folder the queue would go unserved unseen.
    if (const QList<SettingProblem> missing = checkRequiredFolders(m_ctx.settings); !missing.isEmpty()) {
        showMessage(missing.first().message);
        return 1;
    }
    PassService service(*this);
    // A database that is down or locked now ends nothing: the queue is served, and every pass
    // tries the database again.
    if (const auto opened = service.openDatabaseNow(m_ctx); !opened)
        showMessage(initialLoadFailureText(opened.error()));
    else if (*opened) // without a database there is nothing to count
        service.refreshDashboard(m_ctx);
    m_ctx.operationsLogPath = QDir(m_ctx.logDir).filePath(logName);

    QEventLoop loop;
    PassSchedule schedule;
    const auto start = [&](bool fromTimer) {
        m_stepGaveUp = false;
        const PassRunner::Outcome outcome = service.startPass(m_ctx, fromTimer);
        if (outcome != PassRunner::Outcome::MissingParameters)
            return;
        if (m_once) {
            showMessage(QStringLiteral("Parâmetros incompletos: ") + service.lastMissingParameter()->message);
            loop.exit(1);
        } else {
            schedule.arm();
        }
    };
    QObject::connect(&schedule, &PassSchedule::due, &loop, [&] { start(true); });
    QObject::connect(&service, &PassService::passFinished, &loop, [&] {
        if (m_once) {
            printPassSummary(service.lastPassMessages());
            // The queue was served either way; the status says the database's part was not.
            loop.exit(m_stepGaveUp || service.databaseUnavailable() ? 1 : 0);
        } else if (m_ctx.stopRequested()) {
            loop.exit(0);
        } else {
            schedule.arm();
        }
    });
    // A signal only raises a flag; it is looked at here, between messages by the pass.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&] {
        if (!g_stopSignal)
            return;
        m_ctx.stop.request();
        if (!service.isRunning())
            loop.exit(0);
    });
    stopWatch.start(100);
    QTimer::singleShot(0, &loop, [&] { start(false); });
    const int code = loop.exec();
    m_ctx.stop.request();
    service.waitUntilIdle(-1);
    return code;
}

void HeadlessShell::printPassSummary(qint64 messages)
{
    // Own figures only: the mailer runs in processes of its own.
    rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    const double cpu = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec)
        + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    printLine(stdout,
        QStringLiteral("Passagem concluída: %1 mensagens, CPU %2 s, memória máxima %3 MB")
            .arg(messages)
            .arg(cpu, 0, 'f', 3)
            .arg(double(self.ru_maxrss) / 1024.0, 0, 'f', 1));
}
