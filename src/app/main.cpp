/*
 * Reads the command line into Options and dispatches it: help and version print and exit; each
 * one-off command (set, show, status, requeue, pass-now, check, test-mail, explain) runs without a
 * window and its exit code is the process's; otherwise serve() runs passes in a HeadlessShell or a
 * MainWindow. main() hardens the process first, then parses, then builds the application object,
 * and only then resolves the settings path, because the commands and serve() all need it absolute.
 * Usage errors exit 2 (3 for --status), a missing display or a failed lock exits 1.
 */
#include "app/checkcommand.h"
#include "app/directorylock.h"
#include "app/explaincommand.h"
#include "app/headless.h"
#include "app/passnowcommand.h"
#include "app/requeuecommand.h"
#include "app/settingscommand.h"
#include "app/statuscommand.h"
#include "app/testmailcommand.h"
#include "common/clock.h"
#include "config/settings.h"
#include "mailer/mailertimeouts.h"
#include "run/passconfig.h"
#include "run/seams.h"

#include "gui/mainwindow.h"
#include "gui/qttranslations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed to standard output for --help and to standard error after a usage error, each time
// followed by the keys --set accepts.
const char *const kUsage = "Usage: tavelmor [--settings FILE] [--headless | --once] [--interval SECONDS]\n"
                           "                [--db-timeout SECONDS] [LOGNAME ...]\n"
                           "       tavelmor [--settings FILE] --set KEY=VALUE [KEY=VALUE ...]\n"
                           "       tavelmor [--settings FILE] --show\n"
                           "       tavelmor [--settings FILE] --status [--json | --openmetrics]\n"
                           "                [--warning MINUTES] [--critical MINUTES]\n"
                           "       tavelmor [--settings FILE] --requeue NAME... | --requeue-failed\n"
                           "       tavelmor [--settings FILE] --pass-now\n"
                           "       tavelmor [--settings FILE] --check [--json]\n"
                           "       tavelmor [--settings FILE] --test-mail ADDRESS\n"
                           "       tavelmor [--settings FILE] --explain NAME\n"
                           "       tavelmor --version | --help\n"
                           "\n"
                           "  LOGNAME          operations log file name inside the log directory (LocalLog);\n"
                           "                   when given, the first pass starts at once. Several words are\n"
                           "                   joined by one blank.\n"
                           "  --settings FILE  settings file to use instead of TAVELMOR.INI beside the program\n"
                           "  --headless       no window: a pass now and one every 65.5 s until SIGINT/SIGTERM;\n"
                           "                   a *.txt file renamed into the queue starts one within moments,\n"
                           "                   SIGUSR1 starts one at once, SIGHUP reads the settings file again\n"
                           "                   (a changed file is also read again before each pass)\n"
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
                           "  --pass-now       ask the running --headless service of these settings for a pass\n"
                           "                   at once; exit 1 when none runs\n"
                           "  --check          look at the settings, folders, relay (TLS, certificate, login;\n"
                           "                   no MAIL FROM), database (tables, columns, clock, index) and rate\n"
                           "                   service without sending or changing anything; one line each,\n"
                           "                   --json for one JSON object. Exit status 0 all ok, 1 a problem\n"
                           "  --test-mail ADDRESS  send one short test message to ADDRESS as a pass would and\n"
                           "                   print the SMTP dialogue (secrets masked); exit 0 accepted, 1 not\n"
                           "  --explain NAME   what is known of a request file (NAME, NAME.txt, .OKK or .ERR, any\n"
                           "                   case): waiting, sent or failed, its operations log lines, the\n"
                           "                   mailer's verdict, its retry time; exit 1 when nothing is known\n"
                           "  --status         what each step did last, what waits in the queue folder and since\n"
                           "                   when, whether a process serves the folders; --json or --openmetrics\n"
                           "                   for monitoring. Exit status 0 OK, 1 WARNING (mail waiting longer\n"
                           "                   than --warning, default 15 minutes; a step failed or held; rates\n"
                           "                   late; a queue file unreadable; not running, nothing waiting),\n"
                           "                   2 CRITICAL (longer than --critical, default 60; mail waiting while\n"
                           "                   not running or no pass for three intervals), 3 UNKNOWN (no state\n"
                           "                   and no queue folder). After --once only the ages count\n"
                           "\n";

// The options, then the keys --set takes.
void printUsage(std::FILE *stream)
{
    // fputs adds no newline; kUsage already ends with a blank line, so the keys' text follows
    // after it.
    std::fputs(kUsage, stream);
    std::fputs(settingKeysUsage().toUtf8().constData(), stream);
}

