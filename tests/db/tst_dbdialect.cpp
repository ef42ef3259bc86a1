/*
 * Checks, without a server, the SQL texts and value conversions the database layer produces for
 * each server type. Most slots come in pairs: a `_data` slot fills a table of rows and its partner
 * runs once per row, comparing the result with the row's expected text. The dialect cases build a
 * `SqlDialect` from `serverTypeFromName`. The session cases give a `DatabaseSession` a
 * `RecordingEngine`, which keeps every statement and serves canned answers or failures. The
 * remaining slots call free helpers directly: number text, ODBC connection text, embedded database
 * paths and engine error numbers.
 */
#include "db/qtsqlengine.h"
#include "db/session.h"
#include "passrecorder.h"
#include "recordingengine.h"
#include "steps/servertime.h"

#include <QTest>

// The SQL dialect: exact texts per server type, checked without a server.
class TestDbDialect final : public QObject {
    Q_OBJECT

private slots:
    // Each `_data` slot declared here must keep the name of its partner plus `_data`, or QTest
    // runs the partner without rows and each `QFETCH` fails.
    void dateLiteral_data();
    void dateLiteral();
    void dateTextLiteral_data();
    void dateTextLiteral();
    void dateTextLiteralRejectsNoDate_data();
    void dateTextLiteralRejectsNoDate();
    void serverNowQuery_data();
    void serverNowQuery();
    void serverNowReadsAgora();
    void serverNowFailureShownOnce();
    void pointDecimalValue_data();
    void pointDecimalValue();
    void sqlNumberText_data();
    void sqlNumberText();
    void odbcPrefixDropped_data();
    void odbcPrefixDropped();
    void embeddedPathRelativeToSettings();
    void engineNumbers_data();
    void engineNumbers();
    void transactionRollsBackFailedExecute();
    void closedSessionFails();
};

// Every row formats the same moment, 1 June 2010 at 16:00:00, so the rows differ only in each
// server's pattern. Oracle orders it day-month-year inside `TO_DATE`, Sybase Anywhere uses
// slashes, and PostgreSQL prefixes `TIMESTAMP`.
void TestDbDialect::dateLiteral_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ORACLE") << "ORACLE"
                            << "TO_DATE('01062010 160000','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << "DATETIME ('2010/06/01 16:00:00')";
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << "'2010-06-01 16:00:00'";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << "'2010-06-01 16:00:00'";
    QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                << "TIMESTAMP '2010-06-01 16:00:00'";
    QTest::newRow("SQLITE") << "SQLITE"
                            << "'2010-06-01 16:00:00'";
    // An unrecognised name yields an empty literal, not an error, since `dateLiteral` returns
    // plain text; a caller that builds SQL from it must check for empty itself.
    QTest::newRow("an unknown type selects no dialect") << "MYSQL"
                                                        << "";
    QTest::newRow("empty type") << ""
                                << "";
}

void TestDbDialect::dateLiteral()
{
    QFETCH(QString, serverType);
    QFETCH(QString, expected);
    QCOMPARE(SqlDialect(serverTypeFromName(serverType)).dateLiteral(QDateTime(QDate(2010, 6, 1), QTime(16, 0, 0))),
        expected);
}

