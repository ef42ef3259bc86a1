/*
 * Tests the dashboard refresh step, its count formatting, and the check for an index on the event
 * table. initTestCase starts the test databases once. init then gives each test a new temporary
 * directory and a reset PassRecorder attached to a fresh RunContext, and lends m_session to that
 * context. Some tests plug a RecordingEngine with canned tables into the session, then compare the
 * exact SQL it received and the views the recorder captured. The others open a fresh SQLite or
 * PostgreSQL database through openBackend, insert GRLAEVML rows with insertEvent, and check the
 * counters, the pending rows, the messages and the busy flag after runDashboardRefresh.
 */
#include "db/dashboardsql.h"
#include "db/eventindex.h"
#include "db/session.h"
#include "passrecorder.h"
#include "recordingengine.h"
#include "run/runcontext.h"
#include "steps/dashboardrefresh.h"
#include "steps/servertime.h"
#include "testdatabases.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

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
    void countsOnlyWithoutGrid_data();
    void countsOnlyWithoutGrid();
    // The four data functions that call backends() share one column, so openBackend can read it.
    void countersAreTheFourCounts_data() { backends(); }
    void countersAreTheFourCounts();

    void countsAndPendingRows_data() { backends(); }
    void countsAndPendingRows();
    void nothingPending_data() { backends(); }
    void nothingPending();
    void rejectedQueryReported_data() { backends(); }
    void rejectedQueryReported();
    void withoutSession();
    void eventIndexOnRealTables_data();
    void eventIndexOnRealTables();
    void eventIndexAnswers_data();
    void eventIndexAnswers();

private:
    // Adds a "backend" column with one row per name from TestDatabases::backends().
    void backends();
    // Reads the "backend" column with QFETCH, so only tests whose data function is backends() may
    // call it.
    void openBackend();
    // A null QString for a text argument becomes SQL NULL. An invalid sent time leaves DATAEFE
    // NULL, which makes the row pending.
    void insertEvent(const QString &para, const QString &paranome, const QString &assunto, const QDateTime &due,
        const QDateTime &sent, const QString &anexo1 = {}, const QString &anexo2 = {});

    TestDatabases m_databases;
    std::unique_ptr<QTemporaryDir> m_work;
    DatabaseSession m_session;
    // Captures what the refresh shows: dashboards, messages, begin count, busy flag and status
    // text.
    PassRecorder m_window;
    RunContext m_ctx;
};

