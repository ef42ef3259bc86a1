/*
 * Tests runLogImport, which reads mailer logs from the configured log directory, inserts each
 * non-blank line into LogEmailBl and renames each handled log to .BOK; .BOK files from an earlier
 * pass are removed. Before each test row, init builds a new temporary directory and RunContext
 * with a FixedClock at OpenedAt, a PassRecorder to capture message boxes and status text, and the
 * shared DatabaseSession. Tests that need a database call openBackend first and run once per
 * backend. cleanup closes the session. Rows are read back through logRows and directory contents
 * through logDirEntries.
 */
#include "common/ansi.h"
#include "common/texthelpers.h"
#include "db/logemailsql.h"
#include "db/session.h"
#include "mailer/mailerlog.h"
#include "passrecorder.h"
#include "recordingengine.h"
#include "run/runcontext.h"
#include "smtpsink.h"
#include "steps/logimport.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The clock returns whatever time holds, so a stamp-less End of Session and a log's age are
// measured against a known moment rather than the real time.
class FixedClock final : public Clock {
public:
    QDateTime time;
    [[nodiscard]] QDateTime now() const override { return time; }
};

// The moment the import pass treats as now: DATALOG for logs whose end stamp is missing or
// unreadable, and the reference point for abandoned-log ages.
const QDateTime OpenedAt(QDate(2024, 3, 5), QTime(9, 30, 15));

// The text goes through Ansi::encode, so the bytes on disk use the encoding the importer reads
// back.
void writeLog(const QString &path, const QString &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*Ansi::encode(text));
}

} // namespace

// Mailer-log import into LogEmailBl, on SQLite and on PostgreSQL.
class TestLogImport final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void insertStatement_data();
    void insertStatement();
    void stamp_data();
    void stamp();

    // Data functions that only call backends() make the test run once per database backend.
    void realMailerLogImportedOnceThenDeleted_data() { backends(); }
    void realMailerLogImportedOnceThenDeleted();
    void logCases_data();
    void logCases();
    void failedImportLeavesNothingHalfDone_data() { backends(); }
    void failedImportLeavesNothingHalfDone();
    void withoutSessionNothingIsTouched();
    void abandonedLogImported_data() { backends(); }
    void abandonedLogImported();

private:
    void backends();
    void openBackend(const QString &backend);
    QList<QVariantList> logRows();
    [[nodiscard]] QStringList logDirEntries() const;

    // Starts the test databases once in initTestCase; each row then opens a fresh database from
    // it.
    TestDatabases m_databases;
    // Recreated in init, so each test row gets an empty directory and the previous one is deleted.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_logDir;
    // Lent to the run context in init and closed in cleanup, so every test starts with the session
    // closed.
    DatabaseSession m_session;
    PassRecorder m_window;
    FixedClock m_clock;
    RunContext m_ctx;
};

