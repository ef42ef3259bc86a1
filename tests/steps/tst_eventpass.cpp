/*
 * Drives the event pass over GRLAEVML rows in two ways: against a RecordingEngine that answers the
 * server-time and selection queries with canned tables and records each statement run, and against
 * fresh SQLite and PostgreSQL databases whose rows go through the real mailer to a local SmtpSink.
 * init gives each test a new temporary work folder and a fresh RunContext wired to the shared
 * DatabaseSession, the PassRecorder window and a fixed clock. Whole-pass tests then call
 * prepareSending, which drops that clock and points the SMTP settings at the sink. Rows go in
 * through insert and come back through stored. Outcomes are checked through the sink's messages,
 * the operations log read by logLines, the stamped DATAEFE values and the delivery journal.
 */
#include "common/ansi.h"
#include "common/texthelpers.h"
#include "db/session.h"
#include "delivery/deliveryjournal.h"
#include "delivery/errorpolicy.h"
#include "functionmailer.h"
#include "passrecorder.h"
#include "recordingengine.h"
#include "run/runcontext.h"
#include "smtpsink.h"
#include "steps/eventpass.h"
#include "steps/servertime.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A due time in second 59 of 16:00, so the stamp's time window has to reach past the whole second;
// it lies four minutes before Cutoff and is therefore selected.
const QDateTime Due(QDate(2010, 6, 1), QTime(16, 0, 59));
// The pass cutoff for the recorder tests: FixedClock returns it and the canned AGORA answer
// carries it, so every literal built in the statement tests is derived from 16:05:00 on this date.
const QDateTime Cutoff(QDate(2010, 6, 1), QTime(16, 5, 0));

// Column order of GRLAEVML as the tests build rows; Event::values and insert both rely on this
// exact order and count of fourteen names.
const QStringList EventColumns { QStringLiteral("DE"), QStringLiteral("DENOME"), QStringLiteral("PARA"),
    QStringLiteral("PARANOME"), QStringLiteral("DATAENVIO"), QStringLiteral("DATAEFE"), QStringLiteral("COPIAESC"),
    QStringLiteral("COPIA"), QStringLiteral("ASSUNTO"), QStringLiteral("DOCUMENTO"), QStringLiteral("NUMERO"),
    QStringLiteral("ANEXO1"), QStringLiteral("ANEXO2"), QStringLiteral("MENSAGEM") };

// One GRLAEVML row; a null QString stands for a database NULL.
struct Event {
    // Defaults give a row with a sender, a recipient, a document and a message, so a test only
    // sets the due time, the subject and whatever it wants to vary.
    QString de = QStringLiteral("remetente@exemplo.com");
    QString denome = QStringLiteral("Remetente");
    QString para = QStringLiteral("destino@exemplo.com");
    QString paranome = QStringLiteral("Destino");
    QDateTime due;
    QDateTime sent;
    // Empty but not null, so these columns are stored and bound as empty text rather than NULL.
    QString copiaesc = QStringLiteral("");
    QString copia = QStringLiteral("");
    // Left null by default; every test that sends or stamps sets a subject, since the sink and the
    // log are read by subject.
    QString assunto;
    QString documento = QStringLiteral("NF");
    QString numero = QStringLiteral("123");
    QString anexo1 = QStringLiteral("");
    QString anexo2 = QStringLiteral("");
    QString mensagem = QStringLiteral("Pedido faturado");

    // Returns one value per EventColumns entry, in the same order, ready for
    // RecordingEngine::table or for binding in insert.
    [[nodiscard]] QVariantList values() const
    {
        // Maps a null QString to an empty QVariant so the column becomes a database NULL, while an
        // empty QString stays an empty text value.
        const auto v = [](const QString &s) { return s.isNull() ? QVariant() : QVariant(s); };
        // The due time is always passed as a QDateTime, while an invalid sent time becomes NULL,
        // which leaves DATAEFE unset so the row counts as not yet sent.
        return { v(de), v(denome), v(para), v(paranome), QVariant(due), sent.isValid() ? QVariant(sent) : QVariant(),
            v(copiaesc), v(copia), v(assunto), v(documento), v(numero), v(anexo1), v(anexo2), v(mensagem) };
    }
};

// Clock for the recorder tests: now() returns whatever time holds, Cutoff unless a test changes
// it.
class FixedClock final : public Clock {
public:
    QDateTime time = Cutoff;
    [[nodiscard]] QDateTime now() const override { return time; }
};

} // namespace

// The event pass: exact statements per server type with a recording engine, and whole
// passes on SQLite and PostgreSQL that send through the real mailer to a real SMTP server.
class TestEventPass final : public QObject {
    Q_OBJECT

private slots:
    // Starts the test databases once for the whole run; a failure stops every test, because no
    // backend would be available.
    void initTestCase();
    void init();
    void cleanup();

    // Pure helpers first: backslash collapsing, the mail body built from a row, and the select and
    // stamp statements for each server type.
    void collapse_data();
    void collapse();
    void body_data();
    void body();
    void selectStatement_data();
    void selectStatement();
    void stampStatement_data();
    void stampStatement();
    // Recorder tests of whole passes: numbering, logging, stopping and error handling without a
    // database or an SMTP server.
    void stampKeepsValuesOutOfTheStatement();
    void passFlow();
    void stopAfterTheRowInHand();
    void failingSelectionGoesToErrorPolicy();

    // Whole passes on real databases; tests that take a session column run once with an SMTP
    // session per pass and once with a mailer process per message.
    void dueRowsSentAndStamped_data() { backendsAndMailerModes(); }
    void dueRowsSentAndStamped();
    void failedSendRetriedNextPass_data() { backendsAndMailerModes(); }
    void failedSendRetriedNextPass();
    void fractionInSecond59Stamped_data() { backends(); }
    void fractionInSecond59Stamped();
    void refusedFileLeavesRowUnsent_data();
    void refusedFileLeavesRowUnsent();
    void sqliteTableWithoutRowIds();
    void sqliteStampFindsARenumberedRow();
    void postgresStampFindsAMovedRow_data();
    void postgresStampFindsAMovedRow();
    void dueTimeTextFormsSentOnce_data();
    void dueTimeTextFormsSentOnce();
    void awkwardValuesSentOnce_data();
    void awkwardValuesSentOnce();
    void rowWhoseStampFailsHeldAlone_data();
    void rowWhoseStampFailsHeldAlone();

private:
    void backends();
    void backendsAndMailerModes();
    void openBackend();
    RecordingEngine *useRecorder(ServerType serverType, const QList<Event> &rows);
    void insert(const Event &event);
    QList<QVariantList> stored();
    QStringList logLines(const QStringList &prefixes) const;
    void prepareSending(const SmtpSink &sink, bool session = true);
    QMap<QString, int> sentSubjects(const SmtpSink &sink) const;
    void passes(int count);
    // The journal holds the row as sent under the address given; returns false when it could not.
    bool journalAsSent(const EventRow &row, const QJsonValue &address);

    // Owns the SQLite and PostgreSQL test servers; openFresh gives m_session a new database for
    // each test that needs one.
    TestDatabases m_databases;
    // Held through a pointer so init can replace it; destroying the previous QTemporaryDir removes
    // the folder of the previous test.
    std::unique_ptr<QTemporaryDir> m_work;
    // Lent to m_ctx in init; recorder tests swap its engine, whole-pass tests open it on a
    // backend, and cleanup closes it.
    DatabaseSession m_session;
    // The window the pass reports through: messages collects what it would show, retryAnswers
    // feeds its answers, and events() is handed to serverNow.
    PassRecorder m_window;
    FixedClock m_clock;
    // Rebuilt in init so no pass counter, stop request, journal or settings carry over from one
    // test to the next.
    RunContext m_ctx;
    bool m_backslashEscapes = false; // PostgreSQL runs with standard_conforming_strings off
};

// Starts the servers once; the error text explains which one could not start.
void TestEventPass::initTestCase()
{
    QString error;
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

// Order matters: the recorder is reset before it is attached to the new context, and the database
// and clock are lent only after the context has been replaced.
void TestEventPass::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QDir(m_work->path()).mkpath(QStringLiteral("logs")));
    m_window.reset();
    m_ctx = RunContext();
    m_window.attach(m_ctx);
    m_ctx.session.lendDatabase(&m_session);
    m_ctx.clock = &m_clock;
    // Points both log settings into the work folder, so logLines reads only what the current
    // test's passes wrote.
    m_ctx.config.logDir = m_work->filePath(QStringLiteral("logs"));
    m_ctx.config.operationsLogPath = m_work->filePath(QStringLiteral("logs/operacoes.log"));
}

