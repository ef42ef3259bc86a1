#include "common/ansi.h"
#include "config/settings.h"

#include "builtprogram.h"
#include "erpschema.h"
#include "smtpsink.h"
#include "tmpfsrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

QByteArray request(const QString &to, const QString &subject)
{
    const QStringList lines { QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
        QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), to, QStringLiteral("end-toaddress"),
        QStringLiteral("subject"), subject, QStringLiteral("end-subject"), QStringLiteral("body"),
        QStringLiteral("Corpo da mensagem"), QStringLiteral("end-body") };
    return *Ansi::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// How many times each subject arrived.
QHash<QString, int> deliveries(const SmtpSink &sink)
{
    QHash<QString, int> count;
    for (const SinkMessage &m : sink.messages())
        ++count[parseMail(m.raw).subject()];
    return count;
}

int extraCopies(const QHash<QString, int> &count)
{
    int extra = 0;
    for (const int n : count)
        extra += n - 1;
    return extra;
}

// Whether a process still runs with this text in its command line (the mailer's log path
// names the test's log directory).
bool processMentions(const QString &text)
{
    const QByteArray needle = text.toLocal8Bit();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

// The processes whose parent is pid.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid)
            children << entry.toInt();
    }
    return children;
}

} // namespace

// Delivery through the real program, the real mailer and a real SMTP server: what a kill,
// a stop, a failing or silent server and a full disk do to the queue and the event rows.
class TestDelivery final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_queue, m_logs, m_settings, m_dbPath;

    QString bin(const char *name) const { return builtProgram(name); }

    void writeSettings(quint16 port, bool queue, bool events, const QString &retryHours = QStringLiteral("24"))
    {
        Settings s;
        s.Manual = queue ? QStringLiteral("S") : QStringLiteral("N");
        s.Automatico = events ? QStringLiteral("S") : QStringLiteral("N");
        s.Smtp = QStringLiteral("127.0.0.1");
        s.Porta = QString::number(port);
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        if (events) {
            s.Servidor = QStringLiteral("SQLITE");
            s.Conexao = m_dbPath;
        }
        s.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
        s.PrazoReenvio = retryHours;
        QFETCH_GLOBAL(bool, session);
        s.SessaoSmtp = session ? QStringLiteral("S") : QStringLiteral("N");
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    QStringList args(const char *mode) const
    {
        return { QStringLiteral("--settings"), m_settings, QString::fromLatin1(mode), QStringLiteral("envio.log") };
    }

    // mailerTimeoutSeconds: the test-only wait for the end of DATA, the others scaled with it (0: RFC 5321's).
    int runOnce(QString *out = nullptr, QString *err = nullptr, int mailerTimeoutSeconds = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (mailerTimeoutSeconds > 0)
            env.insert(QStringLiteral("TAVELMOR_TEST_MAILER_TIMEOUT_S"), QString::number(mailerTimeoutSeconds));
        return runBuiltProgram("tavelmor", args("--once"), out, err, env);
    }

    void writeQueue(int count)
    {
        for (int i = 0; i < count; ++i) {
            QFile f(m_queue + QStringLiteral("/p%1.txt").arg(i, 4, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(request(QStringLiteral("c%1@x.com").arg(i), QStringLiteral("Pedido %1").arg(i)));
        }
    }

    QString operationsLog() const { return Ansi::readText(m_logs + QStringLiteral("/envio.log")).value_or(QString()); }

    QList<QStringList> query(const QString &sql)
    {
        QList<QStringList> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("erp"));
            db.setDatabaseName(m_dbPath);
            if (!db.open())
                qFatal("cannot open %s", qPrintable(m_dbPath));
            QSqlQuery q(db);
            if (!q.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            while (q.next())
                rows << QStringList { q.value(0).toString(), q.value(1).toString() };
        }
        QSqlDatabase::removeDatabase(QStringLiteral("erp"));
        return rows;
    }

    // SIGKILLs a running --headless each time the server has received `step` more messages,
    // up to `kills` times or until all `total` messages arrived; after each kill the mailer
    // must be gone as well. A fast pass may deliver several more before the kill lands.
    void killRepeatedly(SmtpSink &sink, int kills, int step, int total)
    {
        const auto allArrived = [&] { return deliveries(sink).size() >= total; };
        for (int k = 0; k < kills && !allArrived(); ++k) {
            QProcess service;
            service.start(bin("tavelmor"), args("--headless"));
            QVERIFY(service.waitForStarted());
            const int target = int(sink.messages().size()) + step;
            QVERIFY2(QTest::qWaitFor([&] { return sink.messages().size() >= target || allArrived(); }, 120000),
                qPrintable(operationsLog().right(2500)));
            ::kill(static_cast<pid_t>(service.processId()), SIGKILL);
            QVERIFY(service.waitForFinished(30000));
            QVERIFY2(QTest::qWaitFor([&] { return !processMentions(m_logs); }, 10000),
                "a mailer outlived the killed Tavelmor");
        }
    }

    // The mailer finishes the message in hand when Tavelmor dies, and the restarted Tavelmor
    // reads its log, so a kill sends nothing twice unless the log left the send unconfirmed;
    // each such send is said in the operations log. Ten kills timed on deliveries (the moment
    // the relay holds a message and its reply is on its way) make at most one copy too many.
    void verifyOnlyInterruptedSendsRepeated(const QHash<QString, int> &count)
    {
        const qsizetype resent = operationsLog().count(QStringLiteral("será enviada de novo"));
        qInfo("%d extra copies, %d interrupted sends sent again", extraCopies(count), int(resent));
        QVERIFY2(resent <= 10, qPrintable(QString::number(resent)));
        QVERIFY(extraCopies(count) <= resent);
        QVERIFY(extraCopies(count) <= 1);
    }

private slots:
    // Every case runs with one mailer process per message and with one session per pass.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("processo") << false;
        QTest::newRow("sessao") << true;
    }

    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(QStringLiteral("fila"));
        m_logs = m_tmp->filePath(QStringLiteral("logs"));
        m_dbPath = m_tmp->filePath(QStringLiteral("erp.db"));
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("fila")));
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("logs")));
        m_settings = m_tmp->filePath(QStringLiteral("TAVELMOR.INI"));
    }

    void cleanup() { if (qEnvironmentVariableIsSet("KEEPTMP")) m_tmp->setAutoRemove(false); m_tmp.reset(); }

    // Ten kills during a queue pass, then a pass: every file sent and renamed, none sent twice
    // but for an interrupted send, and no mailer left running after a kill.
    void queueSurvivesKills()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        const int files = 80;
        writeQueue(files);
        killRepeatedly(sink, 10, 5, files);
        QString err;
        QVERIFY2(runOnce(nullptr, &err) == 0, qPrintable(err.right(4000)));

        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files), QStringList());
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size(), files);
        const QHash<QString, int> count = deliveries(sink);
        QCOMPARE(count.size(), files);
        verifyOnlyInterruptedSendsRepeated(count);
    }

    // Ten kills during an event pass on SQLite, then a pass: every row delivered and stamped,
    // no row stamped without being delivered, none sent twice but for an interrupted send.
    void eventRowsSurviveKills()
    {
        for (const QString &sql : erpSchemaStatements(QStringLiteral("SQLITE")))
            query(sql);
        const int rows = 60;
        const QString day = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        for (int i = 0; i < rows; ++i)
            query(QStringLiteral("INSERT INTO GRLAEVML VALUES ('erp@empresa.com.br', 'ERP', 'c%1@x.com', 'C',"
                                 " '%2 10:%3:00', NULL, '', '', 'Evento %1', 'NF', '%1', '', '', 'Aviso')")
                      .arg(i)
                      .arg(day)
                      .arg(i % 60, 2, 10, QLatin1Char('0')));
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), false, true);
        killRepeatedly(sink, 10, 4, rows);
        QString err;
        QVERIFY2(runOnce(nullptr, &err) == 0, qPrintable(err.right(4000)));

        const QHash<QString, int> count = deliveries(sink);
        const QList<QStringList> stored = query(QStringLiteral("SELECT ASSUNTO, DATAEFE FROM GRLAEVML"));
        QCOMPARE(stored.size(), rows);
        for (const QStringList &row : stored) {
            QVERIFY2(!row[1].isEmpty(), qPrintable(row[0] + QStringLiteral(" not stamped")));
            // The message body names the subject; delivered means received by the server.
            QVERIFY2(count.value(row[0]) >= 1, qPrintable(row[0] + QStringLiteral(" stamped, never delivered")));
        }
        QCOMPARE(count.size(), rows);
        verifyOnlyInterruptedSendsRepeated(count);
    }

    // Tavelmor killed while the relay's reply to a message is on its way, and started again at
    // once: the mailer finishes and logs that message, the new Tavelmor waits for the log and
    // settles the file as sent; nothing goes out twice.
    void killedWhileTheReplyIsOnItsWay()
    {
        SmtpSink::Options o;
        o.replyDelaySeconds = 0.5;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        writeQueue(1);
        QProcess service;
        service.start(bin("tavelmor"), args("--headless"));
        QVERIFY(service.waitForStarted());
        QVERIFY2(QTest::qWaitFor([&] { return sink.messages().size() == 1; }, 60000),
            qPrintable(operationsLog().right(2500)));
        ::kill(static_cast<pid_t>(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(30000));
        QString err;
        QVERIFY2(runOnce(nullptr, &err) == 0, qPrintable(err.right(4000)));

        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size(), 1);
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY2(operationsLog().contains(QStringLiteral("não será enviada de novo")),
            qPrintable(operationsLog().right(2500)));
    }

    // A 4xx reply leaves the file waiting, with one deferral line; once the server takes
    // mail again the next pass sends it.
    void temporaryFailureWaitsForTheServer()
    {
        SmtpSink::Options refusing;
        refusing.faults = { QStringLiteral("rcpt:451") };
        SmtpSink failing(refusing);
        QVERIFY2(failing.start(), qPrintable(failing.errorString()));
        writeSettings(failing.port(), true, false);
        writeQueue(2);
        QCOMPARE(runOnce(), 0);
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files).size(), 2);
        const QString ops = operationsLog();
        QCOMPARE(ops.count(QStringLiteral("Envio adiado: ")), 2);
        QVERIFY2(ops.contains(
                     QStringLiteral("Envio adiado: P0000.TXT  Falha temporária: o servidor SMTP respondeu: 451 4.0.0")),
            qPrintable(ops));

        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        QCOMPARE(runOnce(), 0);
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size(), 2);
        QCOMPARE(sink.messages().size(), 2);
    }

    // PrazoReenvio 0 keeps the old way: a temporary failure fails the file at once.
    void noRetryTimeFailsAtOnce()
    {
        SmtpSink::Options refusing;
        refusing.faults = { QStringLiteral("rcpt:451") };
        SmtpSink failing(refusing);
        QVERIFY2(failing.start(), qPrintable(failing.errorString()));
        writeSettings(failing.port(), true, false, QStringLiteral("0"));
        writeQueue(1);
        QCOMPARE(runOnce(), 0);
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/P0000.ERR")));
        QVERIFY2(operationsLog().contains(QStringLiteral("Erro no arquivo: P0000.TXT  Falha temporária")),
            qPrintable(operationsLog()));
    }

    // A server that takes the connection and never answers costs one time-out (its greeting's,
    // scaled down from five minutes to 3 s): the other files wait for the next pass, and the log says so once.
    void silentServerCostsOneTimeout()
    {
        SmtpSink::Options silent;
        silent.hang = true;
        SmtpSink sink(silent);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        writeQueue(3);
        QElapsedTimer took;
        took.start();
        QCOMPARE(runOnce(nullptr, nullptr, 6), 1); // the queue step could not do its work
        QVERIFY2(took.elapsed() < 25'000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files).size(), 3);
        QCOMPARE(sink.connectionCount(), 1);
        const QString ops = operationsLog();
        QCOMPARE(ops.count(QStringLiteral("Servidor de envio inacessível ou sem resposta")), 1);
        QCOMPARE(ops.count(QStringLiteral("Envio adiado: ")), 1);
    }

    void fullLogDisk_data()
    {
        QTest::addColumn<int>("freePages");
        for (int pages : { 3, 4, 5, 6, 8 })
            QTest::newRow(qPrintable(QStringLiteral("%1 pages free").arg(pages))) << pages;
    }

    // The log directory's disk fills up while Tavelmor runs (a small tmpfs, nearly full, in a
    // mount namespace of the test's own): whatever the disk lets through, a message the server
    // accepted is never marked failed, and two passes never send one twice.
    void fullLogDisk()
    {
        QFETCH(int, freePages);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        QFile f(m_queue + QStringLiteral("/cheio.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A long subject makes the mailer's log longer than the page the disk has left for it.
        f.write(request(QStringLiteral("c@x.com"), QString(1500, QLatin1Char('S'))));
        f.close();
        // Two passes, one after the other, on the same nearly full disk.
        const TmpfsRun run
            = runOnSmallTmpfs(m_logs, 256, freePages, QStringList { bin("tavelmor") } + args("--once"), 2);
        QVERIFY2(run.mounted, qPrintable(u"no tmpfs: "_s + run.err));
        const QString err = run.err;
        // Each pass ran: it did not refuse to start (exit 1 with a reason on standard error,
        // no status line) and did not crash. A pass whose log cannot be written holds the work (1).
        QCOMPARE(run.exitCodes.size(), 2);
        for (const int code : run.exitCodes)
            QVERIFY2(code == 0 || code == 1, qPrintable(QString::number(code) + u": "_s + err));
        QVERIFY2(!err.contains(u"could not"_s) && run.out.count(u"Intervalo"_s) == 2, qPrintable(run.out + err));
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.ERR") }, QDir::Files), QStringList());
        const qsizetype okk = QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size();
        QCOMPARE(sink.messages().size(), okk);
        QCOMPARE(okk + QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files).size(), 1);
        qInfo("%d pages free: %s; stderr: %s", freePages, okk ? "sent" : "waiting", qPrintable(err.left(300)));
    }

    void stopDuringAFastPass_data()
    {
        QTest::addColumn<bool>("withMailer");
        QTest::newRow("Tavelmor") << false;
        // What the service unit's stop does: the mailer gets SIGTERM too.
        QTest::newRow("Tavelmor and mailer") << true;
    }

    // SIGTERM during a fast pass: the message in hand finishes and the process exits 0 at
    // once; every file is finished or waiting, and each finished one was sent once.
    void stopDuringAFastPass()
    {
        QFETCH(bool, withMailer);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, false);
        const int files = 200;
        writeQueue(files);
        QProcess service;
        service.start(bin("tavelmor"), args("--headless"));
        QVERIFY(service.waitForStarted());
        QVERIFY(sink.waitForMessages(5, 60000));
        QElapsedTimer sinceStop;
        sinceStop.start();
        const auto tavelmor = static_cast<pid_t>(service.processId());
        ::kill(tavelmor, SIGTERM);
        if (withMailer) {
            for (const pid_t child : childrenOf(tavelmor))
                ::kill(child, SIGTERM);
        }
        QVERIFY(service.waitForFinished(30000));
        const qint64 elapsed = sinceStop.elapsed();
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        // The message in hand (well under a second on loopback) plus the second allowed after it.
        QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
        const int okk = int(QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size());
        QVERIFY(okk < files);
        QCOMPARE(okk + QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files).size(), files);
        QCOMPARE(sink.messages().size(), okk);
    }
};

QTEST_GUILESS_MAIN(TestDelivery)
#include "tst_delivery.moc"
