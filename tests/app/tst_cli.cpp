#include "common/ansi.h"
#include "config/settings.h"
#include "config/settingstable.h"

#include "builtprogram.h"
#include "fulldisk.h"
#include "requestfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// What every pass needs, for a file written with --set in one command.
const QStringList kComplete = { QStringLiteral("Smtp=mail.example.com"), QStringLiteral("Porta=25"),
    QStringLiteral("Tentativa=1"), QStringLiteral("LocalLog=logs") };

Run tavelmor(const QStringList &args, const QByteArray &input = {})
{
    ProgramRunOptions options;
    options.input = input;
    options.timeoutMs = 60000;
    const ProgramRun run = runProgram("tavelmor", args, options);
    return { run.exitCode, run.out, run.err };
}

} // namespace

class TestCli final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void setThenShow()
    {
        const QString ini = m_dir.filePath(QStringLiteral("TAVELMOR.INI"));
        Run r = tavelmor(
            { QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("Smtp=mail.example.com"),
                QStringLiteral("SenhaID=s3cr=t é"), QStringLiteral("Conexao=DSN=x;UID=a;PWD=b=c"),
                QStringLiteral("DirAnexos=/srv/anexos;relatórios"), QStringLiteral("OAuthSegredo=cl1ent~secret"),
                QStringLiteral("OAuthRenovacao=1//rt-renew"), QStringLiteral("OAuthCliente=app-id"),
                QStringLiteral("Porta=25"), QStringLiteral("Tentativa=1"), QStringLiteral("LocalLog=logs") });
        QCOMPARE(r.code, 0);
        r = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--show") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("DirAnexos=/srv/anexos;relatórios\n")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("Smtp=mail.example.com\n")));
        QVERIFY(r.out.contains(QStringLiteral("Conexao=DSN=x;UID=a;PWD=********\n")));
        QVERIFY(!r.out.contains(QStringLiteral("b=c")));
        QVERIFY(r.out.contains(QStringLiteral("SenhaID=********\n")));
        QVERIFY(!r.out.contains(QStringLiteral("s3cr")));
        QVERIFY(r.out.contains(QStringLiteral("OAuthSegredo=********\nOAuthEscopo=\nOAuthRenovacao=********\n")));
        QVERIFY(r.out.contains(QStringLiteral("OAuthCliente=app-id\n")));
        QVERIFY(!r.out.contains(QStringLiteral("cl1ent")) && !r.out.contains(QStringLiteral("rt-renew")));

        const QByteArray raw = *Ansi::readBytes(ini);
        for (const char *plain : { "mail.example.com", "s3cr", "DSN=x", "PWD", "cl1ent", "rt-renew", "app-id" })
            QVERIFY2(!raw.contains(plain), plain);

        // A second --set changes one value and keeps the others.
        QCOMPARE(
            tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("Porta=587") }).code,
            0);
        r = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--show") });
        QVERIFY(
            r.out.contains(QStringLiteral("Porta=587\n")) && r.out.contains(QStringLiteral("Smtp=mail.example.com\n")));
    }

    // KEY=- takes the value from standard input, one line each in the order given, so a secret
    // stays out of the command line; with no line left nothing is written.
    void secretsFromStandardInput()
    {
        const QString ini = m_dir.filePath(QStringLiteral("stdin.ini"));
        Run r = tavelmor(
            QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("OAuthSegredo=-"),
                QStringLiteral("OAuthCliente=app-id"), QStringLiteral("OAuthRenovacao=-") }
                + kComplete,
            "s3gr=do ~x\r\n1//rt-line\n");
        QCOMPARE(r.code, 0);
        Settings read;
        QVERIFY(readSettingsFile(ini, read, SettingsProfile::MainWindow));
        QCOMPARE(read.OAuthSegredo, QStringLiteral("s3gr=do ~x"));
        QCOMPARE(read.OAuthRenovacao, QStringLiteral("1//rt-line"));
        QCOMPARE(read.OAuthCliente, QStringLiteral("app-id"));

        const QByteArray before = *Ansi::readBytes(ini);
        r = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("SenhaID=-") });
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("SenhaID=-: no value on standard input")), qPrintable(r.err));
        QCOMPARE(*Ansi::readBytes(ini), before);
    }

    // Typed at a terminal, the secret is asked for by name and never shown on the screen.
    void secretTypedAtATerminalIsNotEchoed()
    {
        const QString ini = m_dir.filePath(QStringLiteral("tty.ini"));
        QCOMPARE(
            tavelmor(QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set") } + kComplete).code, 0);
        // A real pseudo-terminal: the prompt and whatever the terminal echoes come back on it.
        const QString driver = QStringLiteral(R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
while b'SenhaID: ' not in seen:
    seen += os.read(fd, 1024)
os.write(fd, b'pa55-typed\n')
try:
    while True:
        chunk = os.read(fd, 1024)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode())
sys.exit(os.waitstatus_to_exitcode(status))
)");
        QProcess p;
        p.start(QStringLiteral("python3"),
            { QStringLiteral("-c"), driver, QDir(QStringLiteral(TAVELMOR_BIN_DIR)).filePath(QStringLiteral("tavelmor")),
                QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("SenhaID=-") });
        QVERIFY(p.waitForFinished(30000));
        const QString screen = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(screen.contains(QStringLiteral("SenhaID: ")) && !screen.contains(QStringLiteral("pa55")),
            qPrintable(screen));
        Settings read;
        QVERIFY(readSettingsFile(ini, read, SettingsProfile::MainWindow));
        QCOMPARE(read.SenhaID, QStringLiteral("pa55-typed"));
    }

    void valueChecks_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("port not a number") << "Porta=abc"
                                           << "Porta inválida";
        QTest::newRow("port above 65535") << "Porta=70000"
                                          << "de 1 até 65535";
        QTest::newRow("port zero") << "Porta=0"
                                   << "Porta inválida";
        QTest::newRow("port with a sign") << "Porta=+25"
                                          << "Porta inválida";
        QTest::newRow("no attempt") << "Tentativa=0"
                                    << "Número de tentativas inválido";
        QTest::newRow("attempts not a number") << "Tentativa=três"
                                               << "'INFINITE'";
        QTest::newRow("port with blanks: accepted") << "Porta= 2525 "
                                                    << "";
        QTest::newRow("INFINITE accepted") << "Tentativa=INFINITE"
                                           << "";
        QTest::newRow("a number of attempts accepted") << "Tentativa=5"
                                                       << "";
        QTest::newRow("negative retry time") << "PrazoReenvio=-1"
                                             << "Prazo de reenvio inválido";
        QTest::newRow("retry time not whole") << "PrazoReenvio=1.5"
                                              << "número inteiro";
        QTest::newRow("no retry time accepted") << "PrazoReenvio=0"
                                                << "";
        QTest::newRow("retry time of two days accepted") << "PrazoReenvio=48"
                                                         << "";
        QTest::newRow("size limit above the largest") << "TamanhoMaximoMB=151"
                                                      << "Tamanho máximo inválido";
        QTest::newRow("size limit of 10 MB accepted") << "TamanhoMaximoMB=10"
                                                      << "";
        QTest::newRow("SMTP session neither S nor N") << "SessaoSmtp=talvez"
                                                      << "Sessão SMTP inválida";
        QTest::newRow("one process per message accepted") << "SessaoSmtp=N"
                                                          << "";
        const QString badServerPort = QStringLiteral("Porta inválida no SMTP");
        QTest::newRow("port in Smtp not a number") << "Smtp=127.0.0.1:abc" << badServerPort;
        QTest::newRow("port in Smtp above 65535") << "Smtp=mail.example.com:70000" << badServerPort;
        QTest::newRow("port after an IPv6 address zero") << "Smtp=[::1]:0" << badServerPort;
        QTest::newRow("server with its port accepted") << "Smtp=mail.example.com:2525"
                                                       << "";
        QTest::newRow("IPv6 address with its port accepted") << "Smtp=[::1]:2525"
                                                             << "";
        QTest::newRow("IPv6 address without a port accepted") << "Smtp=::1"
                                                              << "";
        QTest::newRow("unknown server type named with the known ones")
            << "Servidor=MYSQL"
            << "Servidor de dados desconhecido: MYSQL (use SQLITE, POSTGRESQL, ORACLE, SYBASEANY, "
               "SYBASESRV ou SQLSERVER)";
        QTest::newRow("server type in lower case accepted") << "Servidor=sqlite"
                                                            << "";
        QTest::newRow("blank log folder") << "LocalLog="
                                          << "LocalLog em branco";
        QTest::newRow("blank log folder, blanks only") << "LocalLog=  "
                                                       << "LocalLog em branco";
        QTest::newRow("queue served without a queue folder") << "Manual=S"
                                                             << "LocalFila em branco com Manual=S";
        QTest::newRow("queue not served, no queue folder needed") << "Manual=N"
                                                                  << "";
        QTest::newRow("log folder accepted") << "LocalLog=logs"
                                             << "";
        const QString controlCharacter = QStringLiteral("o valor contém um caractere de controle");
        QTest::newRow("line break and a second key in a token")
            << "OAuthRenovacao=1//rt\r\nSmtp=127.0.0.1:2600" << controlCharacter;
        QTest::newRow("tab in a login") << "UserID=a\tb" << controlCharacter;
        QTest::newRow("escape in a server name") << "Smtp=mail\x1b.example.com" << controlCharacter;
        QTest::newRow("unknown TLS mode named with the known ones")
            << "SegurancaSmtp=TLS"
            << "Segurança SMTP inválida: TLS (use AUTO, STARTTLS, SSL ou NENHUMA)";
        QTest::newRow("TLS mode in lower case accepted") << "SegurancaSmtp=starttls"
                                                         << "";
        QTest::newRow("unknown login kind named with the known ones")
            << "AutenticacaoSmtp=TOKEN"
            << "Autenticação SMTP inválida: TOKEN (use SENHA ou OAUTH2)";
        QTest::newRow("OAuth login accepted") << "AutenticacaoSmtp=OAUTH2"
                                              << "";
        QTest::newRow("send limit above 10000") << "LimiteEnvio=10001"
                                                << "Limite de envio inválido";
        QTest::newRow("send limit not whole") << "LimiteEnvio=2.5"
                                              << "Limite de envio inválido";
        QTest::newRow("no send limit accepted") << "LimiteEnvio=0"
                                                << "";
        QTest::newRow("send limit accepted") << "LimiteEnvio=30"
                                             << "";
        const QString badTokenUrl = QStringLiteral("Endereço do token OAuth inválido");
        QTest::newRow("token URL over http to another machine")
            << "OAuthUrl=http://login.example.com/token" << badTokenUrl;
        QTest::newRow("token URL under a name that looks local")
            << "OAuthUrl=http://127.0.0.1.example.com/token" << badTokenUrl;
        QTest::newRow("token URL not a web address") << "OAuthUrl=ftp://login.example.com/token" << badTokenUrl;
        QTest::newRow("token URL over https accepted")
            << "OAuthUrl=https://login.microsoftonline.com/tenant/oauth2/v2.0/token"
            << "";
        QTest::newRow("token URL over http to this machine accepted") << "OAuthUrl=http://127.0.0.2:8080/token"
                                                                      << "";
        QTest::newRow("token URL over http to ::1 accepted") << "OAuthUrl=http://[::1]:8080/token"
                                                             << "";
        // Found from the settings file's folder, where valueChecks writes them.
        QTest::newRow("CA file missing") << "CertificadoCA=/caminho/errado.pem"
                                         << "Arquivo do CertificadoCA não encontrado: /caminho/errado.pem";
        QTest::newRow("CA file empty") << "CertificadoCA=vazio.pem"
                                       << "Arquivo do CertificadoCA sem nenhum certificado";
        QTest::newRow("CA file holding a key, no certificate") << "CertificadoCA=chave.pem"
                                                               << "sem nenhum certificado";
        QTest::newRow("CA file with certificates accepted") << "CertificadoCA=autoridades.pem"
                                                            << "";
    }

    // A value that would make every send fail is refused with its reason and nothing is
    // written; a good one is written.
    void valueChecks()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, refusal);
        const QString ini = m_dir.filePath(QStringLiteral("checks.ini"));
        writeTestFile(m_dir.filePath(QStringLiteral("vazio.pem")), QByteArray());
        writeTestFile(m_dir.filePath(QStringLiteral("chave.pem")), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
        QFile::remove(m_dir.filePath(QStringLiteral("autoridades.pem")));
        QVERIFY(QFile::copy(
            QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), m_dir.filePath(QStringLiteral("autoridades.pem"))));
        QCOMPARE(
            tavelmor(QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set") } + kComplete).code, 0);
        const QByteArray before = *Ansi::readBytes(ini);
        const Run r = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"), assignment });
        if (refusal.isEmpty()) {
            QCOMPARE(r.code, 0);
            const Run shown = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--show") });
            QVERIFY2(shown.out.contains(assignment + QLatin1Char('\n')), qPrintable(shown.out));
            return;
        }
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(assignment + QStringLiteral(" refused")) && r.err.contains(refusal), qPrintable(r.err));
        QCOMPARE(*Ansi::readBytes(ini), before);
    }

    void logFolderApartFromQueue_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same folder") << "fila"
                                     << "fila" << true;
        QTest::newRow("same folder, written otherwise") << "fila/"
                                                        << "./fila" << true;
        QTest::newRow("log inside the queue") << "fila/log"
                                              << "fila" << true;
        QTest::newRow("queue inside the log") << "log"
                                              << "log/fila" << true;
        QTest::newRow("a link to the queue") << "link-fila"
                                             << "fila" << true;
        QTest::newRow("side by side, one name the start of the other") << "fila-log"
                                                                       << "fila" << false;
    }

    // The queue writers may write the queue folder: the journal, the retry times and the
    // status file must not stand where they can reach them. --set refuses, and a file written
    // otherwise is refused at start.
    void logFolderApartFromQueue()
    {
        QFETCH(QString, log);
        QFETCH(QString, queue);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("fila/log"))
            && QDir(dir.path()).mkpath(QStringLiteral("log/fila"))
            && QDir(dir.path()).mkpath(QStringLiteral("fila-log")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("fila")), dir.filePath(QStringLiteral("link-fila"))));
        const QString ini = dir.filePath(QStringLiteral("TAVELMOR.INI"));
        const QStringList base { QStringLiteral("--settings"), ini, QStringLiteral("--set") };
        QCOMPARE(tavelmor(base
                     + QStringList { QStringLiteral("Manual=S"), QStringLiteral("Tentativa=1"),
                         QStringLiteral("Smtp=127.0.0.1"), QStringLiteral("Porta=25"),
                         QStringLiteral("LocalLog=elsewhere"), QStringLiteral("LocalFila=fila") })
                     .code,
            0);
        const QByteArray before = *Ansi::readBytes(ini);
        const Run r
            = tavelmor(base + QStringList { QStringLiteral("LocalLog=") + log, QStringLiteral("LocalFila=") + queue });
        if (!refused) {
            QCOMPARE(r.code, 0);
            return;
        }
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("LocalLog e LocalFila não podem ser a mesma pasta")), qPrintable(r.err));
        QCOMPARE(*Ansi::readBytes(ini), before);

        // Written by hand (or by an older version): the service does not start on it.
        Settings s;
        QVERIFY(readSettingsFile(ini, s, SettingsProfile::MainWindow));
        s.LocalLog = log;
        s.LocalFila = queue;
        QVERIFY(writeSettingsFile(ini, s));
        const Run once
            = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--once"), QStringLiteral("ops.log") });
        QCOMPARE(once.code, 1);
        QVERIFY2((once.out + once.err).contains(QStringLiteral("LocalLog e LocalFila não podem ser a mesma pasta")),
            qPrintable(once.out + once.err));
    }

    void incompleteFileRefused_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the file before the command; empty: none
        QTest::addColumn<QStringList>("assignments");
        QTest::addColumn<QString>("missing"); // empty: written
        QTest::newRow("new file, server only")
            << QByteArray() << QStringList { QStringLiteral("Smtp=mail.example.com") }
            << QStringLiteral("every pass needs Porta, Tentativa, LocalLog, blank in");
        QTest::newRow("new file, queue served without its folder")
            << QByteArray() << QStringList { QStringLiteral("Manual=S") } + kComplete
            << QStringLiteral("LocalFila em branco com Manual=S");
        QTest::newRow("new file, complete in one command") << QByteArray() << kComplete << QString();
        QTest::newRow("new file, complete with the queue in one command")
            << QByteArray() << QStringList { QStringLiteral("Manual=S"), QStringLiteral("LocalFila=fila") } + kComplete
            << QString();
        // Written by hand, or by a version that let a file lack them: one value more is not enough.
        const QByteArray partial
            = *Ansi::encode(QStringLiteral("Smtp=") + *scrambleSetting(QStringLiteral("x"), 1, 1)) + "\r\n";
        QTest::newRow("file without attempts, another key given")
            << partial << QStringList { QStringLiteral("Porta=25"), QStringLiteral("LocalLog=logs") }
            << QStringLiteral("every pass needs Tentativa, blank in");
        QTest::newRow("file without attempts, attempts given")
            << partial
            << QStringList { QStringLiteral("Porta=25"), QStringLiteral("LocalLog=logs"),
                   QStringLiteral("Tentativa=3") }
            << QString();
        QTest::newRow("a needed value blanked") << QByteArray() << kComplete + QStringList { QStringLiteral("Porta= ") }
                                                << QStringLiteral("every pass needs Porta, blank in");
    }

    // --set never writes a settings file a pass could not use: it names every value still
    // blank, so that a single command can give them all.
    void incompleteFileRefused()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, assignments);
        QFETCH(QString, missing);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("TAVELMOR.INI"));
        if (!stored.isEmpty())
            writeTestFile(ini, stored);
        const Run r
            = tavelmor(QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set") } + assignments);
        if (missing.isEmpty()) {
            QVERIFY2(r.code == 0, qPrintable(r.err));
            Settings read;
            QVERIFY(readSettingsFile(ini, read, SettingsProfile::MainWindow));
            QCOMPARE(missingPassSettings(read), QStringList());
            return;
        }
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(missing) && r.err.contains(QStringLiteral("nothing written")), qPrintable(r.err));
        QCOMPARE(QFile::exists(ini) ? *Ansi::readBytes(ini) : QByteArray(), stored);
    }

    // Failed files back in the queue: by name in any form, never over a waiting file, and
    // each said in the operations log the service writes.
    void requeueFailedFiles()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("fila")) && QDir(dir.path()).mkpath(QStringLiteral("logs")));
        const QString queue = dir.filePath(QStringLiteral("fila"));
        const QString ini = dir.filePath(QStringLiteral("TAVELMOR.INI"));
        QCOMPARE(
            tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("Manual=S"),
                         QStringLiteral("LocalLog=logs"), QStringLiteral("LocalFila=fila"),
                         QStringLiteral("Smtp=127.0.0.1"), QStringLiteral("Porta=25"), QStringLiteral("Tentativa=1") })
                .code,
            0);
        const QString opsLog = dir.filePath(QStringLiteral("logs/envio.log"));
        const QByteArray state = QByteArrayLiteral("{\"format\":1,\"operationsLog\":\"") + opsLog.toUtf8() + "\"}";
        for (const auto &[name, bytes] : { std::pair { QStringLiteral("logs/tavelmor-status.json"), state },
                 std::pair { QStringLiteral("fila/PEDIDO 1.ERR"), QByteArray("um") },
                 std::pair { QStringLiteral("fila/pedido 1.TXT"), QByteArray("esperando") },
                 std::pair { QStringLiteral("fila/OUTRO.ERR"), QByteArray("outro") },
                 std::pair { QStringLiteral("fila/ENVIADO.OKK"), QByteArray("enviado") } }) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        const QStringList settings { QStringLiteral("--settings"), ini };

        Run r = tavelmor(settings + QStringList { QStringLiteral("--requeue"), QStringLiteral("pedido 1.txt") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("PEDIDO 1.ERR  Renomeado para PEDIDO 1.2.txt")), qPrintable(r.out));
        QCOMPARE(*Ansi::readBytes(queue + QStringLiteral("/PEDIDO 1.2.txt")), QByteArray("um"));
        QCOMPARE(*Ansi::readBytes(queue + QStringLiteral("/pedido 1.TXT")), QByteArray("esperando"));

        for (const QString &notFailed :
            { QStringLiteral("ENVIADO.OKK"), QStringLiteral("enviado"), QStringLiteral("nada") }) {
            r = tavelmor(settings + QStringList { QStringLiteral("--requeue"), notFailed });
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("não é um arquivo com falha")), qPrintable(r.err));
        }
        QVERIFY(QFile::exists(queue + QStringLiteral("/ENVIADO.OKK")));

        r = tavelmor(settings + QStringList { QStringLiteral("--requeue-failed") });
        QCOMPARE(r.code, 0);
        QCOMPARE(QDir(queue).entryList(QDir::Files, QDir::Name),
            (QStringList { QStringLiteral("ENVIADO.OKK"), QStringLiteral("OUTRO.txt"), QStringLiteral("PEDIDO 1.2.txt"),
                QStringLiteral("pedido 1.TXT") }));
        const QStringList lines = Ansi::splitLines(*Ansi::readText(opsLog));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(
                     QStringLiteral("Arquivo recolocado na fila: PEDIDO 1.ERR  Renomeado para PEDIDO 1.2.txt")),
            qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith(QStringLiteral("Arquivo recolocado na fila: OUTRO.ERR  Renomeado para OUTRO.txt")));
    }

    // A full disk: --set says it wrote nothing and why, and the file keeps every value.
    void setOnAFullDiskKeepsTheFile()
    {
        FullDisk disk;
        QString why;
        QVERIFY2(disk.mount(&why), qPrintable(why));
        const QString ini = disk.filePath(QStringLiteral("TAVELMOR.INI"));
        QCOMPARE(
            tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"),
                         QStringLiteral("Smtp=mail.example.com"), QStringLiteral("SenhaID=segredo"),
                         QStringLiteral("Porta=25"), QStringLiteral("Tentativa=1"), QStringLiteral("LocalLog=logs") })
                .code,
            0);
        const QByteArray before = *Ansi::readBytes(ini);
        QVERIFY2(disk.fill(&why), qPrintable(why));

        const Run r
            = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("Porta=2525") });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("cannot write ") + ini + QStringLiteral(": 61 Disk full"))
                && r.err.contains(QStringLiteral("No space left on device")),
            qPrintable(r.err));
        QCOMPARE(*Ansi::readBytes(ini), before);
        QCOMPARE(disk.entries(), QStringList { QStringLiteral("TAVELMOR.INI") });
        const Run shown = tavelmor({ QStringLiteral("--settings"), ini, QStringLiteral("--show") });
        QVERIFY2(shown.out.contains(QStringLiteral("Porta=25\n"))
                && shown.out.contains(QStringLiteral("SenhaID=********\n")),
            qPrintable(shown.out));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString ini = m_dir.filePath(QStringLiteral("x.ini"));
        QTest::newRow("unknown key") << QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set"),
            QStringLiteral("Nada=1") }
                                     << 2 << QStringLiteral("unknown setting 'Nada'");
        QTest::newRow("no equals") << QStringList { QStringLiteral("--settings"), ini, QStringLiteral("--set"),
            QStringLiteral("Smtp") }
                                   << 2 << QStringLiteral("unknown setting");
        QTest::newRow("directory as settings file") << QStringList { QStringLiteral("--settings"), m_dir.path(),
            QStringLiteral("--set"), QStringLiteral("Smtp=x") }
                                                    << 1 << QStringLiteral("cannot");
        QTest::newRow("missing directory") << QStringList {
            QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("no/x.ini")), QStringLiteral("--set")
        } + kComplete << 1 << QStringLiteral("cannot write");
        QTest::newRow("show of a missing file") << QStringList { QStringLiteral("--settings"),
            m_dir.filePath(QStringLiteral("none.ini")), QStringLiteral("--show") }
                                                << 1 << QStringLiteral("53");
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--bogus") } << 2
                                        << QStringLiteral("unknown option");
        QTest::newRow("headless without log name")
            << QStringList { QStringLiteral("--headless") } << 2 << QStringLiteral("LOGNAME");
        // A monitoring check called wrongly says UNKNOWN, never CRITICAL.
        QTest::newRow("threshold not in minutes")
            << QStringList { QStringLiteral("--status"), QStringLiteral("--warning"), QStringLiteral("soon") } << 3
            << QStringLiteral("--warning needs whole minutes");
        QTest::newRow("negative threshold")
            << QStringList { QStringLiteral("--status"), QStringLiteral("--critical=-5") } << 3
            << QStringLiteral("--critical needs whole minutes");
        QTest::newRow("two output forms")
            << QStringList { QStringLiteral("--status"), QStringLiteral("--json"), QStringLiteral("--openmetrics") }
            << 3 << QStringLiteral("exclude each other");
        QTest::newRow("threshold without --status") << QStringList { QStringLiteral("--warning"), QStringLiteral("5") }
                                                    << 2 << QStringLiteral("go with --status");
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Run r = tavelmor(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void versionAndHelp()
    {
        QCOMPARE(tavelmor({ QStringLiteral("--version") }).out, QStringLiteral("Tavelmor 1.3.6\n"));
        const Run help = tavelmor({ QStringLiteral("--help") });
        QCOMPARE(help.code, 0);
        QVERIFY(help.out.contains(QStringLiteral("--headless")));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