// Closes the session before resetting the PostgreSQL setting, so the ALTER DATABASE does not run
// while this test's own connection is open.
void TestEventPass::cleanup()
{
    m_session.close();
    if (m_backslashEscapes)
        QVERIFY(m_databases.pg().psql(QStringLiteral("ALTER DATABASE tavelmor RESET standard_conforming_strings")));
    // Cleared whatever happens, so the next test does not reset a setting it never changed.
    m_backslashEscapes = false;
}

// One data row per backend TestDatabases reports, named after it, for tests that only need a
// backend column.
void TestEventPass::backends()
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : TestDatabases::backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

// Each backend with one mailer session per pass and with one mailer process per message.
void TestEventPass::backendsAndMailerModes()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("session");
    // Two rows per backend, for example an SQLite session row and an SQLite one-process row, each
    // named after its backend and mode.
    for (const QString &backend : TestDatabases::backends()) {
        QTest::newRow(qPrintable(backend + QStringLiteral(", session"))) << backend << true;
        QTest::newRow(qPrintable(backend + QStringLiteral(", one process"))) << backend << false;
    }
}

// Reads the backend column of the current data row, so only tests with that column may call it;
// the QVERIFY2 stops the test when the fresh database cannot be opened.
void TestEventPass::openBackend()
{
    QFETCH(QString, backend);
    const Status opened = m_databases.openFresh(m_session, backend, m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
}

// Sets up a database-free pass: the session reports serverType, GRLATABS answers with one AGORA
// row holding Cutoff, and FROM GRLAEVML answers with the given rows.
RecordingEngine *TestEventPass::useRecorder(ServerType serverType, const QList<Event> &rows)
{
    m_session.serverType = serverType;
    auto engine = std::make_unique<RecordingEngine>();
    // The raw pointer stays usable after ownership passes to m_session, so the test can read the
    // recorded statements after the pass.
    RecordingEngine *recorder = engine.get();
    engine->answer(
        QStringLiteral("GRLATABS"), RecordingEngine::table({ QStringLiteral("AGORA") }, { { QVariant(Cutoff) } }));
    QList<QVariantList> values;
    for (const Event &event : rows)
        values.append(event.values());
    // The same table is the answer to every selection, so each row comes back whatever the
    // statement asks for; stamps are recorded but change nothing.
    engine->answer(QStringLiteral("FROM GRLAEVML"), RecordingEngine::table(EventColumns, values));
    m_session.setEngine(std::move(engine));
    return recorder;
}

// Returns the log messages that begin with any of the prefixes, in file order; a missing or
// unreadable log gives an empty list.
QStringList TestEventPass::logLines(const QStringList &prefixes) const
{
    QStringList lines;
    const Result<QString> text = Ansi::readText(m_ctx.config.operationsLogPath);
    if (!text)
        return lines;
    for (const QString &line : Ansi::splitLines(*text)) {
        // Cuts off the 19-character timestamp; the message itself starts right after it.
        const QString message = line.mid(19); // after "dd/MM/yyyy HH:mm:ss"
        // A line matching two of the prefixes is appended once for each, so tests pass prefixes
        // that cannot both match one line.
        for (const QString &prefix : prefixes) {
            if (message.startsWith(prefix))
                lines.append(message);
        }
    }
    return lines;
}

void TestEventPass::collapse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("network path") << "\\\\\\\\srv\\\\dados\\\\a.pdf"
                                  << "\\\\srv\\dados\\a.pdf";
    QTest::newRow("single backslashes kept") << "\\\\srv\\a.pdf"
                                             << "\\srv\\a.pdf";
    // Three backslashes become two: the first pair collapses to one and the odd third one is kept.
    QTest::newRow("run of three") << "a\\\\\\b"
                                  << "a\\\\b";
    // Five become three: two pairs collapse to two, and the leftover single one stays.
    QTest::newRow("run of five") << "\\\\\\\\\\"
                                 << "\\\\\\";
    QTest::newRow("none") << "/srv/a.pdf"
                          << "/srv/a.pdf";
    QTest::newRow("empty") << ""
                           << "";
}

void TestEventPass::collapse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(collapseDoubleBackslashes(text), expected);
}

// The body is the trimmed MENSAGEM followed by a space, the trimmed DOCUMENTO and NUMERO, a period
// and the due time as dd/MM/yyyy HH:mm:ss.
void TestEventPass::body_data()
{
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text with suffix") << "  Pedido faturado  "
                                      << "Pedido faturado NF 123. Data e hora da ocorrência: 05/03/2024 14:07:09";
    // A message starting with # names a prepared message file: it is only trimmed and gets no
    // suffix.
    QTest::newRow("prepared message file") << " #/srv/msg/aviso.html "
                                           << "#/srv/msg/aviso.html";
    // A null MENSAGEM still gets the suffix, so the body starts with its separating space.
    QTest::newRow("null message") << QString() << " NF 123. Data e hora da ocorrência: 05/03/2024 14:07:09";
}

void TestEventPass::body()
{
    QFETCH(QString, mensagem);
    QFETCH(QString, expected);
    Event event;
    event.mensagem = mensagem;
    // Padded values as fixed-width columns return them; the expected body shows DOCUMENTO and
    // NUMERO trimmed to NF and 123.
    event.documento = QStringLiteral("NF        ");
    event.numero = QStringLiteral(" 123 ");
    event.due = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    event.assunto = QStringLiteral("  Aviso  ");
    // Source text for \\\\srv\\a.pdf and two blanks; the request holds \\srv\a.pdf, with pairs
    // collapsed and the blanks trimmed.
    event.anexo1 = QStringLiteral("\\\\\\\\srv\\\\a.pdf  ");
    // A null COPIAESC reaches the request as a null bcc address.
    event.copiaesc = QString();
    const QueryResult result = RecordingEngine::table(EventColumns, { event.values() });
    const MailRequest request = eventMailRequest(EventRow::fromResult(result, 0));
    QCOMPARE(request.body, expected);
    QCOMPARE(request.subject, QStringLiteral("Aviso"));
    QCOMPARE(request.attachment1, QStringLiteral("\\\\srv\\a.pdf"));
    QCOMPARE(request.fromAddress, QStringLiteral("remetente@exemplo.com"));
    QCOMPARE(request.bccAddress, QString());
}

// The Cutoff literal each server type expects, all derived from 16:05:00 on 1 June 2010: Oracle as
// day-month-year digits in TO_DATE, SYBASEANY through DATETIME with slashes, PostgreSQL as a
// TIMESTAMP literal, the rest as plain quoted text.
void TestEventPass::selectStatement_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("cutoff");
    QTest::newRow("ORACLE") << "ORACLE"
                            << "TO_DATE('01062010 160500','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << "DATETIME ('2010/06/01 16:05:00')";
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << "'2010-06-01 16:05:00'";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << "'2010-06-01 16:05:00'";
    QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                << "TIMESTAMP '2010-06-01 16:05:00'";
    QTest::newRow("SQLITE") << "SQLITE"
                            << "'2010-06-01 16:05:00'";
}

void TestEventPass::selectStatement()
{
    QFETCH(QString, serverType);
    QFETCH(QString, cutoff);
    // SQLite reads each text form of the due time as a time before comparing it.
    const QString due = serverType == QStringLiteral("SQLITE")
        ? QStringLiteral("COALESCE(datetime(DATAENVIO), DATAENVIO)")
        : QStringLiteral("DATAENVIO");
    // The statement picks due rows not yet stamped, oldest first; note the trailing blank after
    // the ORDER BY expression.
    QCOMPARE(eventSelectStatement(serverTypeFromName(serverType), Cutoff),
        QStringLiteral("SELECT * FROM GRLAEVML WHERE ") + due + QStringLiteral(" < ") + cutoff
            + QStringLiteral(" AND DATAEFE IS NULL ORDER BY ") + due + QLatin1Char(' '));
    // SQLite is asked for its rowid, PostgreSQL for its ctid; the others have no address to give.
    QString keyed = eventSelectStatement(serverTypeFromName(serverType), Cutoff);
    if (serverType == QStringLiteral("SQLITE"))
        keyed.replace(QStringLiteral("SELECT *"), QStringLiteral("SELECT _rowid_ AS TAVELMOR_ROWID, *"));
    if (serverType == QStringLiteral("POSTGRESQL"))
        keyed.replace(QStringLiteral("SELECT *"), QStringLiteral("SELECT CAST(ctid AS TEXT) AS TAVELMOR_ROWID, *"));
    // The third argument asks for the row address; server types other than SQLite and PostgreSQL
    // must return exactly the plain statement.
    QCOMPARE(eventSelectStatement(serverTypeFromName(serverType), Cutoff, true), keyed);
}

