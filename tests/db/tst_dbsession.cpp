#include "db/pgconnection.h"
#include "db/session.h"
#include "delivery/errorpolicy.h"
#include "passrecorder.h"
#include "steps/servertime.h"
#include "testdatabases.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The session against the real backends: SQLite files and a PostgreSQL server over libpq and
// over psqlODBC.
class TestDbSession final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverNowComesFromServer_data() { backends(); }
    void serverNowComesFromServer();
    void serverNowWithoutParameterRow_data() { backends(); }
    void serverNowWithoutParameterRow();
    void serverNowFailureShown_data() { backends(); }
    void serverNowFailureShown();
    void literalsBoundTheMinute_data() { backends(); }
    void literalsBoundTheMinute();
    void nullReadsAsNull_data() { backends(); }
    void nullReadsAsNull();
    void failedStatementRolledBack_data() { backends(); }
    void failedStatementRolledBack();
    void preparedOnceBoundPerRow_data() { backends(); }
    void preparedOnceBoundPerRow();
    void boundValuesArriveAsGiven_data() { backends(); }
    void boundValuesArriveAsGiven();
    void openingFailsCleanly_data() { backends(); }
    void openingFailsCleanly();
    void embeddedFileRelativeAndReopened();
    void connectionTextChoosesDriver_data();
    void connectionTextChoosesDriver();
    void passwordReachesServerOnly_data();
    void passwordReachesServerOnly();
    void unreadableConnectionTextNotQuoted();
    void connectionTextMasked_data();
    void connectionTextMasked();
    void connectionTextUnmasked_data();
    void connectionTextUnmasked();
    void lostConnectionOpenedAgain_data();
    void lostConnectionOpenedAgain();

private:
    void backends();
    void openBackend();

    TestDatabases m_databases;
    std::unique_ptr<QTemporaryDir> m_work;
    DatabaseSession m_session;
};

