#include "app/directorylock.h"
#include "app/headless.h"
#include "app/requeuecommand.h"
#include "app/statuscommand.h"
#include "common/texthelpers.h"
#include "config/settingchecks.h"
#include "config/settings.h"
#include "db/pgconnection.h"
#include "mailer/mailertimeouts.h"
#include "pass/runcontext.h"

#include "gui/mainwindow.h"
#include "gui/qttranslations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char *const kUsage = "Usage: tavelmor [--settings FILE] [--headless | --once] [--interval SECONDS]\n"
                           "                [--db-timeout SECONDS] [LOGNAME ...]\n"
                           "       tavelmor [--settings FILE] --set KEY=VALUE [KEY=VALUE ...]\n"
                           "       tavelmor [--settings FILE] --show\n"
                           "       tavelmor [--settings FILE] --status [--json | --openmetrics]\n"
                           "                [--warning MINUTES] [--critical MINUTES]\n"
                           "       tavelmor [--settings FILE] --requeue NAME... | --requeue-failed\n"
                           "       tavelmor --version | --help\n"
                           "\n"
                           "  LOGNAME          operations log file name inside the log directory (LocalLog);\n"
                           "                   when given, the first pass starts at once. Several words are\n"
                           "                   joined by one blank.\n"
                           "  --settings FILE  settings file to use instead of TAVELMOR.INI beside the program\n"
                           "  --headless       no window: a pass now and one every 65.5 s until SIGINT/SIGTERM\n"
                           "  --once           no window: exactly one pass, then exit (0 every step did its\n"
                           "                   work; 1 could not run, a step failed, was held or gave up, or\n"
                           "                   the database was unavailable: the queue is served all the same)\n"
                           "  --interval SECONDS  the pause between passes, 1 to 3600 (default 65.5)\n"
                           "  --db-timeout SECONDS  how long a database call waits for the server, 2 to 60\n"
                           "                   (default 20)\n"
                           "  --set KEY=VALUE  write the settings file with these values changed, then exit;\n"
                           "                   KEY=- reads the value from a line of standard input\n"
                           "  --show           print the settings (secrets masked), then exit\n"
                           "  --requeue NAME...  put failed files (NAME.ERR) back in the queue as NAME.txt (a\n"
                           "                   free NAME.2.txt when taken); --requeue-failed: every .ERR file;\n"
                           "                   exit 1 when a NAME is no failed file\n"
                           "  --status         what each step did last, what waits in the queue folder and since\n"
                           "                   when, whether a process serves the folders; --json or --openmetrics\n"
                           "                   for monitoring. Exit status 0 OK, 1 WARNING (mail waiting longer\n"
                           "                   than --warning, default 15 minutes; a step failed or held; rates\n"
                           "                   late; a queue file unreadable; not running, nothing waiting),\n"
                           "                   2 CRITICAL (longer than --critical, default 60; mail waiting while\n"
                           "                   not running or no pass for three intervals), 3 UNKNOWN (no state\n"
                           "                   and no queue folder). After --once only the ages count\n"
                           "\n"
                           "Keys: Manual Automatico Smtp UserID SenhaID Porta Tentativa LocalLog LocalFila\n"
                           "      Servidor Conexao UrlCotacao TokenCotacao DirAnexos PrazoReenvio SessaoSmtp\n"
                           "      SegurancaSmtp CertificadoCA AutenticacaoSmtp OAuthUrl OAuthCliente OAuthSegredo\n"
                           "      OAuthEscopo OAuthRenovacao LimiteEnvio TamanhoMaximoMB\n";

void err(const QString &text)
{
    // Under systemd the journal reads the priority from the prefix: these are errors.
    const char *priority = qEnvironmentVariableIsSet("JOURNAL_STREAM") ? "<3>" : "";
    std::fprintf(stderr, "%stavelmor: %s\n", priority, text.toUtf8().constData());
}