void TestLogImport::initTestCase()
{
    QString error;
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestLogImport::init()
{
    // Assigning a new QTemporaryDir destroys the previous one, which removes the last row's logs
    // and database files.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_logDir = m_work->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(m_logDir));
    m_window.reset();
    m_clock.time = OpenedAt;
    // The context is rebuilt before the log directory, window, clock and session are set, so
    // nothing from the previous row carries over.
    m_ctx = RunContext();
    m_ctx.config.logDir = m_logDir;
    m_window.attach(m_ctx);
    m_ctx.clock = &m_clock;
    // Only lent: the session is still closed here, and tests that need it open it through
    // openBackend.
    m_ctx.session.lendDatabase(&m_session);
}

void TestLogImport::cleanup()
{
    m_session.close();
}

void TestLogImport::backends()
{
    // One row per backend name, with the name also used as the row label.
    QTest::addColumn<QString>("backend");
    for (const QString &backend : TestDatabases::backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

void TestLogImport::openBackend(const QString &backend)
{
    // Creates a new, empty database for the named backend under the row's work directory, so
    // tables never keep rows from earlier rows.
    const Status opened = m_databases.openFresh(m_session, backend, m_work->path());
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description));
}

QList<QVariantList> TestLogImport::logRows()
{
    // Sorting by ARQLOG then SEQUENCIA puts each log's lines in file order and the logs in name
    // order; logCases relies on this when it drops the later log's rows.
    const Result<QueryResult> result = m_session.openRecordset(
        QStringLiteral("SELECT DATALOG, ARQLOG, SEQUENCIA, OPERACAO FROM LogEmailBl ORDER BY ARQLOG, SEQUENCIA"));
    // On a failed query the list comes back empty after a warning, so the caller's size checks
    // fail instead of reading missing columns.
    if (!result)
        qWarning() << result.error().description;
    return result ? result->rows : QList<QVariantList> {};
}

QStringList TestLogImport::logDirEntries() const
{
    // Files only, sorted by name, so results compare directly with sorted expected lists.
    return QDir(m_logDir).entryList(QDir::Files, QDir::Name);
}

void TestLogImport::insertStatement_data()
{
    // Each server type puts DATALOG into the SQL as its own date literal; the other three values
    // are bound as parameters.
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("date");
    QTest::newRow("ORACLE") << "ORACLE"
                            << "TO_DATE('05032024 140709','DDMMYYYY HH24MISS')";
    QTest::newRow("SYBASEANY") << "SYBASEANY"
                               << "DATETIME ('2024/03/05 14:07:09')";
    QTest::newRow("SYBASESRV") << "SYBASESRV"
                               << "'2024/03/05 14:07:09'";
    QTest::newRow("SQLSERVER") << "SQLSERVER"
                               << "'2024/03/05 14:07:09'";
    QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                << "TIMESTAMP '2024-03-05 14:07:09'";
    QTest::newRow("SQLITE") << "SQLITE"
                            << "'2024-03-05 14:07:09'";
}

void TestLogImport::insertStatement()
{
    QFETCH(QString, serverType);
    QFETCH(QString, date);
    // The ".TM1" file name becomes ARQLOG "LB202403051407090001" without its extension. The
    // operation loses its three trailing blanks and is padded back to exactly 1000 characters, as
    // the expected values show.
    const Result<BoundStatement> sql
        = logLineInsert(serverTypeFromName(serverType), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
            QStringLiteral("LB202403051407090001.TM1"), 12, QStringLiteral("2024.03.05 14:07:09: Start of Session   "));
    QVERIFY(sql);
    QCOMPARE(sql->sql,
        QStringLiteral("INSERT INTO LogEmailBl(  DATALOG, ARQLOG, SEQUENCIA, OPERACAO) VALUES (   ") + date
            + QStringLiteral(",  ?,   ?,  ?) "));
    QCOMPARE(sql->values,
        (QVariantList { QStringLiteral("LB202403051407090001"), 12,
            QStringLiteral("2024.03.05 14:07:09: Start of Session").leftJustified(1000) }));
}

void TestLogImport::stamp_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QDateTime>("expected");
    // mailerLogStamp reads digits at fixed positions: the dashed, lettered form below yields
    // 14:07:09 on 5 March 2024 like the dotted one, while month 13, letters or a missing stamp
    // give a null QDateTime.
    QTest::newRow("our mailer's stamp") << "2024.03.05 14:07:09: End of Session"
                                        << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::newRow("separators are not read")
        << "2024-03-05T14h07m09 End of Session" << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::newRow("no stamp") << "End of Session" << QDateTime();
    QTest::newRow("month 13") << "2024.13.05 14:07:09: End of Session" << QDateTime();
    QTest::newRow("letters") << "yyyy.03.05 14:07:09: End of Session" << QDateTime();
}

void TestLogImport::stamp()
{
    QFETCH(QString, line);
    QFETCH(QDateTime, expected);
    QCOMPARE(mailerLogStamp(line), expected);
}