void TestDbSession::initTestCase()
{
    QString error;
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestDbSession::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

void TestDbSession::cleanup()
{
    m_session.close();
    // A test that stopped the server and failed half-way leaves it running for the next.
    QVERIFY(m_databases.pg().restart());
}

void TestDbSession::backends()
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : TestDatabases::backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

void TestDbSession::openBackend()
{
    QFETCH(QString, backend);
    const Status opened = m_databases.openFresh(m_session, backend, m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
    QVERIFY(m_session.isOpen());
}

void TestDbSession::serverNowComesFromServer()
{
    openBackend();
    PassRecorder window;
    const QDateTime sentinel(QDate(2000, 1, 1), QTime(0, 0));
    const QDateTime now = serverNow(m_session, window.events(), sentinel);
    QVERIFY(window.messages.isEmpty());
    QVERIFY(now.isValid());
    QVERIFY(now.date().year() > 2000);
    QCOMPARE(now.time().msec(), 0);
}

void TestDbSession::serverNowWithoutParameterRow()
{
    openBackend();
    QVERIFY(m_session.executeInTransaction(QStringLiteral("DELETE FROM GRLATABS")));
    PassRecorder window;
    const QDateTime sentinel(QDate(2000, 1, 1), QTime(0, 0));
    QCOMPARE(serverNow(m_session, window.events(), sentinel), sentinel);
    QVERIFY(window.messages.isEmpty());
}

void TestDbSession::serverNowFailureShown()
{
    openBackend();
    QVERIFY(m_session.executeInTransaction(QStringLiteral("DROP TABLE GRLATABS")));
    PassRecorder window;
    const QDateTime sentinel(QDate(2000, 1, 1), QTime(0, 0));
    QCOMPARE(serverNow(m_session, window.events(), sentinel), sentinel);
    QCOMPARE(window.messages.size(), 1);
    const QString message = window.messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Erro: ")), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("grlatabs"), Qt::CaseInsensitive));
    QVERIFY(message.endsWith(QStringLiteral(" Erro na conexão com o Banco de dados para a obtenção de informação, "
                                            "verifique os parâmetros.")));
}

// The literal forms are the ones the server takes: a row due in the 59th second of its
// minute lies inside [second 00 "N", second 59 "S").
void TestDbSession::literalsBoundTheMinute()
{
    openBackend();
    const SqlDialect type = m_session.serverType;
    const QDateTime due(QDate(2024, 3, 5), QTime(23, 59, 59));
    QVERIFY(m_session.executeInTransaction(
        QStringLiteral("INSERT INTO GRLAEVML (DE, DATAENVIO) VALUES ('a@x', %1)").arg(type.dateLiteral(due))));
    const QString from = *type.dateTextLiteral(QStringLiteral("05032024235900"), QStringLiteral("N"));
    const QString to = *type.dateTextLiteral(QStringLiteral("05032024235959"), QStringLiteral("S"));
    const QString exact = *type.dateTextLiteral(QStringLiteral("05032024235959"), QStringLiteral("N"));
    const auto count = [this](const QString &where) {
        const Result<QueryResult> result
            = m_session.openRecordset(QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLAEVML WHERE ") + where);
        return result ? result->value(0, QStringLiteral("NUM")).toInt() : -1;
    };
    QCOMPARE(count(QStringLiteral("DATAENVIO >= %1 AND DATAENVIO < %2").arg(from, to)), 1);
    QCOMPARE(count(QStringLiteral("DATAENVIO < %1").arg(exact)), 0);
    QCOMPARE(count(QStringLiteral("DATAENVIO = %1").arg(type.dateLiteral(due))), 1);

    const Result<QueryResult> read = m_session.openRecordset(QStringLiteral("SELECT DATAENVIO FROM GRLAEVML"));
    QVERIFY(read);
    QCOMPARE(dbDateTime(read->value(0, QStringLiteral("DATAENVIO"))), due);
}

void TestDbSession::nullReadsAsNull()
{
    openBackend();
    QVERIFY(m_session.executeInTransaction(
        QStringLiteral("INSERT INTO GRLAEVML (DE, DATAENVIO) VALUES ('a@x', %1)")
            .arg(m_session.dialect().dateLiteral(QDateTime(QDate(2024, 3, 5), QTime(8, 0))))));
    const Result<QueryResult> read = m_session.openRecordset(QStringLiteral("SELECT * FROM GRLAEVML"));
    QVERIFY(read);
    QCOMPARE(read->rows.size(), 1);
    QVERIFY(read->value(0, QStringLiteral("DATAEFE")).isNull());
    QVERIFY(read->value(0, QStringLiteral("DENOME")).isNull());
    QCOMPARE(dbText(read->value(0, QStringLiteral("DENOME"))), QString());
    QCOMPARE(dbText(read->value(0, QStringLiteral("de"))), QStringLiteral("a@x"));
}

// One statement run for several rows of bound values: each row's values go in (quotes,
// backslashes and accents as they are), and a row the server refuses fails the call.
void TestDbSession::preparedOnceBoundPerRow()
{
    openBackend();
    const QString sql = QStringLiteral("INSERT INTO LogEmailBl (ARQLOG, SEQUENCIA, OPERACAO) VALUES (?, ?, ?)");
    const QList<QVariantList> rows { { QStringLiteral("A"), 1, QStringLiteral("it's") },
        { QStringLiteral("A"), 2, QStringLiteral("C:\\fila\\") }, { QStringLiteral("A"), 3, QStringLiteral("ação") } };
    const Result<qint64> done = m_session.executeBoundRows(sql, rows);
    QVERIFY2(done, done ? "" : qPrintable(done.error().description));
    QCOMPARE(*done, 3);
    const Result<QueryResult> read = m_session.openRecordset(
        QStringLiteral("SELECT SEQUENCIA, OPERACAO FROM LogEmailBl ORDER BY SEQUENCIA"));
    QVERIFY(read && read->rows.size() == 3);
    QCOMPARE(dbText(read->rows[0][1]), QStringLiteral("it's"));
    QCOMPARE(dbText(read->rows[1][1]), QStringLiteral("C:\\fila\\"));
    QCOMPARE(dbText(read->rows[2][1]), QStringLiteral("ação"));

    const Result<qint64> refused = m_session.executeBoundRows(
        QStringLiteral("INSERT INTO NoSuchTable VALUES (?)"), { { 1 }, { 2 } });
    QVERIFY(!refused);
}

// One bound statement: a quoted '?' stays text, a value holding quotes, a backslash, '?' or
// '$1' stays itself, a null text is NULL and an empty one is not.
void TestDbSession::boundValuesArriveAsGiven()
{
    openBackend();
    const QString odd = QStringLiteral("it's ? $1 \\' ação");
    const BoundStatement insert { QStringLiteral("INSERT INTO GRLAEVML (DE, ASSUNTO, PARA, COPIA, NUMERO, DATAENVIO) "
                                                 "VALUES (?, '?''s', ?, ?, ?, %1)")
                                      .arg(m_session.dialect().dateLiteral(QDateTime(QDate(2024, 3, 5), QTime(8, 0)))),
        { odd, QString(), QStringLiteral(""), 42 } };
    const Result<qint64> done = m_session.executeBound(insert);
    QVERIFY2(done, done ? "" : qPrintable(done.error().description));
    QCOMPARE(*done, 1);
    const Result<QueryResult> read = m_session.openRecordset(QStringLiteral(
        "SELECT DE, ASSUNTO, PARA, COPIA, NUMERO, CASE WHEN COPIA IS NULL THEN 1 ELSE 0 END AS COPIANULA FROM GRLAEVML"));
    QVERIFY(read && read->rows.size() == 1);
    QCOMPARE(dbText(read->rows[0][0]), odd);
    QCOMPARE(dbText(read->rows[0][1]), QStringLiteral("?'s"));
    QVERIFY(read->rows[0][2].isNull());
    QCOMPARE(dbText(read->rows[0][4]), QStringLiteral("42"));
    QCOMPARE(read->value(0, QStringLiteral("COPIANULA")).toInt(), 0);

    const Result<qint64> refused = m_session.executeBound({ QStringLiteral("INSERT INTO NoSuchTable VALUES (?)"), { 1 } });
    QVERIFY(!refused);
    QVERIFY(!refused.error().description.isEmpty());
    // The connection is usable after the refusal.
    QVERIFY(m_session.executeBound({ QStringLiteral("DELETE FROM GRLAEVML WHERE NUMERO = ?"), { 42 } }));
}

void TestDbSession::failedStatementRolledBack()
{
    openBackend();
    QVERIFY(m_session.beginTrans());
    QVERIFY(m_session.execute(QStringLiteral("INSERT INTO LogEmailBl (ARQLOG, SEQUENCIA) VALUES ('A', 1)")));
    const Status bad = m_session.execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"));
    QVERIFY(!bad);
    QVERIFY(!isIgnoredByPass(bad.error()));
    QVERIFY(!bad.error().description.isEmpty());
    QVERIFY(m_session.rollback());

    const Result<QueryResult> rows = m_session.openRecordset(QStringLiteral("SELECT COUNT(*) AS NUM FROM LogEmailBl"));
    QVERIFY(rows);
    QCOMPARE(rows->value(0, QStringLiteral("NUM")).toInt(), 0);
    // The connection is usable after the rollback.
    QVERIFY(
        m_session.executeInTransaction(QStringLiteral("INSERT INTO LogEmailBl (ARQLOG, SEQUENCIA) VALUES ('B', 1)")));
}

void TestDbSession::openingFailsCleanly()
{
    QFETCH(QString, backend);
    m_session.serverType = TestDatabases::serverType(backend);
    QString connect = QStringLiteral("no/such/dir/t.db");
    if (backend != QStringLiteral("SQLITE"))
        connect = m_databases.connectionText(backend).replace(QStringLiteral("tavelmor"), QStringLiteral("nosuchdb"));
    const Status opened = m_session.open(connect, m_work->path());
    QVERIFY(!opened);
    QVERIFY(!opened.error().description.isEmpty());
    QVERIFY(!m_session.isOpen());
}

void TestDbSession::embeddedFileRelativeAndReopened()
{
    QVERIFY(QDir(m_work->path()).mkpath(QStringLiteral("dados")));
    const QString file = m_work->filePath(QStringLiteral("dados/erp.db"));
    // The file is the ERP's database: a missing one is not found, never made anew.
    m_session.serverType = ServerType::Sqlite;
    const Status missing = m_session.open(QStringLiteral("dados/erp.db"), m_work->path());
    QVERIFY(!missing);
    QCOMPARE(missing.error().number, 53);
    QCOMPARE(missing.error().description, QStringLiteral("Arquivo do banco de dados não encontrado: ") + file);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!m_session.isOpen());

    QFile empty(file);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The type as a hand-edited file may hold it: any case names the same dialect.
    for (const QString &type : { QStringLiteral("SQLITE"), QStringLiteral("sqlite") }) {
        m_session.serverType = serverTypeFromName(type);
        const Status opened = m_session.open(QStringLiteral("dados/erp.db"), m_work->path());
        QVERIFY(opened);
        QCOMPARE(m_session.serverType, ServerType::Sqlite);
    }
    const Result<QueryResult> rows = m_session.openRecordset(QStringLiteral("SELECT COUNT(*) AS NUM FROM GRLATABS"));
    QVERIFY(rows);
    QCOMPARE(rows->value(0, QStringLiteral("NUM")).toInt(), 1);
    for (const QString &table : { QStringLiteral("GRLAEVML"), QStringLiteral("LogEmailBl"),
             QStringLiteral("CotarMoedaEM"), QStringLiteral("GRLACOTA") })
        QVERIFY2(m_session.openRecordset(QStringLiteral("SELECT * FROM ") + table), qPrintable(table));
}

void TestDbSession::connectionTextChoosesDriver_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("odbc");
    QTest::newRow("libpq keywords") << "host=db.example port=5432 dbname=erp user=tavelmor sslmode=require" << false;
    QTest::newRow("URI") << "postgresql://tavelmor@db.example:5432/erp?sslmode=require" << false;
    QTest::newRow("short URI scheme") << "postgres://db.example/erp" << false;
    QTest::newRow("ODBC driver") << "DRIVER={PostgreSQL Unicode};SERVER=db;DATABASE=erp;" << true;
    QTest::newRow("ODBC data source, lower case") << "dsn=erp;uid=tavelmor" << true;
    QTest::newRow("old engine's prefix") << "ODBC;DSN=erp" << true;
    QTest::newRow("file data source") << "FILEDSN=/etc/erp.dsn" << true;
}

void TestDbSession::connectionTextChoosesDriver()
{
    QFETCH(QString, text);
    QFETCH(bool, odbc);
    QCOMPARE(isOdbcConnectionText(text), odbc);
}

namespace {

// Every character that needs care in one form or another.
const QString RolePassword = QStringLiteral("S3n'ha; \\x@/");

QString sqlText(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

void TestDbSession::passwordReachesServerOnly_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("opens");
    for (const char *form : { "libpq", "URI", "ODBC" }) {
        QTest::newRow(qPrintable(QStringLiteral("%1, right password").arg(QLatin1String(form))))
            << form << RolePassword << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, wrong password").arg(QLatin1String(form))))
            << form << QStringLiteral("Errad4 S3nh'a") << false;
    }
}

void TestDbSession::passwordReachesServerOnly()
{
    QFETCH(QString, form);
    QFETCH(QString, password);
    QFETCH(bool, opens);
    const QString role = PgServer::passwordRole();
    QString why;
    QVERIFY2(
        m_databases.pg().psql(
            QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN PASSWORD %2").arg(role, sqlText(RolePassword)),
            nullptr, &why),
        qPrintable(why));

    const quint16 port = m_databases.pg().port();
    QString connect;
    if (form == QStringLiteral("libpq")) {
        QString quoted = password;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        connect = QStringLiteral("host=127.0.0.1 port=%1 dbname=tavelmor user=%2 password='%3'")
                      .arg(port)
                      .arg(role, quoted);
    } else if (form == QStringLiteral("URI")) {
        connect = QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/tavelmor")
                      .arg(role, QString::fromLatin1(QUrl::toPercentEncoding(password)), QString::number(port));
    } else {
        connect
            = QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=%1;DATABASE=tavelmor;UID=%2;PWD={%3};")
                  .arg(port)
                  .arg(role, password);
    }

    const QString masked = maskedConnectionText(connect);
    QVERIFY2(!masked.contains(password) && masked.contains(QStringLiteral("********")), qPrintable(masked));
    QVERIFY2(masked.contains(role), qPrintable(masked));

    m_session.serverType = ServerType::PostgreSql;
    const Status opened = m_session.open(connect, m_work->path());
    QVERIFY2(bool(opened) == opens, qPrintable(opened ? QStringLiteral("opened") : opened.error().description));
    if (opens) {
        const Result<QueryResult> who = m_session.openRecordset(QStringLiteral("SELECT current_user AS WHO"));
        QVERIFY(who);
        QCOMPARE(dbText(who->value(0, QStringLiteral("WHO"))).trimmed(), role);
    } else {
        QVERIFY(!opened.error().description.isEmpty());
        QVERIFY2(!opened.error().description.contains(password), qPrintable(opened.error().description));
        QVERIFY(!m_session.isOpen());
    }
}

void TestDbSession::unreadableConnectionTextNotQuoted()
{
    m_session.serverType = ServerType::PostgreSql;
    const QString secret = QStringLiteral("Segr3do");
    for (const QString &text : { QStringLiteral("host=127.0.0.1 password='Segr3do"),
             QStringLiteral("host=127.0.0.1 Segr3do"), QStringLiteral("postgresql://u:Segr3do@[::1/x") }) {
        const Status opened = m_session.open(text, m_work->path());
        QVERIFY2(!opened, qPrintable(text));
        QVERIFY2(!opened.error().description.contains(secret), qPrintable(opened.error().description));
    }
}

void TestDbSession::connectionTextMasked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("libpq, client key's password") << "host=db sslkey=/k.pem sslpassword=ch4ve password=s3nha"
                                                  << "host=db sslkey=/k.pem sslpassword=******** password=********";
    QTest::newRow("URI, password in the query") << "postgresql://db/erp?user=t&password=s3nha&sslmode=require"
                                                << "postgresql://db/erp?user=t&password=********&sslmode=require";
    QTest::newRow("ODBC, lower-case keyword") << "DSN=erp;uid=t;password=s3nha"
                                              << "DSN=erp;uid=t;password=********";
    QTest::newRow("no password: unchanged") << "host=db dbname=erp user=t"
                                            << "host=db dbname=erp user=t";
    QTest::newRow("ODBC, empty password: unchanged") << "DSN=erp;PWD=;"
                                                     << "DSN=erp;PWD=;";
}

void TestDbSession::connectionTextMasked()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(maskedConnectionText(text), masked);
}

