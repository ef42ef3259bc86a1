#include "config/settings.h"
#include "db/session.h"

#include "builtprogram.h"
#include "erpschema.h"
#include "requestfiles.h"
#include "smtpsink.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFiles = 20;
constexpr int kWaitMs = 60000;

// What a waiting instance prints, with the active one's pid.
const QRegularExpression kWaiting(u"Em espera: a instância \\S+ pid (\\d+) está ativa desde \\d\\d:\\d\\d"_s);

// The arguments that run program under a host name of its own (a UTS namespace).
QStringList onHost(const QString &host, const QString &program, const QStringList &arguments)
{
    return QStringList { u"--uts"_s, u"sh"_s, u"-c"_s, u"hostname \"$0\" && exec \"$@\""_s, host, program } + arguments;
}

// A --headless process whose standard output is gathered as it comes. Each runs under a host
// name of its own (a UTS namespace): two hosts sharing the folders, as far as the folder
// locks can tell, for on one host the second instance would be refused.
class Instance {
public:
    void start(const QString &host, const QString &program, const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
            [this] { m_out += QString::fromUtf8(m_process.readAllStandardOutput()); });
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_host = host;
        m_process.start(u"unshare"_s, onHost(host, program, arguments));
    }
    [[nodiscard]] const QString &host() const { return m_host; }
    ~Instance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] const QString &output() const { return m_out; }
    void kill()
    {
        ::kill(static_cast<pid_t>(pid()), SIGKILL);
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QString m_out;
    QString m_host;
};

} // namespace