// A log as our mailer writes it for a message a real SMTP server accepted, with a subject
// that carries an apostrophe and the characters ODBC could take for escapes or markers.
void TestLogImport::realMailerLogImportedOnceThenDeleted()
{
    QFETCH(QString, backend);
    openBackend(backend);
    // A local SMTP sink that accepts the message, so blat exits 0 and writes a complete log.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    const QString body = m_work->filePath(QStringLiteral("body.txt"));
    writeLog(body, QStringLiteral("corpo\r\n"));
    const QString logName = QStringLiteral("LB202403051407090001.tm1");
    // Apostrophe, {fn now()}, ?, backslashes, semicolon and accented letters must all reach
    // OPERACAO unchanged, apart from the apostrophe becoming a blank.
    const QString subject = QStringLiteral("Pedido d'água {fn now()} ? \\\\srv\\x ; ação");
    QProcess blat;
    // The log name is relative, so the working directory puts the log into the import directory.
    blat.setWorkingDirectory(m_logDir);
    blat.start(QStringLiteral(TAVELMOR_BIN_DIR "/blat"),
        { body, QStringLiteral("-subject"), subject, QStringLiteral("-to"), QStringLiteral("a@example.com"),
            QStringLiteral("-f"), QStringLiteral("b@example.com"), QStringLiteral("-server"), sink.server(),
            QStringLiteral("-try"), QStringLiteral("1"), QStringLiteral("-log"), logName,
            QStringLiteral("-timestamp") });
    QVERIFY(blat.waitForFinished(60000));
    QCOMPARE(blat.exitCode(), 0);
    QVERIFY(sink.waitForMessages(1));
    // The expected rows come from the log blat actually wrote: blank lines are skipped and
    // apostrophes become blanks, as the importer does.
    const QString text = *Ansi::readText(QDir(m_logDir).filePath(logName));
    QStringList expected;
    for (const QString &line : Ansi::splitLines(text)) {
        if (!line.trimmed().isEmpty())
            expected.append(QString(line).replace(QLatin1Char('\''), QLatin1Char(' ')));
    }
    QVERIFY(expected.size() >= 4);
    // The last non-blank line is End of Session; its stamp becomes DATALOG for every row of this
    // log.
    const QDateTime ended = mailerLogStamp(expected.last());
    QVERIFY(ended.isValid());
    // A .BOK left from an earlier pass; after the import only the new .BOK may remain.
    writeLog(QDir(m_logDir).filePath(QStringLiteral("OLD.BOK")), QStringLiteral("x"));

    runLogImport(m_ctx);
    QVERIFY(m_window.messages.isEmpty());
    // The .tm1 log was renamed to .BOK with its extension in upper case.
    QCOMPARE(logDirEntries(), QStringList { QStringLiteral("LB202403051407090001.BOK") });
    const QList<QVariantList> rows = logRows();
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(dbDateTime(rows[i][0]), ended);
        QCOMPARE(dbText(rows[i][1]), QStringLiteral("LB202403051407090001"));
        // SEQUENCIA counts from 1 in line order, with no gaps for skipped blank lines.
        QCOMPARE(rows[i][2].toInt(), int(i + 1));
        QCOMPARE(dbText(rows[i][3]).size(), 1000);
        QCOMPARE(dbText(rows[i][3]).trimmed(), expected[i].trimmed());
    }
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [](const QVariantList &row) {
        return dbText(row[3]).contains(QStringLiteral("Subject: Pedido d água {fn now()} ? \\\\srv\\x ; ação"));
    }));

    // The second pass removes the .BOK and inserts nothing, so an imported log never yields rows
    // twice.
    runLogImport(m_ctx);
    QVERIFY(logDirEntries().isEmpty());
    QCOMPARE(logRows().size(), expected.size());
}

