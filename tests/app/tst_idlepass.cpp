#include "config/settings.h"

#include "builtprogram.h"
#include "erpschema.h"
#include "pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 60000;

} // namespace

// What an idle pass costs an event table without an index: how many times the real program
// reads the whole of GRLAEVML on a real PostgreSQL server, as the server counts it.
class TestIdlePass final : public QObject {
    Q_OBJECT

    PgServer m_pg;
    QTemporaryDir m_dir;

    QString psqlValue(const QString &sql)
    {
        QString out, error;
        if (!m_pg.psql(sql, &out, &error))
            qFatal("%s: %s", qPrintable(sql), qPrintable(error));
        return out.trimmed();
    }

    qint64 seqScans()
    {
        return psqlValue(u"SELECT seq_scan FROM pg_stat_user_tables WHERE relname = 'grlaevml'"_s).toLongLong();
    }

    // A server process flushes its table counts as it ends, a moment after its client has gone:
    // wait for the server's processes of this database to end (the postmaster's children
    // whose title names it) before the counts are read.
    bool backendsGone()
    {
        const qint64 checkpointer
            = psqlValue(u"SELECT pid FROM pg_stat_activity WHERE backend_type = 'checkpointer'"_s).toLongLong();
        QFile stat(u"/proc/%1/stat"_s.arg(checkpointer));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
        const QByteArray postmaster = fields.value(1);
        const QByteArray database = ' ' + m_pg.databaseName().toUtf8() + ' ';
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            bool any = false;
            for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
                QFile childStat(u"/proc/"_s + pid + u"/stat"_s);
                QFile cmdline(u"/proc/"_s + pid + u"/cmdline"_s);
                if (!childStat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
                    continue;
                const QList<QByteArray> child = childStat.readAll().split(')').value(1).trimmed().split(' ');
                any = any || (child.value(1) == postmaster && cmdline.readAll().contains(database));
            }
            if (!any)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    void writeSettings(const QString &path)
    {
        Settings s;
        s.Manual = u"N"_s;
        s.Automatico = u"S"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = u"25"_s;
        s.Tentativa = u"1"_s;
        s.LocalLog = u"logs"_s;
        s.LocalFila = u"fila"_s;
        s.Servidor = u"POSTGRESQL"_s;
        s.Conexao = m_pg.libpqConnectionString();
        QVERIFY(writeSettingsFile(path, s));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_pg.start(&error), qPrintable(error));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(u"logs"_s) && QDir(m_dir.path()).mkpath(u"fila"_s));
        // A parallel scan is counted once for every worker that takes part.
        QVERIFY2(m_pg.psql(erpSchemaScript(u"POSTGRESQL"_s)
                         + u"ALTER DATABASE tavelmor SET max_parallel_workers_per_gather = 0;"
                           // Years of sent mail, and a few planned for tomorrow: nothing is due.
                           "INSERT INTO GRLAEVML (DE, PARA, ASSUNTO, DATAENVIO, DATAEFE, MENSAGEM)"
                           " SELECT 'erp@x', 'c' || n || '@x', 'Pedido ' || n, LOCALTIMESTAMP - n * INTERVAL '1 hour',"
                           " LOCALTIMESTAMP - n * INTERVAL '1 hour' + INTERVAL '1 minute', repeat('x', 200)"
                           " FROM generate_series(1, 20000) n;"
                           "INSERT INTO GRLAEVML (DE, PARA, ASSUNTO, DATAENVIO) SELECT 'erp@x', 'p@x', 'Amanhã',"
                           " LOCALTIMESTAMP + INTERVAL '1 day' FROM generate_series(1, 3);"
                           "ANALYZE GRLAEVML;"_s,
                     nullptr, &error),
            qPrintable(error));
        writeSettings(m_dir.filePath(u"TAVELMOR.INI"_s));
    }

    void readsTheTableAtMostTwiceAPass_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<int>("passes");
        QTest::newRow("--once") << QStringList { u"--once"_s } << 1;
        // The second pass is the schedule's, which in the window recounts before it starts.
        QTest::newRow("--headless, two passes") << QStringList { u"--headless"_s, u"--interval"_s, u"1"_s } << 2;
    }

    void readsTheTableAtMostTwiceAPass()
    {
        QFETCH(QStringList, mode);
        QFETCH(int, passes);
        QVERIFY(backendsGone());
        const qint64 before = seqScans();

        QProcess tavelmor;
        QString out;
        QObject::connect(&tavelmor, &QProcess::readyReadStandardOutput,
            [&] { out += QString::fromUtf8(tavelmor.readAllStandardOutput()); });
        tavelmor.start(builtProgram("tavelmor"),
            QStringList { u"--settings"_s, m_dir.filePath(u"TAVELMOR.INI"_s) } + mode + QStringList { u"envio.log"_s });
        QVERIFY2(tavelmor.waitForStarted(), qPrintable(tavelmor.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            out.count(u"Mensagens enviadas:"_s) >= passes || tavelmor.state() == QProcess::NotRunning, kWaitMs);
        if (tavelmor.state() != QProcess::NotRunning && !mode.contains(u"--once"_s))
            tavelmor.terminate();
        QVERIFY(tavelmor.state() == QProcess::NotRunning || tavelmor.waitForFinished(kWaitMs));
        out += QString::fromUtf8(tavelmor.readAllStandardOutput());
        QCOMPARE(tavelmor.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tavelmor.exitCode() == 0, qPrintable(out + QString::fromUtf8(tavelmor.readAllStandardError())));
        QVERIFY2(out.count(u"Mensagens enviadas: 20.000  a enviar: 3"_s) == passes, qPrintable(out));
        QVERIFY(backendsGone());
        const qint64 reads = seqScans() - before;
        // At least the select of the due rows each pass: the server did count this program's reads.
        QVERIFY2(reads >= passes && reads <= 2 * passes, qPrintable(u"%1 reads in %2 passes"_s.arg(reads).arg(passes)));
        // The start says what the missing index costs, once.
        QVERIFY2(
            out.count(u"Recomendado: CREATE INDEX CONCURRENTLY GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)"_s)
                == 1,
            qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestIdlePass)
#include "tst_idlepass.moc"
