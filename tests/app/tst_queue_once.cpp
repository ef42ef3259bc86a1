/*
 * Runs the built tavelmor program end to end against a local SMTP sink and checks what it leaves
 * behind: renamed queue files, operations log lines, the mail the sink received, console output
 * and the status JSON. init gives every test a fresh temporary tree with a queue folder, a log
 * folder and a settings file, and starts a sink that wants login tavelmor with kPassword and
 * refuses one recipient. The settings written by writeSettings point the program at that sink's
 * port, so they must be rewritten whenever a test swaps in another sink. Request files are built
 * by good and request as CR LF lines passed through Ansi::encode. Each test then starts the
 * program through runTavelmor, or through a QProcess when it must act while the program runs.
 */
#include "common/ansi.h"
#include "config/settings.h"

#include "builtprogram.h"
#include "smtpsink.h"
#include "tmpfsrun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

namespace {

// Shared by the settings file and the sink's expected login, so the relay accepts the program's
// login; queueThroughOnePass also searches every log file and the console output for its UTF-8
// bytes.
const QString kPassword = QStringLiteral("Segr3do-Unico!");

// Creates or truncates path with bytes. A failed QVERIFY2 inside this void helper records the
// failure and returns from the helper only, so the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// Joins lines with CR LF and adds a final CR LF, then encodes the text with Ansi::encode. For
// example {"a","b"} becomes "a\r\nb\r\n" before encoding, so every request written this way has CR
// LF line ends.
QByteArray request(const QStringList &lines)
{
    return *Ansi::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// Builds a well-formed request: fromaddress, toaddress and subject sections, then the caller's
// extra sections, then a two-line body. The first body line has leading and trailing blanks and
// accented letters, which queueThroughOnePass expects trimmed and intact in the received text.
QByteArray good(const QString &to, const QString &subject, const QStringList &extra = {})
{
    QStringList l { QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
        QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), to, QStringLiteral("end-toaddress"),
        QStringLiteral("subject"), subject, QStringLiteral("end-subject") };
    // extra lands between subject and body, so callers can add copy, blind copy or attachment
    // sections in the same format.
    l += extra;
    l << QStringLiteral("body") << QStringLiteral("  Olá, ação concluída é válida  ") << QStringLiteral("segunda linha")
      << QStringLiteral("end-body");
    return request(l);
}

} // namespace