// The input `"01062010160059"` is read as DDMMYYYYhhmmss: day 01, month 06, year 2010, 16:00:59. A
// flag other than exactly `"N"`, including lower-case `"n"`, appends `.999` to the seconds, except
// for Oracle, which ignores the flag. Unlike `dateLiteral`, SYBASESRV and SQLSERVER write slashes
// here.
void TestDbDialect::dateTextLiteral_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ORACLE N") << "ORACLE"
                              << "N"
                              << "TO_DATE('01062010 160059','DDMMYYYY HH24MISS')";
    QTest::newRow("ORACLE S makes no difference") << "ORACLE"
                                                  << "S"
                                                  << "TO_DATE('01062010 160059','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY N") << "SYBASEANY"
                                 << "N"
                                 << "DATETIME ('2010/06/01 16:00:59')";
    QTest::newRow("SYBASEANY S") << "SYBASEANY"
                                 << "S"
                                 << "DATETIME ('2010/06/01 16:00:59.999')";
    QTest::newRow("SYBASESRV N") << "SYBASESRV"
                                 << "N"
                                 << "'2010/06/01 16:00:59'";
    QTest::newRow("SQLSERVER S") << "SQLSERVER"
                                 << "S"
                                 << "'2010/06/01 16:00:59.999'";
    QTest::newRow("SQLSERVER other flag acts as S") << "SQLSERVER"
                                                    << "x"
                                                    << "'2010/06/01 16:00:59.999'";
    QTest::newRow("SQLSERVER lower-case n acts as S") << "SQLSERVER"
                                                      << "n"
                                                      << "'2010/06/01 16:00:59.999'";
    QTest::newRow("POSTGRESQL N") << "POSTGRESQL"
                                  << "N"
                                  << "TIMESTAMP '2010-06-01 16:00:59'";
    QTest::newRow("POSTGRESQL S") << "POSTGRESQL"
                                  << "S"
                                  << "TIMESTAMP '2010-06-01 16:00:59.999'";
    QTest::newRow("SQLITE N") << "SQLITE"
                              << "N"
                              << "'2010-06-01 16:00:59'";
    QTest::newRow("SQLITE S") << "SQLITE"
                              << "S"
                              << "'2010-06-01 16:00:59.999'";
    // An unknown type still succeeds here with empty text, because the input itself is a valid
    // date; compare the last row of the rejection table.
    QTest::newRow("unknown type") << "MYSQL"
                                  << "N"
                                  << "";
}

void TestDbDialect::dateTextLiteral()
{
    QFETCH(QString, serverType);
    QFETCH(QString, flag);
    QFETCH(QString, expected);
    // The literal comes back as a `Result`, so success must be checked before dereferencing; a
    // rejected text carries an error instead of a string.
    const Result<QString> literal
        = SqlDialect(serverTypeFromName(serverType)).dateTextLiteral(QStringLiteral("01062010160059"), flag);
    QVERIFY(literal);
    QCOMPARE(*literal, expected);
}

// The text must be exactly 14 digits and name a real calendar moment: day within the month (leap
// years counted), hour 0–23, second 0–59. `"01O62010"` hides a letter O where a zero belongs.
void TestDbDialect::dateTextLiteralRejectsNoDate_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("text");
    QTest::newRow("day 32") << "SQLSERVER"
                            << "32012010000000";
    QTest::newRow("29 February of a common year") << "ORACLE"
                                                  << "29022023000000";
    QTest::newRow("hour 24") << "SQLITE"
                             << "01062010240000";
    QTest::newRow("second 60") << "POSTGRESQL"
                               << "01062010235960";
    QTest::newRow("13 digits") << "SQLSERVER"
                               << "0106201016005";
    QTest::newRow("letters") << "SQLSERVER"
                             << "01O62010160059";
    // With no server type the text is still checked and rejected, so validation happens before any
    // dialect choice.
    QTest::newRow("unknown type still reads the text") << ""
                                                       << "99999999999999";
}

void TestDbDialect::dateTextLiteralRejectsNoDate()
{
    QFETCH(QString, serverType);
    QFETCH(QString, text);
    const Result<QString> literal
        = SqlDialect(serverTypeFromName(serverType)).dateTextLiteral(text, QStringLiteral("N"));
    QVERIFY(!literal);
    // `error().number` is an int shared by several enums, so `ErrorNumber::InvalidArgument` is
    // cast before comparing.
    QCOMPARE(literal.error().number, int(ErrorNumber::InvalidArgument));
}

