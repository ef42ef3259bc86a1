/*
 * Drives the built mail-queue program end to end and judges it only from outside. Each test gets a
 * fresh temporary tree with queue, log and permitidos folders, a settings file pointing at a local
 * SmtpSink relay, and a request file in the queue, and then runs one pass of the program. Results
 * are read from four places: the renamed queue entry (.ERR or .OKK), exact lines in the operations
 * log, the messages the sink received, and the bytes of files that must stay untouched. init
 * starts the sink before writeSettings, because the port written into the settings comes from it.
 * The anonymous-namespace helpers use POSIX calls so that names and contents stay raw bytes.
 */
#include "common/ansi.h"
#include "config/settings.h"

#include "builtprogram.h"
#include "smtpsink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a queue request as keyword blocks, each value between its tag line and the matching end-
// line, all joined with CRLF. A body starting with '#' names a ready body file instead of text, as
// refused and dashedBodyPathSends use it.
QByteArray request(const QString &subject, const QStringList &extra, const QString &body = QStringLiteral("Olá"))
{
    QStringList l { QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
        QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), QStringLiteral("cliente@x.com"),
        QStringLiteral("end-toaddress"), QStringLiteral("subject"), subject, QStringLiteral("end-subject") };
    // Extra blocks, such as attachment(), land between subject and body, so the body block is
    // always last.
    l += extra;
    l << QStringLiteral("body") << body << QStringLiteral("end-body");
    // Only CRLF joins the lines and one more CRLF ends the last, so a lone LF inside a value stays
    // part of that value.
    return *Ansi::encode(l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// One attachments block naming a single path, meant for request()'s extra list.
QStringList attachment(const QString &path)
{
    return { QStringLiteral("attachments"), path, QStringLiteral("end-attachments") };
}

// Writes to a byte path through open and write instead of QFile, so a name that is not valid in
// the locale's encoding reaches the file system unchanged. An existing file is truncated. Returns
// false if the open fails or fewer bytes than asked were written.
bool writeBytes(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // A single write must take everything; a short write counts as failure and is not retried.
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// Directory entries as the system has them, bytes and all.
QList<QByteArray> rawEntries(const QString &dir)
{
    QList<QByteArray> names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    // A directory that cannot be opened gives an empty list. Names starting with a dot, which
    // include . and .., are left out.
    while (const dirent *e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] != '.')
            names << QByteArray(e->d_name);
    }
    if (d)
        ::closedir(d);
    // Sorted bytewise so the comparison in nonUtf8Name does not depend on readdir's order; the
    // RELAT entry sorts before Z.OKK because 'R' < 'Z'.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// What a request may send: the service's own files, what is not a plain file and what lies
// outside DirAnexos are refused before the mailer runs; queue file names are bytes.
class TestSendableFiles final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Queue folder, log folder and settings file inside the current temporary tree, all set by
    // init.
    QString m_queue, m_logs, m_settings;
    // Local SMTP relay the program sends to; tests read what it received.
    std::unique_ptr<SmtpSink> m_sink;

    // Resolves a name inside the temporary tree; valid only between init and cleanup.
    QString path(const QString &name) const { return m_tmp->filePath(name); }

    // Rewrites the whole settings file. Tests that need DirAnexos or a size limit call it again
    // after init's default call, which left both blank. The port is taken from the running sink,
    // so the sink must already be started.
    void writeSettings(const QString &dirAnexos, const QString &maxMegabytes = QString())
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("N");
        s.Smtp = QStringLiteral("127.0.0.1");
        s.Porta = QString::number(m_sink->port());
        s.UserID = QStringLiteral("tavelmor");
        s.SenhaID = QStringLiteral("Segr3do-Unico!");
        // The test relay has no TLS: a login in clear text has to be asked for.
        s.SegurancaSmtp = QStringLiteral("NENHUMA");
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = m_logs;
        s.LocalFila = m_queue;
        s.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
        s.DirAnexos = dirAnexos;
        // Blank means the program's default limit, which refusedForGood_data expects to be
        // 26214400 bytes.
        s.TamanhoMaximoMB = maxMegabytes;
        // Named, never opened (Automatico is N): the file still may not be mailed out.
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("erp.db");
        // A failing QVERIFY here returns only from this helper; QTest records the failure, but the
        // calling test keeps running.
        QVERIFY(writeSettingsFile(m_settings, s));
    }

    QStringList onceArguments() const
    {
        // operationsLog reads logs/envio.log, the log name passed here.
        return { QStringLiteral("--settings"), m_settings, QStringLiteral("--once"), QStringLiteral("envio.log") };
    }

    // Returns only the exit code. workingDirectory matters when a request names a relative path,
    // as in dashedBodyPathSends.
    int runOnce(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        const QString &workingDirectory = QString())
    {
        ProgramRunOptions options;
        options.environment = env;
        options.workingDirectory = workingDirectory;
        return runProgram("tavelmor", onceArguments(), options).exitCode;
    }

    // The run's own output, standard output and error together.
    QString runOnceOutput()
    {
        ProgramRunOptions options;
        options.mergedOutput = true;
        // Only the text is returned; the exit code is not looked at.
        return runProgram("tavelmor", onceArguments(), options).out;
    }

    // A missing log reads as an empty string, so a pass that wrote nothing fails the contains
    // checks.
    QString operationsLog() const { return Ansi::readText(m_logs + QStringLiteral("/envio.log")).value_or(QString()); }

