#include "config/settings.h"

#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A running --headless service asked for passes between its timed ones (a request file renamed
// into the queue, --pass-now, SIGUSR1) and following its settings file (changed, SIGHUP,
// broken), against the real program, mailer and SMTP servers. The interval is a minute, so a
// message that comes sooner came from the request, not from the timer.
class TestServiceRequests final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_queue, m_logs, m_settings;
    std::unique_ptr<QProcess> m_service;
    QString m_out, m_err; // what the service printed so far

    // The settings of these tests, with one value changed when key is given.
    void writeSettings(quint16 port, const QString &key = {}, const QString &value = {})
    {
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = QString::number(port);
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.SegurancaSmtp = u"NENHUMA"_s;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        if (!key.isEmpty())
            QVERIFY(s.setValue(key, value));
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    QString tavelmor() const { return builtProgram("tavelmor"); }

    // Written beside the queue and renamed in whole, as writers are told to deliver a file.
    void deliver(const QString &name)
    {
        const QString staged = m_tmp->filePath(name + u".tmp"_s);
        writeTestFile(staged, requestFileText(u"cliente@x.com"_s, name, u"Pedido faturado"_s));
        QVERIFY(QFile::rename(staged, m_queue + u'/' + name));
    }

    // A file that appears in the queue without an arrival to announce it (a hard link tells
    // the folder of a new name only): it goes with the next pass, whatever starts it.
    void slipIn(const QString &name)
    {
        const QString staged = m_tmp->filePath(name + u".tmp"_s);
        writeTestFile(staged, requestFileText(u"cliente@x.com"_s, name, u"Pedido faturado"_s));
        QCOMPARE(
            ::link(QFile::encodeName(staged).constData(), QFile::encodeName(m_queue + u'/' + name).constData()), 0);
        QVERIFY(QFile::remove(staged));
    }

    void startService()
    {
        m_service = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lines carry the journal's priorities.
        env.insert(u"JOURNAL_STREAM"_s, u"8:1"_s);
        m_service->setProcessEnvironment(env);
        m_service->start(
            tavelmor(), { u"--settings"_s, m_settings, u"--headless"_s, u"--interval"_s, u"60"_s, u"envio.log"_s });
        QVERIFY(m_service->waitForStarted());
        // The first pass is over, and the service waits for the next.
        QVERIFY(waitForOutput(u"<6>Intervalo"_s));
    }

    // Runs until the service printed text (standard output and error together) count times in all.
    bool waitForOutput(const QString &text, int count = 1, int timeoutMs = 30000)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            readOutput();
            if (m_out.count(text) + m_err.count(text) >= count)
                return true;
            if (waited.elapsed() > timeoutMs || m_service->state() != QProcess::Running) {
                qWarning().noquote() << "waited for" << count << "of" << text << "\nout:" << m_out << "\nerr:" << m_err;
                return false;
            }
            m_service->waitForReadyRead(200);
        }
    }

    void readOutput()
    {
        m_out += QString::fromUtf8(m_service->readAllStandardOutput());
        m_err += QString::fromUtf8(m_service->readAllStandardError());
    }

    // Stops the service as systemd does and reads what it printed to the end.
    void stopService()
    {
        m_service->terminate();
        QVERIFY(m_service->waitForFinished(30000));
        readOutput();
    }

    int passNow(QString *err = nullptr)
    {
        return runBuiltProgram("tavelmor", { u"--settings"_s, m_settings, u"--pass-now"_s }, nullptr, err);
    }

    static QStringList subjects(const SmtpSink &sink)
    {
        QStringList found;
        for (const SinkMessage &m : sink.messages())
            found << parseMail(m.raw).subject();
        return found;
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        QVERIFY(QDir().mkpath(m_queue));
        QVERIFY(QDir().mkpath(m_logs));
        m_settings = m_tmp->filePath(u"TAVELMOR.INI"_s);
        m_out.clear();
        m_err.clear();
    }

    void cleanup()
    {
        if (m_service && m_service->state() == QProcess::Running) {
            m_service->terminate();
            QVERIFY(m_service->waitForFinished(30000));
        }
        m_service.reset();
        m_tmp.reset();
    }

    // A file renamed into the queue goes in seconds, not at the next timed pass; a burst of
    // files goes in one pass (each pass ends with one "Intervalo").
    void arrivalStartsPass()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port());
        startService();

        QElapsedTimer took;
        took.start();
        deliver(u"pedido1.txt"_s);
        QVERIFY(sink.waitForMessages(1, 30000));
        QVERIFY2(took.elapsed() < 3000, qPrintable(u"%1 ms"_s.arg(took.elapsed())));

        for (int i = 0; i < 5; ++i)
            deliver(u"lote%1.txt"_s.arg(i));
        QVERIFY(sink.waitForMessages(6, 30000));
        QVERIFY(waitForOutput(u"<6>Intervalo"_s, 3));
        stopService();
        QCOMPARE(m_out.count(u"<6>Intervalo"_s), 3);
        QCOMPARE(QDir(m_queue).entryList({ u"*.OKK"_s }, QDir::Files).size(), 6);
    }

    // --pass-now and SIGUSR1 start a pass at once: a file no arrival announced goes then.
    void passOnRequest_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("tavelmor --pass-now") << false;
        QTest::newRow("SIGUSR1") << true;
    }

    void passOnRequest()
    {
        QFETCH(bool, bySignal);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port());
        startService();

        QElapsedTimer took;
        took.start();
        slipIn(u"pedido.txt"_s);
        if (bySignal) {
            QCOMPARE(::kill(pid_t(m_service->processId()), SIGUSR1), 0);
        } else {
            QString err;
            QCOMPARE(passNow(&err), 0);
        }
        QVERIFY(sink.waitForMessages(1, 30000));
        // Well before the timer's pass, a minute after the first.
        QVERIFY2(took.elapsed() < 30000, qPrintable(u"%1 ms"_s.arg(took.elapsed())));
        QCOMPARE(m_service->state(), QProcess::Running);
    }

    // Without a running service --pass-now signals nothing: not a process that holds the lock
    // but is no Tavelmor (here this test), which SIGUSR1 would end.
    void passNowWithoutService_data()
    {
        QTest::addColumn<bool>("foreignHolder");
        QTest::newRow("nothing holds the lock") << false;
        QTest::newRow("another program holds the lock") << true;
    }

    void passNowWithoutService()
    {
        QFETCH(bool, foreignHolder);
        writeSettings(25);
        QFile lock(m_logs + u"/.tavelmor.lock"_s);
        if (foreignHolder) {
            QVERIFY(lock.open(QIODevice::ReadWrite));
            lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
            lock.flush();
            QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        }
        QString err;
        QCOMPARE(passNow(&err), 1);
        QVERIFY2(
            err.contains(foreignHolder ? u"is no Tavelmor"_s : u"no Tavelmor service is running"_s), qPrintable(err));
    }

    // A changed settings file is read before the next pass; SIGHUP reads it at once.
    void settingsFollowTheFile()
    {
        SmtpSink first, second, third;
        for (SmtpSink *sink : { &first, &second, &third })
            QVERIFY2(sink->start(), qPrintable(sink->errorString()));
        writeSettings(first.port());
        startService();

        // Changed: the next pass (started by the arrival) reads it.
        writeSettings(second.port());
        deliver(u"segundo.txt"_s);
        QVERIFY(second.waitForMessages(1, 30000));
        QVERIFY(waitForOutput(u"<6>Configurações recarregadas"_s));

        // SIGHUP: read at once, before any pass.
        writeSettings(third.port());
        QCOMPARE(::kill(pid_t(m_service->processId()), SIGHUP), 0);
        QVERIFY(waitForOutput(u"<6>Configurações recarregadas"_s, 2));
        deliver(u"terceiro.txt"_s);
        QVERIFY(third.waitForMessages(1, 30000));
        QCOMPARE(first.messages().size(), 0);
        QCOMPARE(second.messages().size(), 1);
    }

    // An edit the running service cannot use leaves the settings in force (the first relay
    // goes on serving, the old queue folder stays the one served), told in one error line
    // however many passes follow.
    void unusableEditKeepsSettings_data()
    {
        QTest::addColumn<QString>("key"); // empty: the file emptied
        QTest::addColumn<QString>("value"); // "{tmp}" stands for the test's folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("no Tentativa") << u"Tentativa"_s << QString() << u"Parâmetros incompletos"_s;
        QTest::newRow("an empty file") << QString() << QString() << u"Arquivo inválido"_s;
        QTest::newRow("a log folder that is missing") << u"LocalLog"_s << u"{tmp}/sumiu"_s << u"Path not found"_s;
        QTest::newRow("another queue folder") << u"LocalFila"_s << u"{tmp}/outra"_s << u"reiniciar o serviço"_s;
    }

    void unusableEditKeepsSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        SmtpSink first, second;
        for (SmtpSink *sink : { &first, &second })
            QVERIFY2(sink->start(), qPrintable(sink->errorString()));
        writeSettings(first.port());
        startService();

        QVERIFY(QDir().mkpath(m_tmp->filePath(u"outra"_s)));
        if (key.isEmpty())
            writeTestFile(m_settings, {});
        else
            writeSettings(second.port(), key, value.replace(u"{tmp}"_s, m_tmp->path()));
        deliver(u"quarto.txt"_s);
        QVERIFY(first.waitForMessages(1, 30000));
        QVERIFY(waitForOutput(u"<3>Configurações de "_s));
        deliver(u"quinto.txt"_s);
        QVERIFY(first.waitForMessages(2, 30000));
        stopService();
        QCOMPARE(m_err.count(u"Configurações de "_s), 1);
        QVERIFY2(m_err.contains(reason), qPrintable(m_err));
        QCOMPARE(second.messages().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServiceRequests)
#include "tst_service_requests.moc"
