// Database benchmarks on the embedded database and on PostgreSQL: the mailer-log import,
// one dashboard refresh with the main window's grid, and an event pass through the real
// mailer against a loopback SMTP server. Run by hand or by bench/run_all.sh; it measures
// and prints, it asserts nothing about time.
//
//   db_bench [--backend sqlite|postgresql|postgresql-native|postgresql-odbc|both] [--only import,dashboard,events]
//   (postgresql: through libpq, "POSTGRESQL", and through ODBC, "POSTGRESQL ODBC")
//            [--logs N] [--rows N] [--due N] [--pg-index] [--rounds N]
//
// Each round runs every backend in turn, in the reverse order of the round before; the
// summary gives each figure as the median of the rounds (at least 3) with the lowest and
// highest, and its goal is judged on the median.

#include "benchutil.h"
#include "passrecorder.h"

#include "config/settings.h"
#include "db/dashboardsql.h"
#include "db/session.h"
#include "engine/passcontroller.h"
#include "engine/passservice.h"
#include "gui/mainwindow.h"
#include "mailer/blatmailer.h"
#include "run/runcontext.h"
#include "smtpsink.h"
#include "steps/dashboardrefresh.h"
#include "steps/eventpass.h"
#include "steps/logimport.h"
#include "steps/servertime.h"
#include "testdatabases.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

using bench::loadAverage;
using bench::say;

// CPU seconds of this process and of its reaped children (the mailer runs).
struct CpuTimes {
    // User plus system CPU time in seconds, for this process (self) and for its waited-for
    // children (children); both start at 0.
    double self = 0;
    double children = 0;

    // Reads both usages together. RUSAGE_CHILDREN counts only children already waited for, so a
    // mailer process still running at the second reading adds nothing to children.
    static CpuTimes now()
    {
        // Seconds and microseconds are summed separately, then the microseconds are divided by
        // 1e6. For example, 2 s + 300000 µs of user time and 0 s + 900000 µs of system time give 2
        // + 1.2 = 3.2.
        const auto seconds = [](const rusage &r) {
            return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec)
                + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        rusage self {};
        rusage children {};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return { seconds(self), seconds(children) };
    }
    // The usage between two readings: take now() before the work and subtract that reading from
    // now() after it.
    CpuTimes operator-(const CpuTimes &earlier) const { return { self - earlier.self, children - earlier.children }; }
};

// What `tavelmor --headless` gives the core: no widgets, nothing printed. Notices are
// kept, since a benchmark that met one measured something else.
using QuietWindow = PassRecorder;

// Steps run with ctx tell the window as its own passes do, without the worker between.
void tellWindow(RunContext &ctx, MainWindow &window)
{
    // The window's pass controller becomes the context's event sink, so a step run with ctx
    // reaches the window's slots directly, and the flag is set on the context's own copy of the
    // configuration.
    ctx.events = &window.passController();
    ctx.config.showsPendingRows = true;
}