// Due 16:00:59 gives each server type a window around the due time: Oracle, PostgreSQL and SQLite
// bound it by 16:00:00 and the next minute, 16:01:00, while the Sybase types and SQL Server stop
// below 16:00:59.999.
void TestEventPass::stampStatement_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("cutoff");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("ORACLE: second 59 bounded by the next minute") << "ORACLE"
                                                                  << "TO_DATE('01062010 160500','DDMMYYYY HH24MISS')"
                                                                  << "TO_DATE('01062010 160000','DDMMYYYY HH24MISS')"
                                                                  << "TO_DATE('01062010 160100','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << "DATETIME ('2010/06/01 16:05:00')"
                               << "DATETIME ('2010/06/01 16:00:00')"
                               << "DATETIME ('2010/06/01 16:00:59.999')";
    // SYBASESRV and SQL Server write the cutoff with dashes but the window bounds with slashes;
    // the expected texts keep that difference.
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << "'2010-06-01 16:05:00'"
                               << "'2010/06/01 16:00:00'"
                               << "'2010/06/01 16:00:59.999'";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << "'2010-06-01 16:05:00'"
                               << "'2010/06/01 16:00:00'"
                               << "'2010/06/01 16:00:59.999'";
    QTest::newRow("POSTGRESQL: microseconds bounded by the next minute") << "POSTGRESQL"
                                                                         << "TIMESTAMP '2010-06-01 16:05:00'"
                                                                         << "TIMESTAMP '2010-06-01 16:00:00'"
                                                                         << "TIMESTAMP '2010-06-01 16:01:00'";
    QTest::newRow("SQLITE: any fraction bounded by the next minute") << "SQLITE"
                                                                     << "'2010-06-01 16:05:00'"
                                                                     << "'2010-06-01 16:00:00'"
                                                                     << "'2010-06-01 16:01:00'";
}

// The stamp sets DATAEFE to the cutoff only on a row still unstamped, still due before the cutoff,
// inside the due time window, and equal to the row on the nine bound columns.
void TestEventPass::stampStatement()
{
    QFETCH(QString, serverType);
    QFETCH(QString, cutoff);
    QFETCH(QString, from);
    QFETCH(QString, to);
    Event event;
    event.due = Due;
    // Trailing blanks must reach the bound value unchanged, or the equality test on PARANOME would
    // miss the stored fixed-width value.
    event.paranome = QStringLiteral("Destino   "); // fixed width: stored blanks stay
    event.assunto = QStringLiteral("Aviso");
    event.copia = QStringLiteral("c@exemplo.com");
    const QueryResult result = RecordingEngine::table(EventColumns, { event.values() });
    const Result<BoundStatement> sql
        = eventStampStatement(serverTypeFromName(serverType), Cutoff, EventRow::fromResult(result, 0));
    QVERIFY(sql);
    const QString due = serverType == QStringLiteral("SQLITE")
        ? QStringLiteral("COALESCE(datetime(DATAENVIO), DATAENVIO)")
        : QStringLiteral("DATAENVIO");
    // The fixed parts of the text, blanks and column padding included, must match exactly; only
    // the literals vary by server type.
    QCOMPARE(sql->sql,
        QStringLiteral("UPDATE GRLAEVML SET DATAEFE = ") + cutoff + QStringLiteral("  WHERE DATAEFE IS NULL ")
            + QStringLiteral("  AND ") + due + QStringLiteral(" < ") + cutoff + QStringLiteral(" ")
            + QStringLiteral("  AND DE        = ? "
                             "  AND DENOME    = ? "
                             "  AND PARA      = ? "
                             "  AND PARANOME  = ? ")
            + QStringLiteral("  AND ") + due + QStringLiteral(" >= ") + from + QStringLiteral(" ")
            + QStringLiteral("  AND ") + due + QStringLiteral(" <  ") + to + QStringLiteral(" ")
            + QStringLiteral("  AND COPIAESC  = ? "
                             "  AND COPIA     = ? "
                             "  AND ASSUNTO   = ? "
                             "  AND DOCUMENTO = ? "
                             "  AND NUMERO    = ? "));
    // Nine values in the order of the placeholders; the empty COPIAESC is bound as empty text
    // rather than turned into an IS NULL test.
    QCOMPARE(sql->values,
        (QVariantList { QStringLiteral("remetente@exemplo.com"), QStringLiteral("Remetente"),
            QStringLiteral("destino@exemplo.com"), QStringLiteral("Destino   "), QStringLiteral(""),
            QStringLiteral("c@exemplo.com"), QStringLiteral("Aviso"), QStringLiteral("NF"), QStringLiteral("123") }));

    // A rowid narrows SQLite's stamp to the row; other servers have none to use.
    EventRow keyed = EventRow::fromResult(result, 0);
    keyed.rowId = 42;
    const Result<BoundStatement> keyedSql = eventStampStatement(serverTypeFromName(serverType), Cutoff, keyed);
    QVERIFY(keyedSql);
    QCOMPARE(keyedSql->sql,
        sql->sql + (serverType == QStringLiteral("SQLITE") ? QStringLiteral("  AND _rowid_   = 42 ") : QString()));
    QCOMPARE(keyedSql->values, sql->values);

    // A ctid narrows PostgreSQL's, bound like the values.
    keyed.rowId = QStringLiteral("(7,3)");
    const Result<BoundStatement> tidSql = eventStampStatement(serverTypeFromName(serverType), Cutoff, keyed);
    QVERIFY(tidSql);
    const bool postgres = serverType == QStringLiteral("POSTGRESQL");
    QCOMPARE(tidSql->sql, sql->sql + (postgres ? QStringLiteral("  AND ctid      = CAST(? AS TID) ") : QString()));
    QCOMPARE(tidSql->values, postgres ? sql->values + QVariantList { QStringLiteral("(7,3)") } : sql->values);
}

// Quotes, a backslash quote and a second statement placed in row values must travel as bound
// values, never as statement text.
void TestEventPass::stampKeepsValuesOutOfTheStatement()
{
    Event event;
    // Due at 23:59:59 on 31 December, so the next-minute bound rolls over to 00:00:00 on 1 January
    // 2025, as the last check expects.
    event.due = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59));
    event.denome = QStringLiteral("D'Ávila");
    event.assunto = QStringLiteral("x' OR '1'='1");
    event.numero = QStringLiteral("1\\'; DELETE FROM GRLAEVML; --");
    // A null DOCUMENTO is matched with IS NULL instead of a placeholder, since equality with NULL
    // matches no row.
    event.documento = QString();
    const QueryResult result = RecordingEngine::table(EventColumns, { event.values() });
    const Result<BoundStatement> sql = eventStampStatement(ServerType::Oracle, Cutoff, EventRow::fromResult(result, 0));
    QVERIFY(sql);
    // The statement carries quotes of its own in the TO_DATE literals, so the check only demands
    // that the name is absent whenever a quote is present.
    QVERIFY(!sql->sql.contains(QLatin1Char('\'')) || !sql->sql.contains(QStringLiteral("Ávila")));
    QVERIFY(!sql->sql.contains(QStringLiteral("DELETE")));
    QVERIFY(sql->values.contains(QStringLiteral("D'Ávila")));
    QVERIFY(sql->values.contains(event.assunto));
    QVERIFY(sql->values.contains(event.numero));
    QVERIFY(sql->sql.contains(QStringLiteral("  AND DOCUMENTO IS NULL ")));
    QVERIFY(sql->sql.contains(QStringLiteral("  AND DATAENVIO <  TO_DATE('01012025 000000','DDMMYYYY HH24MISS') ")));
}

