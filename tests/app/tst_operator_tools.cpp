#include "builtprogram.h"
#include "common/ansi.h"
#include "config/settings.h"
#include "erpschema.h"
#include "pgserver.h"
#include "ptaxserver.h"
#include "requestfiles.h"
#include "smtpsink.h"
#include "tokenserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The relay's login name, also written as UserID in the default settings.
const QString kUser = u"tavelmor"_s;
// Every case also searches the output for it, to show the relay password is never printed.
const QString kPassword = u"Senha-Do-Relay1"_s;
// The test mail's recipient, and the recipient of pedido1 in explain.
const QString kAddress = u"teste@cliente.com"_s;

// A file that cannot be opened reads as empty, so a comparison with it still runs.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A loopback port nothing listens on (taken and given back at once).
quint16 closedPort()
{
    // listen with no port takes a free one; the port is released when probe is destroyed on
    // return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// The operator's commands against the real program, a real relay with TLS and a login, a real
// PostgreSQL server of the ERP's shape and the rate service's stand-in.
class TestOperatorTools final : public QObject {
    Q_OBJECT

    using Setup = std::function<void(SmtpSink::Options &, Settings &)>;

    // Holds the CA, the keys and the certificates for all cases. openssl runs with this as its
    // working folder, so relative names such as "ca.key" land here.
    QTemporaryDir m_certs;
    // Started once in initTestCase; prepare runs the schema script on it again for each case.
    PgServer m_pg;
    PtaxServer m_ptax;
    // Reset in cleanup after the relay and the token server.
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<SmtpSink> m_sink;
    // Created only by oauthLogin's Setup, so it stays empty in password cases.
    std::unique_ptr<TokenServer> m_tokens;
    QString m_settingsPath, m_logs, m_queue;

    // Merged output, so on failure the message shows whatever openssl printed on either stream.
    void openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_certs.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, args);
        QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, p.readAll().constData());
    }

    QString cert(const QString &name) const { return m_certs.filePath(name); }

    // A server certificate of the test CA for 127.0.0.1, valid for `days` (negative: expired).
    void serverCertificate(const QString &name, int days)
    {
        // -CAcreateserial writes a serial file on first use. With a negative day count the end
        // date is already in the past, as for expired.pem.
        openssl({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
            u"-CAcreateserial"_s, u"-out"_s, name, u"-days"_s, QString::number(days), u"-extfile"_s, u"server.ext"_s });
    }

    // Folders with the package's modes, the ERP's tables made afresh, a relay with STARTTLS and a
    // login, and settings that name all of it; the case changes what it needs.
    void prepare(const Setup &setup = {})
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_logs = m_tmp->filePath(u"logs"_s);
        m_queue = m_tmp->filePath(u"fila"_s);
        QVERIFY(QDir().mkpath(m_logs) && QDir().mkpath(m_queue));
        // 0750 keeps other users out of logs; the "log folder others can read" case changes it to
        // 0755 to get a check error.
        QVERIFY(::chmod(QFile::encodeName(m_logs).constData(), 0750) == 0);
        // 03770 is setgid plus the sticky bit, full rights for owner and group, and none for
        // others.
        QVERIFY(::chmod(QFile::encodeName(m_queue).constData(), 03770) == 0);
        m_settingsPath = m_tmp->filePath(u"main.ini"_s);
        QString error;
        // Run for every case, so a table that an earlier case dropped or changed is there again.
        QVERIFY2(m_pg.psql(erpSchemaScript(u"POSTGRESQL"_s), nullptr, &error), qPrintable(error));

        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"S"_s;
        s.Servidor = u"POSTGRESQL"_s;
        s.Conexao = m_pg.libpqConnectionString();
        s.Smtp = u"127.0.0.1"_s;
        s.UserID = kUser;
        s.SenhaID = kPassword;
        s.Tentativa = u"1"_s;
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        // The test CA, so that the relay's server.pem verifies against 127.0.0.1.
        s.CertificadoCA = cert(u"ca.pem"_s);
        s.UrlCotacao = m_ptax.serviceUrl();
        SmtpSink::Options o;
        o.authUser = kUser;
        o.authPassword = kPassword;
        o.tlsCert = cert(u"server.pem"_s);
        o.tlsKey = cert(u"server.key"_s);
        // Runs after the defaults are filled in and before the relay starts: changes to o reach
        // the relay, changes to s reach the file. QVERIFYs inside it record failures like any
        // other check.
        if (setup)
            setup(o, s);
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        // Porta is set only after start, because it is the port the relay actually got.
        s.Porta = QString::number(m_sink->port());
        QVERIFY(writeSettingsFile(m_settingsPath, s));
    }

    ProgramRun tavelmor(const QStringList &args) const
    {
        // Every run names the case's settings file; runProgram returns the exit code and both
        // output streams.
        return runProgram("tavelmor", QStringList { u"--settings"_s, m_settingsPath } + args);
    }

    // The problem lines of a --check's text.
    static QStringList problems(const QString &out)
    {
        QStringList found;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u"ERRO"_s))
                found << line;
        }
        return found;
    }

    // The mailer's operations log, read through the project's Ansi decoding.
    QString operationsLog() const { return Ansi::decode(readFile(m_logs + u"/envio.log"_s)); }

    // Only files, with no folders and no dot entries.
    QStringList queueFiles() const { return QDir(m_queue).entryList(QDir::Files); }

    // The relay takes only XOAUTH2 with the token the endpoint gives the client the settings
    // name (clientSecret: what the settings say the secret is).
    Setup oauthLogin(const QString &clientSecret)
    {
        // Captures this, so the token server becomes a member and cleanup can reset it.
        return [this, clientSecret](SmtpSink::Options &o, Settings &s) {
            m_tokens = std::make_unique<TokenServer>();
            QString error;
            // The empty first argument starts the token server with its defaults.
            QVERIFY2(m_tokens->start({}, &error), qPrintable(error));
            // With the password login cleared on the relay, only XOAUTH2 with a token from the
            // server succeeds.
            o.authUser.clear();
            o.xoauth2User = u"caixa@empresa.com.br"_s;
            o.xoauth2Token = u"at-1 at-2"_s; // one token for each --check
            s.UserID = u"caixa@empresa.com.br"_s;
            s.SenhaID.clear();
            // OAuth login with no SenhaID, so every token must come from OAuthUrl.
            s.AutenticacaoSmtp = u"OAUTH2"_s;
            s.OAuthUrl = m_tokens->url();
            s.OAuthCliente = u"app-id"_s;
            // Only "app-secret" is accepted: checkAllOk uses it, and the "OAuth client refused"
            // case passes another.
            s.OAuthSegredo = clientSecret;
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_certs.isValid());
        // P-256 keys written without a passphrase (-nodes), so openssl and the relay never ask for
        // one.
        const QStringList ec { u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s };
        // A self-signed CA valid for 60 days, marked as a CA that may sign certificates.
        openssl(QStringList { u"req"_s, u"-x509"_s } + ec
            + QStringList { u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"60"_s, u"-subj"_s,
                u"/CN=Tavelmor operator test CA"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                u"keyUsage=critical,keyCertSign,cRLSign"_s });
        openssl(QStringList { u"req"_s } + ec
            + QStringList {
                u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s });
        writeTestFile(cert(u"server.ext"_s),
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // The certificate the relay presents by default, valid for 30 days.
        serverCertificate(u"server.pem"_s, 30);
        // One day already expired, for the "expired certificate" case.
        serverCertificate(u"expired.pem"_s, -1);
        QString error;
        QVERIFY2(m_pg.start(&error), qPrintable(error));
        QVERIFY2(m_ptax.start(&error), qPrintable(error));
    }

    void cleanup()
    {
        // The relay first, then the token server, then the folder that holds the queue and the
        // logs.
        m_sink.reset();
        m_tokens.reset();
        m_tmp.reset();
    }

    // Everything in order: every line ok or a warning (the test tables have no index on
    // GRLAEVML), the relay's certificate and login named, nothing sent, no secret shown.
    void checkAllOk_data()
    {
        QTest::addColumn<bool>("oauth");
        QTest::newRow("password") << false;
        QTest::newRow("OAuth 2.0 token") << true;
    }

    void checkAllOk()
    {
        QFETCH(bool, oauth);
        // A default-constructed Setup is empty, so prepare's if (setup) skips it and the password
        // login stays.
        prepare(oauth ? oauthLogin(u"app-secret"_s) : Setup());
        const ProgramRun run = tavelmor({ u"--check"_s });
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(problems(run.out).isEmpty(), qPrintable(run.out));
        // Both login methods must end in the relay's 235 reply.
        QVERIFY2(run.out.contains(u"login aceito: 235"_s), qPrintable(run.out));
        // The token line appears only in OAuth, and only as "ok".
        QCOMPARE(run.out.contains(u"ok    token OAuth: obtido de "_s), oauth);
        // Neither the client secret nor the first token may be printed.
        QVERIFY(!run.out.contains(u"app-secret"_s) && !run.out.contains(u"at-1"_s));
        QVERIFY(run.out.contains(u"TLS com certificado verificado (válido até"_s));
        QVERIFY(run.out.contains(u"banco de dados GRLAEVML: tabela e colunas presentes"_s));
        // The schema has no index on GRLAEVML, so this check can only give a warning.
        QVERIFY(run.out.contains(u"aviso banco de dados índice"_s));
        QVERIFY(run.out.contains(u"ok    serviço de cotação"_s));
        QVERIFY(!run.out.contains(kPassword));
        QCOMPARE(m_sink->messages().size(), 0);
        // The relay is reached for the login, yet nothing is sent.
        QVERIFY(m_sink->connectionCount() >= 1);
        QVERIFY(m_ptax.requests().size() >= 1);
        // Neither folder got a file: no lock, no state, no log.
        QCOMPARE(QDir(m_logs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // The second --check uses the relay's second token, "at-2", in the OAuth row.
        const ProgramRun json = tavelmor({ u"--check"_s, u"--json"_s });
        QCOMPARE(json.exitCode, 0);
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(object.value(u"ok"_s).toBool(), true);
        // At least ten checks are listed in the JSON form.
        QVERIFY(object.value(u"checks"_s).toArray().size() >= 10);
    }

    // An embedded database is opened read-only: a table the service would make is no problem,
    // and the file comes out byte for byte as it went in (no table, no journal mode written).
    void checkLeavesSqliteAlone()
    {
        // A SQLite file whose only table is a two-column GRLAEVML: LogEmailBl is absent, and
        // GRLAEVML lacks its columns.
        prepare([this](SmtpSink::Options &, Settings &s) {
            s.Servidor = u"SQLITE"_s;
            s.Conexao = m_tmp->filePath(u"erp.db"_s);
            QProcess sqlite;
            sqlite.start(u"sqlite3"_s, { s.Conexao, u"CREATE TABLE GRLAEVML (DE TEXT, PARA TEXT);"_s });
            QVERIFY(sqlite.waitForFinished(30000) && sqlite.exitCode() == 0);
        });
        // The file's bytes before the check, compared after it to show nothing was written.
        const QByteArray before = readFile(m_tmp->filePath(u"erp.db"_s));
        const ProgramRun run = tavelmor({ u"--check"_s });
        // The single ERRO line for GRLAEVML is enough for exit code 1.
        QCOMPARE(run.exitCode, 1);
        // A missing LogEmailBl is reported as ok, not as a problem.
        QVERIFY2(run.out.contains(u"ok    banco de dados LogEmailBl: ausente"_s), qPrintable(run.out));
        QCOMPARE(problems(run.out).size(), 1);
        QVERIFY2(problems(run.out).first().startsWith(u"ERRO  banco de dados GRLAEVML: "_s), qPrintable(run.out));
        QCOMPARE(readFile(m_tmp->filePath(u"erp.db"_s)), before);
    }

    // The mailer's probe says everything a send says up to the login, and then nothing more: no
    // MAIL FROM ever goes, whatever the outcome.
    void blatProbe_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        // An accepted login ends with exit code 0 and a last line starting "OK 235".
        QTest::newRow("login accepted") << kPassword << 0 << u"OK 235 "_s;
        // A refused login ends with exit code 77 and a last line starting "RELAY auth 535".
        QTest::newRow("login refused") << u"outra"_s << 77 << u"RELAY auth 535 "_s;
    }

    void blatProbe()
    {
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        prepare();
        ProgramRunOptions options;
        // The password is fed on standard input, which "-pw -" points to, so it never appears
        // among the arguments.
        options.input = password.toUtf8() + '\n';
        const ProgramRun run = runProgram("blat",
            { u"-probe"_s, u"-server"_s, m_sink->server(), u"-u"_s, kUser, u"-pw"_s, u"-"_s, u"-cacert"_s,
                cert(u"ca.pem"_s) },
            options);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        // The verdict is the last line of the dialogue.
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(outcome), qPrintable(run.out));
        // The probe upgrades to TLS, as a real send would.
        QVERIFY(lines.contains(u">> STARTTLS"_s));
        QVERIFY(run.out.contains(u"\nCertificate expires: "_s));
        // Checked without regard to case: no MAIL command may be sent, whatever the login's
        // outcome.
        QVERIFY(!run.out.contains(u">> MAIL"_s, Qt::CaseInsensitive));
        // The password must not be printed, even though it was sent to log in.
        QVERIFY(!run.out.contains(password));
        QCOMPARE(m_sink->messages().size(), 0);
    }

    // What a pass would meet is named in the relay's or driver's own words, and nothing is sent.
    void checkNamesTheProblem_data()
    {
        // Each row breaks one thing. check is the check's name after "ERRO  ", and words must
        // appear in that line, matched without regard to case.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("words");
        // The relay refuses the wrong password with 535.
        QTest::newRow("wrong password") << Setup([](SmtpSink::Options &, Settings &s) { s.SenhaID = u"outra"_s; })
                                        << u"servidor SMTP"_s << u"recusou a autenticação: 535"_s;
        // The relay presents the expired certificate, and verification fails with the TLS
        // library's wording.
        QTest::newRow("expired certificate")
            << Setup([this](SmtpSink::Options &o, Settings &) { o.tlsCert = cert(u"expired.pem"_s); })
            << u"servidor SMTP"_s << u"certificate has expired"_s;
        // Run after prepare's chmod, so the folder ends up readable by others.
        QTest::newRow("log folder others can read") << Setup([this](SmtpSink::Options &, Settings &) {
            QVERIFY(::chmod(QFile::encodeName(m_logs).constData(), 0755) == 0);
        }) << u"LocalLog"_s << u"modo 0755"_s;
        // A second settings file in the same folder names the same LocalFila; the error must name
        // that file.
        QTest::newRow("queue folder named by another instance") << Setup([this](SmtpSink::Options &, Settings &) {
            Settings other;
            other.Manual = u"S"_s;
            other.LocalLog = m_tmp->filePath(u"outro-log"_s);
            other.LocalFila = m_queue;
            QVERIFY(writeSettingsFile(m_tmp->filePath(u"outra.ini"_s), other));
        }) << u"LocalFila"_s << u"outra.ini"_s;
        // The token server refuses the wrong client secret with invalid_client.
        QTest::newRow("OAuth client refused")
            << oauthLogin(u"outro-segredo"_s) << u"token OAuth"_s << u"invalid_client"_s;
        // Nothing listens on the port, so the connection is refused.
        QTest::newRow("database on a closed port") << Setup([](SmtpSink::Options &, Settings &s) {
            s.Conexao = u"host=127.0.0.1 port=%1 dbname=tavelmor user=postgres"_s.arg(closedPort());
        }) << u"banco de dados"_s << u"Connection refused"_s;
        // Drops the table from the shared server; the next prepare makes it again.
        QTest::newRow("missing table") << Setup(
            [this](SmtpSink::Options &, Settings &) { QVERIFY(m_pg.psql(u"DROP TABLE LogEmailBl"_s)); })
                                       << u"banco de dados LogEmailBl"_s << u"logemailbl"_s;
        // PostgreSQL reports unquoted names in lower case, so the expected words are lower case.
        QTest::newRow("missing column") << Setup([this](SmtpSink::Options &, Settings &) {
            QVERIFY(m_pg.psql(u"ALTER TABLE GRLAEVML DROP COLUMN DATAEFE"_s));
        }) << u"banco de dados GRLAEVML"_s
                                        << u"dataefe"_s;
    }

    void checkNamesTheProblem()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, check);
        QFETCH(QString, words);
        prepare(setup);
        const ProgramRun run = tavelmor({ u"--check"_s });
        // One problem is enough for exit code 1.
        QCOMPARE(run.exitCode, 1);
        const QStringList found = problems(run.out);
        // Exactly one ERRO line: the broken item must not cause other checks to fail.
        QVERIFY2(found.size() == 1, qPrintable(run.out));
        QVERIFY2(found.first().startsWith(u"ERRO  "_s + check + u": "_s), qPrintable(run.out));
        QVERIFY2(found.first().contains(words, Qt::CaseInsensitive), qPrintable(run.out));
        QVERIFY(!run.out.contains(kPassword));
        // No check sends mail, even when the login or the connection works.
        QCOMPARE(m_sink->messages().size(), 0);
    }

    // One test message as a pass sends it: the dialogue shown with the login masked, the verdict
    // in the exit status and one operations log line; no queue file and no mailer log left for
    // a pass to import.
    void testMail_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("verdict");
        // Accepted: exit code 0 and one message at the relay.
        QTest::newRow("accepted") << Setup() << 0 << u"aceita pelo servidor SMTP"_s;
        // Refused: the relay answers 550 for the recipient, and the exit code is 1.
        QTest::newRow("refused") << Setup([](SmtpSink::Options &o, Settings &) { o.refuseRecipients = { kAddress }; })
                                 << 1 << u"não enviada: Envio recusado"_s;
    }

    void testMail()
    {
        QFETCH(Setup, setup);
        QFETCH(int, exitCode);
        QFETCH(QString, verdict);
        prepare(setup);
        // A pass first, so that the operations log is known.
        QCOMPARE(tavelmor({ u"--once"_s, u"envio.log"_s }).exitCode, 0);
        // Sends one message to kAddress, outside any pass.
        const ProgramRun run = tavelmor({ u"--test-mail"_s, kAddress });
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        // The login is shown as AUTH PLAIN, with its reply 235.
        QVERIFY2(run.out.contains(u">> AUTH PLAIN"_s) && run.out.contains(u"<< 235"_s), qPrintable(run.out));
        // The login data is masked with asterisks in the dialogue.
        QVERIFY(run.out.contains(u">> ********"_s));
        QVERIFY(!(run.out + run.err).contains(kPassword));
        QVERIFY2((run.out + run.err).contains(verdict), qPrintable(run.out + run.err));
        // The relay keeps a message only when the recipient was accepted.
        QCOMPARE(m_sink->messages().size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0)
            QCOMPARE(m_sink->messages().first().recipients, QStringList { kAddress });
        else
            QVERIFY(run.out.contains(u"<< 550"_s));
        // Exactly one operations log line names the test mail, whatever the verdict.
        QCOMPARE(operationsLog().count(u"Mensagem de teste para "_s + kAddress), 1);
        QCOMPARE(queueFiles(), QStringList());
        // No mailer log files were left in the logs folder for a later pass to import.
        QCOMPARE(QDir(m_logs).entryList({ u"*.tm1"_s, u"TAVM*"_s }), QStringList());
    }

    // What is known of a request file, whatever name it is asked by; nothing known is status 1.
    void explain_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        // Asked in lower case with no extension, it must still find PEDIDO1.OKK and its log lines.
        QTest::newRow("sent") << u"pedido1"_s << 0
                              << QStringList { u"PEDIDO1.OKK: enviado"_s, u"Arquivo enviado com sucesso: PEDIDO1.TXT"_s,
                                     u"Parametro de conexão enviado"_s, u"aceita pelo servidor"_s, u"<< 250 2.0.0"_s };
        // Asked by the .err name in mixed case.
        QTest::newRow("failed") << u"PEDIDO2.err"_s << 0
                                << QStringList { u"PEDIDO2.ERR: falhou"_s, u"Erro no arquivo: PEDIDO2.TXT"_s,
                                       u"recusada"_s, u"<< 550 5.1.1"_s };
        // Asked in mixed case with .TXT; the file kept its lower-case name while it waits.
        QTest::newRow("waiting after a temporary failure")
            << u"Pedido3.TXT"_s << 0
            << QStringList { u"pedido3.txt: aguardando envio"_s, u"Envio adiado: PEDIDO3.TXT"_s, u"<< 451"_s,
                   u"Prazo de reenvio: primeira falha em"_s, u"(PrazoReenvio 24 h)"_s };
        // A name no file and no log line match gives exit code 1.
        QTest::newRow("unknown") << u"pedido4.txt"_s << 1 << QStringList { u"nada se sabe de pedido4.txt"_s };
    }

    void explain()
    {
        QFETCH(QString, asked);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        // One recipient is refused and one deferred; kAddress is accepted.
        prepare([](SmtpSink::Options &o, Settings &) {
            o.refuseRecipients = { u"recusado@cliente.com"_s };
            o.tempFailRecipients = { u"depois@cliente.com"_s };
        });
        writeTestFile(m_queue + u"/pedido1.txt"_s, requestFileText(kAddress, u"Pedido 1"_s, u"Faturado"_s));
        writeTestFile(
            m_queue + u"/pedido2.txt"_s, requestFileText(u"recusado@cliente.com"_s, u"Pedido 2"_s, u"Faturado"_s));
        writeTestFile(
            m_queue + u"/pedido3.txt"_s, requestFileText(u"depois@cliente.com"_s, u"Pedido 3"_s, u"Faturado"_s));
        // After one pass, pedido1 is sent and becomes PEDIDO1.OKK, pedido2 is refused and becomes
        // PEDIDO2.ERR, and pedido3 gets a 451 and keeps its name.
        tavelmor({ u"--once"_s, u"envio.log"_s });
        QCOMPARE(queueFiles(), QStringList({ u"PEDIDO1.OKK"_s, u"PEDIDO2.ERR"_s, u"pedido3.txt"_s }));
        // Whatever name is asked, the answer must cover the same request.
        const ProgramRun run = tavelmor({ u"--explain"_s, asked });
        QCOMPARE(run.exitCode, exitCode);
        // The operations log's windows-1252 and CR LF come out as UTF-8 lines.
        QVERIFY(!run.out.contains(u'\r') && !run.out.contains(QChar::ReplacementCharacter));
        for (const QString &text : expected)
            QVERIFY2((run.out + run.err).contains(text), qPrintable(run.out + run.err));
        // The other requests' lines are not its own.
        for (const QString &other : { u"PEDIDO1"_s, u"PEDIDO2"_s, u"PEDIDO3"_s }) {
            // The asked request's own name is allowed; the other two must be absent, matched
            // without regard to case.
            if (!asked.startsWith(other, Qt::CaseInsensitive))
                QVERIFY2(!run.out.contains(other, Qt::CaseInsensitive), qPrintable(run.out));
        }
    }
};

// No GUI is needed: every program under test runs as a separate process.
QTEST_GUILESS_MAIN(TestOperatorTools)
#include "tst_operator_tools.moc"