void TestDashboard::initTestCase()
{
    QString error;
    // A failure here stops the whole run and reports the error text.
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestDashboard::init()
{
    // A new directory each test gives openFresh a path that no earlier test has used.
    m_work = std::make_unique<QTemporaryDir>();
    m_window.reset();
    // Attaching the recorder and lending the session come after this assignment, so both act on
    // the context the test will use.
    m_ctx = RunContext();
    m_window.attach(m_ctx);
    m_ctx.session.lendDatabase(&m_session);
}

void TestDashboard::cleanup()
{
    // Closing here lets the next test open a fresh database or install a new engine.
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
    const Status opened = m_databases.openFresh(m_session, backend, m_work->path());
    // The error description is read only when opening failed. On success the message is empty.
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
}

void TestDashboard::insertEvent(const QString &para, const QString &paranome, const QString &assunto,
    const QDateTime &due, const QDateTime &sent, const QString &anexo1, const QString &anexo2)
{
    const SqlDialect type = m_session.serverType;
    const auto text = [](const QString &value) {
        // Values are wrapped in quotes as they are, with no escaping, so the test strings must not
        // contain a quote. For example, QString() gives NULL and "   " gives '   '.
        return value.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    // Due and sent times go through the dialect's dateLiteral, so each backend gets its own date
    // syntax.
    const Status done = m_session.executeInTransaction(
        QStringLiteral("INSERT INTO GRLAEVML (DE, PARA, PARANOME, ASSUNTO, DATAENVIO, DATAEFE, ANEXO1, ANEXO2) "
                       "VALUES ('de@x', %1, %2, %3, %4, %5, %6, %7)")
            .arg(text(para), text(paranome), text(assunto), type.dateLiteral(due),
                sent.isValid() ? type.dateLiteral(sent) : QStringLiteral("NULL"), text(anexo1), text(anexo2)));
    QVERIFY2(done, done ? "" : qPrintable(done.error().description));
}

void TestDashboard::count_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("three digits") << qint64(999) << "999";
    // Counts are grouped in threes with dots, so 1234 becomes "1.234".
    QTest::newRow("1234") << qint64(1234) << "1.234";
    QTest::newRow("one thousand") << qint64(1000) << "1.000";
    QTest::newRow("millions") << qint64(12345678) << "12.345.678";
    // Ten digits still group correctly, giving 1.234.567.890.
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
    QTest::addColumn<QString>("counters");

    // The four counts as one row; sum and CASE where the server has no FILTER.
    const auto summed = [](const QString &from, const QString &to) {
        // QString::arg fills every %1 and %2, so each day bound appears twice. COALESCE turns the
        // NULL that SUM returns over an empty table into 0.
        return QStringLiteral("SELECT COUNT(DATAEFE) AS ENVIADAS, COUNT(*) - COUNT(DATAEFE) AS PENDENTES, "
                              "COALESCE(SUM(CASE WHEN DATAEFE >= %1 AND DATAEFE <= %2 THEN 1 ELSE 0 END), 0) AS "
                              "ENVIADASHOJE, COALESCE(SUM(CASE WHEN DATAEFE IS NULL AND DATAENVIO >= %1 AND DATAENVIO "
                              "<= %2 THEN 1 ELSE 0 END), 0) AS PENDENTESHOJE FROM GRLAEVML")
            .arg(from, to);
    };
    // The day bounds come from the server time answered in queries(), 2024-03-05, which is written
    // in each dialect's literal form.
    QTest::newRow("ORACLE") << "ORACLE"
                            << summed(QStringLiteral("TO_DATE('05032024 000000','DDMMYYYY HH24MISS')"),
                                   QStringLiteral("TO_DATE('05032024 235959','DDMMYYYY HH24MISS')"));
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << summed(QStringLiteral("DATETIME ('2024/03/05 00:00:00')"),
                                      QStringLiteral("DATETIME ('2024/03/05 23:59:59')"));
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << summed(
                                      QStringLiteral("'2024/03/05 00:00:00'"), QStringLiteral("'2024/03/05 23:59:59'"));
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << summed(
                                      QStringLiteral("'2024/03/05 00:00:00'"), QStringLiteral("'2024/03/05 23:59:59'"));
    QTest::newRow("SQLITE") << "SQLITE"
                            << summed(QStringLiteral("'2024-03-05 00:00:00'"), QStringLiteral("'2024-03-05 23:59:59'"));
    // Only PostgreSQL is expected to use COUNT FILTER instead of summed CASE expressions.
    QTest::newRow("POSTGRESQL")
        << "POSTGRESQL"
        << QStringLiteral("SELECT COUNT(DATAEFE) AS ENVIADAS, COUNT(*) - COUNT(DATAEFE) AS PENDENTES, "
                          "COUNT(*) FILTER (WHERE DATAEFE >= TIMESTAMP '2024-03-05 00:00:00' "
                          "AND DATAEFE <= TIMESTAMP '2024-03-05 23:59:59') AS ENVIADASHOJE, "
                          "COUNT(*) FILTER (WHERE DATAEFE IS NULL AND DATAENVIO >= TIMESTAMP '2024-03-05 00:00:00' "
                          "AND DATAENVIO <= TIMESTAMP '2024-03-05 23:59:59') AS PENDENTESHOJE FROM GRLAEVML");
}

void TestDashboard::queries()
{
    QFETCH(QString, serverType);
    QFETCH(QString, counters);
    m_session.serverType = serverTypeFromName(serverType);
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    // This answers the server-time lookup with 2024-03-05 14:07:09, the day the expected bounds
    // use.
    engine->answer(QStringLiteral("GRLATABS"),
        RecordingEngine::table(
            { QStringLiteral("Agora") }, { { QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))) } }));
    // Drivers hand a sum back as a decimal or its text.
    engine->answer(QStringLiteral("ENVIADAS"),
        RecordingEngine::table({ QStringLiteral("ENVIADAS"), QStringLiteral("PENDENTES"),
                                   QStringLiteral("ENVIADASHOJE"), QStringLiteral("PENDENTESHOJE") },
            { { QVariant(1234), QVariant(7.0), QVariant(QStringLiteral("12")), QVariant(1234567) } }));
    m_session.setEngine(std::move(engine));

    runDashboardRefresh(m_ctx);
    // mid(1) skips the first statement, the server-time query. What remains must be exactly the
    // counters query and then the pending-list select.
    QCOMPARE(recorder->statements().mid(1),
        (QStringList { counters,
            QStringLiteral("SELECT PARA, PARANOME, ASSUNTO, ANEXO1, ANEXO2  FROM GRLAEVML WHERE DATAEFE IS NULL  "
                           "ORDER BY DATAENVIO ") }));
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    // Each kind of answer is turned into a count: 1234 gives "1.234", the decimal 7.0 gives "7",
    // the text "12" stays "12", and 1234567 gives "1.234.567".
    QCOMPARE(view.sent, QStringLiteral("1.234"));
    QCOMPARE(view.pending, QStringLiteral("7"));
    QCOMPARE(view.sentToday, QStringLiteral("12"));
    QCOMPARE(view.pendingToday, QStringLiteral("1.234.567"));
}

