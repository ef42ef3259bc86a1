#include "db/advisorylock.h"

#include "testdatabases.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;

// The active lock against a real server: one holder at a time, the holder known to the
// others, and a holder whose connection the server ended knows it at its next look.
class TestAdvisoryLock final : public QObject {
    Q_OBJECT

    TestDatabases m_databases;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_databases.start(&error), qPrintable(error));
    }

    void holderName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("shownHost");
        QTest::newRow("plain") << u"srv-erp-2"_s << u"srv-erp-2"_s;
        // The server keeps 63 characters of a name: the host is what is cut.
        QTest::newRow("long host") << QString(80, u'h') << QString(63 - 25, u'h');
    }

    void holderName()
    {
        QFETCH(QString, host);
        QFETCH(QString, shownHost);
        const LockHolder holder { host, 4711, QDateTime::fromSecsSinceEpoch(1796000000) };
        const QString name = lockHolderName(holder);
        QVERIFY(name.size() <= 63);
        const std::optional<LockHolder> read = parseLockHolderName(name);
        QVERIFY(read);
        QCOMPARE(read->host, shownHost);
        QCOMPARE(read->pid, 4711);
        QCOMPARE(read->since, holder.since);
        QVERIFY(!parseLockHolderName(u"psql"_s));
    }

    void oneHolderAndItsLoss_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("libpq") << u"POSTGRESQL"_s;
        QTest::newRow("odbc") << u"POSTGRESQL ODBC"_s;
    }

    void oneHolderAndItsLoss()
    {
        QFETCH(QString, backend);
        const QString connect = m_databases.connectionText(backend);
        const QDateTime since = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        AdvisoryLock first(7, 11);
        AdvisoryLock second(7, 11);
        // The row before's holder closed its connection; the server ends its session (and
        // lets its lock go) a moment later.
        Result<bool> taken = false;
        QTRY_VERIFY2((taken = first.tryAcquire(connect, QString(), { u"host-a"_s, 101, since })) && *taken,
            taken ? "" : qPrintable(taken.error().description));
        const Result<bool> refused = second.tryAcquire(connect, QString(), { u"host-b"_s, 202, since });
        QVERIFY(refused && !*refused);
        const Result<std::optional<LockHolder>> holder = second.holder();
        QVERIFY(holder && *holder);
        QCOMPARE((*holder)->host, u"host-a"_s);
        QCOMPARE((*holder)->pid, 101);
        QCOMPARE((*holder)->since, since);
        QVERIFY(first.stillHeld());

        // The server ends the holder's connection, as a restart or a dropped network does
        // (and waits until it has ended).
        QString error;
        QVERIFY2(m_databases.pg().psql(u"SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity"
                                       " WHERE application_name LIKE 'tavelmor 101 %'"_s,
                     nullptr, &error),
            qPrintable(error));
        QVERIFY(!first.stillHeld());
        QVERIFY(!first.isHeld());
        const Result<bool> takenOver = second.tryAcquire(connect, QString(), { u"host-b"_s, 202, since });
        QVERIFY(takenOver && *takenOver);
        // The one that lost it finds it taken, never held twice.
        const Result<bool> again = first.tryAcquire(connect, QString(), { u"host-a"_s, 101, since });
        QVERIFY(again && !*again);
        // A closed connection's lock is free once the server has ended its session.
        second.release();
        QTRY_VERIFY([&] {
            const Result<bool> afterRelease = first.tryAcquire(connect, QString(), { u"host-a"_s, 101, since });
            return afterRelease && *afterRelease;
        }());
    }

    // A server that stops answering without closing anything: the lock's look and a pass's
    // statement each give up within the client's bound (not the minutes of TCP), the
    // connections count as lost, a new connection gives up too, and once the server goes on
    // the lock is taken again.
    void silentServerWithinTheBound()
    {
        const QString connect = m_databases.connectionText(u"POSTGRESQL"_s);
        const QDateTime since = QDateTime::currentDateTime();
        constexpr auto bound = std::chrono::seconds(2);
        AdvisoryLock lock(7, 13);
        lock.setWaitLimit(bound);
        const Result<bool> taken = lock.tryAcquire(connect, QString(), { u"host-a"_s, 303, since });
        QVERIFY2(taken && *taken, taken ? "" : qPrintable(taken.error().description));
        DatabaseSession session;
        session.serverType = ServerType::PostgreSql;
        session.setWaitLimit(bound);
        QVERIFY(session.open(connect, QString()));

        QString error;
        QVERIFY2(m_databases.pg().freeze(&error), qPrintable(error));
        const auto thaw = qScopeGuard([this] { m_databases.pg().thaw(); });
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!lock.stillHeld());
        const Result<QueryResult> read = session.openRecordset(u"SELECT 1"_s);
        QVERIFY(!read);
        QCOMPARE(read.error().number, DbErrorNumber::NoAnswer);
        QVERIFY(session.connectionWasLost());
        const Status reopened = session.reopen();
        QVERIFY(!reopened);
        QCOMPARE(reopened.error().number, DbErrorNumber::NoAnswer);
        // Three bounds and a little: far below what a silent server costs without them.
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));

        m_databases.pg().thaw();
        QTRY_VERIFY([&] {
            const Result<bool> again = lock.tryAcquire(connect, QString(), { u"host-a"_s, 303, since });
            return again && *again;
        }());
        QVERIFY(session.openRecordset(u"SELECT 1"_s));
    }
};

QTEST_GUILESS_MAIN(TestAdvisoryLock)
#include "tst_advisorylock.moc"