// Every error line carries the program's name, so it can be told apart in a shared log or
// terminal.
void err(const QString &text)
{
    // Under systemd the journal reads the priority from the prefix: these are errors.
    const char *priority = qEnvironmentVariableIsSet("JOURNAL_STREAM") ? "<3>" : "";
    std::fprintf(stderr, "%stavelmor: %s\n", priority, text.toUtf8().constData());
}

// Plain text on standard output, one line, with no prefix.
void out(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
}

// Filled by parse() in the order the words come; a flag repeated just stays true. An empty
// optional means the option was not given, so the defaults of PassConfig, StatusOptions or
// kDatabaseWaitLimit hold.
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
    // The words that start with no "--", kept in order; serve() joins them into the log name.
    QStringList logWords;
    bool requeue = false;
    bool requeueFailed = false;
    QStringList requeueNames;
    bool passNow = false;
    bool check = false;
    QString testMailAddress;
    QString explainName;
};

// Matches "--warning" and "--warning=15" but not a longer word such as "--warnings".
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
    // With "--critical=90", eq is 10, so name is "--critical" and value "90".
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? a : a.left(eq);
    QString value;
    if (eq >= 0)
        value = a.mid(eq + 1);
    else if (i + 1 < args.size())
        value = args[++i];
    bool ok = false;
    const int minutes = value.toInt(&ok);
    // An empty value (the option last on the line) fails toInt and is reported as '' here; "-5"
    // parses but is below 0.
    if (!ok || minutes < 0) {
        *error = QStringLiteral("%1 needs whole minutes (0 or more), not '%2'").arg(name, value);
        return false;
    }
    (name == QStringLiteral("--warning") ? o.warningMinutes : o.criticalMinutes) = minutes;
    return true;
}

// The options that stand alone and only switch something on.
bool *flagFor(Options &o, const QString &a)
{
    // Pointers to members let one table name each flag once; the caller sets the pointed-to bool.
    // "-h" is the only short alias.
    const std::pair<QLatin1String, bool Options::*> flags[] = {
        { QLatin1String("--headless"), &Options::headless },
        { QLatin1String("--once"), &Options::once },
        { QLatin1String("--show"), &Options::show },
        { QLatin1String("--status"), &Options::status },
        { QLatin1String("--json"), &Options::json },
        { QLatin1String("--openmetrics"), &Options::openMetrics },
        { QLatin1String("--version"), &Options::version },
        { QLatin1String("--help"), &Options::help },
        { QLatin1String("-h"), &Options::help },
        { QLatin1String("--requeue-failed"), &Options::requeueFailed },
        { QLatin1String("--pass-now"), &Options::passNow },
        { QLatin1String("--check"), &Options::check },
    };
    for (const auto &[name, member] : flags) {
        if (a == name)
            return &(o.*member);
    }
    return nullptr;
}

// --interval SECONDS, --db-timeout SECONDS: whole seconds within [least, most].
bool parseSeconds(
    const QStringList &args, qsizetype &i, std::optional<int> &seconds, int least, int most, QString *error)
{
    // Copied before ++i moves the index on to the value.
    const QString name = args[i];
    bool ok = false;
    // Without a following word, ok stays false and the range check reports it. Only whole numbers
    // parse: "65.5" fails toInt although it is the default interval.
    const int value = ++i < args.size() ? args[i].toInt(&ok) : 0;
    if (!ok || value < least || value > most) {
        *error = QStringLiteral("%1 needs whole seconds from %2 to %3").arg(name).arg(least).arg(most);
        return false;
    }
    // Repeating the option keeps the last value.
    seconds = value;
    return true;
}

