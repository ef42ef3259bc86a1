#include "config/settings.h"

#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 60000;
constexpr uid_t kNobody = 65534;
// The relay answers this recipient "451": its file stays in the queue.
const QString kLater = u"depois@x.com"_s;
// And this one "550": a verdict about the message, from a relay that works.
const QString kRefused = u"recusa@x.com"_s;
const QString kPassword = u"Segr3do-Unico!"_s;

QJsonObject jsonOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// One sample's value from OpenMetrics text; -1 when it is not there.
double metric(const QString &text, const QString &sample)
{
    const QRegularExpression line(
        u"^"_s + QRegularExpression::escape(sample) + u" (\\S+)$"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// What --status finds out for itself against the real program: the process that holds the
// folders, the queue folder's files, the last pass's relay and the database's own reason.
class TestServiceStatus final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<SmtpSink> m_sink;
    QString m_queue, m_logs, m_settings;

    void prepare(double replyDelaySeconds = 0)
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        QVERIFY(QDir(m_tmp->path()).mkpath(u"fila"_s));
        QVERIFY(QDir(m_tmp->path()).mkpath(u"logs"_s));
        m_settings = m_tmp->filePath(u"TAVELMOR.INI"_s);
        SmtpSink::Options relay;
        relay.authUser = u"tavelmor"_s;
        relay.authPassword = kPassword;
        relay.tempFailRecipients = { kLater };
        relay.refuseRecipients = { kRefused };
        relay.replyDelaySeconds = replyDelaySeconds;
        m_sink = std::make_unique<SmtpSink>(relay);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings([](Settings &) {});
    }

    void writeSettings(const std::function<void(Settings &)> &change)
    {
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = QString::number(m_sink->port());
        s.UserID = u"tavelmor"_s;
        s.SenhaID = kPassword;
        s.SegurancaSmtp = u"NENHUMA"_s;
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        change(s);
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    void drop(const QString &name, const QString &to, int minutesAgo = 0)
    {
        const QString path = m_queue + u'/' + name;
        writeTestFile(path, requestFileText(to, name, u"Olá"_s));
        if (minutesAgo <= 0)
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
    }

    QJsonObject writtenState() const
    {
        QFile file(m_logs + u"/tavelmor-status.json"_s);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // The service's first pass is over: its queue step ran and the pass ended.
    bool firstPassEnded() const
    {
        const QJsonObject state = writtenState();
        return !state.isEmpty() && !state.value(u"passRunning"_s).toBool()
            && !state.value(u"steps"_s).toObject().value(u"queue"_s).toObject().value(u"lastRun"_s).isNull();
    }

    int status(const QStringList &form, QString *out) const
    {
        return runBuiltProgram("tavelmor", QStringList { u"--settings"_s, m_settings, u"--status"_s } + form, out);
    }

    int once(QString *err = nullptr, const QStringList &prefix = {}) const
    {
        ProgramRunOptions options;
        options.environment.insert(u"JOURNAL_STREAM"_s, u"8:123456"_s);
        const QStringList args { u"--settings"_s, m_settings, u"--once"_s, u"envio.log"_s };
        ProgramRun run = prefix.isEmpty() ? runProgram("tavelmor", args, options) : runAs(prefix, args, options);
        if (err)
            *err = run.err;
        return run.exitCode;
    }

    // The program under a wrapper (setpriv), to its end.
    static ProgramRun runAs(const QStringList &prefix, const QStringList &args, const ProgramRunOptions &options)
    {
        QProcess p;
        p.setProcessEnvironment(options.environment);
        p.start(prefix.first(), prefix.mid(1) + QStringList { builtProgram("tavelmor") } + args);
        ProgramRun run;
        if (!p.waitForFinished(kWaitMs)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return run;
    }

    // Root reads any file: without the capabilities that let it, it meets the modes as the
    // service's own user would.
    static QStringList withoutReadOverride()
    {
        if (::geteuid() != 0)
            return {};
        return { u"setpriv"_s, u"--bounding-set=-dac_override,-dac_read_search"_s };
    }

private slots:
    void cleanup()
    {
        m_sink.reset();
        m_tmp.reset();
    }

    // A running service is OK; killed or stopped, it is CRITICAL while mail waits (the files
    // counted in the folder, a file dropped after its end too) and WARNING with nothing waiting.
    void stoppedOrKilled_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("mailWaits");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("killed, mail waits") << SIGKILL << true << 2 << u"ended without a clean stop"_s;
        QTest::newRow("killed, nothing waits") << SIGKILL << false << 1 << u"ended without a clean stop"_s;
        QTest::newRow("stopped, mail waits") << SIGTERM << true << 2 << u"stopped at "_s;
        QTest::newRow("stopped, nothing waits") << SIGTERM << false << 1 << u"stopped at "_s;
    }

    void stoppedOrKilled()
    {
        QFETCH(int, signal);
        QFETCH(bool, mailWaits);
        QFETCH(int, code);
        QFETCH(QString, shown);
        prepare();
        drop(u"vai.txt"_s, u"a@x.com"_s);
        if (mailWaits)
            drop(u"espera.txt"_s, kLater);
        QProcess service;
        service.start(builtProgram("tavelmor"), { u"--settings"_s, m_settings, u"--headless"_s, u"envio.log"_s });
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(firstPassEnded(), kWaitMs);
        QCOMPARE(m_sink->messages().size(), 1);

        QString out;
        QCOMPARE(status({ u"--json"_s }, &out), 0);
        QJsonObject json = jsonOf(out);
        QVERIFY2(json.value(u"service"_s).toObject().value(u"running"_s).toBool(), qPrintable(out));
        QCOMPARE(json.value(u"service"_s).toObject().value(u"pid"_s).toInteger(), service.processId());

        ::kill(pid_t(service.processId()), signal);
        QVERIFY(service.waitForFinished(kWaitMs));
        if (signal == SIGTERM)
            QCOMPARE(service.exitCode(), 0);
        // Written after the service ended: only the folder knows of it.
        if (mailWaits)
            drop(u"nova.txt"_s, u"b@x.com"_s);
        const int waiting = mailWaits ? 2 : 0;

        QString text;
        QCOMPARE(status({}, &text), code);
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY2(!text.contains(u"Next pass 1"_s) && !text.contains(u"Next pass 2"_s), qPrintable(text));
        QVERIFY2(
            text.contains(mailWaits ? u"Queue %1: 2 waiting"_s.arg(m_queue) : u"nothing waiting"_s), qPrintable(text));

        QCOMPARE(status({ u"--json"_s }, &out), code);
        json = jsonOf(out);
        QCOMPARE(json.value(u"exitCode"_s).toInt(), code);
        QCOMPARE(json.value(u"service"_s).toObject().value(u"running"_s).toBool(true), false);
        QCOMPARE(json.value(u"stopped"_s).isNull(), signal == SIGKILL);
        QVERIFY(json.value(u"nextPass"_s).isNull() || signal == SIGKILL);
        const QJsonObject queue = json.value(u"queue"_s).toObject();
        QCOMPARE(queue.value(u"waiting"_s).toInt(-1), waiting);
        QCOMPARE(queue.value(u"oldestWaitingSeconds"_s).isNull(), !mailWaits);
        const QJsonObject queueStep = json.value(u"steps"_s).toObject().value(u"queue"_s).toObject();
        QCOMPARE(queueStep.value(u"today"_s).toObject().value(u"waiting"_s).toInt(-1), waiting);

        QString metrics;
        QCOMPARE(status({ u"--openmetrics"_s }, &metrics), code);
        QCOMPARE(metric(metrics, u"tavelmor_up"_s), 0.0);
        QCOMPARE(metric(metrics, u"tavelmor_messages_waiting{step=\"queue\"}"_s), double(waiting));
        QCOMPARE(metric(metrics, u"tavelmor_oldest_waiting_seconds{step=\"queue\"}"_s) >= 0, true);
        QCOMPARE(metric(metrics, u"tavelmor_status"_s), double(code));
    }

    // Killed in the middle of a pass (a slow relay holds a message): the heartbeat is fresh,
    // but no process holds the folders, and the files not sent wait.
    void killedDuringAPass()
    {
        prepare(1);
        drop(u"lento1.txt"_s, u"a@x.com"_s);
        drop(u"lento2.txt"_s, u"b@x.com"_s);
        QProcess service;
        service.start(builtProgram("tavelmor"), { u"--settings"_s, m_settings, u"--headless"_s, u"envio.log"_s });
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(writtenState().value(u"passRunning"_s).toBool(), kWaitMs);
        ::kill(pid_t(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(kWaitMs));

        QString text;
        QCOMPARE(status({}, &text), 2);
        QVERIFY2(text.contains(u"ended without a clean stop) while mail waits"_s), qPrintable(text));
        QVERIFY2(text.contains(u"never ended: its process is gone"_s), qPrintable(text));
        QString out;
        QCOMPARE(status({ u"--json"_s }, &out), 2);
        const QJsonObject json = jsonOf(out);
        QVERIFY(json.value(u"passRunning"_s).toBool());
        QCOMPARE(json.value(u"service"_s).toObject().value(u"running"_s).toBool(true), false);
        QVERIFY2(json.value(u"queue"_s).toObject().value(u"waiting"_s).toInt() >= 1, qPrintable(out));
    }

    // Single passes from a timer or cron: no process between them is how it should be, so only
    // the age of what waits counts.
    void afterSinglePasses_data()
    {
        QTest::addColumn<int>("minutesAgo"); // of a file dropped after the pass; -1: none
        QTest::addColumn<int>("code");
        QTest::newRow("nothing waits") << -1 << 0;
        QTest::newRow("a file just dropped") << 0 << 0;
        QTest::newRow("a file 20 min old") << 20 << 1;
        QTest::newRow("a file 90 min old") << 90 << 2;
    }

    void afterSinglePasses()
    {
        QFETCH(int, minutesAgo);
        QFETCH(int, code);
        prepare();
        drop(u"vai.txt"_s, u"a@x.com"_s);
        QCOMPARE(once(), 0);
        if (minutesAgo >= 0)
            drop(u"depois.txt"_s, u"a@x.com"_s, minutesAgo);
        QString text;
        QCOMPARE(status({}, &text), code);
        QVERIFY2(text.contains(u"Single passes (--once): none running now"_s), qPrintable(text));
        QVERIFY2(!text.contains(u"not running"_s), qPrintable(text));
        QString out;
        QCOMPARE(status({ u"--json"_s }, &out), code);
        const QJsonObject json = jsonOf(out);
        QCOMPARE(json.value(u"mode"_s).toString(), u"once"_s);
        QCOMPARE(json.value(u"queue"_s).toObject().value(u"waiting"_s).toInt(-1), minutesAgo >= 0 ? 1 : 0);
        QString metrics;
        QCOMPARE(status({ u"--openmetrics"_s }, &metrics), code);
        QCOMPARE(metric(metrics, u"tavelmor_up"_s), 0.0);
    }

    // A file the service cannot open (a writer's umask, another user's file) is named with its
    // cause by --status and told at warning priority during the pass; the others go.
    void unreadableQueueFile_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("cause");
        QTest::newRow("mode 000") << 0000u << false << u"Permission denied (mode 0000, owner uid %1)"_s;
        if (::geteuid() == 0)
            QTest::newRow("another user's, mode 0600")
                << 0600u << true << u"Permission denied (mode 0600, owner uid 65534)"_s;
    }

    void unreadableQueueFile()
    {
        QFETCH(uint, mode);
        QFETCH(bool, foreign);
        QFETCH(QString, cause);
        if (cause.contains(u"%1"_s))
            cause = cause.arg(::geteuid());
        prepare();
        drop(u"vai.txt"_s, u"a@x.com"_s);
        drop(u"ilegivel.txt"_s, u"b@x.com"_s);
        const QByteArray path = QFile::encodeName(m_queue + u"/ilegivel.txt"_s);
        QVERIFY(::chmod(path.constData(), mode) == 0);
        if (foreign)
            QVERIFY(::chown(path.constData(), kNobody, kNobody) == 0);
        QString err;
        // The pass itself is fine: the unreadable file is the writer's to fix.
        QCOMPARE(once(&err, withoutReadOverride()), 0);
        QCOMPARE(m_sink->messages().size(), 1);
        QVERIFY2(err.contains(u"<4>Arquivo da fila ilegível: ilegivel.txt ("_s + cause), qPrintable(err));

        // What the pass found, and what --status finds again run as the service's user.
        for (const QStringList &prefix : { QStringList(), withoutReadOverride() }) {
            ProgramRunOptions options;
            const ProgramRun text = prefix.isEmpty()
                ? runProgram("tavelmor", { u"--settings"_s, m_settings, u"--status"_s }, options)
                : runAs(prefix, { u"--settings"_s, m_settings, u"--status"_s }, options);
            QCOMPARE(text.exitCode, 1);
            QVERIFY2(text.out.contains(u"queue file ilegivel.txt cannot be read: "_s + cause), qPrintable(text.out));
            QVERIFY2(text.out.contains(u"Queue file ilegivel.txt cannot be read"_s), qPrintable(text.out));
        }
        QString out;
        QCOMPARE(status({ u"--json"_s }, &out), 1);
        const QJsonArray unreadable = jsonOf(out).value(u"queue"_s).toObject().value(u"unreadable"_s).toArray();
        QCOMPARE(unreadable.size(), 1);
        QCOMPARE(unreadable.first().toObject().value(u"name"_s).toString(), u"ilegivel.txt"_s);
        QCOMPARE(unreadable.first().toObject().value(u"reason"_s).toString(), cause);

        // Readable again: nothing left to warn of.
        QVERIFY(::chmod(path.constData(), 0644) == 0);
        QVERIFY(::chown(path.constData(), ::geteuid(), ::getegid()) == 0);
        QCOMPARE(once(&err), 0);
        QVERIFY2(!err.contains(u"ilegível"_s), qPrintable(err));
        QCOMPARE(status({}, &out), 0);
    }

    // The relay's state is the last pass's: a later pass that found the relay working, or
    // never tried it, no longer shows an earlier refusal.
    void relayStateOfTheLastPass_data()
    {
        QTest::addColumn<QString>("recipient"); // of the second pass's file; empty: none
        QTest::addColumn<QString>("relayState");
        QTest::newRow("nothing to send") << QString() << u"untried"_s;
        QTest::newRow("a recipient refused") << kRefused << u"usable"_s;
        QTest::newRow("a message taken") << u"a@x.com"_s << u"usable"_s;
    }

    void relayStateOfTheLastPass()
    {
        QFETCH(QString, recipient);
        QFETCH(QString, relayState);
        prepare();
        writeSettings([](Settings &s) { s.SenhaID = u"senha-errada"_s; });
        drop(u"primeiro.txt"_s, u"a@x.com"_s);
        QCOMPARE(once(), 1);
        QString out;
        status({ u"--json"_s }, &out);
        QCOMPARE(jsonOf(out).value(u"relay"_s).toObject().value(u"state"_s).toString(), u"held"_s);

        writeSettings([](Settings &) {});
        QVERIFY(QFile::remove(m_queue + u"/primeiro.txt"_s));
        if (!recipient.isEmpty())
            drop(u"segundo.txt"_s, recipient);
        QCOMPARE(once(), 0);
        status({ u"--json"_s }, &out);
        const QJsonObject relay = jsonOf(out).value(u"relay"_s).toObject();
        QCOMPARE(relay.value(u"state"_s).toString(), relayState);
        QVERIFY2(relay.value(u"reply"_s).isNull(), qPrintable(out));
        QString text;
        status({}, &text);
        const QString relayLine = text.section(u'\n', 5, 5);
        QVERIFY2(relayLine.startsWith(u"Relay "_s + relayState + u", last message accepted"_s), qPrintable(text));
    }

    // A PostgreSQL server that is down: every step that needs it failed (the queue too, which
    // waits for the database's active lock), with the driver's own reason in the journal, in
    // --status and on the start line beside the advice.
    void databaseOnAClosedPort()
    {
        prepare();
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        writeSettings([port](Settings &s) {
            s.Automatico = u"S"_s;
            s.Servidor = u"POSTGRESQL"_s;
            s.Conexao = u"host=127.0.0.1 port=%1 dbname=erp user=erp connect_timeout=5"_s.arg(port);
        });
        drop(u"vai.txt"_s, u"a@x.com"_s);
        QString err;
        QCOMPARE(once(&err), 1);
        // Without the database's active lock nothing is sent: the queue step failed for it.
        QCOMPARE(m_sink->messages().size(), 0);
        const QStringList lines = err.split(u'\n');
        const auto lineWith = [&lines](const QString &start) {
            for (const QString &line : lines) {
                if (line.startsWith(start))
                    return line;
            }
            return QString();
        };
        const QString start = lineWith(u"<3>Erro: "_s);
        QVERIFY2(start.contains(u"Connection refused"_s), qPrintable(err));
        QVERIFY2(start.endsWith(u"Verificar os parâmetros de configuração."_s), qPrintable(err));
        for (const QString &step : { u"Importação dos logs"_s, u"Fila"_s, u"Mensagens do banco"_s, u"Painel"_s }) {
            const QString line = lineWith(u"<3>"_s + step + u" falhou: Banco de dados não aberto ("_s);
            QVERIFY2(line.contains(u"Connection refused"_s), qPrintable(step + u": "_s + err));
        }

        QString text;
        QCOMPARE(status({}, &text), 1);
        QVERIFY2(text.contains(u"events failed: Banco de dados não aberto ("_s), qPrintable(text));
        QVERIFY2(text.contains(u"Connection refused"_s), qPrintable(text));
        QString out;
        QCOMPARE(status({ u"--json"_s }, &out), 1);
        const QJsonObject events = jsonOf(out).value(u"steps"_s).toObject().value(u"events"_s).toObject();
        QCOMPARE(events.value(u"result"_s).toString(), u"failed"_s);
        QCOMPARE(events.value(u"failureKind"_s).toString(), u"database"_s);
        QVERIFY2(events.value(u"failure"_s).toString().contains(u"Connection refused"_s), qPrintable(out));
        const QJsonObject queue = jsonOf(out).value(u"steps"_s).toObject().value(u"queue"_s).toObject();
        QCOMPARE(queue.value(u"result"_s).toString(), u"failed"_s);
        QCOMPARE(queue.value(u"today"_s).toObject().value(u"waiting"_s).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestServiceStatus)
#include "tst_service_status.moc"