// Each column fragment carries its own leading and trailing spaces, because the test concatenates
// it between `"SELECT "` and `"  FROM"` and compares the whole statement character for character.
void TestDbDialect::serverNowQuery_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("column");
    QTest::newRow("ORACLE") << "ORACLE"
                            << " DISTINCT SYSDATE as Agora ";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << " DISTINCT NOW(*) as Agora ";
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << " DISTINCT GETDATE() as Agora ";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << " DISTINCT GETDATE() as Agora ";
    QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                << " DISTINCT LOCALTIMESTAMP(0) as Agora ";
    QTest::newRow("SQLITE") << "SQLITE"
                            << " DISTINCT datetime('now','localtime') as Agora ";
    // An unknown type leaves the column empty, but `serverNow` still sends the statement; the row
    // expects exactly one statement, not none.
    QTest::newRow("unknown type: no column") << "MYSQL"
                                             << "";
}

void TestDbDialect::serverNowQuery()
{
    QFETCH(QString, serverType);
    QFETCH(QString, column);
    DatabaseSession session;
    session.serverType = serverTypeFromName(serverType);
    // The raw pointer is taken before ownership moves into the session; after `std::move` the
    // `unique_ptr` is empty, and the recorder stays reachable only through this pointer while the
    // session lives.
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    session.setEngine(std::move(engine));
    PassRecorder window;
    serverNow(session, window.events(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    // The padded code `'PARAM-SIS      '` and the double spaces are part of the expected text;
    // changing the query's spacing fails this comparison.
    QCOMPARE(recorder->statements(),
        QStringList { QStringLiteral("SELECT ") + column
            + QStringLiteral("  FROM GRLATABS  WHERE ATABS_TABELA = 'PDRA'   AND  ATABS_CODIGO_ALFA = "
                             "'PARAM-SIS      ' ") });
    // The recorder has no answer for the table here, and no message appears, so an empty result is
    // not reported as a failure.
    QVERIFY(window.messages.isEmpty());
}

void TestDbDialect::serverNowReadsAgora()
{
    DatabaseSession session;
    session.serverType = ServerType::SqlServer;
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    session.setEngine(std::move(engine));
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9));

    // With no canned row, `serverNow` falls back to the local time it was given; a null events
    // pointer is accepted when nothing needs showing.
    QCOMPARE(serverNow(session, nullptr, local), local); // no row: the local time

    const QDateTime server(QDate(2010, 6, 1), QTime(16, 0, 0));
    // Once the recorder answers any statement on `GRLATABS` with a one-row table, `serverNow`
    // returns that row's timestamp instead of the local time.
    recorder->answer(
        QStringLiteral("GRLATABS"), RecordingEngine::table({ QStringLiteral("AGORA") }, { { QVariant(server) } }));
    QCOMPARE(serverNow(session, nullptr, local), server);
}

void TestDbDialect::serverNowFailureShownOnce()
{
    DatabaseSession session;
    session.serverType = ServerType::Oracle;
    auto engine = std::make_unique<RecordingEngine>();
    // The failure is set before the engine moves into the session; either order works, since the
    // engine keeps its canned answers when it moves.
    engine->answer(QStringLiteral("GRLATABS"),
        std::unexpected(Failure { 942, QStringLiteral("table or view does not exist"), QStringLiteral("QODBC") }));
    session.setEngine(std::move(engine));
    PassRecorder window;
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9));
    QCOMPARE(serverNow(session, window.events(), local), local);
    // Exactly one message is expected, built from the failure's number, a dash, its text and a
    // fixed sentence; the driver name `"QODBC"` does not appear.
    QCOMPARE(window.messages,
        QStringList { QStringLiteral("Erro: 942- table or view does not exist Erro na conexão com o Banco de dados "
                                     "para a obtenção de informação, verifique os parâmetros.") });
}