// Two instances on one PostgreSQL database, one queue folder and one log folder: one sends,
// the other waits and takes over; across a killed instance or a restarted server every file
// and row goes exactly once.
class TestStandby final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString path(const QString &name) const { return m_tmp->filePath(name); }
    QString queue() const { return path(u"fila"_s); }
    QString logs() const { return path(u"logs"_s); }
    QString settings() const { return path(u"TAVELMOR.INI"_s); }
    static QString bin(const char *name) { return builtProgram(name); }

    int delivered() const { return int(QDir(queue()).entryList({ u"*.OKK"_s }, QDir::Files).size()); }

    QString operationsLog() const
    {
        QFile f(QDir(logs()).filePath(u"envio.log"_s));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

    void writeFiles(int from, int to)
    {
        for (int i = from; i <= to; ++i) {
            const QString name = u"f%1"_s.arg(i, 2, 10, QLatin1Char('0'));
            writeTestFile(QDir(queue()).filePath(name + u".txt"_s), requestFileText(u"fila@x.com"_s, name, u"Olá"_s));
        }
    }

    static QMap<QString, int> subjectCounts(const SmtpSink &sink)
    {
        QMap<QString, int> counts;
        for (const SinkMessage &message : sink.messages())
            ++counts[parseMail(message.raw).subject()];
        return counts;
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(queue()));
        QVERIFY(QDir().mkpath(logs()));
    }

    void oneSendsTheOtherTakesOver_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("killActive"); // otherwise the server is restarted under both
        QTest::newRow("active killed") << u"POSTGRESQL"_s << true;
        QTest::newRow("server restarted") << u"POSTGRESQL ODBC"_s << false;
    }

    void oneSendsTheOtherTakesOver()
    {
        QFETCH(QString, backend);
        QFETCH(bool, killActive);
        TestDatabases databases;
        QString error;
        QVERIFY2(databases.start(&error), qPrintable(error));
        PgServer &pg = databases.pg();
        {
            DatabaseSession setup;
            const Status made = databases.openFresh(setup, backend, m_tmp->path());
            QVERIFY2(made, made ? "" : qPrintable(made.error().description));
        }
        for (const char *subject : { "E1", "E2", "E3" }) {
            QVERIFY(pg.psql(u"INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, DOCUMENTO, NUMERO, MENSAGEM)"
                            " VALUES ('erp@empresa.com.br', 'cliente@x.com', LOCALTIMESTAMP(0) - INTERVAL '1 hour',"
                            " '%1', 'NF', '1', 'Evento')"_s.arg(QLatin1String(subject)),
                nullptr, &error));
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
        s.Conexao = databases.connectionText(backend);
        s.UrlCotacao = u"http://127.0.0.1:9/"_s; // no rate service: nothing waits on the network
        QVERIFY(writeSettingsFile(settings(), s));

        // Both start; the second on the same folders from another host is not refused, it waits.
        const QStringList arguments { u"--settings"_s, settings(), u"--headless"_s, u"--interval"_s, u"1"_s,
            u"envio.log"_s };
        std::array<Instance, 2> instances;
        instances[0].start(u"tavelmor-a"_s, bin("tavelmor"), arguments);
        instances[1].start(u"tavelmor-b"_s, bin("tavelmor"), arguments);
        QRegularExpressionMatch waiting;
        QTRY_VERIFY_WITH_TIMEOUT(
            (waiting = kWaiting.match(instances[0].output() + instances[1].output())).hasMatch(), kWaitMs);
        const qint64 activePid = waiting.captured(1).toLongLong();
        QVERIFY(activePid == instances[0].pid() || activePid == instances[1].pid());
        Instance &active = instances[activePid == instances[0].pid() ? 0 : 1];
        Instance &standby = instances[activePid == instances[0].pid() ? 1 : 0];

        // The monitoring check on the standby's host tells the same.
        QProcess status;
        status.start(u"unshare"_s,
            onHost(standby.host(), bin("tavelmor"), { u"--settings"_s, settings(), u"--status"_s, u"--json"_s }));
        QVERIFY(status.waitForFinished(kWaitMs));
        const QJsonObject state = QJsonDocument::fromJson(status.readAllStandardOutput()).object();
        QVERIFY2(
            kWaiting.match(state.value(u"standby"_s).toString()).hasMatch(), QJsonDocument(state).toJson().constData());
        status.start(u"unshare"_s,
            onHost(
                standby.host(), bin("tavelmor"), { u"--settings"_s, settings(), u"--status"_s, u"--openmetrics"_s }));
        QVERIFY(status.waitForFinished(kWaitMs));
        const QString metrics = QString::fromUtf8(status.readAllStandardOutput());
        QVERIFY2(metrics.contains(u"\ntavelmor_standby 1\n"_s), qPrintable(metrics));

        writeFiles(1, kFiles);
        QVERIFY2(sink.waitForMessages(5, kWaitMs), qPrintable(active.output()));
        const QString standbyBefore = standby.output().mid(standby.output().indexOf(u"Em espera"_s));
        if (killActive) {
            active.kill();
        } else {
            pg.stop();
            QVERIFY2(pg.restart(&error), qPrintable(error));
        }
        // Once waiting, an instance counts nothing, and neither sends nor imports.
        QVERIFY2(!standbyBefore.contains(u"Mensagens enviadas"_s), qPrintable(standbyBefore));

        // Every file goes; one written after them shows nothing more was left to go twice.
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == kFiles, qPrintable(standby.output() + operationsLog()), kWaitMs);
        writeFiles(kFiles + 1, kFiles + 1);
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == kFiles + 1, qPrintable(operationsLog()), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QString unstamped;
                return pg.psql(u"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"_s, &unstamped)
                    && unstamped.trimmed() == u"0"_s;
            }(),
            kWaitMs);
        const QMap<QString, int> counts = subjectCounts(sink);
        QCOMPARE(counts.size(), kFiles + 1 + 3);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(u"%1 sent %2 times"_s.arg(it.key()).arg(it.value())));

        // The handover is in the shared log: the first active one, then the one after the fault.
        const QString log = operationsLog();
        QVERIFY2(log.count(u"Instância ativa: "_s) >= 2, qPrintable(log));
        if (killActive)
            QVERIFY2(log.contains(u"pid %1\r\n"_s.arg(standby.pid())) || log.contains(u"pid %1\n"_s.arg(standby.pid())),
                qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestStandby)
#include "tst_standby.moc"