// The console has no pending grid: the refresh counts and leaves the sorted list out. Nor does
// the window read the list when nothing is unsent: it would be empty.
void TestDashboard::countsOnlyWithoutGrid_data()
{
    QTest::addColumn<bool>("grid");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("statements");
    QTest::newRow("console") << false << 7 << 1;
    // With 7 unsent rows the window runs the counters query and the sorted list, two statements on
    // GRLAEVML. The other two cases run only the counters query.
    QTest::newRow("window, rows unsent") << true << 7 << 2;
    QTest::newRow("window, nothing unsent") << true << 0 << 1;
}

void TestDashboard::countsOnlyWithoutGrid()
{
    QFETCH(bool, grid);
    QFETCH(int, pending);
    QFETCH(int, statements);
    m_session.serverType = ServerType::Sqlite;
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    engine->answer(QStringLiteral("ENVIADAS"),
        RecordingEngine::table(
            { QStringLiteral("ENVIADAS"), QStringLiteral("PENDENTES") }, { { QVariant(3), QVariant(pending) } }));
    m_session.setEngine(std::move(engine));
    m_ctx.config.showsPendingRows = grid;

    const StepReport report = runDashboardRefresh(m_ctx);
    // Only statements that touch GRLAEVML are counted, so any server-time lookup is left out.
    const QStringList sent = recorder->statements().filter(QStringLiteral("GRLAEVML"));
    QVERIFY2(sent.size() == statements, qPrintable(sent.join(u'\n')));
    QCOMPARE(m_window.dashboards.size(), 1);
    QVERIFY(m_window.dashboards.first().complete);
    // QString::number matches the dashboard text here because both pending values are below 1000,
    // so no dot appears.
    QCOMPARE(m_window.dashboards.first().pending, QString::number(pending));
    QCOMPARE(report.counts.pending, qint64(pending));
    if (grid)
        QCOMPARE(m_window.dashboards.first().rows.size(), 1);
}

void TestDashboard::countsAndPendingRows()
{
    openBackend();
    // The server's clock, not the local one, decides which day counts as today.
    const QDateTime now = serverNow(m_session, m_window.events(), QDateTime());
    QVERIFY(now.isValid());
    const QDate today = now.date();
    const QDateTime morning(today, QTime(0, 0, 0));
    const QDateTime night(today, QTime(23, 59, 59));

    // Of the five rows, b, a and c are unsent, d was sent this morning and e was sent yesterday
    // night.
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
    // Expected counts: sent 2 (d, e), pending 3 (a, b, c), sent today 1 (d), and pending today 2
    // (a and b are due today, c is due tomorrow).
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
    // The busy flag must be cleared again after the refresh.
    QVERIFY(!m_window.busy);
}

