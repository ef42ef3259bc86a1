#include "common/ansi.h"
#include "config/settings.h"

#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Relays at the edges of what SMTP allows, through the real program and mailer: one that takes
// its time over the end of a message, one that drops the connection on one recipient, and
// addresses longer than SMTP allows. A message goes once, and only its own fault fails its file.
class TestRelayEdges final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_queue, m_logs, m_settingsPath;

    void writeSettings(quint16 port, bool session, const QString &tries)
    {
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = QString::number(port);
        s.Tentativa = tries;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.SessaoSmtp = session ? u"S"_s : u"N"_s;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        QVERIFY(writeSettingsFile(m_settingsPath, s));
    }

    void queue(const QString &name, const QString &to)
    {
        writeTestFile(m_queue + u'/' + name, requestFileText(to, name, u"Pedido faturado"_s));
    }

    // One pass; the mailer's waits scaled so that the end of DATA waits mailerTimeoutSeconds.
    int runOnce(int mailerTimeoutSeconds = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (mailerTimeoutSeconds > 0)
            env.insert(u"TAVELMOR_TEST_MAILER_TIMEOUT_S"_s, QString::number(mailerTimeoutSeconds));
        return runBuiltProgram(
            "tavelmor", { u"--settings"_s, m_settingsPath, u"--once"_s, u"envio.log"_s }, nullptr, nullptr, env);
    }

    QString operationsLog() const { return Ansi::readText(m_logs + u"/envio.log"_s).value_or(QString()); }

    QStringList queueFiles() const
    {
        QStringList names = QDir(m_queue).entryList(QDir::Files);
        names.sort();
        return names;
    }

    static QHash<QString, int> copiesBySubject(const SmtpSink &sink)
    {
        QHash<QString, int> copies;
        for (const SinkMessage &m : sink.messages())
            ++copies[parseMail(m.raw).subject()];
        return copies;
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        QVERIFY(QDir(m_tmp->path()).mkpath(u"fila"_s));
        QVERIFY(QDir(m_tmp->path()).mkpath(u"logs"_s));
        m_settingsPath = m_tmp->filePath(u"TAVELMOR.INI"_s);
    }

    void cleanup() { m_tmp.reset(); }

    // The reply to the end of DATA may take ten minutes, far more than any other wait: here
    // scaled down to 6 s (every other wait 3 s or less), against a relay that answers after 4 s.
    // Three tries allowed, one copy. A relay still silent at the limit may have the message:
    // it is not sent again in that pass (one connection), and the file waits.
    void endOfDataReply_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<double>("relayDelay");
        QTest::addColumn<int>("dataLimit");
        QTest::addColumn<bool>("sent");
        for (const bool session : { false, true }) {
            const QString mode = session ? u", session"_s : u", one process"_s;
            QTest::newRow(qPrintable(u"answered after 4 s of 6"_s + mode)) << session << 4.0 << 6 << true;
            QTest::newRow(qPrintable(u"silent past the limit"_s + mode)) << session << 8.0 << 3 << false;
        }
    }

    void endOfDataReply()
    {
        QFETCH(bool, session);
        QFETCH(double, relayDelay);
        QFETCH(int, dataLimit);
        QFETCH(bool, sent);
        SmtpSink::Options o;
        o.dataReplyDelaySeconds = relayDelay;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), session, u"3"_s);
        queue(u"pedido.txt"_s, u"cliente@x.com"_s);

        runOnce(dataLimit);
        QCOMPARE(sink.connectionCount(), 1);
        if (sent) {
            QCOMPARE(queueFiles(), QStringList { u"PEDIDO.OKK"_s });
            QCOMPARE(sink.messages().size(), 1);
            return;
        }
        QCOMPARE(queueFiles(), QStringList { u"pedido.txt"_s });
        QVERIFY2(operationsLog().contains(u"o servidor SMTP recebeu a mensagem inteira e não respondeu"_s),
            qPrintable(operationsLog()));
    }

    // A relay that drops the connection on one recipient and takes the others: that file is
    // tried once more alone, then failed with the reason; the others go in the same pass, and
    // nothing goes twice. The bad one is named first, so that it meets no accepted message before it.
    void droppedConnectionFailsOnlyThatFile_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    void droppedConnectionFailsOnlyThatFile()
    {
        QFETCH(bool, session);
        SmtpSink::Options o;
        o.dropRecipients = { u"ruim@cliente.com"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), session, u"1"_s);
        queue(u"a.txt"_s, u"ruim@cliente.com"_s);
        queue(u"b.txt"_s, u"bom@cliente.com"_s);
        queue(u"c.txt"_s, u"outro@cliente.com"_s);

        int passes = 0;
        while (passes < 3 && !queueFiles().contains(u"A.ERR"_s)) {
            runOnce();
            ++passes;
        }
        const QString log = operationsLog();
        QVERIFY2(queueFiles() == QStringList({ u"A.ERR"_s, u"B.OKK"_s, u"C.OKK"_s }), qPrintable(log.right(3000)));
        QCOMPARE(passes, 1);
        const QHash<QString, int> copies = copiesBySubject(sink);
        QCOMPARE(copies.value(u"b.txt"_s), 1);
        QCOMPARE(copies.value(u"c.txt"_s), 1);
        QCOMPARE(copies.size(), 2);
        QVERIFY2(log.contains(u"Erro no arquivo: A.TXT o servidor encerrou a conexão durante esta mensagem"_s),
            qPrintable(log));
        QVERIFY2(!log.contains(u"Servidor de envio inacessível"_s), qPrintable(log));
        // Its first try and the one alone on a fresh connection; the others need one each at most.
        QVERIFY(sink.connectionCount() <= 4);
    }

    // An address longer than SMTP allows fails its file before anything is sent (a relay may
    // drop the connection on it); the next file goes.
    void overlongAddressFailsBeforeSending_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("local part of 65 octets") << QString(65, u'a') + u"@cliente.com"_s;
        QTest::newRow("address of 255 octets") << u"a@"_s + QString(249, u'b') + u".com"_s;
        QTest::newRow("100 KB address") << QString(100 * 1024, u'c') + u"@cliente.com"_s;
    }

    void overlongAddressFailsBeforeSending()
    {
        QFETCH(QString, address);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port(), true, u"1"_s);
        queue(u"a.txt"_s, address);
        queue(u"b.txt"_s, u"bom@cliente.com"_s);

        runOnce();
        QVERIFY2(queueFiles() == QStringList({ u"A.ERR"_s, u"B.OKK"_s }), qPrintable(operationsLog().right(3000)));
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY2(operationsLog().contains(u"longer than SMTP allows"_s), qPrintable(operationsLog().right(3000)));
    }
};

QTEST_GUILESS_MAIN(TestRelayEdges)
#include "tst_relay_edges.moc"