// Three rows: one sent, one without a sender, one whose send fails. Only the sent one is
// stamped; every row uses up a number; the log says what happened to each.
void TestEventPass::passFlow()
{
    // Shared fields make the three rows differ only in sender and subject; the quotes in the
    // subject must reach the log unchanged.
    Event sent;
    sent.due = Due;
    sent.assunto = QStringLiteral("Enviada \"já\"");
    Event noSender = sent;
    noSender.de = QStringLiteral("   ");
    noSender.assunto = QStringLiteral("Sem remetente");
    Event failing = sent;
    failing.assunto = QStringLiteral("Recusada");
    // SQL Server gives the recorder no row address, so the stamp relies on the row's values alone.
    RecordingEngine *recorder = useRecorder(ServerType::SqlServer, { sent, noSender, failing });
    // Starting at 7, the three rows take 8, 9 and 10; the row without a sender takes 9 without
    // reaching the mailer, so the mailer sees 8 and 10 and the counter ends at 10.
    m_ctx.pass.passCounter = 7; // the pass counter goes on from the queue pass

    QList<qint64> sequences;
    FunctionMailer mailer([&sequences](const MailRequest &request) {
        sequences.append(request.sequence);
        // The second mailer call, which carries the failing row, gets a refusal; both other calls
        // report success.
        return sequences.size() == 2
            ? SendOutcome::because(SendCause::Refused, {}, QStringLiteral("550 recusada pelo servidor"))
            : SendOutcome::sent();
    });
    m_ctx.session.lendMailer(&mailer);
    runEventPass(m_ctx);
    QCOMPARE(sequences, (QList<qint64> { 8, 10 }));
    QCOMPARE(m_ctx.pass.passCounter, qint64(10));
    // The recorder's exact trail of operations for this pass must match.
    QCOMPARE(recorder->trail(), QStringLiteral("QQBEC"));
    // Only one statement is executed, the stamp for the sent row, with Cutoff written as SQL
    // Server text.
    QVERIFY(
        recorder->executed().first().startsWith(QStringLiteral("UPDATE GRLAEVML SET DATAEFE = '2010-06-01 16:05:00'")));
    // One log line per row in pass order: success, no address, and the refusal with the server's
    // reply.
    QCOMPARE(logLines({ QStringLiteral("Mensagem"), QStringLiteral("Erro") }),
        (QStringList { QStringLiteral("Mensagem enviada com sucesso: Enviada \"já\""),
            QStringLiteral("Mensagem sem endereço: Sem remetente"),
            QStringLiteral(
                "Erro no envio: Recusada  Envio recusado: o servidor SMTP respondeu: 550 recusada pelo servidor") }));
}

// A stop requested during the first send must end the pass after that row and not before it is
// finished.
void TestEventPass::stopAfterTheRowInHand()
{
    Event row;
    row.due = Due;
    row.assunto = QStringLiteral("A");
    // Three identical rows, so any further send would show in the count.
    RecordingEngine *recorder = useRecorder(ServerType::PostgreSql, { row, row, row });
    int sends = 0;
    FunctionMailer mailer([&](const MailRequest &) {
        ++sends;
        m_ctx.stop.request();
        return SendOutcome::sent();
    });
    m_ctx.session.lendMailer(&mailer);
    runEventPass(m_ctx);
    QCOMPARE(sends, 1);
    // The single executed statement is the first row's stamp; without it, the sent row would go
    // out again on the next pass.
    QCOMPARE(recorder->executed().size(), 1); // the row in hand is still stamped
}

// A failing selection sends nothing and goes to the window through the error policy, with the
// driver code and text joined by a dash.
void TestEventPass::failingSelectionGoesToErrorPolicy()
{
    m_session.serverType = ServerType::SqlServer;
    auto engine = std::make_unique<RecordingEngine>();
    engine->answer(QStringLiteral("FROM GRLAEVML"),
        std::unexpected(Failure { 208, QStringLiteral("Invalid object name 'GRLAEVML'."), QStringLiteral("QODBC") }));
    m_session.setEngine(std::move(engine));
    // Two queued answers let the failure be put to the window twice, as the two identical messages
    // below show; the second answer ends the pass.
    m_window.retryAnswers = { true, false };
    int sends = 0;
    FunctionMailer mailer([&sends](const MailRequest &) {
        ++sends;
        return SendOutcome::sent();
    });
    m_ctx.session.lendMailer(&mailer);
    runEventPass(m_ctx);
    QCOMPARE(sends, 0);
    QCOMPARE(m_window.messages, (QStringList(2, QStringLiteral("208 - Invalid object name 'GRLAEVML'."))));
}

// Inserts one row inside a transaction, with NULLs and date values written into the statement and
// every other value bound.
void TestEventPass::insert(const Event &event)
{
    const SqlDialect type = m_session.serverType;
    const QVariantList values = event.values();
    BoundStatement statement;
    QStringList placeholders;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &value = values[i];
        if (value.isNull()) {
            placeholders.append(QStringLiteral("NULL"));
        } else if (value.typeId() == QMetaType::QDateTime) {
            // Due and sent times are written as the dialect's literal, the same form the pass
            // compares against.
            placeholders.append(type.dateLiteral(value.toDateTime()));
        } else {
            placeholders.append(QStringLiteral("?"));
            statement.values.append(value);
        }
    }
    statement.sql = QStringLiteral("INSERT INTO GRLAEVML (%1) VALUES (%2)")
                        .arg(EventColumns.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
    // A failed insert fails the test on the spot with the database's description.
    const Result<qint64> done = m_session.executeBoundInTransaction(statement);
    QVERIFY2(done, done ? "" : qPrintable(done.error().description));
}

// Subject and stamp of every row, ordered by due time, so index 0 is the earliest row; a failed
// query returns an empty list, which makes later index checks fail.
QList<QVariantList> TestEventPass::stored()
{
    const Result<QueryResult> result
        = m_session.openRecordset(QStringLiteral("SELECT ASSUNTO, DATAEFE FROM GRLAEVML ORDER BY DATAENVIO"));
    return result ? result->rows : QList<QVariantList> {};
}

// Readies a whole pass against the sink: session mode from the data row, the program folder, the
// sink's host and port, one attempt per send, and mailer logs in the test's log folder.
void TestEventPass::prepareSending(const SmtpSink &sink, bool session)
{
    m_ctx.config.settings.SessaoSmtp = session ? QStringLiteral("S") : QStringLiteral("N");
    // Drops the fixed clock from init, so stamps in these tests are checked against server
    // readings taken before and after the pass.
    m_ctx.clock = nullptr;
    m_ctx.config.programDir = QStringLiteral(TAVELMOR_BIN_DIR);
    m_ctx.config.settings.Smtp = sink.host();
    m_ctx.config.settings.Porta = QString::number(sink.port());
    // With a single attempt, a temporary failure fails that pass's send, which
    // failedSendRetriedNextPass relies on.
    m_ctx.config.settings.Tentativa = QStringLiteral("1");
    m_ctx.config.settings.LocalLog = m_ctx.config.logDir;
}