// What the settings dialog saves when a text shown masked was edited.
void TestDbSession::connectionTextUnmasked_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("saved");
    QTest::newRow("ODBC braces, server changed") << "DRIVER={X};SERVER=a;PWD={p;w};"
                                                 << "DRIVER={X};SERVER=b;PWD=********;"
                                                 << "DRIVER={X};SERVER=b;PWD={p;w};";
    QTest::newRow("URI, both passwords, one retyped")
        << "postgresql://u:s1@db/erp?sslpassword=k1" << "postgresql://u:********@db2/erp?sslpassword=k2"
        << "postgresql://u:s1@db2/erp?sslpassword=k2";
    QTest::newRow("libpq quoted, left as shown") << "host=db password='a b'"
                                                 << "host=db password=********"
                                                 << "host=db password='a b'";
    QTest::newRow("password removed: as typed") << "host=db password=s3nha" << "host=db" << "host=db";
    QTest::newRow("password added: as typed") << "host=db" << "host=db password=x" << "host=db password=x";
}

void TestDbSession::connectionTextUnmasked()
{
    QFETCH(QString, original);
    QFETCH(QString, edited);
    QFETCH(QString, saved);
    QCOMPARE(unmaskedConnectionText(edited, original), saved);
}

QTEST_GUILESS_MAIN(TestDbSession)
#include "tst_dbsession.moc"

