/*
 * Drives the built tavelmor program against an SMTP sink relay and, when events are wanted, a
 * SQLite ERP database, then checks what its --status command, its OpenMetrics output and its
 * systemd notifications report. Every case calls prepare first, which makes a fresh temporary
 * folder, relay and settings file; cleanup drops the relay before the folder. Cases write queue
 * files and event rows of chosen ages, and a --once pass sends what it can. The relay answers
 * kLater with 451, so one file and one row stay waiting and their ages can be measured.
 * NotifyListener binds a unix datagram socket at the path given to the service as NOTIFY_SOCKET
 * and stamps each datagram with the time it arrived.
 */
#include "common/ansi.h"
#include "config/settings.h"

#include "erpschema.h"
#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Used both as the relay's login password in relay() and, through prepare, as SenhaID in the
// settings, so the login succeeds.
const QString kPassword = u"Segr3do-Unico!"_s;
// The relay answers this recipient "451": its mail waits for a later pass.
const QString kLater = u"depois@x.com"_s;

// Every request in these cases has the same body; only the recipient and the subject vary.
QByteArray requestFile(const QString &to, const QString &subject)
{
    return requestFileText(to, subject, u"Olá"_s);
}

// DATAENVIO is stored as local time text with no zone and no milliseconds, which is the form
// eventRow inserts.
QString sqlTime(const QDateTime &time)
{
    return time.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// What the service manager heard, and when (ms since the listener was made).
struct Datagram {
    // Milliseconds on the listener's own clock, so the value can only be compared with other
    // datagrams from the same listener.
    qint64 at;
    QByteArray text;
};

// A unix datagram socket standing in for systemd's NOTIFY_SOCKET.
class NotifyListener {
public:
    explicit NotifyListener(const QString &path)
    {
        // SOCK_CLOEXEC closes the descriptor on exec, so the tavelmor child that QProcess starts
        // does not inherit the test's socket.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        // A failed socket, or a path too long to fit sun_path with room for its terminating zero,
        // leaves m_bound false and the clock unstarted; the zero-initialised address supplies the
        // terminator.
        if (m_fd < 0 || size_t(bytes.size()) >= sizeof(address.sun_path))
            return;
        std::copy(bytes.cbegin(), bytes.cend(), address.sun_path);
        // Binding creates the socket file inside the case's temporary folder, so the file goes
        // away with that folder.
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        m_clock.start();
    }
    ~NotifyListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifyListener(const NotifyListener &) = delete;
    NotifyListener &operator=(const NotifyListener &) = delete;

    // Cases check this before starting the service; if the bind failed, every later count would be
    // zero and would prove nothing.
    [[nodiscard]] bool isBound() const { return m_bound; }

    // Reads what arrives for up to ms.
    void collect(int ms)
    {
        // Polls with whatever time is left, so a call with 200 returns about 200 ms later. A poll
        // that times out or fails just loops until the time is up.
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < ms) {
            pollfd p { m_fd, POLLIN, 0 };
            // The timeout has a floor of 1 ms, because a zero timeout would make poll return at
            // once and the loop would spin.
            if (::poll(&p, 1, int(std::max<qint64>(1, ms - spent.elapsed()))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            // Each recv takes one whole datagram, and it is stored with the moment it arrived.
            if (n > 0)
                received.append({ m_clock.elapsed(), QByteArray(buffer, n) });
        }
    }

    // Keeps the order of arrival, so first() and last() are the earliest and the latest matching
    // datagram.
    [[nodiscard]] QList<Datagram> with(const QByteArray &prefix) const
    {
        QList<Datagram> found;
        for (const Datagram &d : received) {
            if (d.text.startsWith(prefix))
                found.append(d);
        }
        return found;
    }

    // Public, so a case can read every datagram in order, for the "heard" dump and for the time of
    // the last one.
    QList<Datagram> received;

private:
    // Stays -1 if socket() fails, and the destructor closes only a non-negative descriptor.
    int m_fd = -1;
    bool m_bound = false;
    QElapsedTimer m_clock;
};

} // namespace

// What a monitoring check, a metrics scraper and systemd learn from the real program.
class TestMonitoring final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Reset before m_tmp in cleanup, so the relay stops before its folder is removed.
    std::unique_ptr<SmtpSink> m_sink;
    // Paths inside m_tmp, set by prepare. m_database is also the file the sqlite helper writes to.
    QString m_queue, m_logs, m_settings, m_database;

    QString bin(const char *name) const { return builtProgram(name); }

    // Pipes the SQL into the sqlite3 shell on m_database, which creates the file on first use. A
    // timeout or a nonzero exit records a failure showing the shell's stderr.
    void sqlite(const QString &sql)
    {
        QProcess p;
        p.start(u"sqlite3"_s, { m_database });
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // A queue and, with events, an ERP database on SQLite; the relay as options set it up.
    void prepare(const SmtpSink::Options &relay, bool events)
    {
        // A new folder for each case, so no queue file, row, state or log from an earlier case is
        // seen.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        QDir(m_tmp->path()).mkpath(u"fila"_s);
        QDir(m_tmp->path()).mkpath(u"logs"_s);
        m_settings = m_tmp->filePath(u"TAVELMOR.INI"_s);
        m_database = m_tmp->filePath(u"erp.db"_s);
        // The relay is started before the settings are written, because the port it got goes into
        // Porta.
        m_sink = std::make_unique<SmtpSink>(relay);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        Settings s;
        s.Manual = u"S"_s;
        // Without events, Automatico is N and no database is made or named.
        s.Automatico = events ? u"S"_s : u"N"_s;
        if (events) {
            s.Servidor = u"SQLITE"_s;
            s.Conexao = u"erp.db"_s;
            // The schema goes into m_database, which sits in the same folder as the settings file.
            sqlite(erpSchemaScript(u"SQLITE"_s));
        }
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = QString::number(m_sink->port());
        s.UserID = relay.authUser;
        s.SenhaID = relay.authPassword;
        s.SegurancaSmtp = u"NENHUMA"_s;
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    // A relay that asks for a login and defers kLater with 451, so mail to that address waits
    // while other mail is accepted.
    static SmtpSink::Options relay()
    {
        SmtpSink::Options o;
        o.authUser = u"tavelmor"_s;
        o.authPassword = kPassword;
        o.tempFailRecipients = { kLater };
        return o;
    }

    // A queue file the ERP wrote minutesAgo, that waits; and one that goes.
    void queueFiles(int minutesAgo)
    {
        // The waiting file is addressed to kLater, and its modification time is moved back, so it
        // becomes the queue's oldest waiting mail.
        const QString waiting = m_queue + u"/espera.txt"_s;
        writeTestFile(waiting, requestFile(kLater, u"Espera"_s));
        QFile file(waiting);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
        // vai.txt keeps the current time and is accepted; in ageAlarms it is the one message the
        // sink receives.
        writeTestFile(m_queue + u"/vai.txt"_s, requestFile(u"a@x.com"_s, u"Vai"_s));
    }

    // An event row due minutesAgo, that waits.
    void eventRow(int minutesAgo)
    {
        // DATAEFE is left unset and the recipient is kLater, so the row stays due and is deferred
        // on every pass.
        sqlite(
            u"INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, MENSAGEM) VALUES ('erp@empresa.com.br', '%1', "
            "'%2', 'Evento', 'Texto');"_s.arg(kLater, sqlTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo))));
    }

    int runTavelmor(const QStringList &args, QString *out = nullptr) { return runBuiltProgram("tavelmor", args, out); }

    // The exit code of --status is the monitoring verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
    int status(const QStringList &extra, QString *out = nullptr)
    {
        return runTavelmor(QStringList { u"--settings"_s, m_settings, u"--status"_s } + extra, out);
    }

    // The headless service as systemd starts it: its notify socket, and what else the unit
    // sets (a watchdog, the journal).
    void startUnderSystemd(
        QProcess &service, const QString &socketPath, const QList<std::pair<QString, QString>> &variables)
    {
        // Starts from the test's own environment and removes WATCHDOG_PID, so the child sees only
        // the watchdog variables the case adds.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"NOTIFY_SOCKET"_s, socketPath);
        env.remove(u"WATCHDOG_PID"_s);
        for (const auto &[name, value] : variables)
            env.insert(name, value);
        service.setProcessEnvironment(env);
        // This does not wait for the start; each caller waits in its own way, for the start or for
        // the exit.
        service.start(bin("tavelmor"), { u"--settings"_s, m_settings, u"--headless"_s, u"envio.log"_s });
    }

private slots:
    void cleanup()
    {
        // The relay goes first, then the folder that holds its queue, logs and sockets.
        m_sink.reset();
        m_tmp.reset();
    }

    // The age of the oldest waiting mail against the thresholds, from files and rows of known
    // ages: 0 OK, 1 WARNING, 2 CRITICAL; before any state, nothing running and nothing waiting
    // is a WARNING.
    void ageAlarms_data()
    {
        QTest::addColumn<int>("fileMinutes");
        QTest::addColumn<int>("rowMinutes");
        QTest::addColumn<QStringList>("thresholds");
        QTest::addColumn<int>("code");
        // With the default thresholds, 3 minutes is OK, 20 is a warning and 90 is critical. So the
        // default warning limit lies above 3 minutes and about 20, and the critical limit above
        // about 20 and about 90.
        QTest::newRow("both fresh: ok") << 2 << 3 << QStringList() << 0;
        QTest::newRow("a file 20 min old: warning") << 20 << 3 << QStringList() << 1;
        QTest::newRow("a row 90 min old: critical") << 2 << 90 << QStringList() << 2;
        // The --critical=10 form checks that a value joined with = is read as well as a separate
        // argument. The 20-minute row is over 10, so the result is 2.
        QTest::newRow("own thresholds: 20 min is critical above 10")
            << 2 << 20 << QStringList { u"--warning"_s, u"5"_s, u"--critical=10"_s } << 2;
        // Both ages, 20 and 3 minutes, are under the warning limit of 30, so the result is 0.
        QTest::newRow("own thresholds: 20 min is fine under 30")
            << 20 << 3 << QStringList { u"--warning"_s, u"30"_s, u"--critical"_s, u"120"_s } << 0;
        // -1 skips the pass entirely, so status runs with no state and an empty queue.
        QTest::newRow("no state, nothing waits: warning") << -1 << -1 << QStringList() << 1;
    }

    void ageAlarms()
    {
        QFETCH(int, fileMinutes);
        QFETCH(int, rowMinutes);
        QFETCH(QStringList, thresholds);
        QFETCH(int, code);
        prepare(relay(), true);
        // One message is accepted (vai.txt); espera.txt and the event row both get the relay's 451
        // and keep waiting.
        if (fileMinutes >= 0) {
            queueFiles(fileMinutes);
            eventRow(rowMinutes);
            QCOMPARE(runTavelmor({ u"--settings"_s, m_settings, u"--once"_s, u"envio.log"_s }), 0);
            QCOMPARE(m_sink->messages().size(), 1);
        }

        QString text;
        QCOMPARE(status(thresholds, &text), code);
        // Indexed by the expected code, so code 2 expects the text to begin "Tavelmor CRITICAL".
        const char *words[] = { "OK", "WARNING", "CRITICAL", "UNKNOWN" };
        QVERIFY2(text.startsWith(u"Tavelmor "_s + QLatin1String(words[code])), qPrintable(text));
        QString out;
        // The JSON form must give the same exit code as the text form and repeat it in exitCode.
        QCOMPARE(status(QStringList { u"--json"_s } + thresholds, &out), code);
        const QJsonObject json = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(json.value(u"exitCode"_s).toInt(), code);
        // Without a pass there are no steps to check.
        if (fileMinutes < 0)
            return;
        const QJsonObject steps = json.value(u"steps"_s).toObject();
        // A missing step or field gives -1, which fails both of the bounds below.
        const auto age = [&](const char *step) {
            return steps.value(QLatin1String(step)).toObject().value(u"oldestWaitingSeconds"_s).toDouble(-1);
        };
        // The run and the checks take a little while: the ages may have grown by it.
        QVERIFY2(age("queue") >= fileMinutes * 60 && age("queue") < fileMinutes * 60 + 120, qPrintable(out));
        // A 90-minute row must report between 5400 and 5519 seconds.
        QVERIFY2(age("events") >= rowMinutes * 60 && age("events") < rowMinutes * 60 + 120, qPrintable(out));
        // reasons is empty exactly when the verdict is OK.
        QVERIFY2(json.value(u"reasons"_s).toArray().isEmpty() == (code == 0), qPrintable(out));
        // The relay is usable because the pass's login was accepted, and the vai.txt delivery sets
        // lastAccepted.
        QCOMPARE(json.value(u"relay"_s).toObject().value(u"state"_s).toString(), u"usable"_s);
        QVERIFY(!json.value(u"lastAccepted"_s).toString().isEmpty());
        QVERIFY2(text.contains(u"oldest waiting since "_s), qPrintable(text));
    }

    // The metrics as a real OpenMetrics parser reads them.
    void openMetricsParse()
    {
        // A 20-minute queue file makes the verdict a warning, so the --openmetrics run exits 1 and
        // tavelmor_status is 1.
        prepare(relay(), true);
        queueFiles(20);
        eventRow(3);
        QCOMPARE(runTavelmor({ u"--settings"_s, m_settings, u"--once"_s, u"envio.log"_s }), 0);
        QString metrics;
        QCOMPARE(status({ u"--openmetrics"_s }, &metrics), 1);
        // OpenMetrics text must end with "# EOF" and a newline, or the parser rejects it.
        QVERIFY2(metrics.endsWith(u"# EOF\n"_s), qPrintable(metrics));

        // Every sample as "name{label=value,...} value", one a line, as the parser saw it.
        QProcess python;
        // The script prints each sample as "type name{sorted labels} value". The value lambda
        // below finds a line by its type and name, parses the rest, and gives -1 when there is no
        // such line.
        python.start(u"/usr/bin/python3"_s,
            { u"-c"_s,
                u"import sys\n"
                "from prometheus_client.openmetrics.parser import text_string_to_metric_families\n"
                "for family in text_string_to_metric_families(sys.stdin.read()):\n"
                "    for s in family.samples:\n"
                "        labels = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
                "        print('%s %s{%s} %r' % (family.type, s.name, labels, s.value))\n"_s });
        python.write(metrics.toUtf8());
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QStringList samples = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        const auto value = [&](const QString &typeAndName) {
            for (const QString &line : samples) {
                if (line.startsWith(typeAndName + u' '))
                    return line.mid(typeAndName.size() + 1).toDouble();
            }
            return -1.0;
        };
        // One sent (vai.txt), none failed, and one still waiting (espera.txt) after the 451.
        QCOMPARE(value(u"counter tavelmor_messages_sent_total{step=queue}"_s), 1.0);
        QCOMPARE(value(u"counter tavelmor_messages_failed_total{step=queue}"_s), 0.0);
        QCOMPARE(value(u"gauge tavelmor_messages_waiting{step=queue}"_s), 1.0);
        const double fileAge = value(u"gauge tavelmor_oldest_waiting_seconds{step=queue}"_s);
        // 1200 to 1319 seconds: the file's 20 minutes plus up to two minutes for the run and the
        // checks.
        QVERIFY2(fileAge >= 1200 && fileAge < 1320, qPrintable(samples.join(u'\n')));
        const double rowAge = value(u"gauge tavelmor_oldest_waiting_seconds{step=events}"_s);
        // 180 to 299 seconds: the row's 3 minutes, with the same two-minute allowance.
        QVERIFY2(rowAge >= 180 && rowAge < 300, qPrintable(samples.join(u'\n')));
        QVERIFY(value(u"gauge tavelmor_step_duration_seconds{step=queue}"_s) >= 0);
        // The pass must have started within the last ten minutes.
        QVERIFY(value(u"gauge tavelmor_pass_started_timestamp_seconds{}"_s) > QDateTime::currentSecsSinceEpoch() - 600);
        // A stateset sample is 1 for the current state, and its label has the metric's own name.
        QCOMPARE(value(u"stateset tavelmor_relay_state{tavelmor_relay_state=usable}"_s), 1.0);
        QCOMPARE(value(u"gauge tavelmor_status{}"_s), 1.0);
    }

    // A settings file without Tentativa (which --set lets through while a file is being built)
    // under systemd: no READY=1, the reason at error priority, exit 1, so the unit shows failed.
    void unusableSettingsFailBeforeReady()
    {
        // No events: only the queue and the relay are configured.
        prepare(relay(), false);
        Settings s;
        // Reads back the file prepare wrote, so that only Tentativa differs when it is written
        // again.
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        s.Tentativa.clear();
        QVERIFY(writeSettingsFile(m_settings, s));
        const QString socketPath = m_tmp->filePath(u"notify-sem-tentativa"_s);
        // Bound before the service starts, so no notification is lost.
        NotifyListener manager(socketPath);
        QVERIFY(manager.isBound());
        QProcess service;
        // JOURNAL_STREAM is set, so the error on stderr must carry the "<3>" priority prefix
        // checked below.
        startUnderSystemd(service, socketPath, { { u"JOURNAL_STREAM"_s, u"8:123456"_s } });
        // There is no waitForStarted: the service is expected to stop on its own.
        QVERIFY(service.waitForFinished(60000));
        QCOMPARE(service.exitCode(), 1);
        // Datagrams sent before the exit wait in the socket; this drains them.
        manager.collect(200);
        QCOMPARE(manager.with("READY=1").size(), 0);
        const QString err = QString::fromUtf8(service.readAllStandardError());
        QVERIFY2(err.contains(u"<3>Parâmetros incompletos: Informe o número de tentativas"_s), qPrintable(err));
    }

    // Under systemd (Type=notify): ready, the status text, the watchdog at least every half
    // of its time while a slow relay holds the pass up, and stopping on SIGTERM.
    void systemdNotifications()
    {
        // The same relay login, with every reply slowed down.
        SmtpSink::Options slow = relay();
        // Each reply waits: one message takes several seconds, far longer than the watchdog's half.
        slow.replyDelaySeconds = 1;
        prepare(slow, false);
        // Two slow messages keep a pass busy for much longer than the 2-second half of the
        // watchdog.
        for (int i = 0; i < 2; ++i)
            writeTestFile(m_queue + u"/lento%1.txt"_s.arg(i), requestFile(u"l@x.com"_s, u"Lento %1"_s.arg(i)));
        const QString socketPath = m_tmp->filePath(u"notify"_s);
        NotifyListener manager(socketPath);
        QVERIFY(manager.isBound());
        QProcess service;
        // 4000000 µs is a 4-second watchdog, so a ping is due at least every 2 seconds, the gap
        // checked below.
        startUnderSystemd(service, socketPath, { { u"WATCHDOG_USEC"_s, u"4000000"_s } });
        QVERIFY(service.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // Collects in 500 ms steps while both messages go out, for up to 120 s, so pings sent
        // during the slow pass are recorded.
        while (m_sink->messages().size() < 2 && waited.elapsed() < 120000)
            manager.collect(500);
        QCOMPARE(m_sink->messages().size(), 2);
        // The worker idles between passes: its own timer keeps the watchdog quiet.
        manager.collect(3000);
        // The time of the last datagram before the signal, or 0 if none was heard.
        const qint64 stopAt = manager.received.isEmpty() ? 0 : manager.received.last().at;
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        // Keeps collecting while the service stops; the 180 s limit uses the same timer as the
        // send wait.
        while (service.state() != QProcess::NotRunning && waited.elapsed() < 180000) {
            manager.collect(200);
            service.waitForFinished(10);
        }
        // A stop on SIGTERM must still end with exit code 0.
        QCOMPARE(service.exitCode(), 0);
        manager.collect(100);

        QStringList all;
        for (const Datagram &d : manager.received)
            all << QString::fromUtf8(d.text);
        const QString heard = all.join(u" | "_s);
        // READY=1 exactly once: later passes do not announce readiness again.
        QCOMPARE(manager.with("READY=1").size(), 1);
        QVERIFY2(!manager.with("STATUS=").isEmpty(), qPrintable(heard));
        // One datagram must be exactly "STATUS=Intervalo", the idle status between passes.
        QVERIFY2(all.contains(u"STATUS=Intervalo"_s), qPrintable(heard));
        QCOMPARE(manager.with("STOPPING=1").size(), 1);
        // STOPPING=1 may come only after the last datagram heard before the signal.
        QVERIFY(manager.with("STOPPING=1").first().at >= stopAt);
        const QList<Datagram> pings = manager.with("WATCHDOG=1");
        // At least five pings over the slow pass and the idle time.
        QVERIFY2(pings.size() >= 5, qPrintable(heard));
        // No two pings may be more than 2000 ms apart, which is half the watchdog, whether a pass
        // is running or not.
        for (qsizetype i = 1; i < pings.size(); ++i)
            QVERIFY2(pings[i].at - pings[i - 1].at <= 2000,
                qPrintable(u"%1 ms between two pings"_s.arg(pings[i].at - pings[i - 1].at)));
        // The last ping must be within 2 s of stopAt, which covers the idle stretch before the
        // signal.
        QVERIFY2(stopAt - pings.last().at <= 2000, qPrintable(heard));
    }
};

// No GUI is needed: the program under test runs as a separate process.
QTEST_GUILESS_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