// The words after an option that takes several, up to the next option.
QStringList wordsAfter(const QStringList &args, qsizetype &i)
{
    QStringList words;
    // Stops at the first word starting with "--"; a word with one dash, such as "-h", is taken as
    // a value. "--requeue a b --once" gives [a, b] and leaves i on "b", so parse()'s ++i lands on
    // "--once".
    while (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--")))
        words << args[++i];
    return words;
}

// An option that takes a value (or the log name's words); false with error when it is wrong.
bool parseWithValue(const QStringList &args, qsizetype &i, Options &o, QString *error)
{
    const QString &a = args[i];
    if (a == QStringLiteral("--settings")) {
        if (++i >= args.size()) {
            *error = QStringLiteral("--settings needs a file name");
            return false;
        }
        o.settingsPath = args[i];
    } else if (a.startsWith(QStringLiteral("--settings="))) {
        // 11 is the length of "--settings=", so only the file name after the sign remains.
        o.settingsPath = a.mid(11);
    } else if (isThresholdOption(a)) {
        return parseThreshold(args, i, o, error);
    } else if (a == QStringLiteral("--interval")) {
        return parseSeconds(args, i, o.intervalSeconds, 1, 3600, error);
    } else if (a == QStringLiteral("--db-timeout")) {
        return parseSeconds(args, i, o.databaseWaitSeconds, 2, 60, error);
    } else if (a == QStringLiteral("--set")) {
        // Several --set options add to the same list.
        o.sets << wordsAfter(args, i);
        if (o.sets.isEmpty()) {
            *error = QStringLiteral("--set needs KEY=VALUE");
            return false;
        }
    } else if (a == QStringLiteral("--requeue")) {
        // Set before the names are checked, but a missing name returns an error anyway.
        o.requeue = true;
        o.requeueNames << wordsAfter(args, i);
        if (o.requeueNames.isEmpty()) {
            *error = QStringLiteral("--requeue needs the names of failed files (or use --requeue-failed)");
            return false;
        }
    } else if (a == QStringLiteral("--test-mail") || a == QStringLiteral("--explain")) {
        // An empty word ("") counts as missing, so neither command runs with an empty name.
        if (++i >= args.size() || args[i].isEmpty()) {
            *error = a == QStringLiteral("--test-mail") ? QStringLiteral("--test-mail needs an address")
                                                        : QStringLiteral("--explain needs a file name");
            return false;
        }
        (a == QStringLiteral("--test-mail") ? o.testMailAddress : o.explainName) = args[i];
    } else if (a.startsWith(QStringLiteral("--"))) {
        *error = QStringLiteral("unknown option %1").arg(a);
        return false;
    } else {
        // Bare words are collected whatever comes between them: "a --once b" gives the log name "a
        // b".
        o.logWords << a;
    }
    return true;
}

// The options that go only with another one, or exclude each other.
bool checkCombinations(const Options &o, QString *error)
{
    // An optional in a boolean test is true when the option was given, even as 0, so "--warning 0"
    // alone is refused.
    if ((o.openMetrics || o.warningMinutes || o.criticalMinutes) && !o.status) {
        *error = QStringLiteral("--openmetrics, --warning and --critical go with --status");
        return false;
    }
    if (o.json && !o.status && !o.check) {
        *error = QStringLiteral("--json goes with --status or --check");
        return false;
    }
    if (o.json && o.openMetrics) {
        *error = QStringLiteral("--json and --openmetrics exclude each other");
        return false;
    }
    // Other pairs, such as --show with --status, pass here; main() then runs the first of them in
    // its order.
    if (o.headless && o.once) {
        *error = QStringLiteral("--headless and --once exclude each other");
        return false;
    }
    return true;
}

bool parse(const QStringList &args, Options &o, QString *error)
{
    // Starts at 1 to skip the program's own name; the options that take a value move i past it
    // themselves.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (bool *flag = flagFor(o, args[i]))
            *flag = true;
        else if (!parseWithValue(args, i, o, error))
            return false;
    }
    // Checked only after every word is read, because a flag may come after the option it permits.
    return checkCombinations(o, error);
}