void out(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
}

struct Options {
    QString settingsPath;
    bool headless = false;
    bool once = false;
    bool show = false;
    bool status = false;
    bool json = false;
    bool openMetrics = false;
    std::optional<int> warningMinutes;
    std::optional<int> criticalMinutes;
    std::optional<int> intervalSeconds;
    std::optional<int> databaseWaitSeconds;
    bool version = false;
    bool help = false;
    QStringList sets;
    QStringList logWords;
    bool requeue = false;
    bool requeueFailed = false;
    QStringList requeueNames;
};

bool isThresholdOption(const QString &a)
{
    for (const QLatin1String name : { QLatin1String("--warning"), QLatin1String("--critical") }) {
        if (a == name || a.startsWith(name + QLatin1Char('=')))
            return true;
    }
    return false;
}

// --warning MINUTES, --critical=MINUTES: whole minutes, 0 or more.
bool parseThreshold(const QStringList &args, qsizetype &i, Options &o, QString *error)
{
    const QString &a = args[i];
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? a : a.left(eq);
    QString value;
    if (eq >= 0)
        value = a.mid(eq + 1);
    else if (i + 1 < args.size())
        value = args[++i];
    bool ok = false;
    const int minutes = value.toInt(&ok);
    if (!ok || minutes < 0) {
        *error = QStringLiteral("%1 needs whole minutes (0 or more), not '%2'").arg(name, value);
        return false;
    }
    (name == QStringLiteral("--warning") ? o.warningMinutes : o.criticalMinutes) = minutes;
    return true;
}

bool parse(const QStringList &args, Options &o, QString *error)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QStringLiteral("--settings")) {
            if (++i >= args.size()) {
                *error = QStringLiteral("--settings needs a file name");
                return false;
            }
            o.settingsPath = args[i];
        } else if (a.startsWith(QStringLiteral("--settings="))) {
            o.settingsPath = a.mid(11);
        } else if (a == QStringLiteral("--headless")) {
            o.headless = true;
        } else if (a == QStringLiteral("--once")) {
            o.once = true;
        } else if (a == QStringLiteral("--show")) {
            o.show = true;
        } else if (a == QStringLiteral("--status")) {
            o.status = true;
        } else if (a == QStringLiteral("--json")) {
            o.json = true;
        } else if (a == QStringLiteral("--openmetrics")) {
            o.openMetrics = true;
        } else if (isThresholdOption(a)) {
            if (!parseThreshold(args, i, o, error))
                return false;
        } else if (a == QStringLiteral("--interval")) {
            bool ok = false;
            const int seconds = ++i < args.size() ? args[i].toInt(&ok) : 0;
            if (!ok || seconds < 1 || seconds > 3600) {
                *error = QStringLiteral("--interval needs whole seconds from 1 to 3600");
                return false;
            }
            o.intervalSeconds = seconds;
        } else if (a == QStringLiteral("--db-timeout")) {
            bool ok = false;
            const int seconds = ++i < args.size() ? args[i].toInt(&ok) : 0;
            if (!ok || seconds < 2 || seconds > 60) {
                *error = QStringLiteral("--db-timeout needs whole seconds from 2 to 60");
                return false;
            }
            o.databaseWaitSeconds = seconds;
        } else if (a == QStringLiteral("--version")) {
            o.version = true;
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            o.help = true;
        } else if (a == QStringLiteral("--set")) {
            while (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--")))
                o.sets << args[++i];
            if (o.sets.isEmpty()) {
                *error = QStringLiteral("--set needs KEY=VALUE");
                return false;
            }
        } else if (a == QStringLiteral("--requeue")) {
            o.requeue = true;
            while (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--")))
                o.requeueNames << args[++i];
            if (o.requeueNames.isEmpty()) {
                *error = QStringLiteral("--requeue needs the names of failed files (or use --requeue-failed)");
                return false;
            }
        } else if (a == QStringLiteral("--requeue-failed")) {
            o.requeueFailed = true;
        } else if (a.startsWith(QStringLiteral("--"))) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            o.logWords << a;
        }
    }
    if ((o.json || o.openMetrics || o.warningMinutes || o.criticalMinutes) && !o.status) {
        *error = QStringLiteral("--json, --openmetrics, --warning and --critical go with --status");
        return false;
    }
    if (o.json && o.openMetrics) {
        *error = QStringLiteral("--json and --openmetrics exclude each other");
        return false;
    }
    if (o.headless && o.once) {
        *error = QStringLiteral("--headless and --once exclude each other");
        return false;
    }
    return true;
}