// With separator `"."` a text becomes a double read from its leading number, which stops at the
// first character outside it: `"1,234.5"` gives 1.0 and `"3.25abc"` gives 3.25. A comma after the
// point, or any other separator, returns the value unchanged as text, and `"abc"` gives 0.0.
void TestDbDialect::pointDecimalValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("point text") << QVariant(QStringLiteral("5.2512")) << "." << QVariant(5.2512);
    QTest::newRow("comma last: unchanged")
        << QVariant(QStringLiteral("1.234,56")) << "." << QVariant(QStringLiteral("1.234,56"));
    QTest::newRow("no mark") << QVariant(QStringLiteral("7")) << "." << QVariant(7.0);
    QTest::newRow("comma before the point ends the number")
        << QVariant(QStringLiteral("1,234.5")) << "." << QVariant(1.0);
    QTest::newRow("trailing text ignored") << QVariant(QStringLiteral("3.25abc")) << "." << QVariant(3.25);
    QTest::newRow("other separator: unchanged")
        << QVariant(QStringLiteral("5.2512")) << "," << QVariant(QStringLiteral("5.2512"));
    QTest::newRow("no number") << QVariant(QStringLiteral("abc")) << "." << QVariant(0.0);
}

void TestDbDialect::pointDecimalValue()
{
    QFETCH(QVariant, value);
    QFETCH(QString, separator);
    QFETCH(QVariant, expected);
    // The global qualifier is needed because this slot has the same name, which would otherwise
    // hide the free function.
    QCOMPARE(::pointDecimalValue(value, separator), expected);
}

// The result always has four decimals and uses the given separator; text input accepts either
// mark, so `"1.234,56"` is read as grouping point plus decimal comma, giving `1234.5600`. Rounding
// is half up: 0.99995 becomes 1.0000 and 2.12344 becomes 2.1234. Empty, null, letters, negative
// values and two points all give zero.
void TestDbDialect::sqlNumberText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");
    QTest::newRow("number, point") << QVariant(5.2512) << "."
                                   << "5.2512";
    QTest::newRow("number, comma") << QVariant(5.2512) << ","
                                   << "5,2512";
    QTest::newRow("1234.5") << QVariant(1234.5) << "."
                            << "1234.5000";
    QTest::newRow("integer") << QVariant(7) << "."
                             << "7.0000";
    QTest::newRow("point text") << QVariant(QStringLiteral("5.2512")) << ","
                                << "5,2512";
    QTest::newRow("comma text") << QVariant(QStringLiteral(" 5,25 ")) << "."
                                << "5.2500";
    QTest::newRow("point text, one decimal") << QVariant(QStringLiteral("0.5")) << "."
                                             << "0.5000";
    QTest::newRow("point text, two decimals") << QVariant(QStringLiteral("5.25")) << "."
                                              << "5.2500";
    QTest::newRow("rounded half up") << QVariant(QStringLiteral("0.99995")) << "."
                                     << "1.0000";
    QTest::newRow("rounded down") << QVariant(QStringLiteral("2.12344")) << "."
                                  << "2.1234";
    QTest::newRow("grouped, comma decimal") << QVariant(QStringLiteral("1.234,56")) << "."
                                            << "1234.5600";
    QTest::newRow("more than seven integer digits kept whole") << QVariant(QStringLiteral("123456789.5")) << "."
                                                               << "123456789.5000";
    QTest::newRow("empty") << QVariant(QString()) << "."
                           << "0.0000";
    QTest::newRow("null") << QVariant() << ","
                          << "0,0000";
    QTest::newRow("letters") << QVariant(QStringLiteral("12a")) << "."
                             << "0.0000";
    QTest::newRow("negative number") << QVariant(-5.25) << "."
                                     << "0.0000";
    // With separator `"x"` the zero is written with a comma, as the `","` rows write it.
    QTest::newRow("negative text, comma") << QVariant(QStringLiteral("-5,25")) << "x"
                                          << "0,0000";
    QTest::newRow("two decimal points") << QVariant(QStringLiteral("1.2.3")) << "."
                                        << "0.0000";
}

void TestDbDialect::sqlNumberText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(::sqlNumberText(value, separator), expected);
}

// A leading `"ODBC;"` is removed only at the very start; the same letters later in the text, as in
// `"DSN=ODBC;"`, stay.
void TestDbDialect::odbcPrefixDropped_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("expected");
    QTest::newRow("old engine prefix") << "ODBC;DSN=erp;UID=x"
                                       << "DSN=erp;UID=x";
    QTest::newRow("no prefix") << "DSN=erp;UID=x"
                               << "DSN=erp;UID=x";
    QTest::newRow("prefix only at the start") << "DSN=ODBC;"
                                              << "DSN=ODBC;";
}

