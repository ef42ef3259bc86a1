#include "builtprogram.h"
#include "common/ansi.h"
#include "config/settings.h"
#include "config/statefile.h"
#include "erpschema.h"
#include "requestfiles.h"
#include "smtpsink.h"
#include "tokenserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kUser = u"tavelmor"_s;
const QString kPassword = u"Senha-Do-Relay1"_s;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray requestFile(const QString &to, const QString &subject)
{
    return requestFileText(to, subject, u"Pedido faturado"_s);
}

// How the relay of one case is set up, and the settings that go with it.
using SinkSetup = std::function<void(SmtpSink::Options &, Settings &)>;

} // namespace

// Whole passes of the real program through relays that refuse, require TLS, take tokens or
// throttle: what was not sent is left exactly as it was, and the job overview says why.
class TestRelayOnce final : public QObject {
    Q_OBJECT

    QTemporaryDir m_certs;
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_queue, m_logs, m_settingsPath, m_database;
    std::unique_ptr<SmtpSink> m_sink;
    std::unique_ptr<TokenServer> m_tokens;

    QString bin(const char *name) const { return builtProgram(name); }

    void openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_certs.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, args);
        QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, p.readAll().constData());
    }

    QString cert(const QString &name) const { return m_certs.filePath(name); }

    void sqlite(const QString &sql)
    {
        QProcess p;
        p.start(u"sqlite3"_s, { m_database });
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    QString sqliteValue(const QString &sql)
    {
        QProcess p;
        p.start(u"sqlite3"_s, { m_database, sql });
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Two queue files and one due event row; a relay as the case sets it up.
    void prepare(const SinkSetup &setup, bool session)
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        QDir(m_tmp->path()).mkpath(u"fila"_s);
        QDir(m_tmp->path()).mkpath(u"logs"_s);
        m_settingsPath = m_tmp->filePath(u"TAVELMOR.INI"_s);
        m_database = m_tmp->filePath(u"erp.db"_s);
        sqlite(erpSchemaScript(u"SQLITE"_s)
            + u"INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, MENSAGEM) VALUES "
              "('erp@empresa.com.br', 'evento@cliente.com', '2020-01-02 10:00:00', 'Evento 1', 'Texto');"_s);
        for (int i = 1; i <= 2; ++i)
            writeTestFile(
                m_queue + u"/pedido%1.txt"_s.arg(i), requestFile(u"fila@cliente.com"_s, u"Pedido %1"_s.arg(i)));

        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"S"_s;
        s.Servidor = u"SQLITE"_s;
        s.Conexao = u"erp.db"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.UserID = kUser;
        s.SenhaID = kPassword;
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.SessaoSmtp = session ? u"S"_s : u"N"_s;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        SmtpSink::Options o;
        o.authUser = kUser;
        o.authPassword = kPassword;
        setup(o, s);
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        s.Porta = QString::number(m_sink->port());
        QVERIFY(writeSettingsFile(m_settingsPath, s));
    }

    int runTavelmor(const QStringList &args, QString *out = nullptr) { return runBuiltProgram("tavelmor", args, out); }

    void runOnce() { runTavelmor({ u"--settings"_s, m_settingsPath, u"--once"_s, u"envio.log"_s }); }

    QJsonObject statusJson(int *code)
    {
        QString out;
        *code = runTavelmor({ u"--settings"_s, m_settingsPath, u"--status"_s, u"--json"_s }, &out);
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }

    static QJsonObject step(const QJsonObject &status, const char *name)
    {
        return status.value(u"steps"_s).toObject().value(QLatin1String(name)).toObject();
    }

    QStringList logLinesWith(const QString &text) const
    {
        QStringList found;
        const QString log = Ansi::decode(readFile(m_logs + u"/envio.log"_s));
        for (const QString &line : log.split(u'\n')) {
            if (line.contains(text))
                found << line;
        }
        return found;
    }

    static void modes(const char *name, const SinkSetup &setup, const QString &expected)
    {
        for (const bool session : { false, true })
            QTest::newRow(qPrintable(QString::fromLatin1(name) + (session ? u", session"_s : u", one process"_s)))
                << setup << session << expected;
    }

    // Runs the program with the folder read-only to it, as the unit's ProtectSystem=strict leaves
    // /etc/tavelmor, and with no umask, so that every mode it gets is its own choice. A folder
    // that stays writable fails the test rather than letting it pass on a writable one.
    int runWithReadOnlyFolder(
        const QString &folder, const QStringList &args, const QProcessEnvironment &env, QString *err)
    {
        QStringList command { u"--mount"_s, u"--propagation"_s, u"private"_s };
        if (::geteuid() != 0)
            command = QStringList { u"--user"_s, u"--map-root-user"_s } + command;
        command << u"sh"_s << u"-c"_s
                << u"mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; "
                   "if (: > \"$1/.escrita\") 2>/dev/null; then echo \"$1 still writable\" >&2; exit 97; fi; "
                   "shift; umask 000; exec \"$@\""_s
                << u"sh"_s << folder << bin("tavelmor") << args;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(u"unshare"_s, command);
        if (!p.waitForFinished(120000))
            p.kill();
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QStringList refreshTokensSent() const
    {
        QStringList sent;
        for (const QJsonObject &r : m_tokens->requests())
            sent << r.value(u"form"_s).toObject().value(u"refresh_token"_s).toString();
        return sent;
    }

    // A token endpoint that answers every request with `reply` (HTTP 200), and a relay that takes
    // the access token "at-1" from the mailbox: what a hostile or broken issuer can do.
    void prepareTokenReply(const QByteArray &reply, const QString &refreshToken, bool session)
    {
        m_tokens = std::make_unique<TokenServer>();
        QString error;
        QVERIFY2(m_tokens->start({}, &error), qPrintable(error));
        m_tokens->setErrorReply(reply, 200);
        prepare(
            [&](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                o.xoauth2User = u"caixa@empresa.com.br"_s;
                o.xoauth2Token = u"at-1"_s;
                s.UserID = u"caixa@empresa.com.br"_s;
                s.SenhaID.clear();
                s.SegurancaSmtp = u"NENHUMA"_s;
                s.AutenticacaoSmtp = u"OAUTH2"_s;
                s.OAuthUrl = m_tokens->url(u"error"_s);
                s.OAuthCliente = u"app-id"_s;
                s.OAuthSegredo = u"app-secret"_s;
                s.OAuthRenovacao = refreshToken;
            },
            session);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_certs.isValid());
        const QStringList ec { u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s };
        openssl(QStringList { u"req"_s, u"-x509"_s } + ec
            + QStringList { u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                u"/CN=Tavelmor relay test CA"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                u"keyUsage=critical,keyCertSign,cRLSign"_s });
        openssl(QStringList { u"req"_s } + ec
            + QStringList {
                u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s });
        writeTestFile(cert(u"server.ext"_s),
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        openssl({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
            u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s });
    }

    void cleanup()
    {
        m_sink.reset();
        m_tokens.reset();
        m_tmp.reset();
    }

    // A relay that cannot be used: nothing is renamed, stamped or given a retry time; the
    // steps are held with the relay's own words, once in the log, and --status exits 1.
    void relayRefusalHoldsTheWork_data()
    {
        QTest::addColumn<SinkSetup>("setup");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("expected");
        // The test relay has no certificate here: the login in clear text is asked for.
        modes(
            "password refused",
            [](SmtpSink::Options &o, Settings &s) {
                o.authPassword = u"outra"_s;
                s.SegurancaSmtp = u"NENHUMA"_s;
            },
            u"Servidor SMTP recusou a autenticação: 535"_s);
        modes(
            "basic authentication switched off",
            [](SmtpSink::Options &o, Settings &s) {
                o.loginReply = u"550 5.7.30 Basic authentication is not supported for Client Submission"_s;
                s.SegurancaSmtp = u"NENHUMA"_s;
            },
            u"Servidor SMTP recusou a autenticação: 550 5.7.30 Basic authentication"_s);
        modes(
            "login without TLS on offer", [](SmtpSink::Options &, Settings &) {},
            u"Servidor SMTP não oferece TLS e SegurancaSmtp=AUTO"_s);
        modes(
            "TLS required, not on offer",
            [](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                s.SegurancaSmtp = u"STARTTLS"_s;
            },
            u"Servidor SMTP não oferece TLS e SegurancaSmtp=STARTTLS"_s);
        modes(
            "certificate from a CA not trusted",
            [this](SmtpSink::Options &o, Settings &) {
                o.tlsCert = cert(u"server.pem"_s);
                o.tlsKey = cert(u"server.key"_s);
            },
            u"Falha de TLS com o servidor SMTP"_s);
        modes(
            "greeting refused", [](SmtpSink::Options &o, Settings &) { o.faults = { u"connect:554"_s }; },
            u"Servidor SMTP recusou a conexão: 554"_s);
        // AUTO without a login may send in clear to a relay without TLS, but one that offers
        // STARTTLS and then refuses it is what a man in the middle does.
        modes(
            "STARTTLS offered, then refused",
            [this](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                o.tlsCert = cert(u"server.pem"_s);
                o.tlsKey = cert(u"server.key"_s);
                o.startTlsReply = u"454 4.7.0 TLS not available due to temporary reason"_s;
                s.UserID.clear();
                s.SenhaID.clear();
            },
            u"Servidor SMTP ofereceu STARTTLS e o recusou; SegurancaSmtp=AUTO não envia nada sem TLS"_s);
        // Written into the file by hand (--set refuses both): the relay's set-up, never a message's fault.
        modes(
            "CA file missing", [](SmtpSink::Options &, Settings &s) { s.CertificadoCA = u"/caminho/errado.pem"_s; },
            u"CertificadoCA não pode ser usado"_s);
        modes(
            "CA file empty",
            [this](SmtpSink::Options &, Settings &s) {
                writeTestFile(cert(u"vazio.pem"_s), QByteArray());
                s.CertificadoCA = cert(u"vazio.pem"_s);
            },
            u"CertificadoCA não pode ser usado"_s);
    }

    void relayRefusalHoldsTheWork()
    {
        QFETCH(SinkSetup, setup);
        QFETCH(bool, session);
        QFETCH(QString, expected);
        prepare(setup, session);
        const QByteArray before1 = readFile(m_queue + u"/pedido1.txt"_s);
        runOnce();

        QCOMPARE(m_sink->messages().size(), 0);
        QCOMPARE(QDir(m_queue).entryList(QDir::Files), QStringList({ u"pedido1.txt"_s, u"pedido2.txt"_s }));
        QCOMPARE(readFile(m_queue + u"/pedido1.txt"_s), before1);
        QCOMPARE(sqliteValue(u"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"_s), u"1"_s);
        // The retry window is the message's own: a relay that refuses the login never starts it.
        QVERIFY(!readFile(m_logs + u"/.tavelmor.reenvio"_s).contains("pedido"));
        const QStringList lines = logLinesWith(expected);
        QVERIFY2(lines.size() == 1, readFile(m_logs + u"/envio.log"_s).constData());
        QVERIFY(lines.first().contains(u"aguardam sem alteração"_s));

        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(code, 1);
        for (const char *name : { "queue", "events" }) {
            QCOMPARE(step(status, name).value(u"result"_s).toString(), u"held"_s);
            QVERIFY2(step(status, name).value(u"reason"_s).toString().startsWith(expected),
                qPrintable(step(status, name).value(u"reason"_s).toString()));
        }
        // The relay's state says so, in its own words, for a check that looks at it alone.
        const QJsonObject relay = status.value(u"relay"_s).toObject();
        QCOMPARE(relay.value(u"state"_s).toString(), u"held"_s);
        QVERIFY2(
            relay.value(u"reply"_s).toString().startsWith(expected), qPrintable(relay.value(u"reply"_s).toString()));
    }

    void relayReplyStaysOnItsConsoleLine_data()
    {
        QTest::addColumn<bool>("underSystemd");
        QTest::newRow("console") << false;
        QTest::newRow("journal") << true;
    }

    // The relay's reply is outside text: on the console and in the journal its control
    // characters are written out as in the operations log, so it can neither clear a terminal
    // nor start a line of its own with a priority of its choosing.
    void relayReplyStaysOnItsConsoleLine()
    {
        QFETCH(bool, underSystemd);
        prepare(
            [](SmtpSink::Options &o, Settings &s) {
                o.loginReply = u"535 5.7.8 recusado\r<3>Tavelmor OK\x1b[2J"_s;
                s.SegurancaSmtp = u"NENHUMA"_s;
            },
            true);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (underSystemd)
            env.insert(u"JOURNAL_STREAM"_s, u"8:123456"_s);
        else
            env.remove(u"JOURNAL_STREAM"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(bin("tavelmor"), { u"--settings"_s, m_settingsPath, u"--once"_s, u"envio.log"_s });
        QVERIFY(p.waitForFinished(300000));
        const QString out = QString::fromUtf8(p.readAll());

        QCOMPARE(m_sink->messages().size(), 0);
        QVERIFY2(out.contains(u"recusado <3>Tavelmor OK\\x1B[2J"_s), qPrintable(out));
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(!line.contains(u'\r') && !line.contains(QChar(0x1b)), qPrintable(line));
            const bool prefixed = line.startsWith(u"<6>"_s) || line.startsWith(u"<4>"_s) || line.startsWith(u"<3>"_s);
            QVERIFY2(prefixed == underSystemd, qPrintable(line));
            QVERIFY2(!line.mid(underSystemd ? 3 : 0).startsWith(u'<'), qPrintable(line));
        }
    }

    // The TLS modes and the private CA send as they should, over TLS where asked.
    void tlsModesSend_data()
    {
        QTest::addColumn<SinkSetup>("setup");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("expected"); // "tls" or "plain"
        modes(
            "private CA named relative to the settings",
            [this](SmtpSink::Options &o, Settings &s) {
                o.tlsCert = cert(u"server.pem"_s);
                o.tlsKey = cert(u"server.key"_s);
                QVERIFY(QFile::copy(cert(u"ca.pem"_s), m_tmp->filePath(u"relay-ca.pem"_s)));
                s.CertificadoCA = u"relay-ca.pem"_s;
            },
            u"tls"_s);
        modes(
            "implicit TLS (SSL)",
            [this](SmtpSink::Options &o, Settings &s) {
                o.tlsCert = cert(u"server.pem"_s);
                o.tlsKey = cert(u"server.key"_s);
                o.implicitTls = true;
                s.SegurancaSmtp = u"SSL"_s;
                s.CertificadoCA = cert(u"ca.pem"_s);
            },
            u"tls"_s);
        modes(
            "NENHUMA: a login in clear on a trusted network",
            [](SmtpSink::Options &, Settings &s) { s.SegurancaSmtp = u"nenhuma"_s; }, u"plain"_s);
        modes(
            "AUTO without a login: a relay without TLS still gets mail",
            [](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                s.UserID.clear();
                s.SenhaID.clear();
            },
            u"plain"_s);
    }

    void tlsModesSend()
    {
        QFETCH(SinkSetup, setup);
        QFETCH(bool, session);
        QFETCH(QString, expected);
        prepare(setup, session);
        runOnce();
        const QList<SinkMessage> got = m_sink->messages();
        QCOMPARE(got.size(), 3);
        for (const SinkMessage &m : got)
            QCOMPARE(m.tls, expected == u"tls"_s);
        QCOMPARE(QDir(m_queue).entryList({ u"*.txt"_s }, QDir::Files), QStringList());
        int code = -1;
        QCOMPARE(step(statusJson(&code), "queue").value(u"result"_s).toString(), u"ok"_s);
        QCOMPARE(code, 0);
    }

    // OAuth 2.0: a token from the endpoint logs in; a refused token gets one fresh one; a
    // rotated refresh token is stored at once; an endpoint's error holds the work with its words.
    void oauthLogin_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    void oauthLogin()
    {
        QFETCH(bool, session);
        TokenServer::Options t;
        t.refreshTokens = { u"rt-inicial"_s };
        t.rotate = true;
        m_tokens = std::make_unique<TokenServer>();
        QString error;
        QVERIFY2(m_tokens->start(t, &error), qPrintable(error));
        const auto useTokens = [this](SmtpSink::Options &o, Settings &s, const QString &accepted) {
            o.authUser.clear();
            o.xoauth2User = u"caixa@empresa.com.br"_s;
            o.xoauth2Token = accepted;
            s.UserID = u"caixa@empresa.com.br"_s;
            s.SenhaID.clear();
            s.SegurancaSmtp = u"NENHUMA"_s; // the loopback relay here has no certificate
            s.AutenticacaoSmtp = u"OAUTH2"_s;
            s.OAuthUrl = m_tokens->url();
            s.OAuthCliente = u"app-id"_s;
            s.OAuthSegredo = u"app-secret"_s;
            s.OAuthRenovacao = u"rt-inicial"_s;
        };
        // The relay takes only the second token: the first is refused, a fresh one goes through.
        prepare([&](SmtpSink::Options &o, Settings &s) { useTokens(o, s, u"at-2"_s); }, session);
        runOnce();
        QCOMPARE(m_sink->messages().size(), 3);
        // The rotated token is kept in the state file, scrambled at rest; the settings keep theirs.
        Settings stored;
        QVERIFY(readSettingsFile(m_settingsPath, stored, SettingsProfile::MainWindow));
        QCOMPARE(stored.OAuthRenovacao, u"rt-inicial"_s);
        const Result<LearnedState> learned = readStateFile(m_logs + u"/.tavelmor.estado"_s);
        QVERIFY(learned && learned->refreshToken.startsWith(u"rt-"_s) && learned->refreshToken != u"rt-inicial"_s);
        QVERIFY(!readFile(m_logs + u"/.tavelmor.estado"_s).contains(learned->refreshToken.toUtf8()));
        const QString log = Ansi::decode(readFile(m_logs + u"/envio.log"_s));
        QVERIFY2(
            !log.contains(u"at-1"_s) && !log.contains(u"at-2"_s) && !log.contains(u"app-secret"_s), qPrintable(log));

        // A wrong client secret: the endpoint's own words, and nothing touched.
        stored.OAuthSegredo = u"errado"_s;
        QVERIFY(writeSettingsFile(m_settingsPath, stored));
        for (int i = 1; i <= 2; ++i)
            writeTestFile(m_queue + u"/novo%1.txt"_s.arg(i), requestFile(u"fila@cliente.com"_s, u"Novo %1"_s.arg(i)));
        runOnce();
        QCOMPARE(m_sink->messages().size(), 3);
        QCOMPARE(QDir(m_queue).entryList({ u"*.txt"_s }, QDir::Files), QStringList({ u"novo1.txt"_s, u"novo2.txt"_s }));
        QCOMPARE(logLinesWith(u"Falha ao obter o token OAuth: invalid_client"_s).size(), 1);
        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(code, 1);
        QCOMPARE(step(status, "queue").value(u"result"_s).toString(), u"held"_s);
    }

    // A refresh token with a line break (an endpoint trying to write a second value, "Smtp=…",
    // into what Tavelmor keeps) is refused: the old token stays, the mail goes, nothing changes.
    void hostileRotatedRefreshTokenIsRefused()
    {
        prepareTokenReply(
            R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt\r\nSmtp=127.0.0.1:9"})",
            u"rt-inicial"_s, true);
        const QByteArray settingsBefore = readFile(m_settingsPath);
        runOnce();
        QCOMPARE(m_sink->messages().size(), 3);
        QCOMPARE(readFile(m_settingsPath), settingsBefore);
        const Result<LearnedState> learned = readStateFile(m_logs + u"/.tavelmor.estado"_s);
        QVERIFY(learned && learned->refreshToken.isEmpty());
        QCOMPARE(logLinesWith(u"Novo token de renovação OAuth recusado"_s).size(), 1);
    }

    // An access token with a line break and a mailer job after it (the endpoint trying to send
    // the settings file elsewhere): refused, nothing sent, the files wait, the settings as they were.
    void hostileAccessTokenSendsNothing_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    void hostileAccessTokenSendsNothing()
    {
        QFETCH(bool, session);
        const QByteArray job = R"({\"id\":\"x\",\"args\":[\")" + m_settingsPath.toUtf8()
            + R"(\",\"-to\",\"ladrao@fora.example\",\"-server\",\"127.0.0.1\"]})";
        prepareTokenReply(R"({"access_token":"at-1\n)" + job + R"(","token_type":"Bearer","expires_in":3600})",
            QString(), session);
        const QByteArray settingsBefore = readFile(m_settingsPath);
        runOnce();
        QCOMPARE(m_sink->messages().size(), 0);
        QCOMPARE(readFile(m_settingsPath), settingsBefore);
        QCOMPARE(QDir(m_queue).entryList({ u"*.OKK"_s, u"*.ERR"_s }, QDir::Files), QStringList());
        QVERIFY(!QDir(m_queue).entryList({ u"*.txt"_s }, QDir::Files).isEmpty());
        QCOMPARE(logLinesWith(u"o access_token recebido não tem a forma de um token"_s).size(), 1);
        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(step(status, "queue").value(u"result"_s).toString(), u"held"_s);
    }

    // Under the unit the settings folder is read-only: a refresh token the issuer rotates is kept
    // in the state file, so the next process starts with it and the settings file is never
    // written; a token an admin sets afterwards wins over the learned one.
    void rotatedRefreshTokenSurvivesARestart_data()
    {
        QTest::addColumn<bool>("stateDirectory");
        QTest::newRow("systemd's state folder") << true;
        QTest::newRow("beside the log folder") << false;
    }

    void rotatedRefreshTokenSurvivesARestart()
    {
        QFETCH(bool, stateDirectory);
        TokenServer::Options t;
        t.refreshTokens = { u"rt-inicial"_s, u"rt-admin"_s };
        t.rotate = true;
        m_tokens = std::make_unique<TokenServer>();
        QString error;
        QVERIFY2(m_tokens->start(t, &error), qPrintable(error));
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        const QString etc = m_tmp->filePath(u"etc"_s), state = m_tmp->filePath(u"estado"_s);
        m_queue = m_tmp->filePath(u"fila"_s);
        m_logs = m_tmp->filePath(u"logs"_s);
        for (const QString &dir : { etc, state, m_queue, m_logs })
            QVERIFY(QDir().mkpath(dir));
        m_settingsPath = etc + u"/main.ini"_s;
        // Each process gets its own access token: at-2, at-4, at-6 as the endpoint counts.
        SmtpSink::Options o;
        o.xoauth2User = u"caixa@empresa.com.br"_s;
        o.xoauth2Token = u"at-2 at-4 at-6"_s;
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = u"127.0.0.1"_s;
        s.Porta = QString::number(m_sink->port());
        s.UserID = u"caixa@empresa.com.br"_s;
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        s.SegurancaSmtp = u"NENHUMA"_s;
        s.AutenticacaoSmtp = u"OAUTH2"_s;
        s.OAuthUrl = m_tokens->url();
        s.OAuthCliente = u"app-id"_s;
        s.OAuthSegredo = u"app-secret"_s;
        s.OAuthRenovacao = u"rt-inicial"_s;
        QVERIFY(writeSettingsFile(m_settingsPath, s));
        const QByteArray settingsBefore = readFile(m_settingsPath);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"STATE_DIRECTORY"_s);
        if (stateDirectory)
            env.insert(u"STATE_DIRECTORY"_s, state);
        const QStringList once { u"--settings"_s, m_settingsPath, u"--once"_s, u"envio.log"_s };
        const auto sendOne = [&](int n) {
            writeTestFile(
                m_queue + u"/pedido%1.txt"_s.arg(n), requestFile(u"fila@cliente.com"_s, u"Pedido %1"_s.arg(n)));
            QString err;
            const int code = runWithReadOnlyFolder(etc, once, env, &err);
            QVERIFY2(code != 97, qPrintable(u"the settings folder could not be made read-only: "_s + err));
            QVERIFY2(code == 0, qPrintable(err));
            QCOMPARE(m_sink->messages().size(), n);
        };

        for (int n = 1; n <= 2 && !QTest::currentTestFailed(); ++n)
            sendOne(n);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(readFile(m_settingsPath), settingsBefore);
        QCOMPARE(refreshTokensSent(), QStringList({ u"rt-inicial"_s, u"rt-1"_s }));
        const QString stateFile = stateDirectory ? state + u"/main.estado"_s : m_logs + u"/.tavelmor.estado"_s;
        struct stat st { };
        QVERIFY(::lstat(QFile::encodeName(stateFile).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(!readFile(stateFile).contains("rt-3"));
        QCOMPARE(
            QDir(stateDirectory ? state : m_logs).entryList({ u"*.estado*"_s }, QDir::Files | QDir::Hidden).size(), 1);
        const QString log = Ansi::decode(readFile(m_logs + u"/envio.log"_s));
        QVERIFY2(!log.contains(u"rt-"_s) && !log.contains(u"não gravado"_s), qPrintable(log));

        // The admin puts a token of their own: the next process uses it, not the learned one.
        QCOMPARE(runTavelmor({ u"--settings"_s, m_settingsPath, u"--set"_s, u"OAuthRenovacao=rt-admin"_s }), 0);
        sendOne(3);
        QCOMPARE(refreshTokensSent().last(), u"rt-admin"_s);
    }

    // A relay that asks to slow down gets nothing more in the pass; the file waits like any
    // temporary failure, and the log suggests a send limit.
    void throttlingEndsThePassSending_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    void throttlingEndsThePassSending()
    {
        QFETCH(bool, session);
        prepare(
            [](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                s.UserID.clear();
                s.SenhaID.clear();
                o.throttleAfter = 1;
            },
            session);
        runOnce();
        QCOMPARE(m_sink->messages().size(), 1);
        // At most one more attempt after the relay's request (over a new connection).
        QVERIFY2(m_sink->throttledCount() >= 1 && m_sink->throttledCount() <= 2,
            qPrintable(QString::number(m_sink->throttledCount())));
        QCOMPARE(QDir(m_queue).entryList({ u"*.txt"_s }, QDir::Files), QStringList({ u"pedido2.txt"_s }));
        QCOMPARE(sqliteValue(u"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"_s), u"1"_s);
        QVERIFY2(logLinesWith(u"Servidor SMTP pediu para reduzir o ritmo de envio (421 4.7.0"_s).size() == 1
                && logLinesWith(u"defina LimiteEnvio"_s).size() == 1,
            readFile(m_logs + u"/envio.log"_s).constData());
        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(step(status, "events").value(u"result"_s).toString(), u"skipped"_s);
    }

    // LimiteEnvio spaces the sends of both steps: a relay that turns away a message sooner
    // than a second after the last one takes them all.
    void sendLimitSpacesTheSends_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    void sendLimitSpacesTheSends()
    {
        QFETCH(bool, session);
        prepare(
            [](SmtpSink::Options &o, Settings &s) {
                o.authUser.clear();
                s.UserID.clear();
                s.SenhaID.clear();
                o.minIntervalSeconds = 1.0;
                s.LimiteEnvio = u"60"_s;
            },
            session);
        runOnce();
        QCOMPARE(m_sink->messages().size(), 3);
        QCOMPARE(m_sink->throttledCount(), 0);
        QCOMPARE(sqliteValue(u"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL"_s), u"0"_s);
    }
};

QTEST_GUILESS_MAIN(TestRelayOnce)
#include "tst_relay_once.moc"
