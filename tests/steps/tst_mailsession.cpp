/*
 * Runs the queue pass end to end against a local SMTP sink with the real mailer program in two
 * modes. In session mode the assertions expect one connection per pass; in the other mode each
 * message gets its own process. Each test starts a sink with its own options and calls prepare for
 * a fresh temporary queue, log directory and RunContext. It then writes queue files with queueFile
 * and calls runPass. Afterwards it checks which files were settled as .OKK or .ERR, what the sink
 * received and what the operations log says. KillingWindow is both the context's recorder and its
 * heartbeat, so it can kill the mailer at a chosen message.
 */
#include "common/ansi.h"
#include "mailer/blatsessionmailer.h"
#include "passrecorder.h"
#include "run/runcontext.h"
#include "smtpsink.h"
#include "steps/queuepass.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The sink demands these credentials through authOptions, and prepare copies them into the
// settings. passOverOneConnection also checks that the password never reaches the operations log.
const QString kUser = u"tavelmor"_s;
const QString kPassword = u"Segr3do-Sessao!"_s;

// Returns an empty string when the file cannot be opened. The /proc scans below depend on this: a
// task or process that is gone by the time it is read simply matches nothing.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// This process's children that run the mailer program.
QList<pid_t> mailerChildren()
{
    QList<pid_t> found;
    // Each thread has its own children list under /proc/self/task, so every thread is scanned to
    // find children started from any of them.
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The children file holds process ids separated by blanks.
        const QStringList children = readAll(tasks.filePath(task + u"/children"_s)).split(u' ', Qt::SkipEmptyParts);
        for (const QString &child : children) {
            // The comm file ends with a newline, hence the trim before comparing the program name.
            if (readAll(u"/proc/"_s + child + u"/comm"_s).trimmed() == u"blat"_s)
                found << pid_t(child.toInt());
        }
    }
    return found;
}

// Kills the mailer once the message in hand is the one for target: the server never
// answers that message, so the kill always lands while it is being sent (the pass beats
// while it waits for the mailer).
class KillingWindow final : public PassRecorder {
public:
    // Path of the log that beat scans; prepare sets it to the context's operationsLogPath.
    QString operationsLog;
    // Recipient address that triggers the kill; empty turns the window off.
    QString target;
    // Number of mailer processes killed so far; once non-zero, beat does nothing more, so the kill
    // happens in one round only.
    int killed = 0;

    void beat()
    {
        if (killed || target.isEmpty())
            return;
        const QStringList lines = readAll(operationsLog).split(u'\n');
        QString lastCommand;
        for (const QString &line : lines) {
            if (line.contains(u"Parametro de email enviado"_s))
                lastCommand = line;
        }
        if (!lastCommand.contains(target))
            return;
        // Every mailer child found is killed and counted, so killed could exceed one;
        // mailerKilledMidPass expects exactly one.
        for (const pid_t pid : mailerChildren()) {
            ::kill(pid, SIGKILL);
            ++killed;
        }
    }
};

} // namespace

// Each test (and each data row) calls prepare, so no state carries over between rows except the
// certificates made once in initTestCase.
class TestMailSession final : public QObject {
    Q_OBJECT

    QTemporaryDir m_certs;
    // Paths inside m_certs, filled by initTestCase and used by the STARTTLS row.
    QString m_caPem, m_serverPem, m_serverKey;
    // Replaced by prepare for every row; the previous directory goes away with the old
    // QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_tmp;
    RunContext m_ctx;
    KillingWindow m_window;