void TestLogImport::logCases_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("content");
    // A null logTime means the log must produce no rows of its own.
    QTest::addColumn<QString>("renamedTo"); // empty: stays as it was
    QTest::addColumn<QDateTime>("logTime");
    QTest::addColumn<QStringList>("operations");

    const QString head = QStringLiteral("Tavelmor blat 1.3.6 mailer\r\n");
    const QString start = QStringLiteral("2024.03.05 14:07:09: Start of Session\r\n");
    const QString end = QStringLiteral("2024.03.05 14:07:11: End of Session\r\n");
    const QDateTime stamped(QDate(2024, 3, 5), QTime(14, 7, 11));
    // The prefix is 21 characters, so the line is 5000 characters long and must be stored as its
    // first 1000.
    const QString longLine = QStringLiteral("2024.03.05 14:07:10: ") + QString(4979, QLatin1Char('x'));
    const QString name = QStringLiteral("LB202403051407090002.tm1");
    const QString bok = QStringLiteral("LB202403051407090002.BOK");
    QString manyLines;
    QStringList manyLineList;
    // 250 numbered lines plus head, start and end give 253 rows, enough to need more than one
    // insert statement.
    for (int i = 1; i <= 250; ++i) {
        manyLineList.append(QStringLiteral("2024.03.05 14:07:10: linha %1").arg(i));
        manyLines += manyLineList.last() + QStringLiteral("\r\n");
    }

    for (const QString &backend : TestDatabases::backends()) {
        // QTest::newRow returns a reference, so the lambda hands back its address for the rows
        // below to stream into; each label starts with the backend.
        const auto row = [&backend](const char *label) {
            return &QTest::newRow(qPrintable(backend + QLatin1Char(' ') + QLatin1String(label)));
        };
        *row("End of Session without a stamp: time of opening")
            << backend << name << head + start + QStringLiteral("End of Session\r\n") << bok << OpenedAt
            << QStringList { head.trimmed(), start.trimmed(), QStringLiteral("End of Session") };
        *row("garbled stamp: time of opening")
            << backend << name << head + start + QStringLiteral("2024.13.45 99:99:99: End of Session\r\n") << bok
            << OpenedAt
            << QStringList { head.trimmed(), start.trimmed(), QStringLiteral("2024.13.45 99:99:99: End of Session") };
        *row("later End of Session wins")
            << backend << name << head + start + QStringLiteral("2024.03.05 14:07:10: End of Session\r\n") + end << bok
            << stamped
            << QStringList { head.trimmed(), start.trimmed(), QStringLiteral("2024.03.05 14:07:10: End of Session"),
                   end.trimmed() };
        *row("5000-character line cut to 1000")
            << backend << name << head + start + longLine + QStringLiteral("\r\n") + end << bok << stamped
            << QStringList { head.trimmed(), start.trimmed(), longLine.left(1000), end.trimmed() };
        *row("apostrophes-only line: no row, no number")
            << backend << name << head + start + QStringLiteral("'' ' '\r\n\r\n   \r\n") + end << bok << stamped
            << QStringList { head.trimmed(), start.trimmed(), end.trimmed() };
        *row("apostrophes inside a line become blanks")
            << backend << name << head + start + QStringLiteral("2024.03.05 14:07:10: it's 'ok'\r\n") + end << bok
            << stamped
            << QStringList { head.trimmed(), start.trimmed(), QStringLiteral("2024.03.05 14:07:10: it s  ok"),
                   end.trimmed() };
        *row("backslashes stay, a NUL becomes a blank")
            << backend << name
            << head + start + QStringLiteral("2024.03.05 14:07:10: C:\\fila\\ x") + QChar(u'\0')
                + QStringLiteral("y\\\r\n") + end
            << bok << stamped
            << QStringList { head.trimmed(), start.trimmed(), QStringLiteral("2024.03.05 14:07:10: C:\\fila\\ x y\\"),
                   end.trimmed() };
        *row("no Start of Session: set aside without rows")
            << backend << name << head + end << bok << QDateTime() << QStringList {};
        *row("Start of Session only before the first comma: no start")
            << backend << name << QStringLiteral("Start of Session, first item\r\n") + end << bok << QDateTime()
            << QStringList {};
        *row("Start of Session after the first comma counts")
            << backend << name << QStringLiteral("blat, Start of Session\r\n") + end << bok << stamped
            << QStringList { QStringLiteral("blat, Start of Session"), end.trimmed() };
        *row("still being written: stays")
            << backend << name << head + start << QString() << QDateTime() << QStringList {};
        *row("empty: stays") << backend << name << QString() << QString() << QDateTime() << QStringList {};
        *row("more lines than one statement takes: each once, in order")
            << backend << name << head + start + manyLines + end << bok << stamped
            << QStringList { head.trimmed(), start.trimmed() } + manyLineList + QStringList { end.trimmed() };
        *row("long lower-case name: ARQLOG cut, new name upper case")
            << backend << QStringLiteral("lb20240305140709000299.Tm1") << head + start + end
            << QStringLiteral("LB20240305140709000299.BOK") << stamped
            << QStringList { head.trimmed(), start.trimmed(), end.trimmed() };
    }
}