StatusOptions statusOptions(const Options &o)
{
    StatusOptions status;
    // --json and --openmetrics cannot both be set after checkCombinations(), so at most one branch
    // beyond Text applies.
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
    // Any of the three, when not empty, counts as a display; QT_QPA_PLATFORM lets a platform
    // plugin stand in for a real screen.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QString versionText()
{
    // The three parts come from build-time definitions, joined as MAJOR.MINOR.PATCH.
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
        // A value that is unset, not a number, 0 or negative leaves the default as it is.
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
    // The windowless runs need an event loop and the application's directory but no widgets, so
    // they need no display.
    if (windowless)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (!hasDisplay()) {
        err(QStringLiteral("no display found. To run without a window use:\n"
                           "  tavelmor --settings FILE --headless LOGNAME   (passes until SIGTERM)\n"
                           "  tavelmor --settings FILE --once LOGNAME       (one pass)"));
        // main() turns null into exit code 1.
        return nullptr;
    }
    // argc is main()'s own parameter, and Qt keeps a reference to it; the object is destroyed
    // before main() returns.
    return std::make_unique<QApplication>(argc, argv);
}

// Serves the directories of the settings file, with a window or without one.
int serve(QCoreApplication &app, const Options &o, const QString &settingsPath, bool windowless)
{
    // "--headless Daily Log" gives the log name "Daily Log".
    const QString logName = o.logWords.join(QLatin1Char(' '));
    if ((o.headless || o.once) && logName.isEmpty()) {
        err(QStringLiteral("--headless and --once need LOGNAME, the operations log file name"));
        printUsage(stderr);
        // A missing log name is a usage error, so 2 like the parse errors.
        return 2;
    }
    // Before the locks name this process: a signal from --pass-now must find its handler.
    if (windowless)
        HeadlessShell::installSignalHandlers(o.once);
    // The locks stay held while this function runs, for the whole life of the shell or the window.
    const DirectoryLocks locks = lockServedDirectories(settingsPath);
    if (!locks.error.isEmpty()) {
        err(locks.error);
        // Started from a desktop nobody reads standard error: the reason goes in a box.
        if (!windowless)
            QMessageBox::critical(nullptr, QStringLiteral("Tavelmor"), locks.windowText);
        // Another process already serving these folders, or a lock that cannot be taken, ends the
        // run before any pass.
        return 1;
    }
    // Notes from locking are not failures, so they go to standard output.
    for (const QString &note : locks.notes)
        out(note);
    // seams keeps only a pointer to this clock; both are locals declared before the shell and the
    // window, so they outlive them.
    SystemClock clock;
    PassConfig config;
    config.settingsPath = settingsPath;
    config.programDir = QCoreApplication::applicationDirPath();
    if (o.intervalSeconds)
        config.passIntervalMs = *o.intervalSeconds * 1000;
    // Tests only: a silent relay would otherwise cost them minutes (README, "Testing").
    if (const std::optional<MailerTimeouts> waits = testMailerTimeouts())
        config.mailerTimeouts = *waits;
    // Applied after the mailer timeouts; each variable changes only its own wait.
    shortenWaitsForTests(config);
    if (o.databaseWaitSeconds)
        config.databaseWaitLimit = std::chrono::seconds(*o.databaseWaitSeconds);
    PassSeams seams;
    seams.clock = &clock;
    if (windowless) {
        HeadlessShell shell(std::move(config), seams, o.once);
        // Blocks until the shell stops; its result is the process exit code.
        return shell.run(logName);
    }
    MainWindow window(std::move(config), seams);
    // With a log name the window starts its first pass by itself, as the usage text promises.
    if (!logName.isEmpty())
        window.setAutoStartLogName(logName);
    window.placeOnScreen();
    window.show();
    // Returns when the event loop ends, normally when the window closes.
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
        printUsage(stderr);
        // A monitoring check that is called wrongly says UNKNOWN, never CRITICAL.
        return o.status ? 3 : 2;
    }
    // Help and version come before the application object, so they work without a display; a line
    // that fails to parse still fails even with --help.
    if (o.help) {
        printUsage(stdout);
        return 0;
    }
    if (o.version) {
        out(QStringLiteral("Tavelmor ") + versionText());
        return 0;
    }

    // Any command option makes the run windowless; only a bare line, a log name or --settings
    // alone opens the window.
    const bool windowless = o.headless || o.once || o.show || o.status || !o.sets.isEmpty() || o.requeue
        || o.requeueFailed || o.passNow || o.check || !o.testMailAddress.isEmpty() || !o.explainName.isEmpty();
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, windowless);
    if (!app)
        return 1;
    // Qt's own texts are translated for the window only; the console texts stay as written.
    const std::unique_ptr<QTranslator> qtTexts = windowless ? nullptr : loadQtTranslations();
    if (qtTexts)
        QCoreApplication::installTranslator(qtTexts.get());
    QCoreApplication::setApplicationName(QStringLiteral("Tavelmor"));
    QCoreApplication::setApplicationVersion(versionText());

    const QString settingsPath
        = o.settingsPath.isEmpty() ? defaultSettingsPath() : QFileInfo(o.settingsPath).absoluteFilePath();
    // The first matching command wins in this order: "--set K=V --show" writes the settings and
    // never shows them.
    if (!o.sets.isEmpty())
        return runSetCommand(settingsPath, o.sets);
    if (o.show)
        return runShowCommand(settingsPath);
    if (o.status)
        return runStatusCommand(settingsPath, statusOptions(o));
    if (o.requeue || o.requeueFailed)
        return runRequeueCommand(settingsPath, o.requeueNames, o.requeueFailed);
    if (o.passNow)
        return runPassNowCommand(settingsPath);
    if (o.check)
        return runCheckCommand(settingsPath, QCoreApplication::applicationDirPath(), o.json,
            o.databaseWaitSeconds ? std::chrono::milliseconds(std::chrono::seconds(*o.databaseWaitSeconds))
                                  : kDatabaseWaitLimit);
    if (!o.testMailAddress.isEmpty())
        return runTestMailCommand(settingsPath, QCoreApplication::applicationDirPath(), o.testMailAddress);
    if (!o.explainName.isEmpty())
        return runExplainCommand(settingsPath, o.explainName);
    // Reached only when no one-off command was asked for: the program serves its folders, with or
    // without a window.
    return serve(*app, o, settingsPath, windowless);
}