// Rows due, not yet due, already sent and without an address; quotes and backslashes in
// every text column; NULLs; a due time of 23:59:59; two identical rows.
void TestEventPass::dueRowsSentAndStamped()
{
    QFETCH(bool, session);
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink, session);
    // Server time before the pass; every due time below is set relative to it, and the stamp must
    // fall between this and the reading after the pass.
    const QDateTime serverBefore = serverNow(m_session, m_window.events(), QDateTime());
    const QDate yesterday = serverBefore.date().addDays(-1);

    // The attachment's name holds a backslash, which the row stores doubled because the pass
    // collapses double backslashes.
    const QString attachment = m_work->filePath(QStringLiteral("anexo\\1.txt"));
    QFile file(attachment);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("anexo\r\n");
    file.close();

    // Quotes, backslashes, double quotes, an ODBC escape and a question mark in every text column,
    // so any value written into statement text would break the send or the stamp.
    Event quoted;
    quoted.due = QDateTime(yesterday, QTime(10, 0, 0));
    quoted.de = QStringLiteral("o'neil@exemplo.com");
    quoted.denome = QStringLiteral("O'Neil \\ \"Filho\"");
    quoted.para = QStringLiteral("d'avila@exemplo.com");
    quoted.paranome = QStringLiteral("D'Ávila \\\\srv");
    quoted.copia = QStringLiteral("c'c@exemplo.com");
    quoted.copiaesc = QStringLiteral("b'cc@exemplo.com");
    quoted.assunto = QStringLiteral("Aviso d'água \\ \"urgente\" {fn now()} ?");
    quoted.documento = QStringLiteral("N'F\\");
    quoted.numero = QStringLiteral("1'2\\3");
    quoted.anexo1 = QString(attachment).replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.mensagem = QStringLiteral("Texto 'citado' \\ fim");

    // Every optional column NULL; the row must still be sent and then stamped through IS NULL
    // tests.
    Event nulls;
    nulls.due = QDateTime(yesterday, QTime(11, 0, 0));
    nulls.assunto = QStringLiteral("Com nulos");
    nulls.denome = nulls.paranome = nulls.copia = nulls.copiaesc = nulls.documento = nulls.numero = nulls.anexo1
        = nulls.anexo2 = QString();

    // Due at 23:59:59 two days back, so its window crosses midnight; being the oldest due row, it
    // is sent first.
    Event lastSecond;
    lastSecond.due = QDateTime(yesterday.addDays(-1), QTime(23, 59, 59));
    lastSecond.assunto = QStringLiteral("Meia-noite");

    // No direct recipient, only a bcc address; twin is identical, so the stamp of one must not
    // leave the other unstamped or stamp it twice.
    Event bccOnly;
    bccOnly.due = QDateTime(yesterday, QTime(12, 0, 0));
    bccOnly.assunto = QStringLiteral("Só cópia oculta");
    bccOnly.para = QStringLiteral("");
    bccOnly.copiaesc = QStringLiteral("oculta@exemplo.com");
    Event twin = bccOnly;

    // Due tomorrow, beyond the cutoff, so it stays unsent and unstamped.
    Event future;
    future.due = serverBefore.addDays(1);
    future.assunto = QStringLiteral("Futura");

    // Already stamped, so the pass must neither select it nor change its stamp.
    Event alreadySent;
    alreadySent.due = QDateTime(yesterday, QTime(8, 0, 0));
    alreadySent.sent = QDateTime(yesterday, QTime(8, 1, 0));
    alreadySent.assunto = QStringLiteral("Já enviada");

    // A blank sender: the pass logs it as having no address and leaves it unstamped, so every pass
    // reports it again.
    Event noAddress;
    noAddress.due = QDateTime(yesterday, QTime(9, 0, 0));
    noAddress.de = QStringLiteral("   ");
    noAddress.assunto = QStringLiteral("Sem endereço");

    for (const Event &event : { quoted, nulls, lastSecond, bccOnly, twin, future, alreadySent, noAddress })
        insert(event);

    runEventPass(m_ctx);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    // Five rows are due, unstamped and addressed: lastSecond, quoted, nulls, bccOnly and twin.
    QVERIFY(sink.waitForMessages(5));
    const QDateTime serverAfter = serverNow(m_session, m_window.events(), QDateTime());

    QStringList subjects;
    for (const SinkMessage &message : sink.messages())
        subjects.append(parseMail(message.raw).subject());
    // Messages arrive in due order: 23:59:59 two days back, then 10:00, 11:00 and the two 12:00
    // rows of yesterday.
    QCOMPARE(subjects,
        (QStringList { QStringLiteral("Meia-noite"), quoted.assunto, QStringLiteral("Com nulos"),
            QStringLiteral("Só cópia oculta"), QStringLiteral("Só cópia oculta") }));
    // Index 1 is the quoted row; its envelope sender must keep the quote.
    const SinkMessage first = sink.messages().at(1);
    QCOMPARE(first.mailFrom, QStringLiteral("o'neil@exemplo.com"));
    const ParsedMail mail = parseMail(first.raw);
    // The body suffix carries DOCUMENTO and NUMERO with their quotes and backslashes untouched.
    QVERIFY2(mail.text.contains(QStringLiteral("Texto 'citado' \\ fim N'F\\ 1'2\\3. Data e hora da ocorrência: ")
                 + quoted.due.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))),
        qPrintable(mail.text));
    QCOMPARE(mail.attachments.size(), 1);
    QVERIFY(parseMail(sink.messages().at(0).raw).text.contains(QStringLiteral(" 23:59:59")));

    const QList<QVariantList> rows = stored();
    QHash<QString, QVariant> stamps;
    for (const QVariantList &row : rows)
        stamps.insert(dbText(row[0]), row[1]);
    // All rows stamped by one pass share one cutoff, taken from the first row and compared with
    // the others.
    const QDateTime cutoff = dbDateTime(stamps.value(QStringLiteral("Meia-noite")));
    QVERIFY(cutoff >= serverBefore && cutoff <= serverAfter);
    for (const QString &subject : { quoted.assunto, QStringLiteral("Com nulos"), QStringLiteral("Só cópia oculta") })
        QCOMPARE(dbDateTime(stamps.value(subject)), cutoff);
    QVERIFY(stamps.value(QStringLiteral("Futura")).isNull());
    QVERIFY(stamps.value(QStringLiteral("Sem endereço")).isNull());
    QCOMPARE(dbDateTime(stamps.value(QStringLiteral("Já enviada"))), alreadySent.sent);

    const QStringList outcomes { QStringLiteral("Mensagem"), QStringLiteral("Erro") };
    // The log is in due order too, so the row without an address, due at 09:00, comes between the
    // 23:59:59 row and the 10:00 row.
    QCOMPARE(logLines(outcomes),
        (QStringList { QStringLiteral("Mensagem enviada com sucesso: Meia-noite"),
            QStringLiteral("Mensagem sem endereço: Sem endereço"),
            QStringLiteral("Mensagem enviada com sucesso: ") + quoted.assunto,
            QStringLiteral("Mensagem enviada com sucesso: Com nulos"),
            QStringLiteral("Mensagem enviada com sucesso: Só cópia oculta"),
            QStringLiteral("Mensagem enviada com sucesso: Só cópia oculta") }));

    // The next pass sends nothing again and reports the row without an address again.
    runEventPass(m_ctx);
    // No message is added and only the no-address line is logged again, making seven; stored rows
    // are equal to those after the first pass.
    QCOMPARE(sink.messages().size(), 5);
    QCOMPARE(logLines(outcomes).size(), 7);
    QCOMPARE(logLines(outcomes).last(), QStringLiteral("Mensagem sem endereço: Sem endereço"));
    QVERIFY(stored() == rows);
}

// A row due in the last fraction of second 59 (a microsecond time on PostgreSQL, a text
// with four decimals on SQLite) is stamped and not sent again by the next pass.
void TestEventPass::fractionInSecond59Stamped()
{
    // The last stamp window must reach the final fraction of second 59, or the row would stay
    // unstamped and be sent on every pass.
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    const QDate yesterday = serverNow(m_session, m_window.events(), QDateTime()).date().addDays(-1);
    Event late;
    late.due = QDateTime(yesterday, QTime(21, 2, 59));
    late.assunto = QStringLiteral("Segundo 59");
    insert(late);
    // The closing quote belongs to fraction; PostgreSQL gets a TIMESTAMP literal and SQLite the
    // plain quoted text with four decimals.
    const QString fraction = yesterday.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 21:02:59.9995'");
    const QString literal = m_session.serverType == ServerType::PostgreSql ? QStringLiteral("TIMESTAMP '") + fraction
                                                                           : QLatin1Char('\'') + fraction;
    const Status moved = m_session.executeInTransaction(QStringLiteral("UPDATE GRLAEVML SET DATAENVIO = ") + literal);
    QVERIFY2(moved, moved ? "" : qPrintable(moved.error().description));

    runEventPass(m_ctx);
    QVERIFY(sink.waitForMessages(1));
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    const QList<QVariantList> rows = stored();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(!rows[0][1].isNull(), "the row due at 21:02:59.9995 was not stamped");

    // The second pass must find the row stamped: still one message, and a single success line.
    runEventPass(m_ctx);
    QCOMPARE(sink.messages().size(), 1);
    QCOMPARE(logLines({ QStringLiteral("Mensagem") }),
        QStringList { QStringLiteral("Mensagem enviada com sucesso: Segundo 59") });
}