void TestLogImport::logCases()
{
    QFETCH(QString, backend);
    QFETCH(QString, fileName);
    QFETCH(QString, content);
    QFETCH(QString, renamedTo);
    QFETCH(QDateTime, logTime);
    QFETCH(QStringList, operations);
    openBackend(backend);
    writeLog(QDir(m_logDir).filePath(fileName), content);
    // A finished log listed after it is still imported in the same pass.
    const QString later = QStringLiteral("LB202403051407090003.tm1");
    writeLog(QDir(m_logDir).filePath(later),
        QStringLiteral("blat\r\n2024.03.05 14:07:12: Start of Session\r\n2024.03.05 14:07:13: End of Session\r\n"));

    runLogImport(m_ctx);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    QStringList expectedFiles { renamedTo.isEmpty() ? fileName : renamedTo,
        QStringLiteral("LB202403051407090003.BOK") };
    // Sorted the same way as logDirEntries; a lower-case name sorts after upper-case ones.
    expectedFiles.sort();
    QCOMPARE(logDirEntries(), expectedFiles);

    QList<QVariantList> rows = logRows();
    // The later log always adds three rows: blat, Start of Session and End of Session.
    QCOMPARE(rows.size(), operations.size() + 3);
    rows.resize(operations.size()); // the later log's rows sort last
    // For "LB202403051407090002.tm1" this gives "LB202403051407090002", dropping ".tm1".
    const QString arqlog = fileName.toUpper().left(20);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(dbDateTime(rows[i][0]), logTime);
        QCOMPARE(dbText(rows[i][1]), arqlog);
        QCOMPARE(rows[i][2].toInt(), int(i + 1));
        QCOMPARE(dbText(rows[i][3]).size(), 1000);
        // Only trailing blanks are stripped, so leading text and blanks inside a line must match
        // exactly.
        QCOMPARE(rightTrimBlanks(dbText(rows[i][3])), operations[i]);
    }
}

// A log whose third insert is refused: the message box, no rows, the file stays, and the
// next import (with the cause gone) inserts every line exactly once.
void TestLogImport::failedImportLeavesNothingHalfDone()
{
    QFETCH(QString, backend);
    openBackend(backend);
    const bool sqlite = backend == QStringLiteral("SQLITE");
    // SQLite cannot add a constraint with ALTER TABLE, so it gets a trigger; other backends get a
    // CHECK constraint that refuses SEQUENCIA 3.
    QVERIFY(m_session.executeInTransaction(sqlite
            ? QStringLiteral("CREATE TRIGGER refuse_third BEFORE INSERT ON LogEmailBl WHEN NEW.SEQUENCIA = 3 "
                             "BEGIN SELECT RAISE(ABORT, 'third line refused'); END")
            : QStringLiteral("ALTER TABLE LogEmailBl ADD CONSTRAINT refuse_third CHECK (SEQUENCIA <> 3)")));
    const QString name = QStringLiteral("LB202403051407090004.tm1");
    writeLog(QDir(m_logDir).filePath(name),
        QStringLiteral("blat\r\n2024.03.05 14:07:12: Start of Session\r\n2024.03.05 14:07:12: Sent\r\n"
                       "2024.03.05 14:07:13: End of Session\r\n"));

    runLogImport(m_ctx);
    // One message box: the Erro prefix with the database-connection text, and no other messages.
    QCOMPARE(m_window.messages.size(), 1);
    QVERIFY(m_window.messages.first().startsWith(QStringLiteral("Erro: ")));
    QVERIFY(m_window.messages.first().endsWith(
        QStringLiteral(" Erro na conexão com o Banco de dados, verifique os parâmetros.")));
    QCOMPARE(logDirEntries(), QStringList { name });
    // The first two lines were inserted before the refusal, yet no rows remain, so a log's inserts
    // must commit or roll back together.
    QCOMPARE(logRows().size(), 0);

    QVERIFY(
        m_session.executeInTransaction(sqlite ? QStringLiteral("DROP TRIGGER refuse_third")
                                              : QStringLiteral("ALTER TABLE LogEmailBl DROP CONSTRAINT refuse_third")));
    runLogImport(m_ctx);
    // blat, Start, Sent and End: four rows, each inserted once despite the earlier failed attempt.
    QCOMPARE(logRows().size(), 4);
    QCOMPARE(logDirEntries(), QStringList { QStringLiteral("LB202403051407090004.BOK") });
}

