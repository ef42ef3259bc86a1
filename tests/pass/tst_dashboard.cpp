/*
 * Tests runDashboardRefresh and dashboardCount at two levels. With a RecordingEngine answering
 * canned tables by statement text, it checks the exact SQL sent for each server type. With real
 * SQLite and PostgreSQL databases from TestDatabases, it inserts GRLAEVML rows relative to the
 * server's clock and checks the DashboardView delivered to the PassRecorder. init gives each test
 * a fresh work folder, recorder and RunContext, attaching the recorder before the context is
 * pointed at m_session. cleanup closes the session after every test.
 */
#include "db/dashboardsql.h"
#include "db/session.h"
#include "pass/dashboardrefresh.h"
#include "pass/runcontext.h"
#include "pass/servertime.h"
#include "recordingengine.h"
#include "passrecorder.h"
#include "testdatabases.h"

#include <QTemporaryDir>
#include <QTest>

// Dashboard counters and the pending list: exact queries per server type, and the data
// shown from real SQLite and PostgreSQL tables.
class TestDashboard final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void count_data();
    void count();
    void queries_data();
    void queries();
    void countsOnlyWithoutGrid();

    void countsAndPendingRows_data() { backends(); }
    void countsAndPendingRows();
    void nothingPending_data() { backends(); }
    void nothingPending();
    void rejectedQueryReported_data() { backends(); }
    void rejectedQueryReported();
    void withoutSession();

private:
    void backends();
    void openBackend();
    void insertEvent(const QString &para, const QString &paranome, const QString &assunto, const QDateTime &due,
        const QDateTime &sent, const QString &anexo1 = {}, const QString &anexo2 = {});

    // Started once in initTestCase and shared by every backend row.
    TestDatabases m_databases;
    // Replaced in init, so each test gets its own folder and the previous one is removed.
    std::unique_ptr<QTemporaryDir> m_work;
    DatabaseSession m_session;
    // Collects the messages, dashboards and busy state that the refresh reports.
    PassRecorder m_window;
    RunContext m_ctx;
};