void TestEventPass::failedSendRetriedNextPass()
{
    openBackend();
    SmtpSink::Options options;
    // The sink turns down the first message temporarily, and with one attempt set in
    // prepareSending that makes the first pass's send fail.
    options.tempFailures = 1;
    SmtpSink sink(options);
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    QFETCH(bool, session);
    prepareSending(sink, session);
    Event event;
    event.due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    event.assunto = QStringLiteral("Segunda tentativa");
    insert(event);

    runEventPass(m_ctx);
    // The failed send leaves the row unstamped, and exactly one failure line starts with the
    // subject.
    QCOMPARE(sink.messages().size(), 0);
    QVERIFY(stored().first()[1].isNull());
    const QStringList failures = logLines({ QStringLiteral("Erro no envio: ") });
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.first().startsWith(QStringLiteral("Erro no envio: Segunda tentativa ")));

    // The second pass selects the still unstamped row again; this time the sink accepts it and the
    // row is stamped.
    runEventPass(m_ctx);
    QVERIFY(sink.waitForMessages(1));
    QVERIFY(!stored().first()[1].isNull());
    QCOMPARE(logLines({ QStringLiteral("Mensagem enviada com sucesso: ") }),
        QStringList { QStringLiteral("Mensagem enviada com sucesso: Segunda tentativa") });
}

// Each case puts a refused path in ANEXO1 or a # body file in MENSAGEM; an empty dirAnexos leaves
// DirAnexos empty.
void TestEventPass::refusedFileLeavesRowUnsent_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("anexo"); // {work} and {logs} stand for the folders
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("dirAnexos");
    QTest::addColumn<QString>("refusal");
    // nota.pdf is a symlink to the settings file, made in the test.
    QTest::newRow("symlink to the settings file") << "SQLITE"
                                                  << "{work}/nota.pdf"
                                                  << "Pedido"
                                                  << ""
                                                  << "Anexo {work}/nota.pdf recusado: é o arquivo de configuração";
    QTest::newRow("body file in the log directory")
        << "SQLITE"
        << ""
        << "#{logs}/pronto.html"
        << ""
        << "Arquivo do corpo {logs}/pronto.html recusado: está no diretório de log {logs}";
    // DirAnexos allows only the permitidos folder, while the attachment sits in the work folder
    // itself.
    QTest::newRow("outside DirAnexos") << "SQLITE"
                                       << "{work}/anexo.pdf"
                                       << "Pedido"
                                       << "{work}/permitidos"
                                       << "Anexo {work}/anexo.pdf recusado: fora das pastas de DirAnexos";
}

// The row is not sent and stays unstamped, as after any failed send, and the log says why;
// the next row of the pass still goes out.
void TestEventPass::refusedFileLeavesRowUnsent()
{
    QFETCH(QString, anexo);
    QFETCH(QString, mensagem);
    QFETCH(QString, dirAnexos);
    QFETCH(QString, refusal);
    // Replaces {work} with the work folder and {logs} with the log folder, for the row values,
    // DirAnexos and the expected refusal text.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{work}"), m_work->path())
            .replace(QStringLiteral("{logs}"), m_ctx.config.logDir);
    };
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    m_ctx.config.settingsPath = m_work->filePath(QStringLiteral("TAVELMOR.INI"));
    m_ctx.config.settings.DirAnexos = expand(dirAnexos);
    QVERIFY(QDir(m_work->path()).mkpath(QStringLiteral("permitidos")));
    // The settings file, a plain attachment and a body file in the log folder all get the same
    // content, so the mail can be checked for it.
    for (const QString &name : { m_ctx.config.settingsPath, m_work->filePath(QStringLiteral("anexo.pdf")),
             m_ctx.config.logDir + QStringLiteral("/pronto.html") }) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SenhaID=segredo\r\n");
    }
    QVERIFY(QFile::link(m_ctx.config.settingsPath, m_work->filePath(QStringLiteral("nota.pdf"))));

    // The refused row is due one second before the plain one, so it is stored first and handled
    // first in the pass.
    const QDateTime due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    Event refused;
    refused.due = due;
    refused.assunto = QStringLiteral("Recusado");
    refused.anexo1 = expand(anexo);
    refused.mensagem = expand(mensagem);
    insert(refused);
    Event plain;
    plain.due = due.addSecs(1);
    plain.assunto = QStringLiteral("Comum");
    insert(plain);

    runEventPass(m_ctx);
    QVERIFY(sink.waitForMessages(1));
    QCOMPARE(sink.messages().size(), 1);
    // Only the plain row goes out, and it must not carry the refused file's content.
    QVERIFY(!sink.messages().first().raw.contains("segredo"));
    const QList<QVariantList> rows = stored();
    QCOMPARE(rows[0][0].toString(), QStringLiteral("Recusado"));
    QVERIFY(rows[0][1].isNull());
    QVERIFY(!rows[1][1].isNull());
    // The log names the refused row and the reason, followed by the note that the message was not
    // sent.
    QCOMPARE(logLines({ QStringLiteral("Erro no envio: ") }),
        QStringList {
            QStringLiteral("Erro no envio: Recusado ") + expand(refusal) + QStringLiteral(" - mensagem não enviada") });
}

// An SQLite table created WITHOUT ROWID has no rowid to select: its rows are still sent
// once and stamped.
void TestEventPass::sqliteTableWithoutRowIds()
{
    // Replaces the fresh table with one declared WITHOUT ROWID, keyed on DATAENVIO and ASSUNTO.
    const Status opened = m_databases.openFresh(m_session, QStringLiteral("SQLITE"), m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
    for (const QString &sql : { QStringLiteral("DROP TABLE GRLAEVML"),
             QStringLiteral(
                 "CREATE TABLE GRLAEVML (DE TEXT, DENOME TEXT, PARA TEXT, PARANOME TEXT, DATAENVIO DATETIME "
                 "NOT NULL, DATAEFE DATETIME, COPIAESC TEXT, COPIA TEXT, ASSUNTO TEXT NOT NULL, DOCUMENTO TEXT, "
                 "NUMERO TEXT, ANEXO1 TEXT, ANEXO2 TEXT, MENSAGEM TEXT, PRIMARY KEY (DATAENVIO, ASSUNTO)) "
                 "WITHOUT ROWID") }) {
        const Status done = m_session.executeInTransaction(sql);
        QVERIFY2(done, done ? "" : qPrintable(done.error().description));
    }
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    Event event;
    event.due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    event.assunto = QStringLiteral("Sem rowid");
    insert(event);

    runEventPass(m_ctx);
    QVERIFY(sink.waitForMessages(1));
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QVERIFY(!stored().first()[1].isNull());
    // A second pass must not resend: the stamp by values alone marked the row.
    runEventPass(m_ctx);
    QCOMPARE(sink.messages().size(), 1);
}

// A row the journal holds as sent, with a rowid that no longer names it (a VACUUM renumbers
// the rows of a table without an INTEGER PRIMARY KEY): stamped by its values, not sent again.
void TestEventPass::sqliteStampFindsARenumberedRow()
{
    // A plain SQLite table, whose rowids a VACUUM may renumber.
    const Status opened = m_databases.openFresh(m_session, QStringLiteral("SQLITE"), m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    Event event;
    event.due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    event.assunto = QStringLiteral("Renumerada");
    insert(event);

    const Result<QueryResult> read = m_session.openRecordset(QStringLiteral("SELECT * FROM GRLAEVML"));
    QVERIFY(read && read->rows.size() == 1);
    // Journals the row as sent under rowid 999999 instead of its own, so a stamp narrowed by the
    // rowid would change nothing.
    QVERIFY(journalAsSent(EventRow::fromResult(*read, 0), 999999));

    runEventPass(m_ctx);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QVERIFY(!stored().first()[1].isNull());
    // The pass stamps the journaled row by its values and sends nothing, after which the journal
    // has no unfinished entry.
    QCOMPARE(sink.messages().size(), 0);
    QVERIFY(m_ctx.journal().unfinished().isEmpty());
}

// Writes an event row entry to the journal and marks it sent, as a pass would after a send whose
// stamp has not yet run.
bool TestEventPass::journalAsSent(const EventRow &row, const QJsonValue &address)
{
    // Millisecond precision, so the due time read from the database is kept in full.
    const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
    QJsonObject values { { QStringLiteral("DATAENVIO"), row.DATAENVIO.toString(format) },
        { QStringLiteral("rowid"), address } };
    // The nine columns the stamp compares; ANEXO1, ANEXO2 and MENSAGEM are left out, as in the
    // stamp statement.
    const std::pair<const char *, QVariant> columns[] = { { "DE", row.DE }, { "DENOME", row.DENOME },
        { "PARA", row.PARA }, { "PARANOME", row.PARANOME }, { "COPIAESC", row.COPIAESC }, { "COPIA", row.COPIA },
        { "ASSUNTO", row.ASSUNTO }, { "DOCUMENTO", row.DOCUMENTO }, { "NUMERO", row.NUMERO } };
    for (const auto &[name, value] : columns)
        values.insert(QLatin1String(name), value.isNull() ? QJsonValue() : QJsonValue(value.toString()));
    // The cutoff is the server's time now, after the due times, which sit an hour back in the
    // callers.
    const QJsonObject item { { QStringLiteral("row"), values },
        { QStringLiteral("cutoff"), serverNow(m_session, m_window.events(), QDateTime()).toString(format) } };
    const Result<qint64> id = m_ctx.journal().recordSending(
        QString::fromLatin1(DeliveryJournal::kEventRow), item, m_work->filePath(QStringLiteral("logs/LB.tm1")));
    // False when either the sending record or the sent mark cannot be written.
    return id && m_ctx.journal().recordSent(*id);
}

// Only backends whose name starts with POSTGRESQL, since the test relies on ctid.
void TestEventPass::postgresStampFindsAMovedRow_data()
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : TestDatabases::backends()) {
        if (backend.startsWith(QStringLiteral("POSTGRESQL")))
            QTest::newRow(qPrintable(backend)) << backend;
    }
}