// On a terminal the secret is typed, not piped: ask for it on standard error and keep it off
// the screen. Echo comes back when the guard ends.
class HiddenTerminalInput {
public:
    explicit HiddenTerminalInput(const QString &key)
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        m_hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        // Only now: whatever is typed after the prompt is no longer shown.
        std::fprintf(stderr, "%s: ", key.toUtf8().constData());
        std::fflush(stderr);
    }
    ~HiddenTerminalInput()
    {
        if (m_hidden)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    HiddenTerminalInput(const HiddenTerminalInput &) = delete;
    HiddenTerminalInput &operator=(const HiddenTerminalInput &) = delete;

private:
    termios m_saved {};
    bool m_hidden = false;
};

// One line of standard input without its line end; nothing at its end.
std::optional<QString> standardInputLine()
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

int setSettings(const QString &path, const QStringList &assignments)
{
    Settings settings;
    if (QFileInfo::exists(path)) {
        auto read = readSettingsFile(path, settings, SettingsProfile::MainWindow);
        if (!read) {
            err(QStringLiteral("cannot read %1: %2 %3")
                    .arg(path)
                    .arg(read.error().number)
                    .arg(read.error().description));
            return 1;
        }
    }
    QHash<QString, QString> entered; // key -> its assignment as typed
    for (const QString &assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? assignment : assignment.left(eq);
        QString value = assignment.mid(eq + 1);
        // KEY=- takes the value from a line of standard input, so a secret never stands in the
        // command line (ps, shell history).
        if (eq >= 0 && value == QStringLiteral("-") && Settings::keys().contains(key)) {
            const HiddenTerminalInput hidden(key);
            const std::optional<QString> line = standardInputLine();
            if (!line) {
                err(QStringLiteral("%1: no value on standard input, nothing written").arg(assignment));
                return 2;
            }
            value = *line;
        }
        if (eq < 0 || !settings.setValue(key, value)) {
            err(QStringLiteral("unknown setting '%1' (expected KEY=VALUE with KEY one of: %2)")
                    .arg(key, Settings::keys().join(QLatin1Char(' '))));
            return 2;
        }
        if (const SettingProblem problem = checkSettingValue(key, value); problem.isProblem()) {
            err(QStringLiteral("%1 refused, nothing written: %2").arg(assignment, problem.message));
            return 2;
        }
        entered.insert(key, assignment);
    }
    // A blank folder is refused where it is entered, as the dialog does; a file still being
    // built up key by key may lack one until it is given.
    for (const SettingProblem &problem : checkRequiredFolders(settings)) {
        QString assignment = entered.value(problem.key);
        if (assignment.isEmpty() && problem.key == QStringLiteral("LocalFila"))
            assignment = entered.value(QStringLiteral("Manual"));
        if (!assignment.isEmpty()) {
            err(QStringLiteral("%1 refused, nothing written: %2").arg(assignment, problem.message));
            return 2;
        }
    }
    if (settings.manualOn()
        && (entered.contains(QStringLiteral("LocalLog")) || entered.contains(QStringLiteral("LocalFila"))
            || entered.contains(QStringLiteral("Manual")))) {
        const QDir base = QFileInfo(path).absoluteDir();
        const auto folder = [&](const QString &setting) {
            return isBlank(setting) ? QString() : QDir::cleanPath(base.absoluteFilePath(setting.trimmed()));
        };
        if (const SettingProblem mixed = checkSeparateFolders(folder(settings.LocalLog), folder(settings.LocalFila));
            mixed.isProblem()) {
            const QString assignment
                = entered.value(QStringLiteral("LocalLog"),
                    entered.value(QStringLiteral("LocalFila"), entered.value(QStringLiteral("Manual"))));
            err(QStringLiteral("%1 refused, nothing written: %2").arg(assignment, mixed.message));
            return 2;
        }
    }
    // A CA file the mailer cannot use would hold every send: refused where it is entered.
    if (const SettingProblem problem = checkCaCertificateFile(settings, path);
        problem.isProblem() && entered.contains(problem.key)) {
        err(QStringLiteral("%1 refused, nothing written: %2").arg(entered.value(problem.key), problem.message));
        return 2;
    }
    const Status written = writeSettingsFile(path, settings);
    if (!written) {
        err(QStringLiteral("cannot write %1: %2 %3")
                .arg(path)
                .arg(written.error().number)
                .arg(written.error().description));
        return 1;
    }
    return 0;
}

