#include "config/settings.h"
#include "db/session.h"

#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"
#include "testdatabases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 50000;

} // namespace

// A database server that stops answering without closing anything: the client's own bound
// on every call makes it an outage, and the service goes on to the next pass.
class TestDatabaseSilence final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString path(const QString &name) const { return m_tmp->filePath(name); }
    QString queue() const { return path(u"fila"_s); }
    QString logs() const { return path(u"logs"_s); }

    void writeFiles(int from, int to)
    {
        for (int i = from; i <= to; ++i) {
            const QString name = u"f%1"_s.arg(i, 2, 10, QLatin1Char('0'));
            writeTestFile(QDir(queue()).filePath(name + u".txt"_s), requestFileText(u"fila@x.com"_s, name, u"Olá"_s));
        }
    }

    int delivered() const { return int(QDir(queue()).entryList({ u"*.OKK"_s }, QDir::Files).size()); }

    QString operationsLog() const
    {
        QFile f(QDir(logs()).filePath(u"envio.log"_s));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(queue()));
        QVERIFY(QDir().mkpath(logs()));
    }

    // The active instance on PostgreSQL: the stopped server is reported as an outage within
    // the bound (2 s here, 30 s by default), the pass ends without sending (the active lock
    // lives in the database), and once the server goes on a later pass sends what waited, once.
    void stoppedServerBecomesAnOutage()
    {
        TestDatabases databases;
        QString error;
        QVERIFY2(databases.start(&error), qPrintable(error));
        {
            DatabaseSession setup;
            const Status made = databases.openFresh(setup, u"POSTGRESQL"_s, m_tmp->path());
            QVERIFY2(made, made ? "" : qPrintable(made.error().description));
        }
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"S"_s;
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.Tentativa = u"1"_s;
        s.LocalLog = logs();
        s.LocalFila = queue();
        s.Servidor = u"POSTGRESQL"_s;
        s.Conexao = databases.connectionText(u"POSTGRESQL"_s);
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        QVERIFY(writeSettingsFile(path(u"TAVELMOR.INI"_s), s));

        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        QString output;
        connect(&service, &QProcess::readyRead, this, [&] { output += QString::fromUtf8(service.readAll()); });
        service.start(builtProgram("tavelmor"),
            { u"--settings"_s, path(u"TAVELMOR.INI"_s), u"--headless"_s, u"--interval"_s, u"1"_s, u"--db-timeout"_s,
                u"2"_s, u"envio.log"_s });
        writeFiles(1, 3);
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == 3, qPrintable(output), kWaitMs);

        QVERIFY2(databases.pg().freeze(&error), qPrintable(error));
        const auto thaw = qScopeGuard([&] { databases.pg().thaw(); });
        QElapsedTimer stopped;
        stopped.start();
        writeFiles(4, 6);
        QTRY_VERIFY2_WITH_TIMEOUT(
            output.contains(u"Banco de dados indisponível desde "_s), qPrintable(output), kWaitMs);
        QVERIFY2(stopped.elapsed() < 60000, qPrintable(output));
        // Passes go on while it is silent: the outage is told again by the next one.
        const qsizetype told = output.count(u"Banco de dados indisponível desde "_s);
        QTRY_VERIFY2_WITH_TIMEOUT(
            output.count(u"Banco de dados indisponível desde "_s) > told, qPrintable(output), kWaitMs);
        QVERIFY(service.state() == QProcess::Running);

        databases.pg().thaw();
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == 6, qPrintable(output + operationsLog()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            operationsLog().contains(u"Banco de dados disponível novamente"_s), qPrintable(operationsLog()), kWaitMs);
        service.terminate();
        QVERIFY(service.waitForFinished(kWaitMs));

        QMap<QString, int> sent;
        for (const SinkMessage &m : sink.messages())
            ++sent[parseMail(m.raw).subject()];
        QCOMPARE(sent.size(), 6);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(u"%1 sent %2 times"_s.arg(it.key()).arg(it.value())));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseSilence)
#include "tst_database_silence.moc"