// The one statement gives exactly what the four counts of one statement each gave, on rows at
// every edge of "today": sent today and yesterday, due, planned for tomorrow, NULL dates, the
// first and the last second of the day and a fraction past the last.
void TestDashboard::countersAreTheFourCounts()
{
    openBackend();
    const SqlDialect type = m_session.serverType;
    if (type.type() == ServerType::PostgreSql)
        QVERIFY(m_session.executeInTransaction(QStringLiteral("ALTER TABLE GRLAEVML ALTER DATAENVIO DROP NOT NULL")));
    const QDateTime now = serverNow(m_session, m_window.events(), QDateTime());
    QVERIFY(now.isValid());
    const QDateTime midnight(now.date(), QTime(0, 0, 0));
    const auto at = [&](const QDateTime &time) {
        if (!time.isValid())
            return QStringLiteral("NULL");
        // Milliseconds are written only when present, so the 23:59:59.5 row keeps its fraction.
        // PostgreSQL literals also get the TIMESTAMP prefix.
        const QString form
            = time.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const QString text = QLatin1Char('\'') + time.toString(form) + QLatin1Char('\'');
        return type.type() == ServerType::PostgreSql ? QStringLiteral("TIMESTAMP ") + text : text;
    };
    const QDateTime none;
    const QList<std::pair<QDateTime, QDateTime>> rows = {
        { midnight.addDays(-2), midnight.addSecs(3600) }, // sent today
        { midnight.addDays(-2), midnight }, // sent at the first second of today
        { midnight.addDays(-2), midnight.addSecs(86399) }, // sent at the last second of today
        { midnight.addDays(-2), midnight.addMSecs(86399500) }, // past the last whole second
        { midnight.addDays(-2), midnight.addSecs(-1) }, // sent yesterday
        { midnight.addDays(-1), none }, // due since yesterday
        { midnight, none }, // due since the first second of today
        { midnight.addSecs(60), none }, // due today
        { midnight.addSecs(86399), none }, // due at the last second of today
        { midnight.addDays(1), none }, // planned for tomorrow
        { none, none }, // no dates at all
        { none, midnight.addSecs(7200) }, // sent today, never due
    };
    // Each of the twelve rows is inserted in its own transaction, and any insert that fails stops
    // the test with the server's error.
    for (const auto &[due, sent] : rows) {
        const Status inserted = m_session.executeInTransaction(
            QStringLiteral("INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, DATAEFE) VALUES ('de@x', 'para@x', %1, %2)")
                .arg(at(due), at(sent)));
        QVERIFY2(inserted, inserted ? "" : qPrintable(inserted.error().description));
    }
    const Result<DashboardQueries> queries = dashboardQueries(type, now.date());
    QVERIFY(queries);
    const QString day = now.date().toString(QStringLiteral("ddMMyyyy"));
    const QString from = *type.dateTextLiteral(day + QStringLiteral("000000"), QStringLiteral("N"));
    const QString to = *type.dateTextLiteral(day + QStringLiteral("235959"), QStringLiteral("N"));
    const QString sentAll = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NOT NULL ");
    const QString pendingAll = QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE DATAEFE IS NULL ");
    const QStringList fourCounts = {
        sentAll,
        pendingAll,
        sentAll + QStringLiteral(" AND DATAEFE >= ") + from + QStringLiteral("  AND DATAEFE <= ") + to,
        pendingAll + QStringLiteral(" AND DATAENVIO >= ") + from + QStringLiteral("  AND DATAENVIO <= ") + to,
    };
    QStringList expected;
    for (const QString &sql : fourCounts) {
        const Result<QueryResult> counted = m_session.openRecordset(sql);
        QVERIFY2(counted, counted ? "" : qPrintable(counted.error().description));
        expected.append(dashboardCount(counted->value(0, QStringLiteral("NUM")).toLongLong()));
    }
    // Tracing the rows gives 6 sent and 6 pending. Sent today is 4: 00:00:00, 01:00, 23:59:59 and
    // the never-due 02:00 row, while 23:59:59.5 falls past the upper bound. Pending today is 3:
    // midnight, 00:01 and 23:59:59.
    QCOMPARE(
        expected, (QStringList { QStringLiteral("6"), QStringLiteral("6"), QStringLiteral("4"), QStringLiteral("3") }));

    runDashboardRefresh(m_ctx);
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    // The single statement must give exactly what the four separate counts gave.
    QCOMPARE((QStringList { view.sent, view.pending, view.sentToday, view.pendingToday }), expected);
}