void TestDashboard::initTestCase()
{
    QString error;
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestDashboard::init()
{
    // Replacing the pointer deletes the previous test's directory.
    m_work = std::make_unique<QTemporaryDir>();
    m_window.reset();
    m_ctx = RunContext();
    // The context was just replaced, so the recorder must be attached again before the session is
    // set.
    m_window.attach(m_ctx);
    m_ctx.session.db = &m_session;
}

void TestDashboard::cleanup()
{
    m_session.close();
}

void TestDashboard::backends()
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : TestDatabases::backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

void TestDashboard::openBackend()
{
    QFETCH(QString, backend);
    // Opens a new, empty database of the row's backend inside this test's folder.
    const Status opened = m_databases.openFresh(m_session, backend, m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
}

void TestDashboard::insertEvent(const QString &para, const QString &paranome, const QString &assunto,
    const QDateTime &due, const QDateTime &sent, const QString &anexo1, const QString &anexo2)
{
    const QString type = m_session.serverType;
    // A null QString becomes SQL NULL; any other value, blank ones included, is quoted as is:
    // QString() gives NULL, "   " gives '   '.
    const auto text = [](const QString &value) {
        return value.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    const Status done = m_session.executeInTransaction(
        QStringLiteral("INSERT INTO GRLAEVML (DE, PARA, PARANOME, ASSUNTO, DATAENVIO, DATAEFE, ANEXO1, ANEXO2) "
                       "VALUES ('de@x', %1, %2, %3, %4, %5, %6, %7)")
            .arg(text(para), text(paranome), text(assunto), sqlDateLiteral(type, due),
                sent.isValid() ? sqlDateLiteral(type, sent) : QStringLiteral("NULL"), text(anexo1), text(anexo2)));
    QVERIFY2(done, done ? "" : qPrintable(done.error().description));
}

void TestDashboard::count_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("three digits") << qint64(999) << "999";
    // Digits are grouped in threes with '.' between groups.
    QTest::newRow("1234") << qint64(1234) << "1.234";
    QTest::newRow("one thousand") << qint64(1000) << "1.000";
    QTest::newRow("millions") << qint64(12345678) << "12.345.678";
    // Grouping goes on past nine digits.
    QTest::newRow("beyond the nine-digit pattern") << qint64(1234567890) << "1.234.567.890";
}

void TestDashboard::count()
{
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QCOMPARE(dashboardCount(count), expected);
}

void TestDashboard::queries_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Each pair bounds the day of the server time that queries() answers, from 00:00:00 to
    // 23:59:59 in that type's literal syntax.
    QTest::newRow("ORACLE") << "ORACLE"
                            << "TO_DATE('05032024 000000','DDMMYYYY HH24MISS')"
                            << "TO_DATE('05032024 235959','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << "DATETIME ('2024/03/05 00:00:00')"
                               << "DATETIME ('2024/03/05 23:59:59')";
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << "'2024/03/05 00:00:00'"
                               << "'2024/03/05 23:59:59'";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << "'2024/03/05 00:00:00'"
                               << "'2024/03/05 23:59:59'";
    QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                << "TIMESTAMP '2024-03-05 00:00:00'"
                                << "TIMESTAMP '2024-03-05 23:59:59'";
    QTest::newRow("SQLITE") << "SQLITE"
                            << "'2024-03-05 00:00:00'"
                            << "'2024-03-05 23:59:59'";
}

void TestDashboard::queries()
{
    QFETCH(QString, serverType);
    QFETCH(QString, from);
    QFETCH(QString, to);
    m_session.serverType = serverType;
    auto engine = std::make_unique<RecordingEngine>();
    // Kept before ownership moves into the session, so the statements can be read afterwards.
    RecordingEngine *recorder = engine.get();
    // Answers any statement containing "GRLATABS" with the server time, which fixes the day
    // bounds.
    engine->answer(QStringLiteral("GRLATABS"),
        RecordingEngine::table(
            { QStringLiteral("Agora") }, { { QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))) } }));
    // Every COUNT(*) answers 1234, so each counter reads "1.234".
    engine->answer(
        QStringLiteral("COUNT(*)"), RecordingEngine::table({ QStringLiteral("NUM") }, { { QVariant(1234) } }));
    m_session.setEngine(std::move(engine));

    runDashboardRefresh(m_ctx);
    const QStringList statements = recorder->statements();
    // Six statements are sent; the first is left out of the comparison.
    QCOMPARE(statements.size(), 6);
    // The texts must match exactly, doubled spaces included: all sent, all pending, sent today by
    // DATAEFE, pending today by DATAENVIO, then the pending list ordered by DATAENVIO.
    QCOMPARE(statements.mid(1),
        (QStringList {
            QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NOT NULL "),
            QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NULL "),
            QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NOT NULL  AND DATAEFE >= ") + from
                + QStringLiteral("  AND DATAEFE <= ") + to + QStringLiteral(" "),
            QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NULL  AND DATAENVIO >= ") + from
                + QStringLiteral("  AND DATAENVIO <= ") + to + QStringLiteral(" "),
            QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2  FROM GRLAEVML WHERE DATAEFE IS NULL  "
                           "ORDER BY DATAENVIO "),
        }));
    QCOMPARE(m_window.dashboards.size(), 1);
    QCOMPARE(m_window.dashboards.first().sent, QStringLiteral("1.234"));
    QCOMPARE(m_window.dashboards.first().pendingToday, QStringLiteral("1.234"));
}

// The console has no pending grid: the refresh counts and leaves the sorted list out.
void TestDashboard::countsOnlyWithoutGrid()
{
    m_session.serverType = QStringLiteral("SQLITE");
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    engine->answer(
        QStringLiteral("COUNT(*)"), RecordingEngine::table({ QStringLiteral("NUM") }, { { QVariant(7) } }));
    m_session.setEngine(std::move(engine));
    // Without a pending grid only the four counts run.
    m_ctx.config.showsPendingRows = false;

    runDashboardRefresh(m_ctx);
    const QStringList statements = recorder->statements();
    QCOMPARE(statements.filter(QStringLiteral("COUNT(*)")).size(), 4);
    QVERIFY2(statements.filter(QStringLiteral("ORDER BY")).isEmpty(), qPrintable(statements.join(u'\n')));
    QCOMPARE(m_window.dashboards.size(), 1);
    QVERIFY(m_window.dashboards.first().complete);
    QCOMPARE(m_window.dashboards.first().pending, QStringLiteral("7"));
}