// A row read with its ctid, sent, and then changed by the ERP before its stamp: the update
// moved it, so its old ctid finds nothing; the stored values find it, and it is stamped once
// and not sent again. A twin due a minute later keeps its own ctid and is stamped by it.
void TestEventPass::postgresStampFindsAMovedRow()
{
    // Two rows a minute apart: the earlier is changed so that it moves, while the later keeps its
    // ctid.
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    Event event;
    event.due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    event.assunto = QStringLiteral("Movida");
    insert(event);
    Event twin = event;
    twin.due = event.due.addSecs(60);
    insert(twin);

    // The keyed selection returns the rows oldest first, so index 0 is the row to be moved and
    // index 1 its twin.
    const Result<QueryResult> read = m_session.openRecordset(
        eventSelectStatement(m_session.dialect(), serverNow(m_session, m_window.events(), QDateTime()), true));
    QVERIFY2(read && read->rows.size() == 2, read ? "" : qPrintable(read.error().description));
    const EventRow moved = EventRow::fromResult(*read, 0);
    const EventRow kept = EventRow::fromResult(*read, 1);
    // PostgreSQL's address comes back as text, the form the stamp binds with CAST(? AS TID).
    QCOMPARE(moved.rowId.typeId(), int(QMetaType::QString));
    QVERIFY(journalAsSent(moved, moved.rowId.toString()));
    QVERIFY(journalAsSent(kept, kept.rowId.toString()));
    // A column the stamp does not look at: the row keeps its values and gets a new ctid.
    const Status changed = m_session.executeInTransaction(QStringLiteral(
        "UPDATE GRLAEVML SET MENSAGEM = 'alterada' WHERE DATAENVIO = (SELECT MIN(DATAENVIO) FROM GRLAEVML)"));
    QVERIFY2(changed, changed ? "" : qPrintable(changed.error().description));
    const Result<QueryResult> after = m_session.openRecordset(
        QStringLiteral("SELECT CAST(ctid AS TEXT) FROM GRLAEVML WHERE MENSAGEM = 'alterada'"));
    QVERIFY(after && after->rows.size() == 1);
    // Proves the row has moved, so the journaled ctid no longer names it.
    QVERIFY(after->rows.first().first().toString() != moved.rowId.toString());

    runEventPass(m_ctx);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    const Result<QueryResult> stamped
        = m_session.openRecordset(QStringLiteral("SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NOT NULL"));
    QVERIFY(stamped && !stamped->rows.isEmpty());
    // Both rows stamped: the moved one by its values, the twin by its ctid.
    QCOMPARE(stamped->rows.first().first().toInt(), 2);
    QVERIFY(m_ctx.journal().unfinished().isEmpty());
    runEventPass(m_ctx);
    // Both rows were journaled as sent, so neither pass sends anything.
    QCOMPARE(sink.messages().size(), 0);
}

// Counts messages per subject, so a duplicate send shows as a count above one.
QMap<QString, int> TestEventPass::sentSubjects(const SmtpSink &sink) const
{
    QMap<QString, int> subjects;
    for (const SinkMessage &message : sink.messages())
        ++subjects[parseMail(message.raw).subject()];
    return subjects;
}

// Runs count passes back to back on the same context.
void TestEventPass::passes(int count)
{
    for (int i = 0; i < count; ++i)
        runEventPass(m_ctx);
}

// Each form is written as text over the due time; {t}T00:00:01.000 is due one second after
// midnight today, before the cutoff of a pass run later today.
void TestEventPass::dueTimeTextFormsSentOnce_data()
{
    QTest::addColumn<QString>("form"); // the stored text; {d} is yesterday, {t} today
    QTest::newRow("as Qt and many tools write it") << "{d}T10:00:00.000";
    QTest::newRow("a date alone") << "{d}";
    QTest::newRow("without seconds") << "{d} 10:00";
    QTest::newRow("with a zone") << "{d}T10:00:00Z";
    QTest::newRow("earlier today, as Qt writes it") << "{t}T00:00:01.000";
    // SQLite's own form, date and time with seconds and no fraction.
    QTest::newRow("SQLite's own") << "{d} 10:00:00";
}

// SQLite keeps whatever text was written as the due time: each form is sent once and stamped,
// over several passes.
void TestEventPass::dueTimeTextFormsSentOnce()
{
    QFETCH(QString, form);
    const Status opened = m_databases.openFresh(m_session, QStringLiteral("SQLITE"), m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    const QDate today = serverNow(m_session, m_window.events(), QDateTime()).date();
    Event event;
    // Inserted two days back and then overwritten with the text form, so the stored due time is
    // exactly that text.
    event.due = QDateTime(today.addDays(-2), QTime(9, 0));
    event.assunto = QStringLiteral("Forma");
    insert(event);
    const QString text = QString(form)
                             .replace(QStringLiteral("{d}"), today.addDays(-1).toString(Qt::ISODate))
                             .replace(QStringLiteral("{t}"), today.toString(Qt::ISODate));
    const Result<qint64> moved
        = m_session.executeBoundInTransaction({ QStringLiteral("UPDATE GRLAEVML SET DATAENVIO = ?"), { text } });
    QVERIFY2(moved, moved ? "" : qPrintable(moved.error().description));

    // Three passes: the first sends and stamps, and the next two must find the row stamped
    // whatever text form it holds.
    passes(3);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QCOMPARE(sentSubjects(sink), (QMap<QString, int> { { QStringLiteral("Forma"), 1 } }));
    QVERIFY2(!stored().first()[1].isNull(), "the row was not stamped");
    // No line may say the stamp was not written.
    QVERIFY(logLines({ QStringLiteral("Data de envio não gravada") }).isEmpty());
    QVERIFY(m_ctx.journal().unfinished().isEmpty());
}

void TestEventPass::awkwardValuesSentOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("denome");
    QTest::addColumn<bool>("backslashEscapes");
    // A NUL in the middle of the sender name, written only to SQLite since PostgreSQL text cannot
    // hold one.
    const QString nul = QStringLiteral("ERP") + QChar(u'\0') + QStringLiteral("Filial");
    // A backslash quote that, inside a literal read with backslash escapes, would end the literal
    // and start a second statement.
    const QString breakout = QStringLiteral("O\\'); DELETE FROM GRLAEVML; --");
    // PostgreSQL text cannot hold a NUL.
    QTest::newRow("SQLITE, a NUL") << "SQLITE" << nul << false;
    QTest::newRow("SQLITE, backslash quote") << "SQLITE" << breakout << false;
    // Each PostgreSQL driver runs once with standard settings and once with
    // standard_conforming_strings turned off for the database.
    for (const QString &backend : { QStringLiteral("POSTGRESQL"), QStringLiteral("POSTGRESQL ODBC") }) {
        QTest::newRow(qPrintable(backend + QStringLiteral(", backslash quote"))) << backend << breakout << false;
        QTest::newRow(qPrintable(backend + QStringLiteral(", backslash quote, standard_conforming_strings off")))
            << backend << breakout << true;
    }
}