void TestDashboard::nothingPending()
{
    openBackend();
    const QDateTime now = serverNow(m_session, m_window.events(), QDateTime());
    // A single row that was sent, so nothing is pending at all.
    insertEvent(QStringLiteral("d@x.com"), QStringLiteral("D"), QStringLiteral("Enviado"), now.addDays(-1), now);
    runDashboardRefresh(m_ctx);
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    QVERIFY(view.complete);
    QCOMPARE(view.pending, QStringLiteral("0"));
    QCOMPARE(view.pendingToday, QStringLiteral("0"));
    QCOMPARE(view.sent, QStringLiteral("1"));
    // With nothing unsent, the grid still gets one row of three empty strings instead of no row.
    QCOMPARE(view.rows, (QList<QStringList> { { QString(), QString(), QString() } }));
}

void TestDashboard::rejectedQueryReported()
{
    openBackend();
    // Dropping the table makes the counters query fail on the server.
    QVERIFY(m_session.executeInTransaction(QStringLiteral("DROP TABLE GRLAEVML")));
    runDashboardRefresh(m_ctx);
    QCOMPARE(m_window.messages.size(), 1);
    // The error message has five lines separated by carriage returns. The second names the table,
    // and the fourth carries an empty program name.
    const QStringList lines = m_window.messages.first().split(QLatin1Char('\r'));
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[0].startsWith(QStringLiteral("Error #  ")));
    QVERIFY(lines[1].contains(QStringLiteral("grlaevml"), Qt::CaseInsensitive));
    QCOMPARE(lines[3], QStringLiteral("  (Programa : )"));
    QCOMPARE(m_window.dashboards.size(), 1);
    const DashboardView view = m_window.dashboards.first();
    // A failed refresh still publishes one view, marked incomplete with zero counts, and clears
    // the busy flag.
    QVERIFY(!view.complete);
    QCOMPARE(view.sent, QStringLiteral("0"));
    QVERIFY(!m_window.busy);
}

void TestDashboard::withoutSession()
{
    // No backend was opened, so the refresh sends no query and publishes no dashboard. It only
    // reports in the status text that the database is not open.
    runDashboardRefresh(m_ctx);
    QVERIFY(m_window.messages.isEmpty());
    QVERIFY(m_window.dashboards.isEmpty());
    QVERIFY(m_window.statusText().contains(QStringLiteral("não aberto")));
}

// Which indexes serve the select of the due rows, as the catalogs of real servers tell it.
void TestDashboard::eventIndexOnRealTables_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("index"); // made after dropping any the table had
    QTest::addColumn<bool>("serves");
    for (const QString &backend : { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL") }) {
        // The lambda returns a pointer to the row newRow creates, so the data can be streamed into
        // it with <<. Each row name starts with the backend.
        const auto row
            = [&](const char *name) { return &QTest::newRow(qPrintable(backend + u": "_s + QLatin1String(name))); };
        *row("none") << backend << QString() << false;
        *row("recommended") << backend << eventIndexStatement(TestDatabases::serverType(backend)) << true;
        *row("lower-case names") << backend << u"create index pend on grlaevml (dataefe)"_s << true;
        *row("due time alone") << backend << u"CREATE INDEX PEND ON GRLAEVML (DATAENVIO)"_s << false;
        *row("sent time second") << backend << u"CREATE INDEX PEND ON GRLAEVML (DATAENVIO, DATAEFE)"_s << false;
        // A partial index on DATAENVIO over unsent rows is tried only on PostgreSQL, and there it
        // serves.
        if (backend == u"POSTGRESQL"_s)
            *row("unsent rows by due time")
                << backend << u"CREATE INDEX PEND ON GRLAEVML (DATAENVIO) WHERE DATAEFE IS NULL"_s << true;
    }
}

