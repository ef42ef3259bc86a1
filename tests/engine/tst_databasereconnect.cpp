/*
 * Runs PassRunner passes against a PostgreSQL server from TestDatabases that each test stops and
 * restarts, to check how a pass copes with losing its database. init() opens a fresh session and
 * builds a RunContext that borrows that session and a FunctionMailer, which records subjects into
 * m_sent. It also attaches the AnsweringWindow so retry questions reach the test. Each test queues
 * due events with dueEvent() and stops the server. It then reads the outcome from m_sent, the
 * unstamped() count, the context's databaseOutage() and the window's status text. cleanup()
 * restarts the server so every test begins with it running.
 */
#include "db/session.h"
#include "engine/passrunner.h"
#include "functionmailer.h"
#include "passrecorder.h"
#include "run/runcontext.h"
#include "testdatabases.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// A window whose retry question is answered by the test, which can bring the server back
// while the pass waits for the answer, as it would during a headless pause.
class AnsweringWindow final : public PassRecorder {
public:
    // Decides each retry question; left null, retry() answers false, so the failing step is not
    // tried again.
    std::function<bool(const QString &)> answer;
    QStringList questions;

    // Records the question before answering, so a test can see that the pass asked even when the
    // answer is no.
    bool retry(const QString &text) override
    {
        questions << text;
        return answer && answer(text);
    }
};

// Builds an INSERT of one event whose DATAENVIO lies an hour before the server's current time, so
// the next pass treats it as due; only the subject differs between events, and it is what m_sent
// later shows.
QString dueEvent(const QString &subject)
{
    return QStringLiteral("INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, DOCUMENTO, NUMERO, MENSAGEM)"
                          " VALUES ('erp@empresa.com.br', 'cliente@x.com', LOCALTIMESTAMP(0) - INTERVAL '1 hour',"
                          " '%1', 'NF', '1', 'Evento')")
        .arg(subject);
}

} // namespace

// The pass's own handling of a database that goes away under it: a lost connection is opened
// again when the failing step is tried again, and a database still away is shown with the
// time it went.
class TestDatabaseReconnect final : public QObject {
    Q_OBJECT

    TestDatabases m_databases;
    std::unique_ptr<QTemporaryDir> m_work;
    DatabaseSession m_session;
    AnsweringWindow m_window;
    RunContext m_ctx;
    QStringList m_sent;
    std::unique_ptr<FunctionMailer> m_mailer;

    // Counts events whose DATAEFE is still NULL; "0" after a pass means each queued event was
    // stamped. The psql text is trimmed so it compares as the bare number.
    QString unstamped()
    {
        QString count;
        m_databases.pg().psql(QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"), &count);
        return count.trimmed();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_databases.start(&error), qPrintable(error));
    }

    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        QVERIFY(QDir(m_work->path()).mkpath(QStringLiteral("logs")));
        const Status opened = m_databases.openFresh(m_session, QStringLiteral("POSTGRESQL"), m_work->path());
        QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
        m_window.reset();
        m_window.answer = nullptr;
        m_window.questions.clear();
        m_sent.clear();
        // Every request counts as sent, so only the database decides what a pass can deliver.
        m_mailer = std::make_unique<FunctionMailer>([this](const MailRequest &request) {
            m_sent << request.subject;
            return SendOutcome::sent();
        });
        // A fresh context for each test, so an outage recorded by the previous test is not carried
        // over.
        m_ctx = RunContext();
        m_window.attach(m_ctx);
        m_ctx.session.lendDatabase(&m_session);
        m_ctx.session.lendMailer(m_mailer.get());
        m_ctx.config.settingsPath = m_work->filePath(QStringLiteral("TAVELMOR.INI"));
        m_ctx.config.logDir = m_work->filePath(QStringLiteral("logs"));
        m_ctx.config.operationsLogPath = m_work->filePath(QStringLiteral("logs/operacoes.log"));
        m_ctx.config.settings.Manual = QStringLiteral("N");
        m_ctx.config.settings.Automatico = QStringLiteral("S");
        m_ctx.config.settings.Servidor = QStringLiteral("POSTGRESQL");
        m_ctx.config.settings.Conexao = QStringLiteral("ODBC;") + m_databases.pg().odbcConnectionString();
        m_ctx.config.settings.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
    }

    void cleanup()
    {
        m_session.close();
        // Restarts the server whatever state a test left it in, so the next test's openFresh finds
        // it running.
        QVERIFY(m_databases.pg().restart());
    }

    void lostDuringPassOpenedAgainOnRetry()
    {
        PgServer &pg = m_databases.pg();
        QVERIFY(pg.psql(dueEvent(QStringLiteral("A"))));
        QVERIFY(pg.psql(dueEvent(QStringLiteral("B"))));
        pg.stop();
        // The server is back by the time the failed step is tried again.
        m_window.answer = [&pg](const QString &) { return pg.restart(); };

        PassRunner(m_ctx).runSteps();
        QVERIFY2(!m_window.questions.isEmpty(), qPrintable(m_window.statuses.join(QLatin1Char('\n'))));
        // Both events go out after the reconnect, in the order they were inserted.
        QCOMPARE(m_sent, (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
        QCOMPARE(unstamped(), QStringLiteral("0"));
        QVERIFY(m_session.isOpen());
        QVERIFY(!m_ctx.session.databaseOutage());
        QCOMPARE(m_window.statusText(), QStringLiteral("Intervalo"));
    }

    void stillDownShownWithItsStartThenBack()
    {
        PgServer &pg = m_databases.pg();
        QVERIFY(pg.psql(dueEvent(QStringLiteral("A"))));
        pg.stop();
        // Never retry: the pass has to end with the database still away.
        m_window.answer = [](const QString &) { return false; };

        PassRunner(m_ctx).runSteps();
        QVERIFY(m_sent.isEmpty());
        QVERIFY(m_ctx.session.databaseOutage());
        const QDateTime since = m_ctx.session.databaseOutage()->since;
        // The outage's start, formatted as HH:mm, follows the fixed prefix of the status text.
        QVERIFY2(m_window.statusText().startsWith(QStringLiteral("Intervalo - Banco de dados indisponível desde ")
                     + since.toString(QStringLiteral("HH:mm")) + QStringLiteral(": ")),
            qPrintable(m_window.statusText()));

        // Another pass while it is still away keeps the time it went.
        PassRunner(m_ctx).runSteps();
        QVERIFY(m_ctx.session.databaseOutage());
        QCOMPARE(m_ctx.session.databaseOutage()->since, since);

        QString error;
        QVERIFY2(pg.restart(&error), qPrintable(error));
        // With the server back, a plain pass reopens the session, sends the event held since the
        // outage, stamps it and clears the outage.
        PassRunner(m_ctx).runSteps();
        QCOMPARE(m_sent, QStringList { QStringLiteral("A") });
        QCOMPARE(unstamped(), QStringLiteral("0"));
        QVERIFY(!m_ctx.session.databaseOutage());
        QCOMPARE(m_window.statusText(), QStringLiteral("Intervalo"));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseReconnect)
#include "tst_databasereconnect.moc"