// Each slot gets a fresh temporary tree from init; tests that need another relay replace m_sink or
// start a local SmtpSink, then call writeSettings with its port.
class TestQueueOnce final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Absolute paths inside m_tmp: the queue folder, the log folder and the INI file passed as
    // --settings.
    QString m_queue, m_logs, m_settings;
    // Reset in cleanup before m_tmp; several tests replace it with a sink built from other
    // options.
    std::unique_ptr<SmtpSink> m_sink;

    // Path of a built executable, for tests that start a QProcess themselves instead of waiting
    // for runTavelmor to finish.
    QString bin(const char *name) const { return builtProgram(name); }

    void writeSettings(quint16 port)
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("N");
        s.Smtp = QStringLiteral("127.0.0.1");
        s.Porta = QString::number(port);
        s.UserID = QStringLiteral("tavelmor");
        s.SenhaID = kPassword;
        // The test relay has no TLS: a login in clear text has to be asked for.
        s.SegurancaSmtp = QStringLiteral("NENHUMA");
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        // The rate update has no database here; it must not reach the network either.
        s.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    // Runs the built tavelmor to its end through runBuiltProgram and returns the exit code; out,
    // err and env are passed on unchanged.
    int runTavelmor(const QStringList &args, QString *out = nullptr, QString *err = nullptr,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        return runBuiltProgram("tavelmor", args, out, err, env);
    }

    // A single pass with operations logged to envio.log; the tests read that log from m_logs, so a
    // bare log name is taken inside the log folder.
    QStringList onceArgs() const
    {
        return { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"), QStringLiteral("envio.log") };
    }

private slots:
    // Creates both folders and starts the sink before writing the settings: the sink's port is
    // only known once start succeeds.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = m_tmp->filePath(QStringLiteral("fila"));
        m_logs = m_tmp->filePath(QStringLiteral("logs"));
        QDir(m_tmp->path()).mkpath(QStringLiteral("fila"));
        QDir(m_tmp->path()).mkpath(QStringLiteral("logs"));
        m_settings = m_tmp->filePath(QStringLiteral("TAVELMOR.INI"));
        SmtpSink::Options o;
        o.authUser = QStringLiteral("tavelmor");
        o.authPassword = kPassword;
        // Mail to this address is refused by the sink, which gives tests a send that ends in .ERR.
        o.refuseRecipients = { QStringLiteral("recusado@cliente.com") };
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings(m_sink->port());
    }

    // Releases the sink before removing the temporary tree.
    void cleanup()
    {
        m_sink.reset();
        m_tmp.reset();
    }

    // One pass over two good requests, five bad ones, a name clash and a folder named like a
    // request; then checks the renames, the log, the three received mails and that the password
    // shows up nowhere.
    void queueThroughOnePass()
    {
        // The length is given explicitly because the bytes hold NULs; the received attachment is
        // compared with the same 20 bytes.
        writeFile(m_tmp->filePath(QStringLiteral("anexo1.pdf")), QByteArray("%PDF-1.4 \x00\x01\x02 binário", 20));
        // A name with a blank: the mail must carry it unchanged as the attachment name.
        writeFile(m_tmp->filePath(QStringLiteral("anexo 2.csv")), "a;b\r\n1;2\r\n");
        // Two recipients separated by ';', one Cc, one Bcc and two attachment sections; the
        // lower-case name with a blank comes back as A PEDIDO 1.OKK.
        writeFile(m_queue + QStringLiteral("/a pedido 1.txt"),
            good(QStringLiteral("cliente@x.com;outro@x.com"), QStringLiteral("Relatório de expedição"),
                { QStringLiteral("tocarboncopy"), QStringLiteral("copia@x.com"), QStringLiteral("end-tocarboncopy"),
                    QStringLiteral("toblindcarboncopy"), QStringLiteral("oculto@x.com"),
                    QStringLiteral("end-toblindcarboncopy"), QStringLiteral("attachments"),
                    m_tmp->filePath(QStringLiteral("anexo1.pdf")), QStringLiteral("end-attachments"),
                    QStringLiteral("attachments1"), m_tmp->filePath(QStringLiteral("anexo 2.csv")),
                    QStringLiteral("end-attachments1") }));
        // Upper-case .TXT is still picked up; the subject with a leading '#' and quotes arrives
        // without the '#' and as text/html.
        writeFile(m_queue + QStringLiteral("/b_html.TXT"),
            good(QStringLiteral("html@x.com"), QStringLiteral("#Aviso \"urgente\"")));
        // An empty file: logged as Formato Invalido and renamed .ERR.
        writeFile(m_queue + QStringLiteral("/c_vazio.txt"), QByteArray());
        // Sections with a blank line and a body that never ends: Formato invalido.
        writeFile(m_queue + QStringLiteral("/d_formato.txt"),
            request({ QStringLiteral("subject"), QStringLiteral("x"), QStringLiteral("end-subject"), QString(),
                QStringLiteral("body"), QStringLiteral("fim") }));
        // A toaddress section with no address: Falta endereço para envio.
        writeFile(m_queue + QStringLiteral("/e_semdest.txt"),
            request({ QStringLiteral("toaddress"), QStringLiteral("end-toaddress"), QStringLiteral("x") }));
        // An attachment that does not exist: the log line names its path.
        writeFile(m_queue + QStringLiteral("/f_anexo.txt"),
            good(QStringLiteral("z@x.com"), QStringLiteral("s"),
                { QStringLiteral("attachments"), QStringLiteral("/nao/existe.pdf"),
                    QStringLiteral("end-attachments") }));
        // The sink refuses this recipient, so the file gets .ERR with Envio recusado.
        writeFile(m_queue + QStringLiteral("/g_recusado.txt"),
            good(QStringLiteral("recusado@cliente.com"), QStringLiteral("Recusa")));
        writeFile(
            m_queue + QStringLiteral("/h_dup.txt"), good(QStringLiteral("dup@x.com"), QStringLiteral("Nome repetido")));
        // H_DUP.OKK already exists, so the sent h_dup.txt must take H_DUP.2.OKK and leave this
        // file's content alone.
        writeFile(m_queue + QStringLiteral("/H_DUP.OKK"), "enviado antes");
        // A folder whose name ends in .txt: it must not be treated as a request, and the
        // QDir::Files listing below leaves it out.
        QVERIFY(QDir(m_queue).mkdir(QStringLiteral("x.txt")));

        QString out, err;
        // Exit code 0 even though five files failed: file errors alone do not fail the pass.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                                 QStringLiteral("envio.log") },
                     &out, &err),
            0);

        // Sorted by name, every request now has an upper-case name ending in .OKK or .ERR and no
        // .txt remains.
        QStringList left = QDir(m_queue).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left,
            (QStringList { QStringLiteral("A PEDIDO 1.OKK"), QStringLiteral("B_HTML.OKK"),
                QStringLiteral("C_VAZIO.ERR"), QStringLiteral("D_FORMATO.ERR"), QStringLiteral("E_SEMDEST.ERR"),
                QStringLiteral("F_ANEXO.ERR"), QStringLiteral("G_RECUSADO.ERR"), QStringLiteral("H_DUP.2.OKK"),
                QStringLiteral("H_DUP.OKK") }));
        // The file that was in the way keeps its content; the new one went to H_DUP.2.OKK instead.
        QCOMPARE(*Ansi::readBytes(m_queue + QStringLiteral("/H_DUP.OKK")), QByteArray("enviado antes"));

        const QString ops = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        // The logged command shows the password as eight asterisks; the subject keeps its quotes;
        // "separado como" comes from the H_DUP clash.
        const QStringList expectedLines = {
            QStringLiteral("Arquivo enviado com sucesso: A PEDIDO 1.TXT  Renomeado para .OKK"),
            QStringLiteral("Arquivo enviado com sucesso: B_HTML.TXT  Renomeado para .OKK"),
            QStringLiteral("Erro no arquivo: C_VAZIO.TXT Formato Invalido - Renomeado para .ERR"),
            QStringLiteral("Erro no arquivo: D_FORMATO.TXT Formato invalido - Renomeado para .ERR"),
            QStringLiteral("Erro no arquivo: E_SEMDEST.TXT Falta endereço para envio - Renomeado para .ERR"),
            QStringLiteral("Erro no arquivo: F_ANEXO.TXT Arq. Anexo /nao/existe.pdf Invalido - Renomeado para .ERR"),
            QStringLiteral("Erro no arquivo: G_RECUSADO.TXT  Envio recusado"),
            QStringLiteral("Parametro de conexão enviado:  -install 127.0.0.1 tavelmor ******** 1 "),
            QStringLiteral(" -subject \"Aviso \"urgente\"\" -to html@x.com"),
            QStringLiteral("separado como"),
        };
        // Substring checks, so each expected line may sit anywhere in the log.
        for (const QString &line : expectedLines)
            QVERIFY2(ops.contains(line), qPrintable(line + QStringLiteral("\n--- log:\n") + ops));
        const QStringList opsLines = Ansi::splitLines(ops);
        // The first 19 characters of every log line must parse as a dd/MM/yyyy HH:mm:ss stamp.
        for (const QString &l : opsLines)
            QVERIFY2(QDateTime::fromString(l.left(19), QStringLiteral("dd/MM/yyyy HH:mm:ss")).isValid(), qPrintable(l));

        // Exactly the good mails, intact.
        const QList<SinkMessage> received = m_sink->messages();
        // Only A PEDIDO 1, B_HTML and H_DUP arrive, in that order, so queue files are sent by
        // name.
        QCOMPARE(received.size(), 3);
        const SinkMessage &first = received[0];
        QCOMPARE(first.mailFrom, QStringLiteral("erp@empresa.com.br"));
        // The envelope holds the To, Cc and Bcc addresses; the Bcc header check below makes sure
        // the hidden one shows only here.
        QCOMPARE(first.recipients,
            (QStringList { QStringLiteral("cliente@x.com"), QStringLiteral("outro@x.com"),
                QStringLiteral("copia@x.com"), QStringLiteral("oculto@x.com") }));
        QCOMPARE(first.authLogin, QStringLiteral("tavelmor"));
        const ParsedMail mail = parseMail(first.raw);
        QCOMPARE(mail.subject(), QStringLiteral("Relatório de expedição"));
        QVERIFY(!mail.hasHeader("Bcc"));
        // Blanks trimmed from the body's first line, accents kept, lines joined with CR LF.
        QVERIFY2(mail.text.startsWith(QStringLiteral("Olá, ação concluída é válida\r\nsegunda linha\r\n")),
            qPrintable(mail.text));
        // Both attachment sections arrive, in section order.
        QCOMPARE(mail.attachments.size(), 2);
        QCOMPARE(mail.attachments[0].data, QByteArray("%PDF-1.4 \x00\x01\x02 binário", 20));
        QCOMPARE(mail.attachments[1].name, QStringLiteral("anexo 2.csv"));

        const ParsedMail html = parseMail(received[1].raw);
        QCOMPARE(html.subject(), QStringLiteral("Aviso \"urgente\""));
        QCOMPARE(html.textType, QByteArray("text/html"));
        QCOMPARE(received[2].recipients, QStringList { QStringLiteral("dup@x.com") });

        // The password is nowhere: operations log, mailer logs, body files, console.
        const QByteArray secret = kPassword.toUtf8();
        // Every file in the log folder is searched for the password's UTF-8 bytes, mailer logs
        // included.
        for (const QString &name : QDir(m_logs).entryList(QDir::Files))
            QVERIFY2(!Ansi::readBytes(m_logs + QLatin1Char('/') + name)->contains(secret), qPrintable(name));
        QVERIFY(!out.contains(kPassword) && !err.contains(kPassword));
    }

    // Without a database no import takes the mailer logs: each goes once its verdict is in the
    // operations log. One a mailer may still be writing, or one the journal still needs to settle
    // a send, stays.
    void mailerLogsGoOnceSettledWithoutDatabase()
    {
        // One send that succeeds and one the sink refuses, so the log holds a verdict for each.
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        writeFile(m_queue + QStringLiteral("/dois.txt"),
            good(QStringLiteral("recusado@cliente.com"), QStringLiteral("Dois")));
        // A mailer log with a session start and nothing after it, as one still being written would
        // look.
        const QByteArray unfinished = "blat 1\r\n2026.12.14 05:00:00: Start of Session\r\n";
        writeFile(m_logs + QStringLiteral("/LB99999999999901.tm1"), unfinished);
        // An already-imported mailer log, which the pass may remove.
        writeFile(m_logs + QStringLiteral("/LB20200101000001.BOK"), "importado antes");
        QCOMPARE(runTavelmor(onceArgs()), 0);
        QCOMPARE(m_sink->messages().size(), 1);
        const QString ops = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        QVERIFY2(ops.contains(QStringLiteral("Arquivo enviado com sucesso: UM.TXT")), qPrintable(ops));
        QVERIFY2(ops.contains(QStringLiteral("Erro no arquivo: DOIS.TXT")), qPrintable(ops));
        // Of the LB* files only the unfinished one is left; any other mailer log has gone.
        QCOMPARE(QDir(m_logs).entryList({ QStringLiteral("LB*") }, QDir::Files),
            QStringList { QStringLiteral("LB99999999999901.tm1") });
    }

    // Only a section's first content line carries its value: a second one is kept out of the
    // message as always, and the operations log names it.
    void secondContentLineIsNamed()
    {
        writeFile(m_tmp->filePath(QStringLiteral("a.csv")), "a\r\n");
        writeFile(m_tmp->filePath(QStringLiteral("b.csv")), "b\r\n");
        // Two lines in toaddress and two in attachments: only the first of each reaches the
        // message.
        writeFile(m_queue + QStringLiteral("/dupla.txt"),
            request({ QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
                QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), QStringLiteral("um@x.com"),
                QStringLiteral("dois@x.com"), QStringLiteral("end-toaddress"), QStringLiteral("subject"),
                QStringLiteral("Duas linhas"), QStringLiteral("end-subject"), QStringLiteral("attachments"),
                m_tmp->filePath(QStringLiteral("a.csv")), m_tmp->filePath(QStringLiteral("b.csv")),
                QStringLiteral("end-attachments"), QStringLiteral("body"), QStringLiteral("Texto"),
                QStringLiteral("end-body") }));
        QCOMPARE(runTavelmor(onceArgs()), 0);
        // The file is sent anyway and renamed .OKK; the extra lines do not make it an error.
        QCOMPARE(QDir(m_queue).entryList(QDir::Files), QStringList { QStringLiteral("DUPLA.OKK") });
        QCOMPARE(m_sink->messages().size(), 1);
        QCOMPARE(m_sink->messages().first().recipients, QStringList { QStringLiteral("um@x.com") });
        QCOMPARE(parseMail(m_sink->messages().first().raw).attachments.size(), 1);
        const QString ops = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        // Each ignored line is logged with the file's upper-case name, the section and the line's
        // text.
        for (const QString &line : { QStringLiteral("Arquivo DUPLA.TXT: linha ignorada na seção toaddress: dois@x.com"),
                 QStringLiteral("Arquivo DUPLA.TXT: linha ignorada na seção attachments: ")
                     + m_tmp->filePath(QStringLiteral("b.csv")) })
            QVERIFY2(ops.contains(line), qPrintable(line + QStringLiteral("\n--- log:\n") + ops));
    }

    // A file whose proper new name is taken and one whose proper new name would still be
    // queued are both set aside; the log says which of the two reasons applied.
    void setAsideSaysWhy()
    {
        // The proper new name would be P01.OKK.TXT, which still ends in .txt and would be picked
        // up again, so the file is set aside as P01.OKK.TXT.OKK.
        writeFile(m_queue + QStringLiteral("/p01.txt.txt"), good(QStringLiteral("p@x.com"), QStringLiteral("P01")));
        writeFile(m_queue + QStringLiteral("/h.txt"), good(QStringLiteral("h@x.com"), QStringLiteral("H")));
        // Takes h.txt's proper new name, so it must go to H.2.OKK.
        writeFile(m_queue + QStringLiteral("/H.OKK"), "enviado antes");
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                     QStringLiteral("envio.log") }),
            0);
        QCOMPARE(QDir(m_queue).entryList(QDir::Files, QDir::Name),
            (QStringList { QStringLiteral("H.2.OKK"), QStringLiteral("H.OKK"), QStringLiteral("P01.OKK.TXT.OKK") }));
        const QString ops = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        // The folder part is written with native separators, then '/' and the new name, followed
        // by the reason in brackets.
        for (const QString &line : { QStringLiteral("Arquivo H.TXT separado como ") + QDir::toNativeSeparators(m_queue)
                     + QStringLiteral("/H.2.OKK (o nome H.OKK já estava em uso)"),
                 QStringLiteral("Arquivo P01.TXT.TXT separado como ") + QDir::toNativeSeparators(m_queue)
                     + QStringLiteral("/P01.OKK.TXT.OKK (o nome P01.OKK.TXT ainda termina em .txt e o arquivo seria"
                                      " enviado de novo)") })
            QVERIFY2(ops.contains(line), qPrintable(line + QStringLiteral("\n--- log:\n") + ops));
        // Both files set aside were still sent.
        QCOMPARE(m_sink->messages().size(), 2);
    }

    // Each row holds Smtp and Porta as stored and the fragment expected in the logged command,
    // with %1 filled by the sink's port. In row one, Smtp has two leading blanks, so "-server "
    // plus the value gives three blanks, and Porta's one blank gives two after -port. In row two,
    // Smtp carries the port and Porta is 1; the mail still reaches the sink, so the port in Smtp
    // is the one used.
    void serverValuesAsTyped_data()
    {
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("logged");
        // %1 stands for the SMTP server's port.
        QTest::newRow("blanks before server and port") << "  127.0.0.1"
                                                       << " %1"
                                                       << " -server   127.0.0.1 -port  %1 ";
        QTest::newRow("host:port in Smtp wins over Porta") << "127.0.0.1:%1"
                                                           << "1"
                                                           << " -server 127.0.0.1:%1 -port 1 ";
    }

    // Server values as a user may type them still reach the server; the logged command
    // shows them as typed.
    void serverValuesAsTyped()
    {
        QFETCH(QString, smtp);
        QFETCH(QString, porta);
        QFETCH(QString, logged);
        const QString port = QString::number(m_sink->port());
        Settings s;
        // Reads back what init wrote, so only Smtp and Porta change.
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        s.Smtp = smtp.arg(port);
        s.Porta = porta.arg(port);
        QVERIFY(writeSettingsFile(m_settings, s));
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                     QStringLiteral("envio.log") }),
            0);
        const QString ops = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        // The send went through despite the blanks or the port in Smtp.
        QVERIFY2(QFile::exists(m_queue + QStringLiteral("/UM.OKK")), qPrintable(ops));
        QCOMPARE(m_sink->messages().size(), 1);
        QVERIFY2(ops.contains(logged.arg(port)), qPrintable(ops));
    }

    // The log directory's disk is full: the lock cannot be written, and the message says so
    // and why instead of naming another instance. The disk is a tiny tmpfs mounted in a
    // mount namespace of the process alone.
    void fullLogDiskSaysWhyTheLockFailed()
    {
        // runOnSmallTmpfs mounts a small tmpfs over the log folder for this run alone and starts
        // the program in it; its numeric arguments are passed as given.
        const TmpfsRun run = runOnSmallTmpfs(m_logs, 8, 0,
            { bin("tavelmor"), QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                QStringLiteral("envio.log") });
        // Without the mount nothing can be shown, so the test fails with the reason rather than
        // pass on a normal disk.
        QVERIFY2(run.mounted, qPrintable(QStringLiteral("no tmpfs: ") + run.err));
        const QString err = run.err;
        // Exactly one run took place and it exited 1.
        QCOMPARE(run.exitCodes, QList<int> { 1 });
        // The message names the lock file's full path and the system's error text.
        QVERIFY2(err.contains(QStringLiteral("could not write the lock file ") + m_logs
                     + QStringLiteral("/.tavelmor.lock (No space left on device)")),
            qPrintable(err));
        // The failure must not be taken for a lock held by another instance.
        QVERIFY(!err.contains(QStringLiteral("another Tavelmor")));
    }

    // The list is looked at again after every file: one that arrives during the pass is
    // sent in it, in its place by name.
    void fileArrivingDuringThePassJoinsInNameOrder()
    {
        // Each reply is delayed, so eight sends last long enough for a file to be added while the
        // pass runs.
        SmtpSink::Options o;
        o.replyDelaySeconds = 0.05;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port());
        // m1.txt to m8.txt; a.txt, written later, sorts before all of them by name.
        for (int i = 1; i <= 8; ++i)
            writeFile(QDir(m_queue).filePath(QStringLiteral("m%1.txt").arg(i)),
                good(QStringLiteral("cliente@empresa.com.br"), QStringLiteral("m%1").arg(i)));

        QProcess p;
        p.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"), QStringLiteral("ops.log") });
        // The pass has started sending, so a.txt arrives mid-pass.
        QVERIFY(sink.waitForMessages(1, 60000));
        // Messages received when a.txt is written: it must come next, or one later if a message
        // was already being sent.
        const qsizetype before = sink.messages().size();
        writeFile(QDir(m_queue).filePath(QStringLiteral("a.txt")),
            good(QStringLiteral("cliente@empresa.com.br"), QStringLiteral("a")));
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);

        QStringList order;
        for (const SinkMessage &m : sink.messages())
            order << parseMail(m.raw).subject();
        QCOMPARE(order.size(), 9);
        // The message in hand when it arrived may finish first; then it comes before the rest.
        const qsizetype at = order.indexOf(QStringLiteral("a"));
        // For example with before = 1 and m2 in flight, a must be at index 1 or 2.
        QVERIFY2(at == before || at == before + 1, qPrintable(order.join(QLatin1Char(' '))));
        QVERIFY(QFile::exists(QDir(m_queue).filePath(QStringLiteral("A.OKK"))));
    }

    // The first pass renames the file to UM.OKK, so the second finds nothing to send and the sink
    // still holds one message.
    void secondPassSendsNothingAgain()
    {
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        const QStringList args { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
            QStringLiteral("envio.log") };
        QCOMPARE(runTavelmor(args), 0);
        QCOMPARE(runTavelmor(args), 0);
        QCOMPARE(m_sink->messages().size(), 1);
    }

    // With no time to wait for the server (PrazoReenvio 0), a server that is down fails the
    // file at once.
    void serverDownFailsTheFileNotTheQueue()
    {
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        // Kept in the settings file so it reaches the run below.
        s.PrazoReenvio = QStringLiteral("0");
        QVERIFY(writeSettingsFile(m_settings, s));
        // Nothing listens any more on the port in the settings, so connecting fails.
        m_sink->stop();
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        // The queue step failed: a timer or cron job running --once has to notice.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                     QStringLiteral("envio.log") }),
            1);
        // The file gets .ERR at once rather than staying queued.
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/UM.ERR")));
        QVERIFY(Ansi::readText(m_logs + QStringLiteral("/envio.log"))
                    ->contains(QStringLiteral("Erro no arquivo: UM.TXT  Falha temporária")));
    }

    // The log name points into folders that do not exist under the log folder; the pass still
    // sends and renames, and says on standard output that the log is unavailable.
    void unwritableOperationsLogDoesNotStallThePass()
    {
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        QString out;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                                 QStringLiteral("nao/existe/envio.log") },
                     &out),
            0);
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/UM.OKK")));
        QCOMPARE(m_sink->messages().size(), 1);
        QVERIFY2(out.contains(QStringLiteral("Log de operações indisponível")), qPrintable(out));
    }

    void missingParametersAndUsage()
    {
        QString err;
        // --once without a log name: exit code 2.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once") }, nullptr, &err), 2);
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        // A blank Smtp stops the run with exit 1 and the message asking for it.
        s.Smtp.clear();
        QVERIFY(writeSettingsFile(m_settings, s));
        QCOMPARE(
            runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"), QStringLiteral("x.log") },
                nullptr, &err),
            1);
        QVERIFY2(err.contains(QStringLiteral("Informe o SMTP")), qPrintable(err));
        // A settings file that does not exist also exits 1, with the configuration error on
        // standard error.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_tmp->filePath(QStringLiteral("nada.ini")),
                                 QStringLiteral("--once"), QStringLiteral("x.log") },
                     nullptr, &err),
            1);
        QVERIFY2(err.contains(QStringLiteral("Erro: 53-"))
                && err.contains(QStringLiteral("Verificar os parâmetros de configuração.")),
            qPrintable(err));
    }

    // A folder a run cannot do without, left blank: refused at start with the reason,
    // before anything is sent or written.
    void blankFolderRefusedAtStart_data()
    {
        // key is the settings key to blank; message is the text expected on standard error.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("no log folder")
            << "LocalLog"
            << "LocalLog em branco: informe o local 'default' para o arquivo de log das operações";
        QTest::newRow("no queue folder while the queue is served")
            << "LocalFila"
            << "LocalFila em branco com Manual=S: informe o local 'default' para a fila";
    }

    // Blanks one folder by key name; the run must exit 1 with the message, send nothing and leave
    // um.txt under its own lower-case name.
    void blankFolderRefusedAtStart()
    {
        QFETCH(QString, key);
        QFETCH(QString, message);
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        s.setValue(key, QString());
        QVERIFY(writeSettingsFile(m_settings, s));
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        QString err;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                                 QStringLiteral("envio.log") },
                     nullptr, &err),
            1);
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(m_sink->messages().size(), 0);
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/um.txt")));
    }

    // Linux line ends make the whole file one line: the file is refused saying so, not sent
    // to fail for want of a sender.
    void requestWithLfLineEndsSaysSo()
    {
        // LF line ends only: the file holds no CR LF and so reads as one line.
        writeFile(m_queue + QStringLiteral("/lf.txt"),
            "fromaddress\nerp@empresa.com.br\nend-fromaddress\ntoaddress\num@x.com\nend-toaddress\n");
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                     QStringLiteral("envio.log") }),
            0);
        // Refused as a format error and not sent.
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/LF.ERR")));
        QCOMPARE(m_sink->messages().size(), 0);
        const QString log = *Ansi::readText(m_logs + QStringLiteral("/envio.log"));
        QVERIFY2(log.contains(QStringLiteral(
                     "Erro no arquivo: LF.TXT Arquivo sem quebras de linha CR LF - Renomeado para .ERR")),
            qPrintable(log));
    }

    // The database file is the ERP's own: a missing one is a database that is unavailable,
    // never a new empty one; the server type is read in any case.
    void embeddedDatabaseFile_data()
    {
        // server is the Servidor value, present says whether an empty erp.db exists beforehand,
        // code is the expected exit code. The second row checks that a leading blank and lower
        // case still pick the embedded dialect.
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("code");
        QTest::newRow("missing file: unavailable, not created") << "SQLITE" << false << 1;
        QTest::newRow("server type in lower case") << " sqlite" << true << 0;
    }

    void embeddedDatabaseFile()
    {
        QFETCH(QString, server);
        QFETCH(bool, present);
        QFETCH(int, code);
        const QString database = m_tmp->filePath(QStringLiteral("erp.db"));
        // An empty file stands for the ERP's database; the program must open it rather than refuse
        // it.
        if (present)
            writeFile(database, {});
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        // Turns the database side on; the relative Conexao resolves to erp.db beside the settings
        // file in m_tmp, as the expected error message shows.
        s.Automatico = QStringLiteral("S");
        s.Servidor = server;
        s.Conexao = QStringLiteral("erp.db");
        QVERIFY(writeSettingsFile(m_settings, s));
        writeFile(m_queue + QStringLiteral("/um.txt"), good(QStringLiteral("um@x.com"), QStringLiteral("Um")));
        QString out, err;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                                 QStringLiteral("envio.log") },
                     &out, &err),
            code);
        // The queue is served either way.
        QVERIFY(QFile::exists(m_queue + QStringLiteral("/UM.OKK")));
        // The file exists after the run exactly when it existed before: a missing one is not
        // created.
        QCOMPARE(QFile::exists(database), present);
        const QString notFound = QStringLiteral("Arquivo do banco de dados não encontrado: ") + database;
        // The not-found message goes to standard error only when the file is missing.
        QVERIFY2(err.contains(notFound) == !present, qPrintable(out + err));
        if (!present) {
            QVERIFY2(out.contains(QStringLiteral("Banco de dados indisponível desde ")) && out.contains(notFound),
                qPrintable(out));
            return;
        }
        // Opened with the embedded dialect: its tables were made in the file.
        QProcess sqlite;
        // Uses the sqlite3 command-line tool to list the tables the program created in the empty
        // file.
        sqlite.start(QStringLiteral("sqlite3"), { database, QStringLiteral(".tables") });
        QVERIFY(sqlite.waitForFinished(30000));
        QVERIFY2(sqlite.readAllStandardOutput().contains("GRLAEVML"), "no GRLAEVML in the file");
    }

    void journalPrefixesUnderSystemd_data()
    {
        QTest::addColumn<bool>("underSystemd");
        QTest::newRow("console: own time stamps") << false;
        QTest::newRow("systemd: priority prefixes, no time stamps") << true;
    }

    void journalPrefixesUnderSystemd()
    {
        // Each row runs the same three scenarios with JOURNAL_STREAM set or removed, which selects
        // the systemd or console output style.
        QFETCH(bool, underSystemd);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (underSystemd)
            env.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:123456"));
        else
            env.remove(QStringLiteral("JOURNAL_STREAM"));
        writeFile(m_queue + QStringLiteral("/j.txt"), good(QStringLiteral("j@x.com"), QStringLiteral("Jornal")));
        // A refused file, so standard error gets one error line.
        writeFile(m_queue + QStringLiteral("/r.txt"), good(QStringLiteral("recusado@cliente.com"), QStringLiteral("R")));
        const QStringList args { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
            QStringLiteral("j.log") };
        QString out, err;
        QCOMPARE(runTavelmor(args, &out, &err, env), 0);
        QCOMPARE(m_sink->messages().size(), 1);
        // A refused message is an error, on standard error: journalctl -p err lists it.
        const QString refused = QStringLiteral("%1Erro no arquivo: R.TXT").arg(underSystemd ? QStringLiteral("<3>") : QString());
        // Exactly one line of standard error starts with the refused text.
        QVERIFY2(err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(refused))).size() == 1,
            qPrintable(err));

        // Matches a HH:mm:ss stamp and a blank at the start of a line.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        qsizetype stamped = 0;
        for (const QString &line : lines) {
            // Every standard output line starts with <6>, the information priority, exactly when
            // running under systemd.
            QVERIFY2(line.startsWith(QStringLiteral("<6>")) == underSystemd, qPrintable(line));
            const QString text = underSystemd ? line.mid(3) : line;
            // No second priority prefix after the first.
            QVERIFY2(!text.startsWith(QLatin1Char('<')), qPrintable(line));
            if (stamp.match(text).hasMatch())
                ++stamped;
        }
        // Status lines carry the time on a console; under systemd the journal stamps them.
        QCOMPARE(stamped > 0, !underSystemd);

        // Message boxes go to standard error: errors for the journal.
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        // Blank Smtp: the run stops with a message box text on standard error.
        s.Smtp.clear();
        QVERIFY(writeSettingsFile(m_settings, s));
        QCOMPARE(runTavelmor(args, &out, &err, env), 1);
        const QStringList errors = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!errors.isEmpty());
        for (const QString &line : errors)
            QVERIFY2(line.startsWith(QStringLiteral("<3>")) == underSystemd, qPrintable(line));
        QVERIFY2(err.contains(QStringLiteral("Informe o SMTP")), qPrintable(err));

        // A relay that cannot be reached holds the queue: a warning, or an error, never information.
        s.Smtp = QStringLiteral("127.0.0.1");
        QVERIFY(writeSettingsFile(m_settings, s));
        m_sink->stop();
        writeFile(m_queue + QStringLiteral("/k.txt"), good(QStringLiteral("k@x.com"), QStringLiteral("K")));
        QCOMPARE(runTavelmor(args, &out, &err, env), 1);
        // j.txt and r.txt were renamed by the first run, so only k.txt is queued; exactly one line
        // reports the queue as put off or failed.
        const QStringList queueLines = err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("Fila (adiada|falhou): ")));
        QCOMPARE(queueLines.size(), 1);
        // Under systemd that line is a warning (<4>) or an error (<3>).
        QVERIFY2(!underSystemd || queueLines.first().startsWith(QStringLiteral("<4>")) || queueLines.first().startsWith(QStringLiteral("<3>")),
            qPrintable(queueLines.first()));
        // The queue report never goes to standard output, where it would read as information.
        QVERIFY2(!out.contains(QStringLiteral("Fila adiada")) && !out.contains(QStringLiteral("Fila falhou")), qPrintable(out));
    }

    // Runs --status --json and parses standard output as one JSON object. Output that does not
    // parse gives an empty object, so later lookups read null and the comparisons fail rather than
    // crash.
    QJsonObject statusJson(int *code)
    {
        QString out;
        *code = runTavelmor(
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--status"), QStringLiteral("--json") }, &out);
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }

    // The object steps.<name>, or an empty one when either level is missing.
    static QJsonObject step(const QJsonObject &status, const char *name)
    {
        return status.value(QStringLiteral("steps")).toObject().value(QString::fromLatin1(name)).toObject();
    }

    // steps.<name>.today.<counter> as an integer; a missing counter reads as 0.
    static qint64 today(const QJsonObject &step, const char *counter)
    {
        return step.value(QStringLiteral("today")).toObject().value(QString::fromLatin1(counter)).toInteger();
    }

    void statusDuringAndAfterHeadlessRun()
    {
        // The state file is kept in the log folder.
        const QString stateFile = m_logs + QStringLiteral("/tavelmor-status.json");
        int code = -1;
        // Nothing ran here yet and nothing waits: not running is a warning.
        QCOMPARE(statusJson(&code).value(QStringLiteral("status")).toString(), QStringLiteral("warning"));
        QCOMPARE(code, 1);

        // Three good requests and one refused, giving sent 3 and failed 1.
        for (int i = 0; i < 3; ++i)
            writeFile(m_queue + QStringLiteral("/s%1.txt").arg(i),
                good(QStringLiteral("s@x.com"), QStringLiteral("S%1").arg(i)));
        writeFile(m_queue + QStringLiteral("/t_recusado.txt"),
            good(QStringLiteral("recusado@cliente.com"), QStringLiteral("Recusa")));
        QProcess service;
        service.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("envio.log") });
        QVERIFY(service.waitForStarted());
        // The first pass has ended once the state names the next one.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stateFile)
                && !QJsonDocument::fromJson([&] {
                       QFile f(stateFile);
                       return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                   }())
                        .object()
                        .value(QStringLiteral("nextPass"))
                        .isNull(),
            120000);

        QJsonObject status = statusJson(&code);
        QCOMPARE(code, 0);
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        // The state names the running service's process id.
        QCOMPARE(status.value(QStringLiteral("pid")).toInteger(), service.processId());
        QCOMPARE(status.value(QStringLiteral("passRunning")).toBool(), false);
        const QDateTime next = QDateTime::fromString(status.value(QStringLiteral("nextPass")).toString(), Qt::ISODate);
        const QDateTime updated
            = QDateTime::fromString(status.value(QStringLiteral("updated")).toString(), Qt::ISODate);
        // The file keeps whole seconds.
        QVERIFY2(qAbs(updated.msecsTo(next) - 65535) <= 1000, qPrintable(next.toString(Qt::ISODate)));
        const QJsonObject queue = step(status, "queue");
        QCOMPARE(queue.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        // The sent counter agrees with what the sink received.
        QCOMPARE(today(queue, "sent"), m_sink->messages().size());
        QCOMPARE(today(queue, "sent"), 3);
        QCOMPARE(today(queue, "failed"), 1);
        QCOMPARE(today(queue, "waiting"), 0);
        QVERIFY(queue.value(QStringLiteral("durationSeconds")).toDouble(-1) >= 0);
        // Without the database option the import and the rates have nothing to do: no failure.
        QCOMPARE(step(status, "logImport").value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
        QCOMPARE(step(status, "rates").value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
        QCOMPARE(step(status, "events").value(QStringLiteral("result")).toString(), QStringLiteral("never"));

        QString text;
        // Text status: a first line with OK, the day's counters and the next pass.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text), 0);
        QVERIFY2(text.startsWith(QStringLiteral("Tavelmor OK")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("3 sent, 0 waiting for retry, 1 failed")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Next pass ")), qPrintable(text));

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(120000));
        QCOMPARE(service.exitCode(), 0);

        // A clean stop says so at once, and names no next pass.
        status = statusJson(&code);
        // Stopped: status exit code 1, the day's counters kept, and stopped set.
        QCOMPARE(code, 1);
        QCOMPARE(today(step(status, "queue"), "sent"), 3);
        QVERIFY(!status.value(QStringLiteral("stopped")).isNull());
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text), 1);
        QVERIFY2(text.startsWith(QStringLiteral("Tavelmor WARNING: the service is not running (stopped at ")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No next pass: stopped at ")), qPrintable(text));
    }

    void failingStepShowsInStatus()
    {
        Settings s;
        QVERIFY(readSettingsFile(m_settings, s, SettingsProfile::MainWindow));
        s.Automatico = QStringLiteral("S");
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("erp.db");
        QVERIFY(writeSettingsFile(m_settings, s));
        // An empty ERP database, so the database steps have something to open.
        writeFile(m_tmp->filePath(QStringLiteral("erp.db")), {});
        const QStringList once { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
            QStringLiteral("f.log") };
        // With no currency rows every step succeeds and the run exits 0.
        QCOMPARE(runTavelmor(once), 0);
        int code = -1;
        QJsonObject status = statusJson(&code);
        QCOMPARE(code, 0);
        for (const char *name : { "logImport", "queue", "events", "dashboard", "rates" })
            QVERIFY2(step(status, name).value(QStringLiteral("result")).toString() == QStringLiteral("ok"), name);

        // A currency to bring up to date, and a rate service that does not answer.
        QProcess sqlite;
        // Adds one currency to update; the rate URL written by writeSettings gets no answer, so
        // the rate step fails.
        sqlite.start(QStringLiteral("sqlite3"),
            { m_tmp->filePath(QStringLiteral("erp.db")),
                QStringLiteral("INSERT INTO CotarMoedaEM VALUES ('DOL', '220', 'USD', 'V')") });
        QVERIFY(sqlite.waitForFinished(30000));
        QCOMPARE(sqlite.exitCode(), 0);
        // Only the rate step fails, and the run exits 1.
        QCOMPARE(runTavelmor(once), 1); // the rate step failed

        status = statusJson(&code);
        QCOMPARE(code, 1);
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("warning"));
        const QJsonObject rates = step(status, "rates");
        QCOMPARE(rates.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        const QString failure = rates.value(QStringLiteral("failure")).toString();
        // The failure names the currency and fits on one line, so the text status can show it
        // after FAILED:.
        QVERIFY2(failure.contains(QStringLiteral("DOL")) && !failure.contains(QLatin1Char('\n')), qPrintable(failure));
        // lastDayStored carries an entry keyed by the currency.
        QVERIFY(rates.value(QStringLiteral("today"))
                    .toObject()
                    .value(QStringLiteral("lastDayStored"))
                    .toObject()
                    .contains(QStringLiteral("DOL")));
        // The other steps still succeed.
        QCOMPARE(step(status, "events").value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QString text;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text), 1);
        QVERIFY2(text.contains(QStringLiteral("FAILED: ") + failure), qPrintable(text));
    }

    // A relay that cannot be reached fails the queue step and its files wait; without the
    // database option the import and the rates are skipped, and no database error shows.
    void unreachableRelayFailsTheQueueStep()
    {
        // The relay is gone before any file is queued.
        m_sink->stop();
        for (int i = 0; i < 2; ++i)
            writeFile(m_queue + QStringLiteral("/u%1.txt").arg(i),
                good(QStringLiteral("u@x.com"), QStringLiteral("U%1").arg(i)));
        QString out, err;
        // Relay failure gives exit 1 without mentioning the database, which is not configured.
        QCOMPARE(runTavelmor(onceArgs(), &out, &err), 1);
        QVERIFY2(!(out + err).contains(QStringLiteral("Banco de dados")), qPrintable(out + err));

        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(code, 1);
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("warning"));
        const QJsonObject queue = step(status, "queue");
        QCOMPARE(queue.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        // The failure is classed as the relay's, and its text starts with the relay wording.
        QCOMPARE(queue.value(QStringLiteral("failureKind")).toString(), QStringLiteral("relay"));
        QVERIFY2(queue.value(QStringLiteral("failure")).toString().startsWith(QStringLiteral("Servidor de envio")),
            qPrintable(queue.value(QStringLiteral("failure")).toString()));
        QCOMPARE(today(queue, "sent"), 0);
        // Both files wait for a later pass; the last error names U0.TXT, the first by name.
        QCOMPARE(today(queue, "waiting"), 2);
        QCOMPARE(queue.value(QStringLiteral("lastError")).toObject().value(QStringLiteral("name")).toString(),
            QStringLiteral("U0.TXT"));
        // Both database steps are skipped and each gives a reason.
        for (const char *name : { "logImport", "rates" }) {
            QCOMPARE(step(status, name).value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
            QVERIFY(!step(status, name).value(QStringLiteral("reason")).toString().isEmpty());
        }
        // One pass was asked for: no next one is announced.
        QVERIFY(status.value(QStringLiteral("nextPass")).isNull());
        QString text;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text), 1);
        QVERIFY2(text.contains(QStringLiteral("FAILED: Servidor de envio")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No next pass")) && !text.contains(QStringLiteral("Next pass")),
            qPrintable(text));
    }

    // A 4xx reply leaves the file waiting for a later pass: counted, and shown as the last error.
    void temporaryReplyCountsAsWaiting()
    {
        SmtpSink::Options o;
        o.authUser = QStringLiteral("tavelmor");
        o.authPassword = kPassword;
        o.tempFailRecipients = { QStringLiteral("depois@x.com") };
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings(m_sink->port());
        writeFile(m_queue + QStringLiteral("/a.txt"), good(QStringLiteral("a@x.com"), QStringLiteral("A")));
        writeFile(m_queue + QStringLiteral("/b.txt"), good(QStringLiteral("depois@x.com"), QStringLiteral("B")));
        // A temporary reply does not fail the run: exit 0, one message sent.
        QCOMPARE(runTavelmor(onceArgs()), 0);
        QCOMPARE(m_sink->messages().size(), 1);

        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(code, 0);
        const QJsonObject queue = step(status, "queue");
        QCOMPARE(queue.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(today(queue, "sent"), 1);
        // b.txt counts as waiting, not failed, and the queue step stays ok.
        QCOMPARE(today(queue, "waiting"), 1);
        QCOMPARE(today(queue, "failed"), 0);
        const QJsonObject lastError = queue.value(QStringLiteral("lastError")).toObject();
        QCOMPARE(lastError.value(QStringLiteral("name")).toString(), QStringLiteral("B.TXT"));
        // The reason keeps the sink's reply code.
        QVERIFY2(lastError.value(QStringLiteral("reason")).toString().contains(QStringLiteral("451")),
            qPrintable(lastError.value(QStringLiteral("reason")).toString()));
        QString text;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text), 0);
        // The text status shows the counters and the last error with the file name.
        QVERIFY2(text.contains(QStringLiteral("1 sent, 1 waiting for retry, 0 failed")), qPrintable(text));
        QVERIFY2(
            text.contains(QStringLiteral("last error ")) && text.contains(QStringLiteral("B.TXT")), qPrintable(text));
    }

    // A pass held up by a slow relay keeps its state fresh: running, with a heartbeat.
    void slowRelayKeepsTheStateFresh()
    {
        SmtpSink::Options o;
        o.authUser = QStringLiteral("tavelmor");
        o.authPassword = kPassword;
        // Each reply line waits: the first message takes several heartbeats.
        o.replyDelaySeconds = 1;
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings(m_sink->port());
        for (int i = 0; i < 3; ++i)
            writeFile(m_queue + QStringLiteral("/lento%1.txt").arg(i),
                good(QStringLiteral("l@x.com"), QStringLiteral("Lento %1").arg(i)));
        const QString stateFile = m_logs + QStringLiteral("/tavelmor-status.json");
        // Re-reads the state file on each call; a missing or unreadable file gives an empty
        // object.
        const auto state = [&] {
            QFile f(stateFile);
            return QJsonDocument::fromJson(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()).object();
        };
        // Parses one ISO-8601 stamp from the object; a missing key gives an invalid QDateTime.
        const auto time = [](const QJsonObject &object, const char *key) {
            return QDateTime::fromString(object.value(QString::fromLatin1(key)).toString(), Qt::ISODate);
        };
        QProcess service;
        // A heartbeat of a second instead of 30: the test sees it without sitting through 30 s.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Shortens the heartbeat to a second for this service only.
        env.insert(QStringLiteral("TAVELMOR_TEST_HEARTBEAT_MS"), QStringLiteral("1000"));
        service.setProcessEnvironment(env);
        service.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("envio.log") });
        QVERIFY(service.waitForStarted());
        // The heartbeat: written again while the first message is still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(state().value(QStringLiteral("passRunning")).toBool()
                && time(state(), "passStarted").secsTo(time(state(), "updated")) >= 2,
            60000);
        // Fewer than three messages: the pass is still under way when the status is read.
        QVERIFY(m_sink->messages().size() < 3);
        int code = -1;
        const QJsonObject status = statusJson(&code);
        QCOMPARE(code, 0);
        QVERIFY(status.value(QStringLiteral("passRunning")).toBool());
        QString text;
        const int textCode
            = runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--status") }, &text);
        // A running pass with a recent heartbeat is ok, exit code 0.
        QVERIFY2(textCode == 0, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Pass running since")) && text.contains(QStringLiteral("heartbeat")),
            qPrintable(text));

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(120000));
        QCOMPARE(service.exitCode(), 0);
    }

    // A short interval and a slow relay: --status polled every second while the pass sends
    // never says CRITICAL nor takes it for dead, and the state it reads is never older than two heartbeats (the
    // default heartbeat, no test seam).
    void busyPassWithAShortIntervalIsNeverCritical()
    {
        SmtpSink::Options o;
        o.authUser = QStringLiteral("tavelmor");
        o.authPassword = kPassword;
        // With no heartbeat override, the state is refreshed at the default rate.
        o.replyDelaySeconds = 1; // each message takes several seconds
        m_sink = std::make_unique<SmtpSink>(o);
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings(m_sink->port());
        for (int i = 0; i < 3; ++i)
            writeFile(m_queue + QStringLiteral("/ocupado%1.txt").arg(i),
                good(QStringLiteral("o@x.com"), QStringLiteral("Ocupado %1").arg(i)));
        QProcess service;
        // A one-second interval between passes, so passes follow each other closely while the slow
        // relay keeps each one busy.
        service.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("--interval"),
                QStringLiteral("1"), QStringLiteral("envio.log") });
        QVERIFY(service.waitForStarted());
        // Polling starts once the state file exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_logs + QStringLiteral("/tavelmor-status.json")), 30000);
        int polls = 0;
        // Polls once a second until the three messages arrive, at most 40 times.
        while (m_sink->messages().size() < 3 && polls < 40) {
            int code = -1;
            const QJsonObject status = statusJson(&code);
            const QDateTime updated
                = QDateTime::fromString(status.value(QStringLiteral("updated")).toString(), Qt::ISODate);
            // Exit codes 0 and 1 are accepted; any other, such as a critical result, fails the
            // test and prints the JSON.
            QVERIFY2(code == 0 || code == 1, QJsonDocument(status).toJson().constData());
            // The state read is never more than ten seconds old.
            QVERIFY2(updated.secsTo(QDateTime::currentDateTimeUtc()) <= 10, qPrintable(updated.toString(Qt::ISODate)));
            ++polls;
            QTest::qWait(1000);
        }
        // At least eight polls mean the status was read many times during the slow sends.
        QVERIFY2(polls >= 8, qPrintable(QString::number(polls))); // the pass was watched while it sent
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(120000));
        QCOMPARE(service.exitCode(), 0);
    }

    void headlessStopsCleanlyAndHoldsTheLock()
    {
        for (int i = 0; i < 6; ++i)
            writeFile(m_queue + QStringLiteral("/m%1.txt").arg(i),
                good(QStringLiteral("m@x.com"), QStringLiteral("M%1").arg(i)));
        QProcess service;
        service.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("envio.log") });
        QVERIFY(service.waitForStarted());
        // Waits for the first message, so the service is mid-pass and holds its lock.
        QVERIFY(m_sink->waitForMessages(1, 60000));

        QString err;
        // A --once run with the same settings but another log name is refused because the log
        // directory is in use.
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), m_settings, QStringLiteral("--once"),
                                 QStringLiteral("outro.log") },
                     nullptr, &err),
            1);
        QVERIFY2(err.contains(QStringLiteral("already serves the log directory")), qPrintable(err));

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(120000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);

        // Every file is either still waiting or finished, and each finished one was sent once.
        const QStringList okk = QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files);
        const QStringList waiting = QDir(m_queue).entryList({ QStringLiteral("*.txt") }, QDir::Files);
        // No file was lost or left half-handled, and the message count equals the .OKK count, so
        // nothing was sent without being renamed or renamed without being sent.
        QCOMPARE(okk.size() + waiting.size(), 6);
        QCOMPARE(m_sink->messages().size(), okk.size());
    }

    // Between passes the console sleeps; either stop signal wakes it and it ends at once,
    // long before the next pass would have come round.
    void headlessIdleStopsOnSignal_data()
    {
        // The same idle stop with each signal.
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void headlessIdleStopsOnSignal()
    {
        QFETCH(int, signalNumber);
        const QString stateFile = m_logs + QStringLiteral("/tavelmor-status.json");
        QProcess service;
        service.start(bin("tavelmor"),
            { QStringLiteral("--settings"), m_settings, QStringLiteral("--headless"), QStringLiteral("envio.log") });
        QVERIFY(service.waitForStarted());
        // The first pass has ended once the state names the next one.
        QTRY_VERIFY_WITH_TIMEOUT(!QJsonDocument::fromJson([&] {
            QFile f(stateFile);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }())
                                      .object()
                                      .value(QStringLiteral("nextPass"))
                                      .toString()
                                      .isEmpty(),
            60000);
        ::kill(static_cast<pid_t>(service.processId()), signalNumber);
        // Thirty seconds is ample for a prompt stop, far less than the wait before the next pass.
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
    }

    // Two instances with log folders of their own started together on one queue folder: one
    // serves it, the other names the holder and exits; every file goes out once.
    void twoInstancesOnOneQueueSendEachFileOnce()
    {
        SmtpSink::Options o;
        // The delay keeps the first pass going until the second instance has started.
        o.replyDelaySeconds = 0.05; // the pass outlasts the other instance's start
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink.port());
        // A second log folder, so the two instances do not collide on the log directory and only
        // the queue is shared.
        const QString otherLogs = m_tmp->filePath(QStringLiteral("logs2"));
        QVERIFY(QDir().mkpath(otherLogs));
        const QString otherSettings = m_tmp->filePath(QStringLiteral("OUTRO.INI"));
        // The copy keeps the queue folder; the --set run below changes only LocalLog in it.
        QVERIFY(QFile::copy(m_settings, otherSettings));
        QString out, err;
        QCOMPARE(runTavelmor({ QStringLiteral("--settings"), otherSettings, QStringLiteral("--set"),
                                 QStringLiteral("LocalLog=") + otherLogs },
                     &out, &err),
            0);
        // Names p00 to p11: the two-digit padding keeps the name order equal to the number order.
        constexpr int files = 12;
        for (int i = 0; i < files; ++i)
            writeFile(m_queue + QStringLiteral("/p%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                good(QStringLiteral("p@x.com"), QStringLiteral("P%1").arg(i)));

        QProcess first, second;
        // Both started back to back; either one may win the queue lock.
        for (auto [process, settings] : { std::pair { &first, m_settings }, std::pair { &second, otherSettings } })
            process->start(bin("tavelmor"),
                { QStringLiteral("--settings"), settings, QStringLiteral("--once"), QStringLiteral("envio.log") });
        QVERIFY(first.waitForStarted());
        QVERIFY(second.waitForStarted());
        // Taken while both still run: QProcess gives 0 as the process id once a process has ended.
        const qint64 pids[] = { first.processId(), second.processId() };
        QVERIFY(first.waitForFinished(120000));
        QVERIFY(second.waitForFinished(120000));
        // One served the queue (0) and the other was refused (1), in either order.
        QCOMPARE(QSet<int>({ first.exitCode(), second.exitCode() }), (QSet<int> { 0, 1 }));
        const bool firstRefused = first.exitCode() == 1;
        const QString refusal = QString::fromUtf8((firstRefused ? first : second).readAllStandardError());
        // The refusal names the winner's pid, the queue folder and since when it has held it.
        QVERIFY2(refusal.contains(QStringLiteral("another Tavelmor (pid %1 on host ").arg(pids[firstRefused ? 1 : 0])),
            qPrintable(refusal));
        QVERIFY2(
            refusal.contains(QStringLiteral("already serves the queue directory ") + m_queue), qPrintable(refusal));
        QVERIFY(refusal.contains(QStringLiteral(", since ")));

        QMap<QString, int> sent;
        // Counts mails per subject: all twelve arrive, each exactly once.
        for (const SinkMessage &m : sink.messages())
            ++sent[parseMail(m.raw).subject()];
        QCOMPARE(sent.size(), files);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // Every file was renamed .OKK by the instance that served the queue.
        QCOMPARE(QDir(m_queue).entryList({ QStringLiteral("*.OKK") }, QDir::Files).size(), files);
    }

    // Started with umask 0 (a careless wrapper, a cron line): the mailer logs, the operations
    // log, the status file and the lock files are still closed to others and to the group's
    // writes. A mailer log anyone could write could forge the relay's acceptance.
    void createdFilesAreClosedToOthersWhateverTheUmask()
    {
        writeFile(m_queue + QStringLiteral("/modo.txt"), good(QStringLiteral("modo@x.com"), QStringLiteral("Modo")));
        QProcess p;
        // Sets umask 0 in the child before it runs the program, so the program's own file modes
        // alone decide the result.
        p.setChildProcessModifier([] { ::umask(0); });
        p.start(bin("tavelmor"), onceArgs());
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(m_sink->messages().size(), 1);

        QStringList checked;
        for (const QString &dir : { m_logs, m_queue }) {
            // Hidden files included, so the dot-named journal and lock files are checked too.
            const QFileInfoList entries
                = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo &entry : entries) {
                // Skipped: the request was written by this test, and its mode stays the writer's
                // after the rename.
                if (entry.fileName() == QStringLiteral("MODO.OKK"))
                    continue; // the writer's own file, renamed: its mode is the writer's
                struct stat st { };
                QVERIFY(::stat(QFile::encodeName(entry.filePath()).constData(), &st) == 0);
                // Mask 027 covers the group's write bit and all bits for others: 0640 passes, 0660
                // and 0644 fail.
                QVERIFY2((st.st_mode & 027) == 0,
                    qPrintable(QStringLiteral("%1 has mode %2").arg(entry.fileName()).arg(st.st_mode & 0777, 0, 8)));
                checked << entry.fileName();
            }
        }
        // The files that matter were there to be looked at.
        for (const QString &name : { QStringLiteral("envio.log"), QStringLiteral("tavelmor-status.json"),
                 QStringLiteral(".tavelmor.journal"), QStringLiteral(".tavelmor.lock"),
                 QStringLiteral(".tavelmor-fila.lock") })
            QVERIFY2(checked.contains(name), qPrintable(checked.join(QLatin1Char(' '))));

        // Without a database the pass removes the mailer's logs once settled: the mailer's own
        // log is looked at from a run of its own, started the same way.
        const QString body = m_tmp->filePath(QStringLiteral("corpo.txt"));
        writeFile(body, "Corpo\r\n");
        // A mailer log path in the log folder; this run is separate from any pass, so no pass
        // removes the file before it is checked.
        const QString mailerLog = m_logs + QStringLiteral("/LBdireto.tm1");
        QProcess blat;
        blat.setChildProcessModifier([] { ::umask(0); });
        // Starts the mailer program directly with umask 0 and a -log path, sending to the sink.
        blat.start(bin("blat"),
            { body, QStringLiteral("-to"), QStringLiteral("modo@x.com"), QStringLiteral("-f"),
                QStringLiteral("erp@x.com"), QStringLiteral("-subject"), QStringLiteral("Modo"),
                QStringLiteral("-server"), QStringLiteral("127.0.0.1"), QStringLiteral("-port"),
                QString::number(m_sink->port()), QStringLiteral("-log"), mailerLog });
        QVERIFY(blat.waitForFinished(60000));
        struct stat st {};
        // The log must exist; on failure the mailer's standard error is shown.
        QVERIFY2(::stat(QFile::encodeName(mailerLog).constData(), &st) == 0, blat.readAllStandardError().constData());
        // The same rule as above: nothing for others and no write for the group.
        QVERIFY2((st.st_mode & 027) == 0, qPrintable(QString::number(st.st_mode & 0777, 8)));
    }
};

// Runs the slots under a QCoreApplication; including the moc output provides the Q_OBJECT code for
// a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestQueueOnce)
#include "tst_queue_once.moc"