void TestDbSession::lostConnectionOpenedAgain_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("between statements") << false;
    QTest::newRow("inside a transaction") << true;
}

void TestDbSession::lostConnectionOpenedAgain()
{
    QFETCH(bool, inTransaction);
    PgServer &pg = m_databases.pg();
    const Status opened = m_databases.openFresh(m_session, QStringLiteral("POSTGRESQL"), m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
    const QString insert = QStringLiteral("INSERT INTO LogEmailBl (ARQLOG, SEQUENCIA) VALUES ('A', 1)");
    const QString count = QStringLiteral("SELECT COUNT(*) AS NUM FROM LogEmailBl");
    if (inTransaction) {
        QVERIFY(m_session.beginTrans());
        QVERIFY(m_session.execute(insert));
    }

    pg.stop();
    const Result<QueryResult> whileDown = m_session.openRecordset(count);
    QVERIFY(!whileDown);
    QVERIFY(m_session.connectionWasLost());
    QVERIFY(!m_session.isOpen());
    QString error;
    QVERIFY2(pg.restart(&error), qPrintable(error));

    if (inTransaction) {
        // The transaction's work went with the connection: nothing may run as if it were
        // still inside it, until the caller ends it.
        QVERIFY(!m_session.execute(insert));
        QVERIFY(!m_session.isOpen());
        QVERIFY(!m_session.rollback());
    }
    const Result<QueryResult> back = m_session.openRecordset(count);
    QVERIFY2(back, back ? "" : qPrintable(back.error().description));
    QVERIFY(m_session.isOpen());
    QVERIFY(!m_session.connectionWasLost());
    QCOMPARE(back->value(0, QStringLiteral("NUM")).toInt(), 0);
    QVERIFY(m_session.executeInTransaction(insert));
    QString rows;
    QVERIFY(pg.psql(QStringLiteral("SELECT COUNT(*) FROM LogEmailBl"), &rows, &error));
    QCOMPARE(rows.trimmed(), QStringLiteral("1"));
}