void TestDbDialect::odbcPrefixDropped()
{
    QFETCH(QString, connect);
    QFETCH(QString, expected);
    QCOMPARE(odbcConnectionText(connect), expected);
}

// A relative database path is joined onto the settings directory; an absolute one is returned
// unchanged.
void TestDbDialect::embeddedPathRelativeToSettings()
{
    QCOMPARE(embeddedDatabasePath(QStringLiteral("dados/tavelmor.db"), QStringLiteral("/etc/tavelmor")),
        QStringLiteral("/etc/tavelmor/dados/tavelmor.db"));
    QCOMPARE(embeddedDatabasePath(QStringLiteral("/var/lib/t.db"), QStringLiteral("/etc/tavelmor")),
        QStringLiteral("/var/lib/t.db"));
}

// A numeric server code is kept, and of several codes joined by `;` only the first: `"208;3621"`
// gives 208. Empty text, SQLSTATE text and small codes such as 53 all map to `CallFailed`. For the
// embedded engine, 5 and 262 map to `EngineBusy`, while 1 maps to `CallFailed`.
void TestDbDialect::engineNumbers_data()
{
    QTest::addColumn<QString>("native");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<int>("expected");
    QTest::newRow("server code kept") << "942" << false << 942;
    QTest::newRow("first of several records") << "208;3621" << false << 208;
    QTest::newRow("no code") << "" << false << int(DbErrorNumber::CallFailed);
    QTest::newRow("SQLSTATE text") << "42P01" << false << int(DbErrorNumber::CallFailed);
    QTest::newRow("small code would read as a runtime number") << "53" << false << int(DbErrorNumber::CallFailed);
    QTest::newRow("embedded busy") << "5" << true << int(ErrorNumber::EngineBusy);
    QTest::newRow("embedded extended locked") << "262" << true << int(ErrorNumber::EngineBusy);
    QTest::newRow("embedded generic error") << "1" << true << int(DbErrorNumber::CallFailed);
}

void TestDbDialect::engineNumbers()
{
    QFETCH(QString, native);
    QFETCH(bool, embedded);
    QFETCH(int, expected);
    QCOMPARE(engineFailureNumber(native, embedded), expected);
}

// The good statement succeeds, and the failing one returns the engine's own number, 1234. The
// trail is compared whole, so any extra, missing or reordered begin, commit or rollback call fails
// the test.
void TestDbDialect::transactionRollsBackFailedExecute()
{
    DatabaseSession session;
    auto engine = std::make_unique<RecordingEngine>();
    RecordingEngine *recorder = engine.get();
    engine->failExecute(QStringLiteral("bad"), Failure { 1234, QStringLiteral("rejected"), {} });
    session.setEngine(std::move(engine));
    QVERIFY(session.executeInTransaction(QStringLiteral("good")));
    const Status failed = session.executeInTransaction(QStringLiteral("bad"));
    QVERIFY(!failed);
    QCOMPARE(failed.error().number, 1234);
    QCOMPARE(recorder->trail(), QStringLiteral("BECBER"));
}

// A session never given an engine or opened must refuse both queries and transactional statements;
// reads report `NotOpen` rather than attempting a call.
void TestDbDialect::closedSessionFails()
{
    DatabaseSession session;
    QVERIFY(!session.isOpen());
    const Result<QueryResult> result = session.openRecordset(QStringLiteral("SELECT 1"));
    QVERIFY(!result);
    QCOMPARE(result.error().number, int(DbErrorNumber::NotOpen));
    QVERIFY(!session.executeInTransaction(QStringLiteral("DELETE FROM GRLAEVML")));
}

// The `.moc` include is needed because the `Q_OBJECT` class is defined in this source file; the
// macro supplies a `main` without a GUI application.
QTEST_GUILESS_MAIN(TestDbDialect)
#include "tst_dbdialect.moc"
