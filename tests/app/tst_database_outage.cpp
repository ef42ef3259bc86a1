/*
 * Runs the built tavelmor program against real databases and a local SMTP sink to see what it does
 * when the ERP database cannot be reached. The first case stops and restarts PostgreSQL under a
 * running --headless service. The second holds an exclusive SQLite write lock, runs one --once
 * pass and then a service, and releases the lock later. Each case compares the sorted subjects the
 * sink received, checks that every row got a DATAEFE stamp, and checks that the outage was
 * reported while the service kept running. initTestCase shortens the program's lock and retry
 * waits, and init gives each case its own temporary directory.
 */
#include "common/ansi.h"
#include "config/settings.h"
#include "db/session.h"

#include "builtprogram.h"
#include "erpschema.h"
#include "smtpsink.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The service runs a pass every kIntervalSeconds; waits are for events, this only bounds them.
constexpr int kIntervalSeconds = 2;
// Bound on waits that need at least one more pass after the database changed; it is far above two
// 2 s intervals, and a condition that holds ends the wait at once.
constexpr int kTwoPassesMs = 60000;

// dueExpression goes in unquoted, so each database's own clock computes DATAENVIO; subject goes in
// quoted and must hold no single quote. With "A1" and "LOCALTIMESTAMP(0) - INTERVAL '1 hour'" the
// row falls due an hour ago.
QString eventInsert(const QString &subject, const QString &dueExpression)
{
    return QStringLiteral("INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, DOCUMENTO, NUMERO, MENSAGEM)"
                          " VALUES ('erp@empresa.com.br', 'cliente@x.com', %1, '%2', 'NF', '1', 'Evento')")
        .arg(dueExpression, subject);
}

// A --headless process whose output is gathered as it comes.
class Service {
public:
    void start(const QString &program, const QStringList &arguments)
    {
        // Connected before start so no early output is lost; each chunk is appended as UTF-8.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
            [this] { m_out += QString::fromUtf8(m_process.readAllStandardOutput()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
            [this] { m_err += QString::fromUtf8(m_process.readAllStandardError()); });
        m_process.start(program, arguments);
    }
    ~Service()
    {
        // A check that fails midway leaves the process running, so the destructor kills it and
        // waits for it.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Only used as text for failure messages: stdout, a marker, then stderr.
    [[nodiscard]] QString output() const { return m_out + QStringLiteral("\n--- stderr:\n") + m_err; }
    // Counts in stdout alone. The cases subtract "Intervalo - " from "Intervalo" to count status
    // lines without an error; three status lines, one of them "Intervalo - Banco...", give 2.
    [[nodiscard]] int count(const QString &text) const { return int(m_out.count(text)); }
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }
    // Ends it as the service manager does; true when it stopped cleanly with status 0.
    bool terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        // Fails on a 60 s time-out, a crash from the signal or a nonzero exit code.
        return m_process.waitForFinished(60000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QString m_out;
    QString m_err;
};

// Sorted so the comparison does not depend on send order; duplicates stay, so an event sent twice
// makes the QCOMPARE fail.
QStringList subjects(const SmtpSink &sink)
{
    QStringList all;
    for (const SinkMessage &message : sink.messages())
        all << parseMail(message.raw).subject();
    all.sort();
    return all;
}

} // namespace

// A database that goes away and comes back: the same running service picks it up again and
// sends what fell due, each row once; the queue is served while the database cannot be.
class TestDatabaseOutage final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Path of the INI inside the temporary directory, set by init and passed with --settings.
    QString m_settings;

    QString bin(const char *name) const { return builtProgram(name); }
    // Both directories are created by init and handed to the program as LocalLog and LocalFila.
    QString logs() const { return m_tmp->filePath(QStringLiteral("logs")); }
    QString queue() const { return m_tmp->filePath(QStringLiteral("fila")); }