void TestDashboard::eventIndexOnRealTables()
{
    QFETCH(QString, index);
    QFETCH(bool, serves);
    openBackend();
    // The embedded file is made with the recommended index; an ERP's file may lack it.
    (void)m_session.executeInTransaction(u"DROP INDEX IF EXISTS GRLAEVML_PENDENTES"_s);
    if (!index.isEmpty()) {
        // CONCURRENTLY may not run inside a transaction.
        const Status made = m_session.execute(index);
        QVERIFY2(made, made ? "" : qPrintable(made.error().description));
    }
    const Result<bool> indexed = eventTableIndexed(m_session);
    QVERIFY2(indexed, indexed ? "" : qPrintable(indexed.error().description));
    QCOMPARE(*indexed, serves);
    // A warning must appear exactly when no index serves, and it must end with the statement
    // recommended for the dialect.
    const std::optional<QString> warning = eventIndexWarning(m_session);
    QCOMPARE(warning.has_value(), !serves);
    if (warning)
        QVERIFY2(warning->endsWith(eventIndexStatement(m_session.dialect())), qPrintable(*warning));
}

// The servers without one here: the count as their drivers give it, a catalog the login may
// not read (no warning: the check only advises).
void TestDashboard::eventIndexAnswers_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QVariant>("count"); // invalid: the catalog query fails
    QTest::addColumn<QString>("warning");
    // This is the statement the warning is expected to recommend when the count is zero.
    const QString plain = u"CREATE INDEX GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)"_s;
    for (const char *type : { "ORACLE", "SYBASEANY", "SYBASESRV", "SQLSERVER" }) {
        const QString name = QLatin1String(type);
        // Only a count of 0 gives a warning. The decimal 1.0 and the text "2" both count as
        // existing indexes. A refused catalog or the text "x" gives no warning.
        QTest::newRow(qPrintable(name + u": none"_s)) << name << QVariant(0) << plain;
        QTest::newRow(qPrintable(name + u": one, as a decimal"_s)) << name << QVariant(1.0) << QString();
        QTest::newRow(qPrintable(name + u": two, as text"_s)) << name << QVariant(u"2"_s) << QString();
        QTest::newRow(qPrintable(name + u": catalog refused"_s)) << name << QVariant() << QString();
        QTest::newRow(qPrintable(name + u": no number"_s)) << name << QVariant(u"x"_s) << QString();
    }
}

void TestDashboard::eventIndexAnswers()
{
    QFETCH(QString, serverType);
    QFETCH(QVariant, count);
    QFETCH(QString, warning);
    m_session.serverType = serverTypeFromName(serverType);
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    // An invalid count row makes the catalog query fail with error 942 instead of returning a
    // table.
    if (count.isValid())
        engine->answer(u"DATAEFE"_s, RecordingEngine::table({ u"NUM"_s }, { { count } }));
    else
        engine->answer(u"DATAEFE"_s, std::unexpected(Failure { 942, u"table or view does not exist"_s, u"QODBC"_s }));
    m_session.setEngine(std::move(engine));
    const std::optional<QString> said = eventIndexWarning(m_session);
    // The check must send exactly one statement, the index query for that server type.
    QCOMPARE(recorder->statements(), QStringList { eventIndexQuery(serverTypeFromName(serverType)) });
    // section returns the text after the first "Recomendado: ". When there is no warning, value_or
    // gives an empty string, which matches the empty expected value.
    QCOMPARE(said.value_or(QString()).section(u"Recomendado: "_s, 1), warning);
}

QTEST_GUILESS_MAIN(TestDashboard)
#include "tst_dashboard.moc"