void TestDashboard::countsAndPendingRows()
{
    openBackend();
    // "Today" is the server's day, not the machine's.
    const QDateTime now = serverNow(m_session, m_window.events(), QDateTime());
    QVERIFY(now.isValid());
    const QDate today = now.date();
    const QDateTime morning(today, QTime(0, 0, 0));
    const QDateTime night(today, QTime(23, 59, 59));

    // Worked example: pending rows are b (tonight), a (this morning) and c (tomorrow), so 3
    // pending and 2 today. Sent rows are d (this morning) and e (last night), so 2 sent and 1
    // today.
    insertEvent(QStringLiteral("b@x.com  "), QStringLiteral("Beatriz"), QStringLiteral("Segundo  "), night, {},
        QStringLiteral("   "), QStringLiteral("/srv/nota.pdf"));
    insertEvent(QStringLiteral("a@x.com"), QString(), QStringLiteral("Primeiro"), morning, {});
    insertEvent(QStringLiteral("c@x.com"), QStringLiteral("   "), QStringLiteral("Amanhã"), morning.addDays(1), {});
    insertEvent(
        QStringLiteral("d@x.com"), QStringLiteral("D"), QStringLiteral("Enviado hoje"), morning.addDays(-3), morning);
    insertEvent(QStringLiteral("e@x.com"), QStringLiteral("E"), QStringLiteral("Enviado ontem"), morning.addDays(-3),
        night.addDays(-1));

    runDashboardRefresh(m_ctx);
    QVERIFY(m_window.messages.isEmpty());
    QCOMPARE(m_window.dashboardBegins, 1);
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    QVERIFY(view.complete);
    QCOMPARE(view.sent, QStringLiteral("2"));
    QCOMPARE(view.pending, QStringLiteral("3"));
    QCOMPARE(view.sentToday, QStringLiteral("1"));
    QCOMPARE(view.pendingToday, QStringLiteral("2"));
    QCOMPARE(view.rows,
        (QList<QStringList> {
            { QStringLiteral("a@x.com "), QStringLiteral("Primeiro"), QStringLiteral("N") },
            { QStringLiteral("b@x.com Beatriz"), QStringLiteral("Segundo"), QStringLiteral("S") },
            { QStringLiteral("c@x.com "), QStringLiteral("Amanhã"), QStringLiteral("N") },
        }));
    // The busy flag is cleared once the refresh ends.
    QVERIFY(!m_window.busy);
}

void TestDashboard::nothingPending()
{
    openBackend();
    const QDateTime now = serverNow(m_session, m_window.events(), QDateTime());
    // Due yesterday and sent now, so nothing is pending.
    insertEvent(QStringLiteral("d@x.com"), QStringLiteral("D"), QStringLiteral("Enviado"), now.addDays(-1), now);
    runDashboardRefresh(m_ctx);
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    QVERIFY(view.complete);
    QCOMPARE(view.pending, QStringLiteral("0"));
    QCOMPARE(view.pendingToday, QStringLiteral("0"));
    QCOMPARE(view.sent, QStringLiteral("1"));
    // With nothing pending the list still holds one row of three empty strings.
    QCOMPARE(view.rows, (QList<QStringList> { { QString(), QString(), QString() } }));
}

void TestDashboard::rejectedQueryReported()
{
    openBackend();
    // With the table gone every query fails.
    QVERIFY(m_session.executeInTransaction(QStringLiteral("DROP TABLE GRLAEVML")));
    runDashboardRefresh(m_ctx);
    QCOMPARE(m_window.messages.size(), 1);
    // The one message is split on '\r' into five lines.
    const QStringList lines = m_window.messages.first().split(QLatin1Char('\r'));
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[0].startsWith(QStringLiteral("Error #  ")));
    QVERIFY(lines[1].contains(QStringLiteral("grlaevml"), Qt::CaseInsensitive));
    QCOMPARE(lines[3], QStringLiteral("  (Programa : )"));
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    // A dashboard is still delivered, marked incomplete, with its counts at "0".
    QVERIFY(!view.complete);
    QCOMPARE(view.sent, QStringLiteral("0"));
    QVERIFY(!m_window.busy);
}

void TestDashboard::withoutSession()
{
    // The context points at a session that was never opened: no message and no dashboard, only the
    // status text.
    runDashboardRefresh(m_ctx);
    QVERIFY(m_window.messages.isEmpty());
    QVERIFY(m_window.dashboards.isEmpty());
    QVERIFY(m_window.statusText().contains(QStringLiteral("não aberto")));
}

QTEST_GUILESS_MAIN(TestDashboard)
#include "tst_dashboard.moc"