int showSettings(const QString &path)
{
    Settings settings;
    auto read = readSettingsFile(path, settings, SettingsProfile::MainWindow);
    if (!read) {
        err(QStringLiteral("cannot read %1: %2 %3").arg(path).arg(read.error().number).arg(read.error().description));
        return 1;
    }
    if (read->empty) {
        err(QStringLiteral("%1: Arquivo inválido (empty file)").arg(path));
        return 1;
    }
    for (const QString &key : Settings::keys()) {
        const bool secret = Settings::isSecretKey(key);
        const QString value = settings.value(key);
        const QString shown = secret           ? maskedSecret(value)
            : key == QStringLiteral("Conexao") ? maskedConnectionText(value)
                                               : value;
        out(key + QLatin1Char('=') + shown);
    }
    return 0;
}

StatusOptions statusOptions(const Options &o)
{
    StatusOptions status;
    status.form = o.json ? StatusOptions::Form::Json
        : o.openMetrics  ? StatusOptions::Form::OpenMetrics
                         : StatusOptions::Form::Text;
    if (o.warningMinutes)
        status.thresholds.warningSeconds = qint64(*o.warningMinutes) * 60;
    if (o.criticalMinutes)
        status.thresholds.criticalSeconds = qint64(*o.criticalMinutes) * 60;
    return status;
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QString versionText()
{
    return QStringLiteral("%1.%2.%3")
        .arg(TAVELMOR_VERSION_MAJOR)
        .arg(TAVELMOR_VERSION_MINOR)
        .arg(TAVELMOR_VERSION_PATCH);
}

// Waits the test suite would otherwise sit through, shortened by environment variables that
// are for the tests alone (README, "Test-only environment variables"); unset, the defaults hold.
void shortenWaitsForTests(PassConfig &config)
{
    const auto read = [](const char *name, int &milliseconds) {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue(name, &ok);
        if (ok && value > 0)
            milliseconds = value;
    };
    read("TAVELMOR_TEST_HEARTBEAT_MS", config.heartbeatMs);
    read("TAVELMOR_TEST_SQLITE_BUSY_MS", config.sqliteBusyWaitMs);
    read("TAVELMOR_TEST_RETRY_PAUSE_MS", config.retryPauseUnitMs);
}

// The application object the run needs: a window only for the window's run. Null when the
// window's run finds no display to open it on.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, bool windowless)
{
    if (windowless)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (!hasDisplay()) {
        err(QStringLiteral("no display found. To run without a window use:\n"
                           "  tavelmor --settings FILE --headless LOGNAME   (passes until SIGTERM)\n"
                           "  tavelmor --settings FILE --once LOGNAME       (one pass)"));
        return nullptr;
    }
    return std::make_unique<QApplication>(argc, argv);
}

// Serves the directories of the settings file, with a window or without one.
int serve(QCoreApplication &app, const Options &o, const QString &settingsPath, bool windowless)
{
    const QString logName = o.logWords.join(QLatin1Char(' '));
    if ((o.headless || o.once) && logName.isEmpty()) {
        err(QStringLiteral("--headless and --once need LOGNAME, the operations log file name"));
        std::fputs(kUsage, stderr);
        return 2;
    }
    const DirectoryLocks locks = lockServedDirectories(settingsPath);
    if (!locks.error.isEmpty()) {
        err(locks.error);
        // Started from a desktop nobody reads standard error: the reason goes in a box.
        if (!windowless)
            QMessageBox::critical(nullptr, QStringLiteral("Tavelmor"), locks.windowText);
        return 1;
    }
    for (const QString &note : locks.notes)
        out(note);
    SystemClock clock;
    PassConfig config;
    config.settingsPath = settingsPath;
    config.programDir = QCoreApplication::applicationDirPath();
    if (o.intervalSeconds)
        config.passIntervalMs = *o.intervalSeconds * 1000;
    // Tests only: a silent relay would otherwise cost them minutes (README, "Testing").
    if (const std::optional<MailerTimeouts> waits = testMailerTimeouts())
        config.mailerTimeouts = *waits;
    shortenWaitsForTests(config);
    if (o.databaseWaitSeconds)
        config.databaseWaitLimit = std::chrono::seconds(*o.databaseWaitSeconds);
    PassSeams seams;
    seams.clock = &clock;
    if (windowless) {
        HeadlessShell::installSignalHandlers();
        HeadlessShell shell(config, seams, o.once);
        return shell.run(logName);
    }
    MainWindow window(config, seams);
    if (!logName.isEmpty())
        window.setAutoStartLogName(logName);
    window.placeOnScreen();
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // The settings hold the passwords and tokens, unscrambled in memory: no core dump and no
    // other process of the same user (ptrace, /proc/PID/mem) may read them.
    ::prctl(PR_SET_DUMPABLE, 0);
    // A mailer log anyone could write could forge a relay's acceptance, and a world-readable
    // status or log tells outsiders what is sent: nothing Tavelmor creates is open to others or
    // writable by its group, whatever umask it was started with (a stricter one stays).
    ::umask(::umask(0) | 027);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Options o;
    QString error;
    if (!parse(args, o, &error)) {
        err(error);
        std::fputs(kUsage, stderr);
        // A monitoring check that is called wrongly says UNKNOWN, never CRITICAL.
        return o.status ? 3 : 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        out(QStringLiteral("Tavelmor ") + versionText());
        return 0;
    }

    const bool windowless
        = o.headless || o.once || o.show || o.status || !o.sets.isEmpty() || o.requeue || o.requeueFailed;
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, windowless);
    if (!app)
        return 1;
    const std::unique_ptr<QTranslator> qtTexts = windowless ? nullptr : loadQtTranslations();
    if (qtTexts)
        QCoreApplication::installTranslator(qtTexts.get());
    QCoreApplication::setApplicationName(QStringLiteral("Tavelmor"));
    QCoreApplication::setApplicationVersion(versionText());

    const QString settingsPath
        = o.settingsPath.isEmpty() ? defaultSettingsPath() : QFileInfo(o.settingsPath).absoluteFilePath();
    if (!o.sets.isEmpty())
        return setSettings(settingsPath, o.sets);
    if (o.show)
        return showSettings(settingsPath);
    if (o.status)
        return runStatusCommand(settingsPath, statusOptions(o));
    if (o.requeue || o.requeueFailed)
        return runRequeueCommand(settingsPath, o.requeueNames, o.requeueFailed);
    return serve(*app, o, settingsPath, windowless);
}