void TestLogImport::withoutSessionNothingIsTouched()
{
    // No backend is opened, so the lent session stays closed.
    writeLog(QDir(m_logDir).filePath(QStringLiteral("A.BOK")), QStringLiteral("x"));
    writeLog(QDir(m_logDir).filePath(QStringLiteral("B.tm1")),
        QStringLiteral("blat\r\nStart of Session\r\nEnd of Session\r\n"));
    writeLog(QDir(m_logDir).filePath(QStringLiteral("C.tm1")), QStringLiteral("blat\r\nno start\r\n"));
    runLogImport(m_ctx);
    // With no open session the pass removes no .BOK and renames no log, even one that is complete.
    QCOMPARE(
        logDirEntries(), (QStringList { QStringLiteral("A.BOK"), QStringLiteral("B.tm1"), QStringLiteral("C.tm1") }));
    QVERIFY(m_window.messages.isEmpty());
    // The closed session shows only in the status text, not as a message box.
    QVERIFY(m_window.statusText().contains(QStringLiteral("não aberto")));
}

// A log a killed mailer left without "End of Session" is imported once nothing can finish
// it any more; a younger one may still be written and waits.
void TestLogImport::abandonedLogImported()
{
    QFETCH(QString, backend);
    openBackend(backend);
    // Start of Session but no End of Session, as a killed mailer would leave it.
    const QString text = QStringLiteral("Tavelmor blat 1.3.6 mailer\r\n2024.03.05 14:07:09: Start of Session\r\n"
                                        "2024.03.05 14:07:09: >> DATA\r\n");
    const QString oldLog = QDir(m_logDir).filePath(QStringLiteral("LB202403051407090001.tm1"));
    const QString youngLog = QDir(m_logDir).filePath(QStringLiteral("LB202403051407090002.tm1"));
    // Ages are counted back from OpenedAt: 31 minutes for the old log, 5 minutes for the young
    // one.
    for (const auto &[path, age] : { std::pair { oldLog, 31 * 60 }, std::pair { youngLog, 5 * 60 } }) {
        writeLog(path, text);
        QFile file(path);
        // setFileTime needs an open file, so each log is reopened after writing.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(OpenedAt.addSecs(-age), QFileDevice::FileModificationTime));
    }

    runLogImport(m_ctx);
    QVERIFY2(m_window.messages.isEmpty(), qPrintable(m_window.messages.join(QLatin1Char('\n'))));
    // Only the old log is taken as abandoned and renamed; the young one stays as .tm1.
    QCOMPARE(logDirEntries(),
        (QStringList { QStringLiteral("LB202403051407090001.BOK"), QStringLiteral("LB202403051407090002.tm1") }));
    // The three rows all come from the old log; the young one adds none.
    QCOMPARE(logRows().size(), 3);
}

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLogImport)
#include "tst_logimport.moc"