    // Runs openssl inside the certificate directory with a 60 s limit. On failure the merged
    // output becomes the failure message.
    void openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_certs.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, args);
        QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, p.readAll().constData());
    }

    // The window is cleared and attached before the heartbeat is set. operationsLog is set last,
    // so beat only ever reads this row's log.
    void prepare(const SmtpSink &sink, bool session)
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QDir(m_tmp->path()).mkpath(u"fila"_s);
        QDir(m_tmp->path()).mkpath(u"logs"_s);
        // A fresh context drops the session, pass flags and mailer from the previous row.
        m_ctx = RunContext {};
        m_window.reset();
        m_window.operationsLog.clear();
        m_window.target.clear();
        m_window.killed = 0;
        m_window.attach(m_ctx);
        m_ctx.heartbeat = [this] { m_window.beat(); };
        m_ctx.config.queueDir = m_tmp->filePath(u"fila"_s);
        m_ctx.config.logDir = m_tmp->filePath(u"logs"_s);
        m_ctx.config.operationsLogPath = m_tmp->filePath(u"logs/operacoes.log"_s);
        m_ctx.config.programDir = QStringLiteral(TAVELMOR_BIN_DIR);
        // Sixty seconds is long enough that only mailerNotAnsweringTimesOut, which lowers it to 2
        // s, ever hits the limit.
        m_ctx.config.mailerTimeoutMs = 60'000;
        Settings &s = m_ctx.config.settings;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.UserID = kUser;
        s.SenhaID = kPassword;
        // The test relay has no TLS: a login in clear text has to be asked for.
        s.SegurancaSmtp = QStringLiteral("NENHUMA");
        s.Tentativa = u"1"_s;
        s.LocalLog = m_ctx.config.logDir;
        s.LocalFila = m_ctx.config.queueDir;
        s.SessaoSmtp = session ? u"S"_s : u"N"_s;
        // A failed message is settled in the pass it failed in (.ERR), so each case shows
        // at once what happened to it; waiting for a retry is the delivery tests' matter.
        s.PrazoReenvio = u"0"_s;
        m_window.operationsLog = m_ctx.config.operationsLogPath;
    }

    // Writes name.txt in lower case with tagged blocks (fromaddress … end-body) separated by CRLF.
    // The tests expect the settled files back in upper case, e.g. a1.txt becomes A1.OKK.
    void queueFile(const QString &name, const QString &to)
    {
        const QString text = u"fromaddress\r\nerp@empresa.com.br\r\nend-fromaddress\r\ntoaddress\r\n"_s + to
            + u"\r\nend-toaddress\r\nsubject\r\nPedido "_s + name + u"\r\nend-subject\r\nbody\r\nConteúdo de "_s + name
            + u"\r\nend-body\r\n"_s;
        QFile f(QDir(m_ctx.config.queueDir).filePath(name + u".txt"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The encode result is dereferenced unchecked, so the text, including the "ú" in the body,
        // must be encodable.
        f.write(*Ansi::encode(text));
    }

    // Ending the session after every pass means no mailer survives between passes, which the
    // mailerChildren checks rely on.
    void runPass()
    {
        // What a new pass starts with: the relay is given another chance.
        m_ctx.pass.serverUnreachable = false;
        runQueuePass(m_ctx);
        m_ctx.session.endMailSession();
    }

    // Names sorted with the suffix removed, e.g. "A1.OKK" gives "A1".
    [[nodiscard]] QStringList finished(const QString &suffix) const
    {
        QStringList names = QDir(m_ctx.config.queueDir).entryList({ u"*"_s + suffix }, QDir::Files, QDir::Name);
        for (QString &n : names)
            n.chop(suffix.size());
        return names;
    }

    // Subjects the sink accepted, sorted; a message sent twice shows twice.
    [[nodiscard]] static QStringList subjects(const SmtpSink &sink)
    {
        QStringList out;
        for (const SinkMessage &m : sink.messages())
            out << parseMail(m.raw).subject();
        out.sort();
        return out;
    }

    static SmtpSink::Options authOptions()
    {
        SmtpSink::Options o;
        o.authUser = kUser;
        o.authPassword = kPassword;
        return o;
    }

    // Shared rows for the three tests that run in both modes.
    static void modes()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("session") << true;
        QTest::newRow("one process per message") << false;
    }

private slots:
    void initTestCase()
    {
        // The mailer program is started from TAVELMOR_BIN_DIR, so every test needs it built there.
        QVERIFY2(QFile::exists(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s), "build the blat target first");
        const QStringList ec { u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s };
        openssl(QStringList { u"req"_s, u"-x509"_s } + ec
            + QStringList { u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                u"/CN=Tavelmor session CA"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                u"keyUsage=critical,keyCertSign,cRLSign"_s });
        openssl(QStringList { u"req"_s } + ec
            + QStringList {
                u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s });
        QFile ext(m_certs.filePath(u"server.ext"_s));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ext.close();
        openssl({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
            u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s });
        m_caPem = m_certs.filePath(u"ca.pem"_s);
        m_serverPem = m_certs.filePath(u"server.pem"_s);
        m_serverKey = m_certs.filePath(u"server.key"_s);
    }

    void passOverOneConnection_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("tls");
        QTest::newRow("session, STARTTLS and AUTH") << true << true;
        QTest::newRow("session, AUTH") << true << false;
        QTest::newRow("one process per message, AUTH") << false << false;
    }

    void passOverOneConnection()
    {
        QFETCH(bool, session);
        QFETCH(bool, tls);
        SmtpSink::Options o = authOptions();
        if (tls) {
            o.tlsCert = m_serverPem;
            o.tlsKey = m_serverKey;
        }
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        prepare(sink, session);
        if (tls) {
            // Set after prepare, which always sets the plain-text choice.
            m_ctx.config.settings.SegurancaSmtp = u"STARTTLS"_s;
            m_ctx.config.settings.CertificadoCA = m_caPem;
        }
        const QStringList names { u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s };
        for (const QString &n : names)
            queueFile(n, n + u"@cliente.com"_s);

        runPass();

        QCOMPARE(finished(u".OKK"_s), QStringList({ u"A1"_s, u"A2"_s, u"A3"_s, u"A4"_s, u"A5"_s }));
        QCOMPARE(subjects(sink),
            QStringList({ u"Pedido a1"_s, u"Pedido a2"_s, u"Pedido a3"_s, u"Pedido a4"_s, u"Pedido a5"_s }));
        for (const SinkMessage &m : sink.messages()) {
            QCOMPARE(m.authLogin, kUser);
            QCOMPARE(m.tls, tls);
        }
        // Five messages: one connection when the session carries them all, five with one process
        // each.
        QCOMPARE(sink.connectionCount(), session ? 1 : 5);

        // Per message as always: both command lines (password masked), its body file and
        // its own mailer log, complete.
        const QString log = Ansi::readText(m_ctx.config.operationsLogPath).value_or(QString());
        QVERIFY(!log.contains(kPassword));
        QCOMPARE(log.count(u"Parametro de conexão enviado: "_s), 5);
        QCOMPARE(log.count(u"Parametro de email enviado: "_s), 5);
        QCOMPARE(log.count(u"Arquivo enviado com sucesso: "_s), 5);
        const QDir logs(m_ctx.config.logDir);
        // One TAVM*.tmp body file and one LB*.tm1 mailer log per message, in both modes.
        QCOMPARE(logs.entryList({ u"TAVM*.tmp"_s }).size(), 5);
        const QStringList mailerLogs = logs.entryList({ u"LB*.tm1"_s });
        QCOMPARE(mailerLogs.size(), 5);
        for (const QString &name : mailerLogs) {
            const QString text = readAll(logs.filePath(name));
            QVERIFY2(text.contains(u"Start of Session"_s) && text.contains(u"End of Session"_s), qPrintable(name));
        }
        // The pass's end ends the session: no mailer is left running.
        QVERIFY(mailerChildren().isEmpty());
    }

    void serverClosesMidPass_data() { modes(); }

    // All five are still delivered. Session mode expects three connections, which is what five
    // messages give when each connection carries at most two (2+2+1). One process per message
    // still opens five.
    void serverClosesMidPass()
    {
        QFETCH(bool, session);
        SmtpSink::Options o = authOptions();
        o.closeAfter = 2;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        prepare(sink, session);
        for (const QString &n : { u"b1"_s, u"b2"_s, u"b3"_s, u"b4"_s, u"b5"_s })
            queueFile(n, n + u"@cliente.com"_s);

        runPass();

        QCOMPARE(finished(u".OKK"_s).size(), 5);
        QVERIFY(finished(u".ERR"_s).isEmpty());
        QCOMPARE(subjects(sink),
            QStringList({ u"Pedido b1"_s, u"Pedido b2"_s, u"Pedido b3"_s, u"Pedido b4"_s, u"Pedido b5"_s }));
        QCOMPARE(sink.connectionCount(), session ? 3 : 5);
    }

    void temporaryFailureLeavesOthers_data() { modes(); }

    void temporaryFailureLeavesOthers()
    {
        QFETCH(bool, session);
        SmtpSink::Options o = authOptions();
        // The sink refuses this recipient temporarily, and the log is expected to show 451. With
        // PrazoReenvio at 0 the message is settled as .ERR in this same pass, while c3 and c4
        // still go.
        o.tempFailRecipients = { u"ocupado@cliente.com"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        prepare(sink, session);
        queueFile(u"c1"_s, u"c1@cliente.com"_s);
        queueFile(u"c2"_s, u"ocupado@cliente.com"_s);
        queueFile(u"c3"_s, u"c3@cliente.com"_s);
        queueFile(u"c4"_s, u"c4@cliente.com"_s);

        runPass();

        QCOMPARE(finished(u".OKK"_s), QStringList({ u"C1"_s, u"C3"_s, u"C4"_s }));
        QCOMPARE(finished(u".ERR"_s), QStringList { u"C2"_s });
        QCOMPARE(subjects(sink), QStringList({ u"Pedido c1"_s, u"Pedido c3"_s, u"Pedido c4"_s }));
        const QString log = Ansi::readText(m_ctx.config.operationsLogPath).value_or(QString());
        QVERIFY2(log.contains(QRegularExpression(u"Erro no arquivo: C2.TXT .*451"_s)), qPrintable(log));
    }

    void mailerKilledMidPass_data() { modes(); }

    void mailerKilledMidPass()
    {
        QFETCH(bool, session);
        SmtpSink::Options o = authOptions();
        // The sink never answers for this recipient, so d2's send hangs until KillingWindow kills
        // the mailer.
        o.silentRecipients = { u"trava@cliente.com"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        prepare(sink, session);
        m_window.target = u"trava@cliente.com"_s;
        queueFile(u"d1"_s, u"d1@cliente.com"_s);
        queueFile(u"d2"_s, u"trava@cliente.com"_s);
        queueFile(u"d3"_s, u"d3@cliente.com"_s);
        queueFile(u"d4"_s, u"d4@cliente.com"_s);

        runPass();

        // Exactly one kill, and d3 and d4 delivered after it.
        QCOMPARE(m_window.killed, 1);
        QCOMPARE(finished(u".OKK"_s), QStringList({ u"D1"_s, u"D3"_s, u"D4"_s }));
        QCOMPARE(finished(u".ERR"_s), QStringList { u"D2"_s });
        QCOMPARE(subjects(sink), QStringList({ u"Pedido d1"_s, u"Pedido d3"_s, u"Pedido d4"_s }));
        const QString log = Ansi::readText(m_ctx.config.operationsLogPath).value_or(QString());
        // One process per message settles the killed send from its log; the session says it ended.
        QVERIFY2(log.contains(u"Erro no arquivo: D2.TXT"_s), qPrintable(log));
        if (session)
            QVERIFY2(log.contains(mailerEndedUnexpectedlyText()), qPrintable(log));
        if (session) {
            // The rest went over a new session: one connection before the kill, one after.
            QCOMPARE(sink.connectionCount(), 2);
        }
        QVERIFY(mailerChildren().isEmpty());
    }

    void mailerNotAnsweringTimesOut_data() { modes(); }

    // The server never answers one message: that message fails at the send time-out, the
    // mailer is stopped, and the rest of the pass goes on.
    void mailerNotAnsweringTimesOut()
    {
        QFETCH(bool, session);
        SmtpSink::Options o = authOptions();
        o.silentRecipients = { u"trava@cliente.com"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        prepare(sink, session);
        // Two seconds, which the log is expected to report as "não terminou em 2 segundos".
        m_ctx.config.mailerTimeoutMs = 2'000;
        queueFile(u"e1"_s, u"trava@cliente.com"_s);
        queueFile(u"e2"_s, u"e2@cliente.com"_s);

        runPass();

        // A server that stops answering is a dead relay: one time-out, and the rest of the
        // pass waits for the next one.
        QCOMPARE(finished(u".ERR"_s), QStringList { u"E1"_s });
        // After the time-out the relay counts as unreachable, so e2 is neither sent nor settled in
        // this pass.
        QVERIFY(finished(u".OKK"_s).isEmpty());
        const QString log = Ansi::readText(m_ctx.config.operationsLogPath).value_or(QString());
        QVERIFY2(log.contains(u"não terminou em 2 segundos"_s), qPrintable(log));
        QVERIFY2(log.contains(u"Servidor de envio inacessível ou sem resposta"_s), qPrintable(log));
        // The next pass clears serverUnreachable in runPass, and e2 goes through.
        runPass();
        QCOMPARE(finished(u".OKK"_s), QStringList { u"E2"_s });
        QCOMPARE(subjects(sink), QStringList { u"Pedido e2"_s });
        QVERIFY(mailerChildren().isEmpty());
    }

    // Needs no sink: it only checks which sender the context hands out and that repeated calls
    // return the same object.
    void settingPicksTheMailer()
    {
        RunContext ctx;
        ctx.config.programDir = QStringLiteral(TAVELMOR_BIN_DIR);
        QVERIFY(dynamic_cast<BlatSessionMailer *>(&ctx.mailSender())); // the session by default
        MailSender *first = &ctx.mailSender();
        QCOMPARE(&ctx.mailSender(), first); // one for the run: the session outlives a message
        ctx.config.settings.SessaoSmtp = u"N"_s;
        // Once SessaoSmtp is "N", the context gives a sender of another kind.
        QVERIFY(!dynamic_cast<BlatSessionMailer *>(&ctx.mailSender()));
    }
};

QTEST_GUILESS_MAIN(TestMailSession)
#include "tst_mailsession.moc"