// Runs the work once on a QElapsedTimer and returns seconds; 1,250,000,000 ns elapsed give 1.25.
template <typename F> double timed(F &&work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Filled from the command line in main. linesPerLog has no option of its own; the import's check
// multiplies by it, so it must match the 20 lines mailerLog writes.
struct Options {
    QStringList backends;
    QStringList parts;
    int logs = 1000;
    int linesPerLog = 20;
    int rows = 100000;
    // The due rows of the event pass; main rejects a value above rows / 2.
    int due = 1000;
    // Only consulted for backends whose name starts with "POSTGRESQL", which covers both
    // PostgreSQL drivers.
    bool pgIndex = false;
};

// One figure of the run over its rounds, for the summary at the end.
struct Figure {
    QString backend;
    QString what;
    QString unit;
    // Decimals of the median, min and max in the summary line.
    int decimals = 2;
    QString goal; // empty: no goal of its own
    double below = 0; // the goal: the median under this; 0: none
    // One value per round, in round order.
    QList<double> values;
    // Starts as the first round's flag; record ANDs each later round's flag in, so one invalid
    // round marks the whole figure.
    bool valid = true;
};

// Times the real mailer from inside the pass.
class TimedMailer final : public MailSender {
public:
    // ns refers to a counter the caller owns, which must outlive this mailer. Each send adds its
    // own duration, so after a pass the counter holds the total time spent inside the mailer.
    TimedMailer(QString program, qint64 &ns)
        : m_real(std::move(program))
        , m_ns(ns)
    {
    }
    SendOutcome send(const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp,
        SendObserver &observer) override
    {
        QElapsedTimer t;
        t.start();
        // The outcome is passed back unchanged; the elapsed time is added whatever the outcome.
        const SendOutcome outcome = m_real.send(request, settings, stamp, observer);
        m_ns += t.nsecsElapsed();
        return outcome;
    }

private:
    BlatMailer m_real;
    qint64 &m_ns;
};

class Bench {
public:
    explicit Bench(const Options &options)
        : m_options(options)
    {
    }

    // One server for all rounds: main calls this once, before the first round, and only when a
    // PostgreSQL backend was chosen.
    bool startPostgres()
    {
        QString error;
        if (m_databases.start(&error))
            return true;
        say(QStringLiteral("PostgreSQL could not start: ") + error);
        return false;
    }

    // Runs the parts named in --only, in a fixed order of import, dashboard, events. Writing
    // part() && ok keeps the part on the left, so every chosen part still runs after an earlier
    // one failed.
    bool run(const QString &backend)
    {
        bool ok = true;
        if (m_options.parts.contains(QStringLiteral("import")))
            ok = importLogs(backend) && ok;
        if (m_options.parts.contains(QStringLiteral("dashboard")))
            ok = dashboard(backend) && ok;
        if (m_options.parts.contains(QStringLiteral("events")))
            ok = eventPass(backend) && ok;
        return ok;
    }

    // Figures in the order their first round was recorded.
    [[nodiscard]] const QList<Figure> &figures() const { return m_figures; }

private:
    // A work directory with logs/ and fila/, and the session open on empty tables.
    struct Work {
        // Members are destroyed in reverse order, so the session closes before the temporary
        // directory and its files are removed.
        std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
        DatabaseSession session;

        [[nodiscard]] QString path(const QString &name) const { return dir->filePath(name); }
    };

    // Creates logs/ and fila/ inside the temporary directory, then opens a fresh database for the
    // backend there. The first failure is printed, and false leaves the caller to drop the Work.
    bool openWork(Work &work, const QString &backend)
    {
        if (!work.dir->isValid() || !QDir(work.dir->path()).mkpath(QStringLiteral("logs"))
            || !QDir(work.dir->path()).mkpath(QStringLiteral("fila"))) {
            say(QStringLiteral("no work directory"));
            return false;
        }
        const Status opened = m_databases.openFresh(work.session, backend, work.dir->path());
        if (!opened) {
            say(backend + QStringLiteral(": cannot open the database: ") + opened.error().description);
            return false;
        }
        // The same index is created for both PostgreSQL drivers, and only on request, so the
        // default compares PostgreSQL without it.
        if (backend.startsWith(QStringLiteral("POSTGRESQL")) && m_options.pgIndex) {
            // The embedded database's own index, for a like-for-like comparison.
            const Status indexed = work.session.execute(
                QStringLiteral("CREATE INDEX GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)"));
            if (!indexed) {
                say(QStringLiteral("index: ") + indexed.error().description);
                return false;
            }
        }
        return true;
    }

    // Runs one statement. On failure it prints the error and the whole SQL, and returns false.
    static bool exec(DatabaseSession &session, const QString &sql)
    {
        const Status done = session.execute(sql);
        if (!done)
            say(QStringLiteral("statement failed: ") + done.error().description + QStringLiteral("\n") + sql);
        return bool(done);
    }

    // Reads the first column of the first row, as a COUNT(*) query returns it. An error or an
    // empty result prints why and gives nullopt. The callers' == comparisons with a number are
    // then false, which marks the round invalid.
    static std::optional<qint64> count(DatabaseSession &session, const QString &sql)
    {
        const Result<QueryResult> result = session.openRecordset(sql);
        if (!result || result->isEmpty()) {
            say(QStringLiteral("count failed: ") + sql
                + (result ? QString() : QStringLiteral(": ") + result.error().description));
            return std::nullopt;
        }
        return result->rows.first().first().toLongLong();
    }

    // Fills GRLAEVML with rows numbered 1..total, made by the server itself. offsetSql is
    // the due time of row i in seconds from the server's present; sentSql, when not empty,
    // says which rows were already sent (a minute after they were due).
    static bool fillEvents(
        DatabaseSession &session, int total, const QString &offsetSql, const QString &sentSql, bool withAttachments)
    {
        // Both branches build the whole table in one statement on the server, so the client sends
        // no rows.
        const bool sqlite = session.serverType == ServerType::Sqlite;
        // Turns an SQL expression in seconds into a timestamp that many seconds from the server's
        // local present. PostgreSQL's present is truncated to whole seconds; SQLite's
        // datetime('now') already has none.
        const auto at = [sqlite](const QString &seconds) {
            return sqlite
                ? QStringLiteral("datetime('now', 'localtime', (%1) || ' seconds')").arg(seconds)
                : QStringLiteral("(date_trunc('second', LOCALTIMESTAMP) + (%1) * INTERVAL '1 second')").arg(seconds);
        };
        // Rows matching sentSql are stamped 60 s after their own due time; the others, or every
        // row when sentSql is empty, stay NULL.
        const QString sent = sentSql.isEmpty() ? QStringLiteral("NULL")
                                               : QStringLiteral("CASE WHEN %1 THEN %2 ELSE NULL END")
                                                     .arg(sentSql, at(offsetSql + QStringLiteral(" + 60")));
        // Every row whose number divides by 7 gets a path in ANEXO1: rows 7, 14, 21 and so on; the
        // others get an empty string.
        const QString attachment = withAttachments
            ? QStringLiteral("CASE WHEN i % 7 = 0 THEN '/srv/erp/nf/' || i || '.pdf' ELSE '' END")
            : QStringLiteral("''");
        // In the column list, DATAENVIO takes the due time (%1) and DATAEFE the sent time (%2).
        // The counts later read a non-NULL DATAEFE as "stamped".
        const QString select = QStringLiteral(
            "INSERT INTO GRLAEVML (DE, DENOME, PARA, PARANOME, DATAENVIO, DATAEFE, COPIAESC, COPIA, ASSUNTO,"
            " DOCUMENTO, NUMERO, ANEXO1, ANEXO2, MENSAGEM)"
            " SELECT 'erp@empresa.com.br', 'ERP Faturamento', 'cliente' || i || '@exemplo.com.br', 'Cliente ' || i,"
            " %1, %2, '', '', 'Pedido ' || i || ' faturado', 'NF', CAST(i AS VARCHAR(20)), %3, '',"
            " 'Pedido faturado'")
                                   .arg(at(offsetSql), sent, attachment);
        // The row numbers 1..total come from a recursive CTE on SQLite and from generate_series on
        // PostgreSQL. Both start at 1, so the offset expressions can rely on i >= 1.
        const QString sql = sqlite
            ? QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) ").arg(total)
                + select + QStringLiteral(" FROM s")
            : select + QStringLiteral(" FROM generate_series(1, %1) AS s(i)").arg(total);
        if (!exec(session, sql))
            return false;
        // A production table has statistics; a freshly filled one would be planned blind.
        return exec(session, sqlite ? QStringLiteral("ANALYZE") : QStringLiteral("ANALYZE GRLAEVML"));
    }

    // Adds this round's value to the figure of that name, made at its first round.
    void record(const Figure &shape, double value)
    {
        // A figure is identified by backend and description, so the same part on another backend,
        // or with another index note, is a separate figure.
        auto found = std::find_if(m_figures.begin(), m_figures.end(),
            [&](const Figure &f) { return f.backend == shape.backend && f.what == shape.what; });
        if (found == m_figures.end()) {
            m_figures.append(shape);
            // The unit, goal and decimals come from the first round's shape; later shapes
            // contribute only their value and validity flag.
            found = std::prev(m_figures.end());
        }
        found->values.append(value);
        found->valid = found->valid && shape.valid;
    }

    // The settings the main window loads at its first show: no database of its own (the
    // benchmark hands it one), the work directory's log and queue directories.
    static bool writeWindowSettings(const Work &work, RunContext &ctx)
    {
        // Only the fields set here differ from a default Settings. The SMTP host and port go only
        // into this file; the log and queue directories point into the work directory.
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("N");
        s.Smtp = QStringLiteral("127.0.0.1");
        s.Porta = QStringLiteral("25");
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = work.path(QStringLiteral("logs"));
        s.LocalFila = work.path(QStringLiteral("fila"));
        // The path is stored in ctx.config before writing, so the window built from that
        // configuration reads this file.
        ctx.config.settingsPath = work.path(QStringLiteral("TAVELMOR.INI"));
        const Status written = writeSettingsFile(ctx.config.settingsPath, s);
        if (!written)
            say(QStringLiteral("settings: ") + written.error().description);
        return bool(written);
    }

    // The real main window, shown offscreen and past its first load.
    static std::unique_ptr<MainWindow> openMainWindow(RunContext &ctx, QStringList &messages)
    {
        // An empty PassSeams is passed to the window; MainWindow's handling of it is not in this
        // file.
        auto window = std::make_unique<MainWindow>(ctx.config, PassSeams {});
        // Every message box the window would show is recorded instead and answered with false. The
        // callers treat any recorded box as an invalid round. The list is captured by reference,
        // so it must outlive the window.
        window->setMessageFunction([&messages](QWidget *, const MainWindow::MessageRequest &box) {
            messages.append(box.text);
            return false;
        });
        window->resize(800, 600);
        window->show();
        // Up to 10 s for the first load, then up to 60 s for the pass service's queue to drain.
        // Timing starts only after this, so the first load's work is not measured.
        if (!QTest::qWaitFor([&] { return window->isLoaded(); }, 10000)
            || !QTest::qWaitFor([&] { return window->passService().pendingJobs() == 0; }, 60000)) {
            say(QStringLiteral("the main window never ran its first load"));
            return nullptr;
        }
        // Delivers whatever the load left queued, such as repaints, before the caller's timer
        // starts.
        QCoreApplication::processEvents();
        return window;
    }

    // The 20-line log of one accepted message, as the mailer writes it (windows-1252, CR LF).
    QByteArray mailerLog(int n, const QDateTime &when, const QString &logPath) const
    {
        // Every line carries the same prefix; "yyyy.MM.dd HH:mm:ss" is followed by ": ".
        const QString stamp = when.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")) + QStringLiteral(": ");
        const QString to = QStringLiteral("cliente%1@exemplo.com.br").arg(n);
        const QString subject = QStringLiteral("Pedido %1 faturado - ação concluída").arg(n);
        // Zero-padding of n: 7 gives TAVM0007.tmp in the Arguments line and "queued as 000007" in
        // the acceptance line.
        const QStringList body {
            QStringLiteral("Start of Session"),
            QStringLiteral(
                "Arguments: %1/TAVM%2.tmp -subject %3 -to %4 -f erp@empresa.com.br -server smtp.empresa.com.br"
                " -port 25 -try 1 -log %5 -timestamp -logcmds")
                .arg(QFileInfo(logPath).path())
                .arg(n, 4, 10, QLatin1Char('0'))
                .arg(subject, to, logPath),
            QStringLiteral("Server: smtp.empresa.com.br:25"),
            QStringLiteral("From: erp@empresa.com.br"),
            QStringLiteral("Recipients: ") + to,
            QStringLiteral("Subject: ") + subject,
            QStringLiteral("Try 1 of 1"),
            QStringLiteral("<< 220 smtp.empresa.com.br ESMTP"),
            QStringLiteral(">> EHLO erp01"),
            QStringLiteral("<< 250-smtp.empresa.com.br"),
            QStringLiteral("<< 250 8BITMIME"),
            QStringLiteral(">> MAIL FROM:<erp@empresa.com.br>"),
            QStringLiteral("<< 250 OK"),
            QStringLiteral(">> RCPT TO:<") + to + QLatin1Char('>'),
            QStringLiteral("<< 250 OK"),
            QStringLiteral(">> DATA"),
            QStringLiteral("<< 354 End data with <CR><LF>.<CR><LF>"),
            QStringLiteral("Message accepted by the server: 250 2.0.0 OK queued as %1").arg(n, 6, 10, QLatin1Char('0')),
            QStringLiteral("End of Session"),
        };
        // The title line has no stamp. With the 19 stamped body lines it makes the 20 that
        // linesPerLog expects.
        QString text = QStringLiteral("Tavelmor blat 1.3.6 mailer\r\n");
        for (const QString &line : body)
            text += stamp + line + QStringLiteral("\r\n");
        // Guards the 20-line count in debug builds only; Q_ASSERT does nothing in release builds.
        Q_ASSERT(body.size() + 1 == 20);
        return text.toLatin1(); // the texts above are all within windows-1252's Latin-1 part
    }

    bool writeMailerLogs(const QString &logDir) const
    {
        // Log n is stamped yesterday at 08:00 plus 30·n seconds. Log 1 is at 08:00:30, and log
        // 1000 at 08:00 + 30000 s, which is 16:20:00.
        const QDateTime first(QDate::currentDate().addDays(-1), QTime(8, 0, 0));
        for (int n = 1; n <= m_options.logs; ++n) {
            const QDateTime when = first.addSecs(n * 30);
            // The name is "LB", the fourteen-digit stamp, then n modulo 10000 in four digits, e.g.
            // 0001. The suffix wraps after 9999, but the stamp differs for every n, so names stay
            // unique.
            const QString name = QStringLiteral("LB%1%2.tm1")
                                     .arg(when.toString(QStringLiteral("yyyyMMddHHmmss")))
                                     .arg(n % 10000, 4, 10, QLatin1Char('0'));
            const QString path = QDir(logDir).filePath(name);
            QFile file(path);
            // A failed open or a failed write stops the whole import with false; the logs already
            // written remain.
            if (!file.open(QIODevice::WriteOnly) || file.write(mailerLog(n, when, path)) < 0) {
                say(QStringLiteral("cannot write ") + path);
                return false;
            }
        }
        return true;
    }

    // Imports the logs once through a window-less context and once with the main window's
    // file lists refreshed after each log, as the desktop does.
    bool importLogs(const QString &backend)
    {
        bool ok = true;
        // Two passes, each on its own Work, so the second pass never meets the first one's
        // imported rows or processed logs.
        for (const bool withWindow : { false, true }) {
            Work work;
            if (!openWork(work, backend))
                return false;
            const QString logDir = work.path(QStringLiteral("logs"));
            if (!writeMailerLogs(logDir))
                return false;

            RunContext ctx;
            QuietWindow quiet;
            QStringList boxes;
            std::unique_ptr<MainWindow> window;
            ctx.config.logDir = logDir;
            ctx.config.operationsLogPath = work.path(QStringLiteral("operacoes.log"));
            // With the window, its controller receives the events; without it, the recorder does.
            // Exactly one of quiet and window is in use in each pass.
            if (withWindow) {
                if (!writeWindowSettings(work, ctx) || !(window = openMainWindow(ctx, boxes)))
                    return false;
                tellWindow(ctx, *window);
            } else {
                quiet.attach(ctx);
            }
            // The database is lent only after the events are set up, and the timer covers only
            // runLogImport.
            ctx.session.lendDatabase(&work.session);

            const QString load = loadAverage();
            const CpuTimes cpu0 = CpuTimes::now();
            QElapsedTimer timer;
            timer.start();
            runLogImport(ctx);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            const CpuTimes cpu = CpuTimes::now() - cpu0;

            // The default is 1000 logs × 20 lines = 20000 rows in LogEmailBl.
            const qint64 expected = qint64(m_options.logs) * m_options.linesPerLog;
            const std::optional<qint64> imported
                = count(work.session, QStringLiteral("SELECT COUNT(*) FROM LogEmailBl"));
            // Counts the files matching *.BOK left in the log directory; a valid round needs one
            // per log written.
            const qsizetype set = QDir(logDir).entryList({ QStringLiteral("*.BOK") }, QDir::Files).size();
            // The recorder's notices join the window's boxes. In each pass one of the two lists is
            // empty, so this gathers that pass's messages.
            boxes += quiet.messages;
            // Valid only when every line arrived, every log produced a .BOK file, and nothing
            // asked for attention. Otherwise the printed figure ends in INVALID.
            const bool valid = imported == expected && set == m_options.logs && boxes.isEmpty();
            const QString how
                = withWindow ? QStringLiteral("log import, main window") : QStringLiteral("log import, no window");
            say(QStringLiteral("%1  %2: %3 logs x %4 lines in %5 s (own CPU %6 s; load %7)%8")
                    .arg(backend, how)
                    .arg(m_options.logs)
                    .arg(m_options.linesPerLog)
                    .arg(seconds, 0, 'f', 2)
                    .arg(cpu.self, 0, 'f', 2)
                    .arg(load)
                    .arg(valid ? QString()
                               : QStringLiteral("  INVALID: %1 of %2 lines, %3 logs set aside, boxes: %4")
                                     .arg(imported.value_or(-1))
                                     .arg(expected)
                                     .arg(set)
                                     .arg(boxes.join(QStringLiteral(" | ")))));
            // Goal: median under 5 s. Each pass adds one value per round to its own figure.
            record({ backend, how, QStringLiteral("s"), 2, QStringLiteral("< 5 s"), 5.0, {}, valid }, seconds);
            ok = ok && valid;
        }
        return ok;
    }

    // Counts paints of the grid, to know the refresh was drawn and not only filled.
    class PaintCounter final : public QObject {
    public:
        int paints = 0;

    protected:
        // Counts paint events on the watched object and returns false, so the paint still reaches
        // the grid.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };

    // Where the time goes: the same refresh without a window (queries and rows), the pending
    // list's query alone, and the window's part alone (column fitting, grid).
    static void showDashboardParts(
        const QString &backend, Work &work, RunContext &ctx, MainWindow &window, const QTableWidget &grid)
    {
        // The refresh without a window uses the recorder as the event sink. Its last recorded
        // dashboard is then reused for the fitting and window timings below.
        QuietWindow quiet;
        quiet.attach(ctx);
        const double dataOnly = timed([&] { runDashboardRefresh(ctx); });
        // Puts the window back as the event sink that this measurement replaced, since the
        // caller's context remains in use afterwards.
        tellWindow(ctx, window);
        const Result<DashboardQueries> queries
            = dashboardQueries(TestDatabases::serverType(backend), QDate::currentDate());
        // Runs only the pending-list query from dashboardQueries, for today's date; its result is
        // discarded.
        const double listQuery = timed([&] { (void)work.session.openRecordset(queries->pendingList); });
        std::array<int, 3> widths {};
        const double fitting = timed([&] {
            // Column fitting alone on the rows the refresh without a window produced, using the
            // grid's font and horizontal DPI.
            widths = MainWindow::fittedColumnWidths(quiet.dashboards.last().rows, grid.font(), grid.logicalDpiX());
        });
        // Emits the controller's two signals directly with the recorded dashboard, then processes
        // events so the grid's repaint counts. The database is not queried here.
        const double windowPart = timed([&] {
            emit window.passController().dashboardBegun();
            emit window.passController().dashboardShown(quiet.dashboards.last());
            QCoreApplication::processEvents();
        });
        say(QStringLiteral(
            "%1  dashboard parts: refresh without a window %2 s (of which the pending list's query %3 s);"
            " window's showDashboard %4 s (of which column fitting %5 s)")
                .arg(backend)
                .arg(dataOnly, 0, 'f', 3)
                .arg(listQuery, 0, 'f', 3)
                .arg(windowPart, 0, 'f', 3)
                .arg(fitting, 0, 'f', 3));
    }

    bool dashboard(const QString &backend)
    {
        Work work;
        if (!openWork(work, backend))
            return false;
        // Due from three days ago to nearly three days ahead, every seventh with an attachment.
        if (!fillEvents(work.session, m_options.rows, QStringLiteral("i * 5 - 259200"), QString(), true))
            return false;

        // Builds the window only after the table holds all its rows, so its first load meets the
        // full table.
        RunContext ctx;
        QStringList boxes;
        if (!writeWindowSettings(work, ctx))
            return false;
        std::unique_ptr<MainWindow> window = openMainWindow(ctx, boxes);
        if (!window)
            return false;
        tellWindow(ctx, *window);
        // Looks the grid up by object name; without it, nothing can be checked and the part fails.
        auto *grid = window->findChild<QTableWidget *>(QStringLiteral("grdconsulta"));
        if (!grid) {
            say(QStringLiteral("the main window has no grid grdconsulta"));
            return false;
        }
        PaintCounter painted;
        // The filter sits on the viewport because the table's cells are painted there.
        grid->viewport()->installEventFilter(&painted);
        ctx.session.lendDatabase(&work.session);

        // The first refresh meets an empty grid; the next ones replace 100,000 rows, as the
        // timer's refreshes do.
        bool ok = true;
        double worst = 0;
        QStringList times;
        // Three refreshes in one window: the first fills an empty grid and the next two replace a
        // full one. Only the slowest is recorded.
        for (int round = 1; round <= 3; ++round) {
            const QString load = loadAverage();
            // Reset per refresh, so each check needs a paint caused by that refresh.
            painted.paints = 0;
            const CpuTimes cpu0 = CpuTimes::now();
            QElapsedTimer timer;
            timer.start();
            runDashboardRefresh(ctx);
            // Whatever repaint the refresh left queued is part of it.
            QCoreApplication::processEvents();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            const CpuTimes cpu = CpuTimes::now() - cpu0;

            // Every row is due-pending, since fillEvents got no sentSql, so the grid must show all
            // rows. It must also be visible, painted at least once, with no box shown.
            const bool valid
                = grid->rowCount() == m_options.rows && grid->isVisible() && painted.paints > 0 && boxes.isEmpty();
            say(QStringLiteral("%1  dashboard refresh %2: %3 pending rows, main window grid offscreen, %4 s"
                               " (own CPU %5 s; grid painted %6x; load %7)%8")
                    .arg(backend)
                    .arg(round)
                    .arg(grid->rowCount())
                    .arg(seconds, 0, 'f', 3)
                    .arg(cpu.self, 0, 'f', 2)
                    .arg(painted.paints)
                    .arg(load)
                    .arg(valid ? QString() : QStringLiteral("  INVALID: boxes: ") + boxes.join(QStringLiteral(" | "))));
            ok = ok && valid;
            // The worst of the three becomes this round's value; times collects them but is not
            // printed.
            worst = qMax(worst, seconds);
            times.append(QString::number(seconds, 'f', 3));
        }
        showDashboardParts(backend, work, ctx, *window, *grid);
        // Goal: the median over rounds of each round's worst refresh under 1 s.
        record({ backend, QStringLiteral("dashboard refresh (worst of 3 refreshes)"), QStringLiteral("s"), 3,
                   QStringLiteral("< 1 s"), 1.0, {}, ok },
            worst);
        // Removed while the window is still alive; painted is declared after window, so it is
        // destroyed first.
        grid->viewport()->removeEventFilter(&painted);
        return ok;
    }

    // What an event pass left in the table.
    struct EventPassRows {
        std::optional<qint64> stamped; // stamped and due within the last two hours: the pass's work
        // Every row with a sent stamp: the history and the pass's work together.
        std::optional<qint64> allStamped;
        // Rows still unsent and due before the server's present; nullopt when the count failed.
        std::optional<qint64> stillDue;
    };

    // Each count uses literals in the backend's own dialect, built from one server time read
    // before the counts.
    static EventPassRows countEventPassRows(DatabaseSession &session, const QString &backend)
    {
        // The history was due weeks ago; whatever is stamped and due within the last two
        // hours is the pass's work.
        const QDateTime serverTime = serverNow(session, nullptr, QDateTime::currentDateTime());
        EventPassRows rows;
        // The pass's rows were due between an hour and ten minutes ago by default (offsets −3597
        // to −600 s), so all fall within two hours. The history lies weeks back.
        rows.stamped = count(session,
            QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NOT NULL AND DATAENVIO >= ")
                + SqlDialect(TestDatabases::serverType(backend)).dateLiteral(serverTime.addSecs(-7200)));
        rows.allStamped = count(session, QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NOT NULL"));
        // Rows due after serverTime, such as those from tomorrow on, are not counted here.
        rows.stillDue = count(session,
            QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL AND DATAENVIO < ")
                + SqlDialect(TestDatabases::serverType(backend)).dateLiteral(serverTime));
        return rows;
    }

    // Rows 1..due: due within the last hour. Then the history, already sent, over the last
    // month, up to sentUpTo; the rest is pending but due only from tomorrow on.
    bool fillEventPassRows(Work &work, int sentUpTo)
    {
        // Ten seconds apart, closer on a table so large that the month would not hold them.
        const int spacing = qBound(1, 2585000 / sentUpTo, 10);
        // With the default due of 1000 and rows of 100000, sentUpTo is 90000 and the spacing is
        // qBound(1, 2585000 / 90000 = 28, 10) = 10. Row 1 is then at −3597 s and row 1000 at −600
        // s; row 1001 at 10010 − 2592000 = −2581990 s, and row 90000 at −1692000 s. Row 90001 is
        // at 86400 + 90001 s. Because spacing ≤ 2585000 / sentUpTo, a history offset never exceeds
        // −7000 s.
        const QString offset = QStringLiteral("CASE WHEN i <= %1 THEN i * 3 - 3600 WHEN i <= %2 THEN i * %3 - 2592000"
                                              " ELSE 86400 + i END")
                                   .arg(m_options.due)
                                   .arg(sentUpTo)
                                   .arg(spacing);
        // Only the history rows (due, sentUpTo] get a sent stamp, 60 s after their due time.
        const QString sent = QStringLiteral("i > %1 AND i <= %2").arg(m_options.due).arg(sentUpTo);
        return fillEvents(work.session, m_options.rows, offset, sent, false);
    }

    bool eventPass(const QString &backend)
    {
        Work work;
        if (!openWork(work, backend))
            return false;
        // A tenth of the rows stay pending for later days: 100000 rows give sentUpTo = 90000.
        // Main's checks keep rows at 2 or more, so sentUpTo is positive and the division above has
        // no zero divisor.
        const int sentUpTo = m_options.rows - m_options.rows / 10;
        if (!fillEventPassRows(work, sentUpTo))
            return false;

        // A loopback SMTP server that the real mailer sends to; without it the part cannot run.
        SmtpSink sink;
        if (!sink.start()) {
            say(QStringLiteral("SMTP sink: ") + sink.errorString());
            return false;
        }
        RunContext ctx;
        QuietWindow quiet;
        quiet.attach(ctx);
        ctx.session.lendDatabase(&work.session);
        // The mailer's program directory is fixed at build time by TAVELMOR_BIN_DIR.
        ctx.config.programDir = QStringLiteral(TAVELMOR_BIN_DIR);
        ctx.config.logDir = work.path(QStringLiteral("logs"));
        ctx.config.operationsLogPath = work.path(QStringLiteral("operacoes.log"));
        // The pass's SMTP host and port come from the sink. These settings are set directly on
        // ctx; no settings file is written for this part.
        ctx.config.settings.Smtp = sink.host();
        ctx.config.settings.Porta = QString::number(sink.port());
        ctx.config.settings.Tentativa = QStringLiteral("1");
        ctx.config.settings.LocalLog = ctx.config.logDir;

        // The production sender, timed on its own so that the rest (selection, stamps,
        // operations log) shows apart.
        qint64 sendNs = 0;
        // Wraps the real mailer at the path the configuration gives, adding its time to sendNs on
        // every send.
        TimedMailer timedMailer(ctx.config.mailerPath(), sendNs);
        ctx.session.lendMailer(&timedMailer);

        const QString load = loadAverage();
        const CpuTimes cpu0 = CpuTimes::now();
        QElapsedTimer timer;
        timer.start();
        runEventPass(ctx);
        // The mailer is withdrawn right after the pass, while timedMailer is still in scope.
        ctx.session.lendMailer(nullptr);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const CpuTimes cpu = CpuTimes::now() - cpu0;
        const QString loadAfter = loadAverage();

        const EventPassRows rows = countEventPassRows(work.session, backend);
        // Waits up to 60 s for all due messages, after the counts. Mail still in flight when the
        // pass returned can arrive here without being timed.
        const bool arrived = sink.waitForMessages(m_options.due, 60000);
        const qsizetype received = sink.messages().size();
        // Valid only when exactly the due rows were stamped and the history count is unchanged. In
        // addition, nothing may still be due, the sink must have received one message per due row,
        // and no notice may have been recorded.
        const bool valid = rows.stamped == m_options.due && rows.allStamped == sentUpTo && rows.stillDue == 0 && arrived
            && received == m_options.due && quiet.messages.isEmpty();

        // The default 1000 due rows in 4 s give 250 rows/s. The time outside the mailer is seconds
        // − sendSeconds, also given per row.
        const double rate = m_options.due / seconds;
        const double sendSeconds = double(sendNs) / 1e9;
        // The note joins the figure's name, so PostgreSQL runs with and without the index never
        // share a figure.
        const QString indexNote = backend.startsWith(QStringLiteral("POSTGRESQL"))
            ? (m_options.pgIndex ? QStringLiteral(", index on (DATAEFE, DATAENVIO)") : QStringLiteral(", no index"))
            : QString();
        say(QStringLiteral("%1  event pass%2: %3 due of %4 rows in %5 s = %6 rows/s; in the mailer %7 s (%8 ms/row),"
                           " the rest %9 s (%10 ms/row); own CPU %11 s, mailer CPU %12 s; load %13 -> %14%15")
                .arg(backend, indexNote)
                .arg(m_options.due)
                .arg(m_options.rows)
                .arg(seconds, 0, 'f', 2)
                .arg(rate, 0, 'f', 1)
                .arg(sendSeconds, 0, 'f', 2)
                .arg(1000 * sendSeconds / m_options.due, 0, 'f', 1)
                .arg(seconds - sendSeconds, 0, 'f', 2)
                .arg(1000 * (seconds - sendSeconds) / m_options.due, 0, 'f', 1)
                .arg(cpu.self, 0, 'f', 2)
                .arg(cpu.children, 0, 'f', 2)
                .arg(load, loadAfter)
                .arg(valid ? QString()
                           : QStringLiteral("  INVALID: stamped %1, still due %2, received %3, boxes: %4")
                                 .arg(rows.stamped.value_or(-1))
                                 .arg(rows.stillDue.value_or(-1))
                                 .arg(received)
                                 .arg(quiet.messages.join(QStringLiteral(" | ")))));
        // No goal: an empty goal text and below of 0. Its median is printed in the summary and on
        // the RATE line.
        record(
            { backend, QStringLiteral("event pass") + indexNote, QStringLiteral("rows/s"), 1, {}, 0, {}, valid }, rate);
        return valid;
    }

    Options m_options;
    TestDatabases m_databases;
    QList<Figure> m_figures;
};

// Each figure as median (min, max) with its goal judged on the median; then the event-pass
// rates in the form bench/run_all.sh reads.
void printSummary(const QList<Figure> &figures)
{
    say(QStringLiteral("\nsummary"));
    for (const Figure &f : figures) {
        // A goal counts as met only with a positive limit, a median strictly under it and every
        // round valid. For example, medians of 0.8 s against 1.0 s meet it, and 1.0 s does not.
        const bool met = f.valid && f.below > 0 && bench::median(f.values) < f.below;
        // The backend is padded to 15 characters so the figures line up.
        say(QStringLiteral("  %1  %2: %3 %4%5%6")
                .arg(f.backend.leftJustified(15), f.what, bench::spread(f.values, f.decimals), f.unit)
                .arg(f.goal.isEmpty() ? QString()
                                      : QStringLiteral("  goal %1: %2")
                                            .arg(f.goal, met ? QStringLiteral("met") : QStringLiteral("NOT met")))
                .arg(f.valid ? QString() : QStringLiteral("  (some round INVALID)")));
    }
    for (const Figure &f : figures) {
        // One line per event-pass figure. Spaces in the backend become '-', so "POSTGRESQL ODBC"
        // is printed as the single field POSTGRESQL-ODBC, followed by the median with 2 decimals.
        if (f.what.startsWith(QStringLiteral("event pass")))
            say(QStringLiteral("RATE event-pass %1 %2")
                    .arg(QString(f.backend).replace(QLatin1Char(' '), QLatin1Char('-')))
                    .arg(bench::median(f.values), 0, 'f', 2));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must run before QApplication is built to take effect. A platform already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Database benchmarks: mailer-log import, dashboard, event pass."));
    parser.addHelpOption();
    const QCommandLineOption backendOption(QStringLiteral("backend"),
        QStringLiteral("sqlite, postgresql (both drivers), postgresql-native, postgresql-odbc or both"),
        QStringLiteral("name"), QStringLiteral("both"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("import,dashboard,events"),
        QStringLiteral("parts"), QStringLiteral("import,dashboard,events"));
    const QCommandLineOption logsOption(
        QStringLiteral("logs"), QStringLiteral("mailer logs to import"), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption rowsOption(
        QStringLiteral("rows"), QStringLiteral("rows of GRLAEVML"), QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption dueOption(QStringLiteral("due"), QStringLiteral("due rows of the event pass"),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("rounds, at least 3; each runs every backend"), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption indexOption(
        QStringLiteral("pg-index"), QStringLiteral("give PostgreSQL's GRLAEVML the embedded database's index"));
    parser.addOptions({ backendOption, onlyOption, logsOption, rowsOption, dueOption, indexOption, roundsOption });
    parser.process(app);

    Options options;
    // The name is compared in lower case. "both" adds all three backends and "postgresql" adds
    // both PostgreSQL drivers. An unknown name adds none and reaches the help below.
    const QString backend = parser.value(backendOption).toLower();
    if (backend == QStringLiteral("sqlite") || backend == QStringLiteral("both"))
        options.backends.append(QStringLiteral("SQLITE"));
    const bool bothDrivers = backend == QStringLiteral("postgresql") || backend == QStringLiteral("both");
    if (bothDrivers || backend == QStringLiteral("postgresql-native"))
        options.backends.append(QStringLiteral("POSTGRESQL"));
    if (bothDrivers || backend == QStringLiteral("postgresql-odbc"))
        options.backends.append(QStringLiteral("POSTGRESQL ODBC"));
    // Empty items are dropped. A part name matching none of import, dashboard or events is ignored
    // by run.
    options.parts = parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.logs = parser.value(logsOption).toInt();
    options.rows = parser.value(rowsOption).toInt();
    options.due = parser.value(dueOption).toInt();
    options.pgIndex = parser.isSet(indexOption);
    // Text that is not a number converts to 0, which fails the check below with exit code 2.
    const int rounds = parser.value(roundsOption).toInt();
    if (rounds < bench::minRounds) {
        say(QStringLiteral("db_bench: at least %1 rounds: a median of fewer is the best or the worst run")
                .arg(bench::minRounds));
        return 2;
    }
    // showHelp prints the help and exits with code 2. For example, rows 100000 accepts a due value
    // up to 50000.
    if (options.backends.isEmpty() || options.logs <= 0 || options.rows <= 0 || options.due <= 0
        || options.due > options.rows / 2) {
        parser.showHelp(2);
    }

    bench::header(rounds);
    Bench bench(options);
    // filter matches by substring, so "POSTGRESQL ODBC" also starts the server. A failed start
    // ends the run with code 1 before any round.
    if (options.backends.filter(QStringLiteral("POSTGRESQL")).size() > 0 && !bench.startPostgres())
        return 1;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        say(QStringLiteral("round %1").arg(round));
        // Odd rounds run the backends in the order given, even rounds reversed. With both, round 1
        // runs SQLITE, POSTGRESQL, POSTGRESQL ODBC and round 2 runs them backwards.
        QStringList order = options.backends;
        if (round % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (const QString &name : std::as_const(order))
            ok = bench.run(name) && ok;
    }
    printSummary(bench.figures());
    if (!ok)
        say(QStringLiteral("some run was INVALID (see above): its figures do not count"));
    bench::footer();
    return ok ? 0 : 1;
}