// A value the old literals could not carry: the row is stamped, a second statement never
// runs, and rows added later are still sent, each once.
void TestEventPass::awkwardValuesSentOnce()
{
    QFETCH(QString, backend);
    QFETCH(QString, denome);
    QFETCH(bool, backslashEscapes);
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    Event awkward;
    awkward.due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    awkward.denome = denome;
    awkward.assunto = QStringLiteral("Estranha");
    insert(awkward);
    // The setting is changed for the database and only takes effect on a new connection, so the
    // session is reopened and the value checked.
    if (backslashEscapes) {
        // Set first, so cleanup resets the setting even if a later check fails.
        m_backslashEscapes = true;
        QVERIFY(m_databases.pg().psql(QStringLiteral("ALTER DATABASE tavelmor SET standard_conforming_strings = off")));
        m_session.close();
        const Status reopened = m_session.open(m_databases.connectionText(backend), m_work->path());
        QVERIFY2(reopened, reopened ? "" : qPrintable(reopened.error().description));
        const Result<QueryResult> setting = m_session.openRecordset(QStringLiteral("SHOW standard_conforming_strings"));
        QVERIFY(setting && dbText(setting->value(0, QStringLiteral("standard_conforming_strings"))) == u"off");
    }

    runEventPass(m_ctx);
    // A row added after the first pass, with a plain name, must still go out exactly once in the
    // next two passes.
    Event later = awkward;
    later.denome = QStringLiteral("ERP");
    later.assunto = QStringLiteral("Depois");
    insert(later);
    passes(2);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QCOMPARE(sentSubjects(sink),
        (QMap<QString, int> { { QStringLiteral("Estranha"), 1 }, { QStringLiteral("Depois"), 1 } }));
    const QList<QVariantList> rows = stored();
    QCOMPARE(rows.size(), 2);
    for (const QVariantList &row : rows)
        QVERIFY2(!row[1].isNull(), qPrintable(dbText(row[0])));
    // Both rows are still there, so no second statement deleted anything.
    const Result<QueryResult> kept = m_session.openRecordset(QStringLiteral("SELECT DENOME FROM GRLAEVML"));
    QVERIFY(kept && kept->rows.size() == 2);
    QVERIFY(
        logLines({ QStringLiteral("Data de envio não gravada"), QStringLiteral("Mensagem enviada ainda") }).isEmpty());
}

// Each backend twice: once with a trigger that silently skips the update, once with one that
// raises an error.
void TestEventPass::rowWhoseStampFailsHeldAlone_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("refused"); // the server refuses the stamp instead of changing nothing
    for (const QString &backend : TestDatabases::backends()) {
        QTest::newRow(qPrintable(backend + QStringLiteral(", changes no row"))) << backend << false;
        QTest::newRow(qPrintable(backend + QStringLiteral(", refused"))) << backend << true;
    }
}

// A row whose stamp changes nothing (or that the server refuses to stamp) is sent once, said
// once in the log, and never sent again; the other rows, and rows added later, still go out.
void TestEventPass::rowWhoseStampFailsHeldAlone()
{
    QFETCH(QString, backend);
    QFETCH(bool, refused);
    openBackend();
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    prepareSending(sink);
    // A trigger of the ERP's keeps the row from being stamped.
    QStringList trigger;
    // On SQLite the trigger uses RAISE(IGNORE) to skip the update or RAISE(ABORT) to fail it; on
    // PostgreSQL the function returns NULL to skip it or raises an exception.
    if (backend == QStringLiteral("SQLITE")) {
        trigger << (QStringLiteral("CREATE TRIGGER PRESA BEFORE UPDATE ON GRLAEVML WHEN OLD.ASSUNTO = 'Presa' "
                                   "BEGIN SELECT ")
            + (refused ? QStringLiteral("RAISE(ABORT, 'linha bloqueada')") : QStringLiteral("RAISE(IGNORE)"))
            + QStringLiteral("; END"));
    } else {
        // PostgreSQL needs the function first and the trigger that calls it second, hence two
        // statements run in order.
        trigger << (QStringLiteral("CREATE OR REPLACE FUNCTION presa() RETURNS trigger AS $$ BEGIN "
                                   "IF OLD.ASSUNTO = 'Presa' THEN ")
            + (refused ? QStringLiteral("RAISE EXCEPTION 'linha bloqueada';") : QStringLiteral("RETURN NULL;"))
            + QStringLiteral(" END IF; RETURN NEW; END $$ LANGUAGE plpgsql"))
                << QStringLiteral(
                       "CREATE TRIGGER PRESA BEFORE UPDATE ON GRLAEVML FOR EACH ROW EXECUTE FUNCTION presa()");
    }
    for (const QString &sql : trigger) {
        const Status made = m_session.executeInTransaction(sql);
        QVERIFY2(made, made ? "" : qPrintable(made.error().description));
    }
    const QDateTime due = serverNow(m_session, m_window.events(), QDateTime()).addSecs(-3600);
    // Both rows are due at the same time and differ only in subject, so only the trigger separates
    // them.
    Event held;
    held.due = due;
    held.assunto = QStringLiteral("Presa");
    Event other = held;
    other.assunto = QStringLiteral("Outra");
    insert(held);
    insert(other);

    // The first pass sends both and fails to stamp Presa; Depois is added afterwards and two more
    // passes follow.
    runEventPass(m_ctx);
    Event later = held;
    later.assunto = QStringLiteral("Depois");
    insert(later);
    passes(2);
    // Nothing to ask about: the database works, only this row cannot be stamped.
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QCOMPARE(sentSubjects(sink),
        (QMap<QString, int> {
            { QStringLiteral("Presa"), 1 }, { QStringLiteral("Outra"), 1 }, { QStringLiteral("Depois"), 1 } }));
    const QStringList notStamped
        = logLines({ QStringLiteral("Data de envio não gravada"), QStringLiteral("Mensagem enviada ainda") });
    // Exactly one line across all three passes: the row is reported once, not on every pass.
    QCOMPARE(notStamped.size(), 1);
    QVERIFY2(notStamped.first().startsWith(QStringLiteral("Data de envio não gravada: Presa (")),
        qPrintable(notStamped.first()));
    QVERIFY2(notStamped.first().endsWith(QStringLiteral(") - a mensagem não será enviada de novo")),
        qPrintable(notStamped.first()));
    // Only the silent case names the no-matching-row reason; the refused case carries the server's
    // error instead.
    if (!refused)
        QVERIFY(notStamped.first().contains(QStringLiteral("nenhuma linha da tabela corresponde à mensagem enviada")));
    // Kept in the journal: a restart does not send it again either.
    QCOMPARE(m_ctx.journal().unfinished().size(), 1);
    DeliveryJournal reread(m_ctx.journal().path());
    QVERIFY(reread.load());
    QCOMPARE(reread.unfinished().size(), 1);

    // Once the row can be stamped, the next pass stamps it; it is still not sent again.
    const Status dropped = m_session.executeInTransaction(QStringLiteral("DROP TRIGGER PRESA")
        + (backend == QStringLiteral("SQLITE") ? QString() : QStringLiteral(" ON GRLAEVML")));
    QVERIFY2(dropped, dropped ? "" : qPrintable(dropped.error().description));
    // The journal entry lets this pass stamp Presa without sending it: still three messages, one
    // stamped line, an empty journal, and every row stamped.
    runEventPass(m_ctx);
    QCOMPARE(sink.messages().size(), 3);
    QCOMPARE(logLines({ QStringLiteral("Data de envio gravada") }),
        QStringList { QStringLiteral("Data de envio gravada: Presa") });
    QVERIFY(m_ctx.journal().unfinished().isEmpty());
    for (const QVariantList &row : stored())
        QVERIFY2(!row[1].isNull(), qPrintable(dbText(row[0])));
}

// Creates the application object and runs the test class's slots; the moc include supplies its
// meta-object.
QTEST_MAIN(TestEventPass)
#include "tst_eventpass.moc"