private slots:
    // Runs before every test function and data row. It creates a fresh tree with empty queue and
    // log folders, then a sink that requires the same user and password the settings carry, then
    // the default settings.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_queue = path(QStringLiteral("fila"));
        m_logs = path(QStringLiteral("logs"));
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("fila")));
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("logs")));
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("permitidos")));
        m_settings = path(QStringLiteral("TAVELMOR.INI"));
        SmtpSink::Options o;
        o.authUser = QStringLiteral("tavelmor");
        o.authPassword = QStringLiteral("Segr3do-Unico!");
        m_sink = std::make_unique<SmtpSink>(o);
        // The sink must be listening before writeSettings reads its port.
        QVERIFY2(m_sink->start(), qPrintable(m_sink->errorString()));
        writeSettings(QString());
    }

    // Stops the relay and removes the whole temporary tree, so no queue entry, log or link carries
    // over into the next row.
    void cleanup()
    {
        m_sink.reset();
        m_tmp.reset();
    }

    // Each row names one path the program must refuse, plus the exact reason it must log. refused
    // creates every fixture in every row, so rows differ only in which path the request names and
    // in DirAnexos.
    void refused_data()
    {
        QTest::addColumn<QString>("named"); // the path the request names; {tmp} and {logs} stand for the folders
        QTest::addColumn<bool>("asBody"); // named as the ready body file ("#path") instead of an attachment
        QTest::addColumn<QString>("dirAnexos");
        QTest::addColumn<QString>("why");
        const QString configuration = QStringLiteral("é o arquivo de configuração");
        const QString plain = QStringLiteral("não é um arquivo comum (dispositivo, fila ou soquete)");
        QTest::newRow("settings file") << "{tmp}/TAVELMOR.INI" << false << "" << configuration;
        QTest::newRow("settings file as body") << "{tmp}/TAVELMOR.INI" << true << "" << configuration;
        // relatorio.pdf is a symbolic link to the settings file and copia.ini a hard link to it.
        // Both must get the same reason as the settings file itself, whatever their names.
        QTest::newRow("symlink to the settings file") << "{tmp}/relatorio.pdf" << false << "" << configuration;
        QTest::newRow("hard link to the settings file") << "{tmp}/copia.ini" << false << "" << configuration;
        QTest::newRow("lock file") << "{logs}/.tavelmor.lock" << false << ""
                                   << "é o arquivo de trava";
        QTest::newRow("file in the log directory") << "{logs}/antigo.log" << false << ""
                                                   << "está no diretório de log {logs}";
        QTest::newRow("log directory file as body") << "{logs}/antigo.log" << true << ""
                                                    << "está no diretório de log {logs}";
        QTest::newRow("/dev/zero") << "/dev/zero" << false << "" << plain;
        QTest::newRow("fifo") << "{tmp}/fila.fifo" << false << "" << plain;
        QTest::newRow("directory") << "{tmp}/permitidos" << false << ""
                                   << "é um diretório";
        QTest::newRow("/proc entry") << "/proc/self/environ" << false << ""
                                     << "é um arquivo do sistema (/proc, /sys)";
        // With DirAnexos set, a plain file outside it is refused; so is a link inside it that
        // points outside.
        QTest::newRow("outside DirAnexos") << "{tmp}/anexo.pdf" << false << "permitidos"
                                           << "fora das pastas de DirAnexos";
        QTest::newRow("symlink inside DirAnexos to outside") << "{tmp}/permitidos/atalho.pdf" << false << "permitidos"
                                                             << "fora das pastas de DirAnexos";
        QTest::newRow("another instance's settings file") << "{tmp}/outra.ini" << false << ""
                                                          << "é um arquivo de configuração";
        QTest::newRow("the database file") << "{tmp}/erp.db" << false << ""
                                           << "é o arquivo do banco de dados";
        QTest::newRow("the database's write-ahead log as body") << "{tmp}/erp.db-wal" << true << ""
                                                                << "é o arquivo do banco de dados";
        QTest::newRow("the database client's password file") << "{tmp}/senhas.pgpass" << false << ""
                                                             << "guarda senhas do banco de dados";
        // The same atalho.pdf link, but with DirAnexos blank: the link itself is refused even
        // though its target is an ordinary file.
        QTest::newRow("a link, even to an allowed file") << "{tmp}/permitidos/atalho.pdf" << false << ""
                                                         << "é um link simbólico (indique o arquivo)";
        // A DirAnexos folder that does not exist allows nothing, so even a file in permitidos is
        // refused.
        QTest::newRow("DirAnexos folder missing") << "{tmp}/permitidos/anexo.pdf" << false << "nao-existe"
                                                  << "fora das pastas de DirAnexos";
    }

    // The file goes to .ERR with a line that says why, and nothing reaches the server.
    void refused()
    {
        QFETCH(QString, named);
        QFETCH(bool, asBody);
        QFETCH(QString, dirAnexos);
        QFETCH(QString, why);
        // Applied to both the named path and the expected reason, so a row's reason can quote the
        // log folder.
        const auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{tmp}"), m_tmp->path()).replace(QStringLiteral("{logs}"), m_logs);
        };
        writeSettings(dirAnexos);
        QVERIFY(writeBytes(QFile::encodeName(path(QStringLiteral("anexo.pdf"))), "%PDF-1.4"));
        QVERIFY(writeBytes(QFile::encodeName(path(QStringLiteral("permitidos/anexo.pdf"))), "%PDF-1.4"));
        QVERIFY(writeBytes(QFile::encodeName(m_logs + QStringLiteral("/antigo.log")), "linha"));
        // Every fixture is built in every row, so a row's refusal cannot come from a missing file.
        QVERIFY(QFile::link(m_settings, path(QStringLiteral("relatorio.pdf"))));
        // ::link makes a hard link, which QFile cannot create.
        QVERIFY(::link(QFile::encodeName(m_settings).constData(),
                    QFile::encodeName(path(QStringLiteral("copia.ini"))).constData())
            == 0);
        QVERIFY(QFile::link(path(QStringLiteral("anexo.pdf")), path(QStringLiteral("permitidos/atalho.pdf"))));
        // Opening a FIFO for reading blocks while no writer is present.
        QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("fila.fifo"))).constData(), 0600) == 0);
        // Files that the settings (Conexao erp.db) or the environment (PGPASSFILE) point to, or
        // that look like another settings file, each given contents.
        for (const char *secret : { "outra.ini", "erp.db", "erp.db-wal", "senhas.pgpass" })
            QVERIFY(writeBytes(QFile::encodeName(path(QString::fromLatin1(secret))), "segredo"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The password file is known to the run only through this environment.
        env.insert(QStringLiteral("PGPASSFILE"), path(QStringLiteral("senhas.pgpass")));

        const QString file = expand(named);
        const QByteArray content = asBody ? request(QStringLiteral("Pedido"), {}, QLatin1Char('#') + file)
                                          : request(QStringLiteral("Pedido"), attachment(file));
        QVERIFY(writeBytes(QFile::encodeName(m_queue + QStringLiteral("/pedido.txt")), content));

        // The exit code is 0 even though the request is refused; the refusal shows in the rename
        // and the log.
        QCOMPARE(runOnce(env), 0);
        const QString ops = operationsLog();
        // Only the renamed request is left in the queue, upper-cased and ending in .ERR.
        QCOMPARE(QDir(m_queue).entryList(QDir::Files), QStringList { QStringLiteral("PEDIDO.ERR") });
        // Example: the attachment row for the settings file expects "Erro no arquivo: PEDIDO.TXT
        // Anexo <tmp>/TAVELMOR.INI recusado: é o arquivo de configuração - Renomeado para .ERR".
        const QString line = QStringLiteral("Erro no arquivo: PEDIDO.TXT ")
            + (asBody ? QStringLiteral("Arquivo do corpo ") : QStringLiteral("Anexo ")) + file
            + QStringLiteral(" recusado: ") + expand(why) + QStringLiteral(" - Renomeado para .ERR");
        QVERIFY2(ops.contains(line), qPrintable(line + QStringLiteral("\n--- log:\n") + ops));
        // No send step was logged and the relay received nothing.
        QVERIFY2(!ops.contains(QStringLiteral("Parametro de email enviado")), qPrintable(ops));
        QCOMPARE(m_sink->messages().size(), 0);
    }

    // Within DirAnexos (several folders, one relative to the settings file) files are sent.
    void allowedFolderSends()
    {
        QVERIFY(QDir(m_tmp->path()).mkpath(QStringLiteral("outros")));
        // Three entries separated by semicolons, with stray spaces: a missing folder, an absolute
        // folder, and permitidos relative to the settings file's folder. The attachment comes from
        // the last entry and the body file from the second.
        writeSettings(QStringLiteral("nao-existe; %1 ;permitidos").arg(path(QStringLiteral("outros"))));
        QVERIFY(writeBytes(QFile::encodeName(path(QStringLiteral("permitidos/nota.pdf"))), "%PDF-1.4 nota"));
        QVERIFY(writeBytes(QFile::encodeName(path(QStringLiteral("outros/corpo.html"))), "<p>pronto</p>"));
        QVERIFY(writeBytes(QFile::encodeName(m_queue + QStringLiteral("/pedido.txt")),
            request(QStringLiteral("Nota"), attachment(path(QStringLiteral("permitidos/nota.pdf"))),
                QLatin1Char('#') + path(QStringLiteral("outros/corpo.html")))));
        QCOMPARE(runOnce(), 0);
        // The log is printed when the .OKK rename is missing.
        QVERIFY2(QFile::exists(m_queue + QStringLiteral("/PEDIDO.OKK")), qPrintable(operationsLog()));
        // Waits until the relay holds one message before reading it.
        QVERIFY(m_sink->waitForMessages(1));
        const ParsedMail mail = parseMail(m_sink->messages().first().raw);
        QCOMPARE(mail.attachments.size(), 1);
        // Attachment bytes arrive unchanged.
        QCOMPARE(mail.attachments.first().data, QByteArray("%PDF-1.4 nota"));
    }

    // A ready body named by a relative path that looks like one of the mailer's options is
    // still the file: it is sent, not taken for "-install" (which would end .OKK unsent).
    void dashedBodyPathSends()
    {
        // The file is created in the temporary tree and the run's working directory is set there,
        // so the relative path #-install resolves to it.
        QVERIFY(writeBytes(QFile::encodeName(path(QStringLiteral("-install"))), "<p>corpo pronto</p>"));
        QVERIFY(writeBytes(QFile::encodeName(m_queue + QStringLiteral("/pedido.txt")),
            request(QStringLiteral("Pronto"), {}, QStringLiteral("#-install"))));
        QCOMPARE(runOnce(QProcessEnvironment::systemEnvironment(), m_tmp->path()), 0);
        QVERIFY2(QFile::exists(m_queue + QStringLiteral("/PEDIDO.OKK")), qPrintable(operationsLog()));
        QVERIFY(m_sink->waitForMessages(1));
        // The ready body file's contents become the message text.
        QCOMPARE(parseMail(m_sink->messages().first().raw).text, QStringLiteral("<p>corpo pronto</p>"));
    }

    // A lone LF is no line end in a request file, so a subject may carry one, and a terminal
    // escape with it: in the operations log each is written out and the entry stays one line,
    // so a forged "sent" line can never appear there.
    void controlCharactersStayInTheirLine()
    {
        // A line shaped like a success entry, carried after a lone LF in the subject.
        const QString forged = QStringLiteral("01/01/2026 00:00:00Arquivo enviado com sucesso: FORJADO.TXT");
        QVERIFY(writeBytes(QFile::encodeName(m_queue + QStringLiteral("/pedido.txt")),
            request(QStringLiteral("Pedido\n") + forged + QStringLiteral("\x1b[2J"), {})));
        QCOMPARE(runOnce(), 0);
        const QString ops = operationsLog();
        // Log entries end with CRLF, so splitting on it yields the entries; a lone LF would still
        // be inside one.
        const QStringList lines = ops.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), qPrintable(ops));
        for (const QString &line : lines) {
            // No entry starts with the forged text, so it never became a line of its own.
            QVERIFY2(!line.startsWith(QStringLiteral("01/01/2026")), qPrintable(ops));
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QChar(0x1b)), qPrintable(ops));
        }
        // The LF is logged as a backslash and n, and the escape as \x1B in upper-case hex.
        QVERIFY2(ops.contains(QStringLiteral("Pedido\\n") + forged + QStringLiteral("\\x1B[2J")), qPrintable(ops));
    }

    void refusedForGood_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("limit"); // TamanhoMaximoMB; blank: the default, 25
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason"); // after "Erro no arquivo: PEDIDO.TXT "
        // 26 × 1048576 = 27262976 bytes, one MiB over the default 26214400.
        const qint64 big = 26 * 1024 * 1024; // above the 25 MiB a message may carry by default
        QTest::newRow("request file above the limit")
            << "big request" << QString() << big
            << QStringLiteral("recusado: %1 bytes, acima do limite de 26214400 bytes por pedido").arg(big);
        QTest::newRow("attachment above the limit")
            << "big attachment" << QString() << big
            << QStringLiteral("Anexos e corpo somam %1 bytes, acima do limite de 26214400 bytes por mensagem").arg(big);
        // 2 MiB against a limit of 1, which the expected text gives as 1048576 bytes, so one unit
        // of TamanhoMaximoMB is 1048576 bytes.
        const qint64 two = 2 * 1024 * 1024;
        QTest::newRow("attachment above a limit of 1 MB")
            << "big attachment"
            << "1" << two
            << QStringLiteral("Anexos e corpo somam %1 bytes, acima do limite de 1048576 bytes por mensagem").arg(two);
        QTest::newRow("request file above a limit of 1 MB")
            << "big request"
            << "1" << two << QStringLiteral("recusado: %1 bytes, acima do limite de 1048576 bytes por pedido").arg(two);
        // The request file is itself a link to the settings. With size 0, grande.bin is left empty
        // in this row.
        QTest::newRow("request file that is a link to the settings")
            << "linked request" << QString() << qint64(0) << "recusado: é um link simbólico";
    }

    // Refused without being read whole (a sparse file stands for the large one), ended .ERR
    // with its line, nothing sent; a link is renamed, never followed.
    void refusedForGood()
    {
        QFETCH(QString, kind);
        QFETCH(QString, limit);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        writeSettings(QString(), limit);
        const QString requestPath = m_queue + QStringLiteral("/pedido.txt");
        const QString large = path(QStringLiteral("grande.bin"));
        // QFile::resize extends the file without writing its new bytes, so the large rows need
        // little real disk.
        QVERIFY(writeBytes(QFile::encodeName(large), "x"));
        QVERIFY(QFile::resize(large, size));
        if (kind == u"big request") {
            QVERIFY(writeBytes(QFile::encodeName(requestPath), request(QStringLiteral("Grande"), {})));
            // The request keeps its valid start and is padded to the row's size.
            QVERIFY(QFile::resize(requestPath, size));
        } else if (kind == u"big attachment") {
            QVERIFY(writeBytes(QFile::encodeName(requestPath), request(QStringLiteral("Grande"), attachment(large))));
        } else {
            QVERIFY(QFile::link(m_settings, requestPath));
        }
        // Settings bytes before the run, compared afterwards to show nothing was written through
        // the link.
        const QByteArray settings = Ansi::readBytes(m_settings).value_or(QByteArray());

        QCOMPARE(runOnce(), 0);
        const QString ops = operationsLog();
        const QString line
            = QStringLiteral("Erro no arquivo: PEDIDO.TXT ") + reason + QStringLiteral(" - Renomeado para .ERR");
        QVERIFY2(ops.contains(line), qPrintable(line + QStringLiteral("\n--- log:\n") + ops));
        // QDir::System makes the listing include links, even broken ones, so anything but
        // PEDIDO.ERR left in the queue would show.
        QCOMPARE(QDir(m_queue).entryList(QDir::Files | QDir::System), QStringList { QStringLiteral("PEDIDO.ERR") });
        QCOMPARE(m_sink->messages().size(), 0);
        QCOMPARE(Ansi::readBytes(m_settings).value_or(QByteArray()), settings);
    }

    void plantedLinksAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("name"); // in the log folder, where the service writes
        // Names the service writes in the log folder: a numbered temporary body file and a hidden
        // journal.
        QTest::newRow("body file planted before the pass") << "TAVM0001.tmp";
        QTest::newRow("delivery journal") << ".tavelmor.journal";
    }

    // A link planted in advance under a name the service writes is refused, never written
    // through: its target keeps its bytes and nothing is sent or stamped sent.
    void plantedLinksAreNeverFollowed()
    {
        QFETCH(QString, name);
        const QString victim = path(QStringLiteral("vitima.db"));
        QVERIFY(writeBytes(QFile::encodeName(victim), "conteudo original"));
        // The link sits in the log folder before the run and points at a file outside it.
        const QString planted = m_logs + QLatin1Char('/') + name;
        QVERIFY(QFile::link(victim, planted));
        QVERIFY(writeBytes(
            QFile::encodeName(m_queue + QStringLiteral("/pedido.txt")), request(QStringLiteral("Pedido"), {})));

        // Merged output is checked as well as the log, since the refusal line is accepted from
        // either.
        const QString output = runOnceOutput();
        const QString all = output + QStringLiteral("\n--- log:\n") + operationsLog();
        QVERIFY2(all.contains(QStringLiteral("Arquivo ") + planted
                     + QStringLiteral(" recusado: é um link simbólico (nunca seguido)")),
            qPrintable(all));
        QCOMPARE(Ansi::readText(victim).value_or(QString()), QStringLiteral("conteudo original"));
        // The planted link is left in place, neither removed nor replaced.
        QVERIFY(QFileInfo(planted).isSymLink());
        QCOMPARE(m_sink->messages().size(), 0);
        // The request is not stamped as sent.
        QVERIFY2(!QFile::exists(m_queue + QStringLiteral("/PEDIDO.OKK")), qPrintable(all));
    }

    void nonUtf8Name_data()
    {
        QTest::addColumn<QString>("lang"); // empty: LANG and LC_* unset
        QTest::newRow("LANG unset") << QString();
        QTest::newRow("LANG=C.UTF-8") << QStringLiteral("C.UTF-8");
    }

    // A name written in windows-1252 (0xE9 is é there, and no UTF-8) is read, sent and renamed:
    // the letters are upper-cased, the foreign byte stays as it was.
    void nonUtf8Name()
    {
        QFETCH(QString, lang);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Clears every locale variable so the run inherits no locale from the test's environment;
        // the C.UTF-8 row then sets only LANG.
        for (const QString &name : env.keys()) {
            if (name == QStringLiteral("LANG") || name == QStringLiteral("LANGUAGE")
                || name.startsWith(QStringLiteral("LC_")))
                env.remove(name);
        }
        if (!lang.isEmpty())
            env.insert(QStringLiteral("LANG"), lang);
        const QByteArray queue = QFile::encodeName(m_queue);
        // A raw byte name that is not valid UTF-8, written with no locale conversion.
        QVERIFY(writeBytes(queue + "/relat\xE9rio.txt", request(QStringLiteral("Relatório"), {})));
        // A second, plain ASCII request shows that the odd name does not hold up the rest of the
        // queue.
        QVERIFY(writeBytes(queue + "/z.txt", request(QStringLiteral("Outro"), {})));

        QCOMPARE(runOnce(env), 0);
        const QString ops = operationsLog();
        // Compared as raw bytes: upper-casing changed only the ASCII letters and kept byte 0xE9.
        QCOMPARE(rawEntries(m_queue), (QList<QByteArray> { QByteArray("RELAT\xE9RIO.OKK"), QByteArray("Z.OKK") }));
        QVERIFY(m_sink->waitForMessages(2));
        QCOMPARE(m_sink->messages().size(), 2);
        // In the log the byte appears as the upper-case letter, while the name on disk keeps the
        // original byte; note the two spaces before Renomeado.
        QVERIFY2(ops.contains(QStringLiteral("Arquivo enviado com sucesso: RELATÉRIO.TXT  Renomeado para .OKK")),
            qPrintable(ops));

        // A second pass must send nothing, because .OKK entries are not picked up again.
        QCOMPARE(runOnce(env), 0);
        QCOMPARE(m_sink->messages().size(), 2);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSendableFiles)
#include "tst_sendable_files.moc"