    // queueOn becomes Manual "S" or "N": the SQLite case turns it on so its queue files are
    // served, the PostgreSQL case leaves it off. Automatico is always "S", so the event rows are
    // read.
    void writeSettings(const SmtpSink &sink, const QString &server, const QString &connect, bool queueOn)
    {
        Settings s;
        s.Manual = queueOn ? QStringLiteral("S") : QStringLiteral("N");
        s.Automatico = QStringLiteral("S");
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = logs();
        s.LocalFila = queue();
        s.Servidor = server;
        s.Conexao = connect;
        // No rate service is reachable here; the update must not wait on the network.
        s.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    void writeQueueFile(const QString &name, const QString &subject)
    {
        const QStringList lines { QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
            QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), QStringLiteral("fila@x.com"),
            QStringLiteral("end-toaddress"), QStringLiteral("subject"), subject, QStringLiteral("end-subject"),
            QStringLiteral("body"), QStringLiteral("Da fila"), QStringLiteral("end-body") };
        QFile f(QDir(queue()).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each marker and value sits on its own line, joined by CRLF with a final CRLF and encoded
        // through Ansi::encode.
        f.write(*Ansi::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }

    // A pass every two seconds; the last argument names the operations log inside LocalLog, which
    // operationsLog reads back.
    QStringList headlessArguments() const
    {
        return { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("--interval"),
            QString::number(kIntervalSeconds), QStringLiteral("envio.log") };
    }

    QString operationsLog() const
    {
        QFile f(QDir(logs()).filePath(QStringLiteral("envio.log")));
        // A missing log gives an empty string, so the contains checks fail and print it.
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        // The ERP's lock is held for as long as the test wants: the program need not wait 10 s
        // for it at each statement, nor seconds between its tries.
        qputenv("TAVELMOR_TEST_SQLITE_BUSY_MS", "300");
        qputenv("TAVELMOR_TEST_RETRY_PAUSE_MS", "50");
    }

    void init()
    {
        // Replacing the pointer destroys the previous case's directory and its files.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(logs()));
        QVERIFY(QDir().mkpath(queue()));
        m_settings = m_tmp->filePath(QStringLiteral("TAVELMOR.INI"));
    }

    void postgresStoppedAndStartedAgain()
    {
        TestDatabases databases;
        QString error;
        QVERIFY2(databases.start(&error), qPrintable(error));
        PgServer &pg = databases.pg();
        {
            DatabaseSession setup;
            const Status made = databases.openFresh(setup, QStringLiteral("POSTGRESQL"), m_tmp->path());
            QVERIFY2(made, made ? "" : qPrintable(made.error().description));
        }
        // Evaluated by the server, so both rows are already due when the service starts.
        const QString due = QStringLiteral("LOCALTIMESTAMP(0) - INTERVAL '1 hour'");
        for (const QString &subject : { QStringLiteral("A1"), QStringLiteral("A2") })
            QVERIFY(pg.psql(eventInsert(subject, due), nullptr, &error));
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink, QStringLiteral("POSTGRESQL"), QStringLiteral("ODBC;") + pg.odbcConnectionString(), false);

        Service service;
        service.start(bin("tavelmor"), headlessArguments());
        // Both A rows must arrive first, and a printed "Intervalo" shows a pass has finished, so
        // the stop falls between passes.
        QVERIFY(sink.waitForMessages(2, 60000));
        QTRY_VERIFY2_WITH_TIMEOUT(service.count(QStringLiteral("Intervalo")) > 0, qPrintable(service.output()), 60000);

        // The server goes away between passes; the next pass finds it gone and says since when.
        pg.stop();
        QTRY_VERIFY2_WITH_TIMEOUT(service.count(QStringLiteral("Banco de dados indisponível desde")) > 0,
            qPrintable(service.output()), kTwoPassesMs);
        QVERIFY(service.running());
        // Clean status lines before the restart; a later check needs one more, proving a whole
        // pass ran without error after reconnecting.
        const int cleanPasses
            = service.count(QStringLiteral("Intervalo")) - service.count(QStringLiteral("Intervalo - "));
        QVERIFY2(pg.restart(&error), qPrintable(error));
        // Inserted only after the restart, so only the reconnected process can send them.
        for (const QString &subject : { QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3") })
            QVERIFY(pg.psql(eventInsert(subject, due), nullptr, &error));

        // The same process opens it again on a later pass and sends what fell due, once.
        QVERIFY2(sink.waitForMessages(5, kTwoPassesMs), qPrintable(service.output()));
        // The lambda is called inside the macro, so every try runs the query again until no row
        // lacks DATAEFE.
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                QString unstamped;
                return pg.psql(QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"), &unstamped)
                    && unstamped.trimmed() == QStringLiteral("0");
            }(),
            qPrintable(service.output()), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            service.count(QStringLiteral("Intervalo")) - service.count(QStringLiteral("Intervalo - ")) > cleanPasses,
            qPrintable(service.output()), 60000);
        // Stopping first means no later pass can add a message after the subjects are compared.
        QVERIFY(service.terminate());
        QCOMPARE(subjects(sink),
            QStringList({ QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1"), QStringLiteral("B2"),
                QStringLiteral("B3") }));
        // The operations log must hold both the outage line and the recovery line.
        const QString log = operationsLog();
        QVERIFY2(log.contains(QStringLiteral("Banco de dados indisponível desde"))
                && log.contains(QStringLiteral("Banco de dados disponível novamente")),
            qPrintable(log));
    }

    void sqliteLockedAtStart()
    {
        const QString file = m_tmp->filePath(QStringLiteral("erp.db"));
        // The ERP's file, in the rollback journal it uses, held by the ERP's write transaction.
        QSqlDatabase erp = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("erp"));
        erp.setDatabaseName(file);
        QVERIFY(erp.open());
        {
            QSqlQuery q(erp);
            for (const QString &sql : erpSchemaStatements(QStringLiteral("SQLITE")))
                QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            const QString due = QStringLiteral("datetime('now', 'localtime', '-1 hour')");
            for (const QString &subject : { QStringLiteral("E1"), QStringLiteral("E2") })
                QVERIFY2(q.exec(eventInsert(subject, due)), qPrintable(q.lastError().text()));
            // BEGIN EXCLUSIVE opens the transaction and the self-assigning UPDATE writes without
            // changing data; the lock stays until the commit further down.
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QVERIFY(q.exec(QStringLiteral("UPDATE GRLATABS SET ATABS_TABELA = ATABS_TABELA")));
        }
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink, QStringLiteral("SQLITE"), QStringLiteral("erp.db"), true);

        // One pass: the queue is served, the status says the database's part was not done.
        writeQueueFile(QStringLiteral("q1.txt"), QStringLiteral("Q1"));
        QProcess once;
        once.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"), QStringLiteral("envio.log") });
        // The pass retries the locked file with the waits shortened in initTestCase; 120 s only
        // bounds it.
        QVERIFY(once.waitForFinished(120000));
        const QString onceOut = QString::fromUtf8(once.readAllStandardOutput());
        // Exit code 1: the pass ran and served the queue, but its database part was not done, so
        // only Q1 reaches the sink.
        QCOMPARE(once.exitCode(), 1);
        QVERIFY2(onceOut.contains(QStringLiteral("Banco de dados indisponível desde")), qPrintable(onceOut));
        QCOMPARE(subjects(sink), QStringList { QStringLiteral("Q1") });

        // The service keeps running, serves the queue and sends the events once the lock is gone.
        writeQueueFile(QStringLiteral("q2.txt"), QStringLiteral("Q2"));
        Service service;
        service.start(bin("tavelmor"), headlessArguments());
        // Two messages: Q1 from the --once pass and Q2 from the service.
        QVERIFY2(sink.waitForMessages(2, 60000), qPrintable(service.output()));
        // This status line shows a service pass ended with the file still locked; the process must
        // still be running after it.
        QTRY_VERIFY2_WITH_TIMEOUT(service.count(QStringLiteral("Intervalo - Banco de dados indisponível desde")) > 0,
            qPrintable(service.output()), 60000);
        QVERIFY(service.running());
        QCOMPARE(subjects(sink), QStringList({ QStringLiteral("Q1"), QStringLiteral("Q2") }));

        // Either call ends the ERP's transaction and releases the lock.
        QVERIFY(erp.commit() || QSqlQuery(erp).exec(QStringLiteral("COMMIT")));
        // Four messages: Q1, Q2, E1 and E2.
        QVERIFY2(sink.waitForMessages(4, kTwoPassesMs), qPrintable(service.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                QSqlQuery q(erp);
                return q.exec(QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL")) && q.next()
                    && q.value(0).toInt() == 0;
            }(),
            qPrintable(service.output()), 60000);
        // More "Intervalo" lines than "Intervalo - Banco" lines means some pass ended without the
        // database error.
        QTRY_VERIFY2_WITH_TIMEOUT(
            service.count(QStringLiteral("Intervalo")) > service.count(QStringLiteral("Intervalo - Banco")),
            qPrintable(service.output()), 60000);
        QVERIFY(service.terminate());
        QCOMPARE(subjects(sink),
            QStringList({ QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("Q1"), QStringLiteral("Q2") }));
        erp.close();
        // The handle is dropped before removeDatabase, since Qt warns when a connection it removes
        // is still in use.
        erp = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("erp"));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseOutage)
#include "tst_database_outage.moc"
