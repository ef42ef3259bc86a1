#include "mailerprotocol.h"
#include "mime.h"
#include "smtpsink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;
using namespace blat::protocol;

namespace {

#define TST_STR2(x) #x
#define TST_STR(x) TST_STR2(x)
const QString kProgramLine = u"Tavelmor blat "_s
    + QStringLiteral(
        TST_STR(TAVELMOR_VERSION_MAJOR) "." TST_STR(TAVELMOR_VERSION_MINOR) "." TST_STR(TAVELMOR_VERSION_PATCH))
    + u" mailer"_s;

const QRegularExpression kStamp(u"^(\\d{4})\\.(\\d{2})\\.(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}): "_s);

// "ação é" and friends, as the body files of this installation hold them.
const QByteArray kAccentsCp1252 = "Relat\xf3rio: a\xe7\xe3o \xe9 \x80 10,00\r\nSegunda linha =x\r\n";
const QString kAccents = u"Relatório: ação é € 10,00\r\nSegunda linha =x\r\n"_s;

QString cp1252(const QByteArray &bytes)
{
    return QStringDecoder("windows-1252").decode(bytes);
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

struct Run {
    int exitCode = -1;
    QByteArray logBytes;
    QStringList log; // lines, CR LF removed
    QString stderrText;
    QByteArray stdoutBytes;
    qint64 elapsedMs = 0;

    [[nodiscard]] QString logText() const { return log.join(u'\n'); }
    [[nodiscard]] qsizetype count(const QString &needle) const
    {
        return std::count_if(log.begin(), log.end(), [&](const QString &l) { return l.contains(needle); });
    }
    [[nodiscard]] qsizetype tries() const
    {
        static const QRegularExpression start(u"Try \\d+( of \\d+| \\(INFINITE\\))$"_s);
        return std::count_if(log.begin(), log.end(), [](const QString &l) { return start.match(l).hasMatch(); });
    }
    [[nodiscard]] bool endsWithEndOfSession() const
    {
        return !log.isEmpty() && log.last().endsWith(u"End of Session"_s) && count(u"End of Session"_s) == 1;
    }
};

QStringList readLog(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = cp1252(f.readAll()).split(u"\r\n"_s);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One job of a session: its line on standard input.
QByteArray jobLine(const QString &id, const QStringList &args)
{
    const QJsonObject job { { u"id"_s, id }, { u"args"_s, QJsonArray::fromStringList(args) } };
    return QJsonDocument(job).toJson(QJsonDocument::Compact) + '\n';
}

// A session's first line: its password or token as one JSON string.
QByteArray secretLine(const QByteArray &secret)
{
    const QByteArray quoted = QJsonDocument(QJsonArray { QString::fromUtf8(secret) }).toJson(QJsonDocument::Compact);
    return quoted.mid(1, quoted.size() - 2) + '\n';
}

// How the log's line before "End of Session" begins, for each exit status of a failure.
QString outcomeLead(int exitCode)
{
    switch (exitCode) {
    case kExitPermanent:
        return u"Message not sent (permanent failure): "_s;
    case kExitThrottled:
        return u"Message not sent (the relay asked to slow down): "_s;
    case kExitRelay:
        return u"Message not sent (relay failure): "_s;
    default:
        return u"Message not sent after 1 try: "_s;
    }
}

QStringList outcomeLines(const QByteArray &out)
{
    QStringList lines = QString::fromUtf8(out).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestBlat : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    // The plain relay of every row that needs no relay of its own: started once for the whole
    // program (a start costs more than most rows), emptied for each row.
    std::unique_ptr<SmtpSink> m_plain;
    QString m_caPem;
    QString m_otherCaPem;
    QString m_serverPem;
    QString m_serverKey;

    QString path(const QString &name) const { return m_tmp.filePath(name); }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        return f.fileName();
    }

    SmtpSink &plainSink()
    {
        m_plain->clearMessages();
        return *m_plain;
    }

    // A log file of its own for every test row.
    QString logPath() const
    {
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += u'-' + QString::fromUtf8(QTest::currentDataTag()).replace(QRegularExpression(u"\\W"_s), u"_"_s);
        const QString p = path(name + u".log"_s);
        QFile::remove(p);
        return p;
    }

    static Run runBlat(const QStringList &args, const QString &log = {}, const QByteArray &input = {},
        const std::function<void()> &inChild = {})
    {
        QProcess p;
        if (inChild)
            p.setChildProcessModifier(inChild);
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s, args);
        if (p.waitForStarted()) {
            p.write(input);
            p.closeWriteChannel();
        }
        Run r;
        if (!p.waitForFinished(5 * 60 * 1000)) {
            p.kill();
            p.waitForFinished();
            qWarning("blat did not finish");
            return r;
        }
        r.elapsedMs = clock.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.stderrText = QString::fromUtf8(p.readAllStandardError());
        r.stdoutBytes = p.readAllStandardOutput();
        if (!log.isEmpty()) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly))
                r.logBytes = f.readAll();
            r.log = cp1252(r.logBytes).split(u"\r\n"_s);
            if (!r.log.isEmpty() && r.log.last().isEmpty())
                r.log.removeLast();
        }
        return r;
    }

    QStringList sendArgs(const SmtpSink &sink, const QString &log, const QString &body = {}) const
    {
        const QString bodyFile = body.isEmpty() ? writeFile(u"plain.txt"_s, "Hello.\r\n") : body;
        return { bodyFile, u"-to"_s, u"rcpt@x.test"_s, u"-f"_s, u"sender@x.test"_s, u"-server"_s, sink.server(),
            u"-subject"_s, u"Test"_s, u"-log"_s, log, u"-timestamp"_s, u"-logcmds"_s };
    }

    void openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_tmp.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, args);
        QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, p.readAll().constData());
    }

    void makeCertificates()
    {
        const QStringList ec { u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s };
        for (const QString &ca : { u"ca"_s, u"otherca"_s }) {
            openssl(QStringList { u"req"_s, u"-x509"_s } + ec
                + QStringList { u"-keyout"_s, ca + u".key"_s, u"-out"_s, ca + u".pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                    u"/CN=Tavelmor test "_s + ca, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                    u"keyUsage=critical,keyCertSign,cRLSign"_s });
        }
        openssl(QStringList { u"req"_s } + ec
            + QStringList {
                u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s });
        writeFile(u"server.ext"_s,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
        openssl({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
            u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s });
        m_caPem = path(u"ca.pem"_s);
        m_otherCaPem = path(u"otherca.pem"_s);
        m_serverPem = path(u"server.pem"_s);
        m_serverKey = path(u"server.key"_s);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QVERIFY2(QFile::exists(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s), "build the blat target first");
        // The retries are the same with a short pause between them; the tests need not sit
        // through two seconds before each.
        qputenv("TAVELMOR_TEST_MAILER_PAUSE_MS", "100");
        makeCertificates();
        m_plain = std::make_unique<SmtpSink>();
        QVERIFY2(m_plain->start(), qPrintable(m_plain->errorString()));
    }

    void addressList_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("commas and blanks")
            << u" a@x.test ,b@x.test,  c@x.test "_s << QStringList { u"a@x.test"_s, u"b@x.test"_s, u"c@x.test"_s }
            << QStringList { u""_s, u""_s, u""_s };
        QTest::newRow("semicolons, empty entries")
            << u"a@x.test; ;b@x.test;"_s << QStringList { u"a@x.test"_s, u"b@x.test"_s }
            << QStringList { u""_s, u""_s };
        QTest::newRow("display names") << u"\"Doe, John\" <j@x.test>, Zé Silva <z@x.test>"_s
                                       << QStringList { u"j@x.test"_s, u"z@x.test"_s }
                                       << QStringList { u"Doe, John"_s, u"Zé Silva"_s };
    }

    void addressList()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, names);
        QStringList gotAddresses;
        QStringList gotNames;
        for (const blat::Address &a : blat::parseAddressList(utf8(list))) {
            gotAddresses << QString::fromStdString(a.addr);
            gotNames << QString::fromStdString(a.display);
        }
        QCOMPARE(gotAddresses, addresses);
        QCOMPARE(gotNames, names);
    }

    void mimeMessage_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QList<QPair<QString, QByteArray>>>("attachments");

        QByteArray allBytes;
        for (int i = 0; i < 1000; ++i)
            allBytes += char(i * 7 % 256);
        const QString longSubject = u"Relatório diário de ação — "_s.repeated(6) + u"fim"_s;

        QTest::newRow("plain ascii") << u"Hello"_s << QByteArray("Hi there.\r\n") << u"windows-1252"_s << false
                                     << u"Hi there.\r\n"_s << QList<QPair<QString, QByteArray>> {};
        QTest::newRow("windows-1252 accents, long subject")
            << longSubject << kAccentsCp1252 << u"windows-1252"_s << false << kAccents
            << QList<QPair<QString, QByteArray>> {};
        QTest::newRow("html") << u"Ação é"_s << QByteArray("<p>A\xe7\xe3o \xe9</p>\r\n") << u"windows-1252"_s << true
                              << u"<p>Ação é</p>\r\n"_s << QList<QPair<QString, QByteArray>> {};
        QTest::newRow("awkward lines") << u"=?not-a-word?= x"_s
                                       << QByteArray("From the start\n. lone dot\nx = y \t\n" + QByteArray(200, 'w')
                                              + "\rno final break")
                                       << u"utf-8"_s << false
                                       << u"From the start\r\n. lone dot\r\nx = y \t\r\n"_s + QString(200, u'w')
                + u"\r\nno final break"_s
                                       << QList<QPair<QString, QByteArray>> {};
        QTest::newRow("attachments") << u"Anexos"_s << kAccentsCp1252 << u"windows-1252"_s << false << kAccents
                                     << QList<QPair<QString, QByteArray>> { { u"dados.bin"_s, allBytes },
                                            { u"relatório de ação.pdf"_s, QByteArray("%PDF-1.4\n") },
                                            { u"vazio.txt"_s, QByteArray() } };
    }

    void mimeMessage()
    {
        QFETCH(QString, subject);
        QFETCH(QByteArray, body);
        QFETCH(QString, charset);
        QFETCH(bool, html);
        QFETCH(QString, expectedText);
        using Attachments = QList<QPair<QString, QByteArray>>;
        QFETCH(Attachments, attachments);

        blat::MessageInput in;
        in.from = { "Tavelmor Ação", "from@x.test" };
        in.to = blat::parseAddressList("a@x.test, \"Doe, John\" <j@x.test>");
        in.cc = blat::parseAddressList("Zé <z@x.test>");
        in.subject = utf8(subject);
        in.body = body.toStdString();
        in.charset = utf8(charset);
        in.html = html;
        for (const auto &[name, bytes] : attachments)
            in.attachments.push_back({ utf8(name), bytes.toStdString() });
        in.date = "Tue, 07 May 2024 09:05:03 -0300";
        in.messageId = "1.2.3@x.test";
        in.boundary = "----=_Tavelmor_0123456789";
        const QByteArray raw = QByteArray::fromStdString(blat::buildMessage(in));

        QVERIFY(raw.endsWith("\r\n"));
        QByteArray withoutLineEnds = raw;
        withoutLineEnds.replace("\r\n", "");
        QVERIFY2(!withoutLineEnds.contains('\n') && !withoutLineEnds.contains('\r'), "bare CR or LF");
        for (const QByteArray &line : raw.split('\n')) {
            QVERIFY2(line.size() <= 79, line.constData());
            QVERIFY2(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
                line.constData());
        }

        const ParsedMail mail = parseMail(raw);
        QCOMPARE(mail.subject(), subject);
        QCOMPARE(mail.decodedHeader("From"), u"Tavelmor Ação <from@x.test>"_s);
        QCOMPARE(mail.decodedHeader("To"), u"a@x.test, \"Doe, John\" <j@x.test>"_s);
        QCOMPARE(mail.decodedHeader("Cc"), u"Zé <z@x.test>"_s);
        QVERIFY(!mail.hasHeader("Bcc"));
        QCOMPARE(mail.header("Date"), QByteArray("Tue, 07 May 2024 09:05:03 -0300"));
        QCOMPARE(mail.header("Message-ID"), QByteArray("<1.2.3@x.test>"));
        QCOMPARE(mail.header("MIME-Version"), QByteArray("1.0"));
        QCOMPARE(mail.textType, html ? QByteArray("text/html") : QByteArray("text/plain"));
        QCOMPARE(mail.textCharset, charset.toLatin1());
        QCOMPARE(mail.text, expectedText);
        QCOMPARE(mail.attachments.size(), attachments.size());
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            QCOMPARE(mail.attachments[i].name, attachments[i].first);
            QCOMPARE(mail.attachments[i].data, attachments[i].second);
        }
    }

    void deliversBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("expectedText");

        QTest::newRow("plain windows-1252") << kAccentsCp1252 << QStringList {} << QByteArray("text/plain") << kAccents;
        QTest::newRow("html windows-1252")
            << QByteArray("<html><body>A\xe7\xe3o \xe9</body></html>\r\n") << QStringList { u"-html"_s }
            << QByteArray("text/html") << u"<html><body>Ação é</body></html>\r\n"_s;
        QTest::newRow("utf-8 by -charset")
            << kAccents.toUtf8() << QStringList { u"-charset"_s, u"utf-8"_s } << QByteArray("text/plain") << kAccents;
    }

    void deliversBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, extraArgs);
        QFETCH(QByteArray, type);
        QFETCH(QString, expectedText);

        SmtpSink &sink = plainSink();
        const QString log = logPath();
        QStringList args = sendArgs(sink, log, writeFile(u"body.txt"_s, body));
        args << u"-subject"_s << u"Ação é urgente"_s << extraArgs;
        const Run r = runBlat(args, log);
        QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));

        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), 1);
        const ParsedMail mail = parseMail(messages[0].raw);
        QCOMPARE(mail.subject(), u"Ação é urgente"_s);
        QVERIFY(mail.header("Subject").startsWith("=?"));
        QCOMPARE(mail.textType, type);
        QCOMPARE(mail.text, expectedText);
        QCOMPARE(messages[0].mailFrom, u"sender@x.test"_s);
    }

    // "-server HOST:PORT" names the port; a "-port" beside it (a stale default) is not used.
    void portInServerWinsOverPortOption()
    {
        SmtpSink &sink = plainSink();
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-port"_s << u"1"_s, log);
        QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));
        QCOMPARE(sink.messages().size(), 1);
    }

    void recipients()
    {
        SmtpSink &sink = plainSink();
        const QString log = logPath();
        QStringList args = sendArgs(sink, log);
        args.removeAt(args.indexOf(u"-to"_s) + 1);
        args.removeAt(args.indexOf(u"-to"_s));
        args << u"-to"_s << u" a@x.test , b@x.test;c@x.test "_s << u"-cc"_s << u"d@x.test"_s << u"-bcc"_s
             << u"hidden1@x.test, hidden2@x.test"_s;
        const Run r = runBlat(args, log);
        QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));

        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].recipients,
            (QStringList { u"a@x.test"_s, u"b@x.test"_s, u"c@x.test"_s, u"d@x.test"_s, u"hidden1@x.test"_s,
                u"hidden2@x.test"_s }));
        const ParsedMail mail = parseMail(messages[0].raw);
        QCOMPARE(mail.header("To"), QByteArray("a@x.test, b@x.test, c@x.test"));
        QCOMPARE(mail.header("Cc"), QByteArray("d@x.test"));
        QVERIFY(!mail.hasHeader("Bcc"));
        QVERIFY(!messages[0].raw.contains("hidden"));
    }

    void attachments()
    {
        QByteArray binary;
        for (int i = 0; i < 70000; ++i)
            binary += char((i * 31 + i / 256) % 256);
        const QString first = writeFile(u"dados.bin"_s, binary);
        const QString second = writeFile(u"relatório.txt"_s, kAccentsCp1252);

        SmtpSink &sink = plainSink();
        const QString log = logPath();
        QStringList args = sendArgs(sink, log, writeFile(u"body.txt"_s, kAccentsCp1252));
        args << u"-attach"_s << first << u"-attach"_s << second;
        const Run r = runBlat(args, log);
        QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));

        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), 1);
        const ParsedMail mail = parseMail(messages[0].raw);
        QVERIFY(mail.header("Content-Type").startsWith("multipart/mixed"));
        QCOMPARE(mail.text, kAccents);
        QCOMPARE(mail.attachments.size(), 2);
        QCOMPARE(mail.attachments[0].name, u"dados.bin"_s);
        QCOMPARE(mail.attachments[0].data, binary);
        QCOMPARE(mail.attachments[1].name, u"relatório.txt"_s);
        QCOMPARE(mail.attachments[1].data, kAccentsCp1252);
    }

    void swappedOrLinkedFiles_data()
    {
        QTest::addColumn<QString>("attack"); // what happens to the named file after the caller checked it
        QTest::addColumn<bool>("asBody"); // the file is the body file, not an attachment
        QTest::addColumn<QString>("reason"); // empty: sent
        QTest::newRow("attachment unchanged: sent") << u"none"_s << false << QString();
        QTest::newRow("body unchanged: sent") << u"none"_s << true << QString();
        QTest::newRow("attachment swapped for another file")
            << u"rename"_s << false << u"is not the file that was checked"_s;
        QTest::newRow("body swapped for another file") << u"rename"_s << true << u"is not the file that was checked"_s;
        QTest::newRow("attachment swapped for a link") << u"link"_s << false << u"is a symbolic link"_s;
        QTest::newRow("body swapped for a link") << u"link"_s << true << u"is a symbolic link"_s;
        QTest::newRow("attachment swapped for a fifo") << u"fifo"_s << false << u"is not a regular file"_s;
    }

    // The file opened must be the one the caller checked: a swap between the check and the
    // send (another file renamed over it, a link to a secret, a fifo) is refused, nothing sent.
    void swappedOrLinkedFiles()
    {
        QFETCH(QString, attack);
        QFETCH(bool, asBody);
        QFETCH(QString, reason);
        const QString secret = writeFile(u"segredo.ini"_s, "SenhaID=segredo\r\n");
        const QString named = writeFile(u"checado.txt"_s, "conteudo checado\r\n");
        struct stat st { };
        QVERIFY(::stat(QFile::encodeName(named).constData(), &st) == 0);
        const QString identity = QString::number(quint64(st.st_dev)) + u':' + QString::number(quint64(st.st_ino));
        const QByteArray target = QFile::encodeName(named);
        if (attack == u"rename"_s) {
            QVERIFY(::rename(QFile::encodeName(writeFile(u"outro.txt"_s, "SenhaID=segredo\r\n")).constData(),
                        target.constData())
                == 0);
        } else if (attack == u"link"_s) {
            QVERIFY(::unlink(target.constData()) == 0);
            QVERIFY(::symlink(QFile::encodeName(secret).constData(), target.constData()) == 0);
        } else if (attack == u"fifo"_s) {
            QVERIFY(::unlink(target.constData()) == 0);
            QVERIFY(::mkfifo(target.constData(), 0600) == 0);
        }

        SmtpSink &sink = plainSink();
        const QString log = logPath();
        QStringList args = sendArgs(sink, log, asBody ? named : QString());
        if (asBody)
            args << u"-bodyid"_s << identity;
        else
            args << u"-attach"_s << named << u"-attachid"_s << identity;
        const Run r = runBlat(args, log);
        if (reason.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));
            QCOMPARE(sink.messages().size(), 1);
            const ParsedMail mail = parseMail(sink.messages().first().raw);
            if (asBody)
                QVERIFY2(mail.text.contains(u"conteudo checado"_s), qPrintable(mail.text));
            else
                QCOMPARE(mail.attachments.value(0).data, QByteArray("conteudo checado\r\n"));
            return;
        }
        QVERIFY2(r.exitCode == kExitPermanent, qPrintable(r.logText()));
        QVERIFY2(r.logText().contains(reason), qPrintable(r.logText()));
        QCOMPARE(sink.messages().size(), 0);
    }

    void authentication_data()
    {
        QTest::addColumn<QStringList>("credentials");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("logged");

        QTest::newRow("right password") << QStringList { u"-u"_s, u"bob"_s, u"-pw"_s, u"s3cr3t-Ä"_s } << kExitAccepted
                                        << u"235"_s;
        QTest::newRow("wrong password") << QStringList { u"-u"_s, u"bob"_s, u"-pw"_s, u"wrong-pass"_s } << kExitRelay
                                        << u"Message not sent (relay failure): auth 535 5.7.8"_s;
        QTest::newRow("no credentials") << QStringList {} << kExitPermanent << u"530"_s;
    }

    void authentication()
    {
        QFETCH(QStringList, credentials);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);
        const bool sent = exitCode == kExitAccepted;

        SmtpSink::Options o;
        o.authUser = u"bob"_s;
        o.authPassword = u"s3cr3t-Ä"_s;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        // A relay without TLS: the login may go in clear text only when asked to.
        const Run r
            = runBlat(sendArgs(sink, log) << credentials << u"-try"_s << u"3"_s << u"-security"_s << u"none"_s, log);

        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.logText().contains(logged), qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(messages[0].authLogin, u"bob"_s);
        else
            QCOMPARE(r.tries(), 1); // refusals are not retried
        if (credentials.size() == 4) {
            const QByteArray password = credentials[3].toUtf8();
            QVERIFY(!r.logBytes.contains(password));
            QVERIFY(!r.logBytes.contains(credentials[3].toLatin1()));
            QVERIFY(!r.logBytes.contains((QByteArray("\0bob\0", 5) + password).toBase64()));
            QVERIFY(r.logText().contains(u"-pw ********"_s));
        }
    }

    void startTls_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("withAuth");
        QTest::addColumn<bool>("sent");

        QTest::newRow("trusted CA") << u"ca.pem"_s << false << true;
        QTest::newRow("trusted CA, AUTH inside TLS") << u"ca.pem"_s << true << true;
        QTest::newRow("server certificate from another CA") << u"otherca.pem"_s << false << false;
        QTest::newRow("server certificate from another CA, with a login") << u"otherca.pem"_s << true << false;
    }

    void startTls()
    {
        QFETCH(QString, caFile);
        QFETCH(bool, withAuth);
        QFETCH(bool, sent);

        SmtpSink::Options o;
        o.tlsCert = m_serverPem;
        o.tlsKey = m_serverKey;
        if (withAuth) {
            o.authUser = u"bob"_s;
            o.authPassword = u"pw"_s;
        }
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QStringList args = sendArgs(sink, log, writeFile(u"body.txt"_s, kAccentsCp1252));
        args << u"-cacert"_s << path(caFile) << u"-try"_s << u"2"_s;
        if (withAuth)
            args << u"-u"_s << u"bob"_s << u"-pw"_s << u"pw"_s;
        const Run r = runBlat(args, log);

        QVERIFY2(r.exitCode == (sent ? kExitAccepted : kExitRelay), qPrintable(r.logText()));
        QVERIFY(r.logText().contains(u">> STARTTLS"_s));
        QVERIFY(r.endsWithEndOfSession());
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(r.tries(), 1);
            QVERIFY2(
                r.log[r.log.size() - 2].contains(u"Message not sent (relay failure): tls "_s), qPrintable(r.logText()));
            QCOMPARE(r.count(u">> AUTH"_s), 0);
            return;
        }
        QVERIFY(messages[0].tls);
        QCOMPARE(messages[0].authLogin, withAuth ? u"bob"_s : QString());
        QCOMPARE(parseMail(messages[0].raw).text, kAccents);
        QVERIFY(r.logText().contains(u"accepted by the server over STARTTLS"_s));
    }

    // The relay as a test wants it: "plain", "starttls" or "implicit" TLS, with or without AUTH.
    SmtpSink::Options relayOptions(const QString &tls, bool withAuth) const
    {
        SmtpSink::Options o;
        if (tls != u"plain"_s) {
            o.tlsCert = m_serverPem;
            o.tlsKey = m_serverKey;
            o.implicitTls = tls == u"implicit"_s;
        }
        if (withAuth) {
            o.authUser = u"bob"_s;
            o.authPassword = u"s3cr3t-pw"_s;
        }
        return o;
    }

    // Each -security mode against each kind of relay: what is sent, and over what.
    void securityModes_data()
    {
        QTest::addColumn<QString>("mode"); // empty: the default
        QTest::addColumn<QString>("relay"); // as relayOptions()
        QTest::addColumn<bool>("login"); // the relay wants AUTH and blat logs in
        QTest::addColumn<QString>("caFile"); // empty: none given, the system's CAs
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome"); // the log's line before "End of Session" holds it
        QTest::addColumn<bool>("tls");

        const QString accepted = u"Message accepted by the server"_s;
        QTest::newRow("default, STARTTLS and AUTH") << QString() << u"starttls"_s << true << u"ca.pem"_s
                                                    << kExitAccepted << accepted + u" over STARTTLS: 250"_s << true;
        QTest::newRow("auto, AUTH without STARTTLS")
            << u"auto"_s << u"plain"_s << true << QString() << kExitRelay << u"(relay failure): starttls "_s << false;
        QTest::newRow("auto, no login, no STARTTLS")
            << u"AUTO"_s << u"plain"_s << false << QString() << kExitAccepted << accepted + u": 250"_s << false;
        QTest::newRow("starttls, offered") << u"starttls"_s << u"starttls"_s << true << u"ca.pem"_s << kExitAccepted
                                           << accepted + u" over STARTTLS: 250"_s << true;
        QTest::newRow("starttls, AUTH without STARTTLS") << u"starttls"_s << u"plain"_s << true << QString()
                                                         << kExitRelay << u"(relay failure): starttls "_s << false;
        QTest::newRow("starttls, not offered, no login") << u"starttls"_s << u"plain"_s << false << QString()
                                                         << kExitRelay << u"(relay failure): starttls "_s << false;
        QTest::newRow("starttls, private CA not given")
            << u"starttls"_s << u"starttls"_s << true << QString() << kExitRelay << u"(relay failure): tls "_s << false;
        QTest::newRow("ssl") << u"ssl"_s << u"implicit"_s << true << u"ca.pem"_s << kExitAccepted
                             << accepted + u" over TLS: 250"_s << true;
        QTest::newRow("ssl, private CA not given")
            << u"ssl"_s << u"implicit"_s << true << QString() << kExitRelay << u"(relay failure): tls "_s << false;
        QTest::newRow("ssl, certificate from another CA") << u"ssl"_s << u"implicit"_s << false << u"otherca.pem"_s
                                                          << kExitRelay << u"(relay failure): tls "_s << false;
        QTest::newRow("none, login in clear text")
            << u"none"_s << u"plain"_s << true << QString() << kExitAccepted << accepted + u": 250"_s << false;
        QTest::newRow("none, STARTTLS offered and not taken")
            << u"none"_s << u"starttls"_s << false << QString() << kExitAccepted << accepted + u": 250"_s << false;
    }

    void securityModes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, relay);
        QFETCH(bool, login);
        QFETCH(QString, caFile);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        QFETCH(bool, tls);

        SmtpSink sink(relayOptions(relay, login));
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QStringList args = sendArgs(sink, log) << u"-try"_s << u"3"_s;
        if (!mode.isEmpty())
            args << u"-security"_s << mode;
        if (!caFile.isEmpty())
            args << u"-cacert"_s << path(caFile);
        if (login)
            args << u"-u"_s << u"bob"_s << u"-pw"_s << u"-"_s;
        const Run r = runBlat(args, log, "s3cr3t-pw\n");

        QVERIFY2(r.exitCode == exitCode, qPrintable(r.logText()));
        QVERIFY2(r.log.value(r.log.size() - 2).contains(outcome), qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), exitCode == kExitAccepted ? 1 : 0);
        if (exitCode == kExitAccepted) {
            QCOMPARE(messages[0].tls, tls);
            QCOMPARE(messages[0].authLogin, login ? u"bob"_s : QString());
        } else {
            QCOMPARE(r.tries(), 1); // the relay's trouble is not the message's: no second try
            QCOMPARE(r.count(u">> AUTH"_s), 0); // nothing of the login left the machine
        }
        QVERIFY(!r.logBytes.contains("s3cr3t"));
    }

    void xoauth2_data()
    {
        QTest::addColumn<bool>("session"); // the token at session start, "-xoauth2 -" in the job
        QTest::addColumn<QString>("relayUser"); // empty: the relay offers no XOAUTH2
        QTest::addColumn<bool>("challenge");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");

        const QString refused = u"(relay failure): auth 535 5.7.8 Username and Password not accepted"_s;
        QTest::newRow("token accepted") << false << u"bob@x.test"_s << false << QByteArray("ya29.good-token")
                                        << kExitAccepted << u"Message accepted by the server: 250"_s;
        QTest::newRow("wrong token") << false << u"bob@x.test"_s << false << QByteArray("ya29.stale-token")
                                     << kExitRelay << refused;
        QTest::newRow("wrong token, error document first")
            << false << u"bob@x.test"_s << true << QByteArray("ya29.stale-token") << kExitRelay
            << u"(relay failure): auth 334 {\"status\": \"401\""_s;
        QTest::newRow("relay without XOAUTH2") << false << QString() << false << QByteArray("ya29.good-token")
                                               << kExitRelay << u"(relay failure): auth "_s;
        QTest::newRow("session: token accepted") << true << u"bob@x.test"_s << false << QByteArray("ya29.good-token")
                                                 << kExitAccepted << u"Message accepted by the server: 250"_s;
        QTest::newRow("session: wrong token")
            << true << u"bob@x.test"_s << false << QByteArray("ya29.stale-token") << kExitRelay << refused;
    }

    // The bearer token comes on standard input and goes only into the AUTH exchange.
    void xoauth2()
    {
        QFETCH(bool, session);
        QFETCH(QString, relayUser);
        QFETCH(bool, challenge);
        QFETCH(QByteArray, token);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);

        SmtpSink::Options o;
        o.xoauth2User = relayUser;
        o.xoauth2Token = u"ya29.good-token"_s;
        o.xoauth2Challenge = challenge;
        if (relayUser.isEmpty()) {
            o.authUser = u"bob@x.test"_s;
            o.authPassword = u"pw"_s;
        }
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const QStringList args = sendArgs(sink, log)
            << u"-u"_s << u"bob@x.test"_s << u"-xoauth2"_s << u"-"_s << u"-security"_s << u"none"_s;
        const Run r = session
            ? runBlat({ u"-session"_s, u"-xoauth2"_s, u"-"_s }, log, secretLine(token) + jobLine(u"x"_s, args))
            : runBlat(args, log, token + "\r\n");

        if (session) {
            const QString word = exitCode == kExitAccepted ? u"OK"_s : u"RELAY"_s;
            QCOMPARE(r.exitCode, kExitAccepted);
            const QStringList lines = outcomeLines(r.stdoutBytes);
            QVERIFY2(lines.size() == 1 && lines[0].startsWith(u"x "_s + word + u' '), r.stdoutBytes.constData());
            QVERIFY(!r.stdoutBytes.contains(token));
        } else {
            QVERIFY2(r.exitCode == exitCode, qPrintable(r.logText()));
        }
        QVERIFY2(r.log.value(r.log.size() - 2).contains(outcome), qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
        QVERIFY(r.logText().contains(u"-xoauth2 ********"_s));
        QCOMPARE(r.count(u">> AUTH XOAUTH2"_s), relayUser.isEmpty() ? 0 : 1);
        const QByteArray blob = "user=bob@x.test\x01"
                                "auth=Bearer "
            + token + "\x01\x01";
        QVERIFY(!r.logBytes.contains(token));
        QVERIFY(!r.logBytes.contains(blob.toBase64()));
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), exitCode == kExitAccepted ? 1 : 0);
        if (exitCode == kExitAccepted)
            QCOMPARE(messages[0].authLogin, u"bob@x.test"_s);
    }

    // A refused login and a relay asking to slow down end each message alike, whether it goes
    // alone or in a session: the same status or word, the same reason, the same log line.
    void relayOutcomes_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("relay"); // "535", "5.7.30", "throttle-after" or "min-interval"
        QTest::addColumn<bool>("firstSent"); // the first of two messages goes
        QTest::addColumn<int>("exitCode"); // of the second (and of the first when it does not go)
        QTest::addColumn<QString>("reason");

        for (const bool session : { false, true }) {
            const QString mode = session ? u"session: "_s : u"one-shot: "_s;
            QTest::addRow("%s535", qPrintable(mode))
                << session << u"535"_s << false << kExitRelay << u"auth 535 5.7.8 Authentication credentials invalid"_s;
            QTest::addRow("%s550 5.7.30", qPrintable(mode))
                << session << u"5.7.30"_s << false << kExitRelay
                << u"auth 550 5.7.30 Basic authentication is not supported for Client Submission"_s;
            QTest::addRow("%s421 4.7.0 after one message", qPrintable(mode))
                << session << u"throttle-after"_s << true << kExitThrottled
                << u"421 4.7.0 Too many messages, try again later, closing connection"_s;
            QTest::addRow("%s450 4.7.0 too soon after one", qPrintable(mode))
                << session << u"min-interval"_s << true << kExitThrottled
                << u"450 4.7.0 Sending too fast, try again later"_s;
        }
    }

    void relayOutcomes()
    {
        QFETCH(bool, session);
        QFETCH(QString, relay);
        QFETCH(bool, firstSent);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);

        SmtpSink::Options o;
        o.authUser = u"bob"_s;
        o.authPassword = u"right-pw"_s;
        if (relay == u"5.7.30"_s)
            o.loginReply = u"550 5.7.30 Basic authentication is not supported for Client Submission"_s;
        o.throttleAfter = relay == u"throttle-after"_s ? 1 : 0;
        o.minIntervalSeconds = relay == u"min-interval"_s ? 600 : 0;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString password = relay == u"535"_s ? u"wrong-pw"_s : u"right-pw"_s;

        QList<int> statuses;
        QStringList texts;
        QStringList logNames;
        QByteArray input = session ? secretLine(password.toUtf8()) : QByteArray();
        for (int i = 1; i <= 2; ++i) {
            const QString name = u"%1-%2-%3"_s.arg(QString::fromLatin1(QTest::currentTestFunction()))
                                     .arg(session ? u"session"_s : u"alone"_s)
                                     .arg(relay + QString::number(i));
            logNames << name + u".tm1"_s;
            QStringList args = sessionJob(sink, name)
                << u"-u"_s << u"bob"_s << u"-pw"_s << u"-"_s << u"-security"_s << u"none"_s << u"-try"_s << u"3"_s;
            if (session) {
                input += jobLine(u"m%1"_s.arg(i), args);
                continue;
            }
            const Run r = runBlat(args, {}, password.toUtf8() + '\n');
            statuses << r.exitCode;
        }
        if (session) {
            const Run r = runBlat({ u"-session"_s, u"-pw"_s, u"-"_s }, {}, input);
            QCOMPARE(r.exitCode, kExitAccepted);
            const QStringList lines = outcomeLines(r.stdoutBytes);
            QCOMPARE(lines.size(), 2);
            const QMap<QString, int> byWord { { u"OK"_s, kExitAccepted }, { u"SLOW"_s, kExitThrottled },
                { u"RELAY"_s, kExitRelay } };
            for (const QString &line : lines) {
                statuses << byWord.value(line.section(u' ', 1, 1), -1);
                texts << line.section(u' ', 3);
            }
        }

        QCOMPARE(statuses, QList<int>({ firstSent ? kExitAccepted : exitCode, exitCode }));
        QCOMPARE(sink.messages().size(), firstSent ? 1 : 0);
        QCOMPARE(sink.throttledCount() > 0, exitCode == kExitThrottled);
        for (int i = firstSent ? 1 : 0; i < 2; ++i) {
            const QStringList log = readLog(path(logNames[i]));
            verifyJobLog(log, outcomeLead(exitCode) + reason);
            QCOMPARE(log.filter(u"Try "_s).size(), 1); // no second try, whatever -try says
            if (session)
                QCOMPARE(texts[i], reason);
        }
    }

    // The test relay speaks SMTP as another client knows it: curl's command-line tool.
    void relayServesCurl_data()
    {
        QTest::addColumn<QString>("relay"); // as relayOptions(), "xoauth2" for a plain relay with XOAUTH2
        QTest::addColumn<QStringList>("curlArgs");

        QTest::newRow("STARTTLS required, password")
            << u"starttls"_s << QStringList { u"--ssl-reqd"_s, u"--user"_s, u"bob:s3cr3t-pw"_s };
        QTest::newRow("implicit TLS, password") << u"implicit"_s << QStringList { u"--user"_s, u"bob:s3cr3t-pw"_s };
        QTest::newRow("XOAUTH2") << u"xoauth2"_s
                                 << QStringList { u"--user"_s, u"bob"_s, u"--oauth2-bearer"_s, u"ya29.good-token"_s };
    }

    void relayServesCurl()
    {
        QFETCH(QString, relay);
        QFETCH(QStringList, curlArgs);

        SmtpSink::Options o = relayOptions(relay == u"xoauth2"_s ? u"plain"_s : relay, relay != u"xoauth2"_s);
        if (relay == u"xoauth2"_s) {
            o.xoauth2User = u"bob"_s;
            o.xoauth2Token = u"ya29.good-token"_s;
        }
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString scheme = relay == u"implicit"_s ? u"smtps"_s : u"smtp"_s;
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start(u"curl"_s,
            QStringList { u"--silent"_s, u"--show-error"_s, scheme + u"://127.0.0.1:"_s + QString::number(sink.port()),
                u"--cacert"_s, m_caPem, u"--mail-from"_s, u"sender@x.test"_s, u"--mail-rcpt"_s, u"rcpt@x.test"_s,
                u"--upload-file"_s, writeFile(u"curl.eml"_s, "Subject: via curl\r\n\r\nHello.\r\n") }
                + curlArgs);
        QVERIFY(curl.waitForFinished(60000));
        QVERIFY2(curl.exitCode() == 0, curl.readAll().constData());

        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].authLogin, u"bob"_s);
        QCOMPARE(messages[0].tls, relay != u"xoauth2"_s);
        QCOMPARE(messages[0].recipients, QStringList { u"rcpt@x.test"_s });
        QCOMPARE(parseMail(messages[0].raw).subject(), u"via curl"_s);
    }

    void retriesTemporaryFailures_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("tries");
        QTest::addColumn<bool>("sent");

        QTest::newRow("third try succeeds") << 2 << u"3"_s << true;
        QTest::newRow("tries run out") << 2 << u"2"_s << false;
        QTest::newRow("INFINITE") << 3 << u"INFINITE"_s << true;
        QTest::newRow("default is one try") << 1 << QString() << false;
    }

    void retriesTemporaryFailures()
    {
        QFETCH(int, failures);
        QFETCH(QString, tries);
        QFETCH(bool, sent);

        SmtpSink::Options o;
        o.tempFailures = failures;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QStringList args = sendArgs(sink, log);
        if (!tries.isEmpty())
            args << u"-try"_s << tries;
        const Run r = runBlat(args, log);

        QVERIFY2(r.exitCode == (sent ? kExitAccepted : kExitTemporary), qPrintable(r.logText()));
        QCOMPARE(sink.messages().size(), sent ? 1 : 0);
        const int expectedTries = sent ? failures + 1 : (tries.isEmpty() ? 1 : tries.toInt());
        QCOMPARE(r.tries(), expectedTries);
        QCOMPARE(r.count(u"failed (temporary): server said: 451 4.3.0"_s), sent ? failures : expectedTries - 1);
        if (!sent)
            QVERIFY(r.log[r.log.size() - 2].contains(u"Message not sent after %1 tr"_s.arg(expectedTries)));
        QVERIFY(r.endsWithEndOfSession());
    }

    void refusedRecipient()
    {
        SmtpSink::Options o;
        o.refuseRecipients = { u"nobody@x.test"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QStringList args = sendArgs(sink, log);
        args << u"-cc"_s << u"nobody@x.test"_s << u"-try"_s << u"3"_s;
        const Run r = runBlat(args, log);

        QCOMPARE(r.exitCode, kExitPermanent);
        QCOMPARE(sink.messages().size(), 0);
        QCOMPARE(r.tries(), 1);
        QVERIFY2(r.log[r.log.size() - 2].contains(u"Message not sent (permanent failure)"_s)
                && r.log[r.log.size() - 2].contains(u"550 5.1.1 <nobody@x.test>"_s),
            qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
    }

    void serverDown()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString server = u"127.0.0.1:"_s + QString::number(probe.serverPort());
        probe.close();

        const QString log = logPath();
        const Run r = runBlat({ writeFile(u"plain.txt"_s, "Hi\r\n"), u"-to"_s, u"a@x.test"_s, u"-f"_s, u"b@x.test"_s,
                                  u"-server"_s, server, u"-try"_s, u"2"_s, u"-log"_s, log },
            log);
        QCOMPARE(r.exitCode, kExitTemporary);
        QCOMPARE(r.tries(), 2);
        QCOMPARE(r.count(u"Try 1 failed (temporary): "_s), 1);
        // No connection was ever made, so none was kept: each try connects once.
        QCOMPARE(r.count(u"The connection kept from an earlier message is gone"_s), 0);
        QVERIFY(r.log[r.log.size() - 2].contains(u"Message not sent after 2 tries: "_s));
        QVERIFY(r.endsWithEndOfSession());
        QVERIFY(!r.stderrText.isEmpty());
    }

    void tiedToItsCaller_data()
    {
        QTest::addColumn<QString>("callerPid"); // "self": this test's process, blat's parent
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("delivered");
        QTest::newRow("caller is the parent") << u"self"_s << kExitAccepted << 1;
        QTest::newRow("caller gone: another process is the parent") << u"1"_s << kExitTemporary << 0;
        QTest::newRow("no number: no tie") << u"x12"_s << kExitAccepted << 1;
    }

    // With BLAT_PARENT_PID the mailer sends only while the caller it names is its parent.
    void tiedToItsCaller()
    {
        QFETCH(QString, callerPid);
        QFETCH(int, exitCode);
        QFETCH(int, delivered);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"BLAT_PARENT_PID"_s,
            callerPid == u"self"_s ? QString::number(QCoreApplication::applicationPid()) : callerPid);
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s, sendArgs(sink, log));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), exitCode);
        QCOMPARE(sink.messages().size(), delivered);
        if (!delivered) {
            QVERIFY(!QFile::exists(log));
            QVERIFY(p.readAllStandardError().contains("calling program has ended"));
        }
    }

    void hangingServer()
    {
        SmtpSink::Options o;
        o.hang = true;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-timeout"_s << u"2"_s, log);

        QCOMPARE(r.exitCode, kExitTemporary);
        QVERIFY2(r.logText().contains(u"timed out"_s, Qt::CaseInsensitive), qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
    }

    // Each way a server can fail a message, and what the caller is told: the exit status
    // and the log's last word before "End of Session".
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");

        QTest::newRow("421 instead of a greeting") << u"connect:421"_s << kExitThrottled << u": 421 4.0.0"_s;
        QTest::newRow("554 instead of a greeting") << u"connect:554"_s << kExitRelay << u": greeting 554 5.0.0"_s;
        QTest::newRow("550 at EHLO and HELO") << u"ehlo:550"_s << kExitRelay << u": ehlo 550 5.0.0"_s;
        QTest::newRow("451 at EHLO and HELO") << u"ehlo:451"_s << kExitTemporary << u"server said: 451 4.0.0"_s;
        QTest::newRow("dropped after connecting") << u"connect:drop"_s << kExitTemporary << u"Message not sent after"_s;
        QTest::newRow("silent after connecting") << u"connect:silent"_s << kExitTemporary << u"timed out"_s;
        QTest::newRow("451 at RCPT") << u"rcpt:451"_s << kExitTemporary << u"server said: 451 4.0.0"_s;
        QTest::newRow("550 at RCPT") << u"rcpt:550"_s << kExitPermanent << u"server said: 550 5.0.0"_s;
        QTest::newRow("silent at RCPT") << u"rcpt:silent"_s << kExitTemporary << u"timed out"_s;
        QTest::newRow("dropped at RCPT") << u"rcpt:drop"_s << kExitTemporary
                                         << u"connection dropped during the message"_s;
        QTest::newRow("451 after DATA") << u"data:451"_s << kExitTemporary << u"server said: 451 4.0.0"_s;
        QTest::newRow("554 after DATA") << u"data:554"_s << kExitPermanent << u"server said: 554 5.0.0"_s;
        QTest::newRow("silent after DATA") << u"data:silent"_s << kExitTemporary << u"timed out"_s;
        QTest::newRow("dropped after DATA")
            << u"data:drop"_s << kExitTemporary << u"no reply to the end of the message"_s;
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);

        SmtpSink::Options o;
        o.faults = { fault };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-timeout"_s << u"2"_s << u"-try"_s << u"1"_s, log);

        QVERIFY2(r.exitCode == exitCode, qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
        const QString last = r.log.value(r.log.size() - 2);
        QVERIFY2(last.contains(outcomeLead(exitCode)) && last.contains(reason, Qt::CaseInsensitive),
            qPrintable(r.logText()));
        QCOMPARE(sink.messages().size(), 0);
        // A silent server costs the time-out and little more (no second wait for a QUIT
        // it will not answer either); the default would be 30 seconds.
        QVERIFY2(r.elapsedMs < 10'000, qPrintable(QString::number(r.elapsedMs)));
    }

    // A CA file that cannot be used is the relay's set-up, not the message's: a relay failure
    // (77) before any connection, so that the caller holds the work instead of failing it.
    void unusableCaFile_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QByteArray>("content"); // written to caFile when not null
        QTest::newRow("missing") << u"/nonexistent/ca.pem"_s << QByteArray();
        QTest::newRow("empty") << u"empty-ca.pem"_s << QByteArray("");
        QTest::newRow("a key, no certificate")
            << u"key-only.pem"_s << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n");
    }

    void unusableCaFile()
    {
        QFETCH(QString, caFile);
        QFETCH(QByteArray, content);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString file = content.isNull() ? caFile : writeFile(caFile, content);
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-cacert"_s << file, log);

        QCOMPARE(r.exitCode, kExitRelay);
        QVERIFY2(r.log.value(r.log.size() - 2).contains(u"Message not sent (relay failure): cafile "_s),
            qPrintable(r.logText()));
        QCOMPARE(sink.connectionCount(), 0);
    }

    // STARTTLS on offer and refused when asked: in auto, without a login, nothing more goes
    // over that connection, in clear or otherwise.
    void startTlsOfferedThenRefused()
    {
        SmtpSink::Options o;
        o.tlsCert = m_serverPem;
        o.tlsKey = m_serverKey;
        o.startTlsReply = u"454 4.7.0 TLS not available due to temporary reason"_s;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-try"_s << u"3"_s, log);

        QVERIFY2(r.exitCode == kExitRelay, qPrintable(r.logText()));
        QVERIFY2(r.log.value(r.log.size() - 2).contains(u"Message not sent (relay failure): starttls 454 4.7.0"_s),
            qPrintable(r.logText()));
        QCOMPARE(r.count(u">> MAIL"_s), 0);
        QCOMPARE(r.tries(), 1);
        QCOMPARE(sink.messages().size(), 0);
    }

    // The log is the caller's record of the send: without it nothing goes out.
    void logTrouble_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("reason");

        QTest::newRow("log directory missing") << u"/nonexistent/dir/x.log"_s << u"cannot open the log"_s;
        QTest::newRow("log is a directory") << u"DIR"_s << u"cannot open the log"_s;
        QTest::newRow("disk full") << u"/dev/full"_s << u"No space left on device"_s;
    }

    void logTrouble()
    {
        QFETCH(QString, log);
        QFETCH(QString, reason);
        if (log == u"DIR"_s)
            log = m_tmp.path();

        SmtpSink &sink = plainSink();
        const int connectionsBefore = sink.connectionCount();
        QStringList args = sendArgs(sink, logPath());
        args[args.indexOf(u"-log"_s) + 1] = log;
        const Run r = runBlat(args);

        QCOMPARE(r.exitCode, kExitTemporary);
        QVERIFY2(r.stderrText.contains(reason), qPrintable(r.stderrText));
        QCOMPARE(sink.connectionCount(), connectionsBefore);
        QCOMPARE(sink.messages().size(), 0);
    }

    // Once the server took the message, a log that cannot be finished (disk full) does not
    // turn it into a failure that would have it sent again.
    void acceptedDespiteLogFillingUp()
    {
        SmtpSink &sink = plainSink();
        const auto args = [&](const QString &log) {
            QStringList a = sendArgs(sink, log);
            a.removeAll(u"-logcmds"_s);
            return a;
        };
        // A first send shows where the line after the send begins.
        const QString fullLog = path(u"fill-a.log"_s);
        QFile::remove(fullLog);
        const Run first = runBlat(args(fullLog), fullLog);
        QCOMPARE(first.exitCode, kExitAccepted);
        const qsizetype acceptedAt = first.logBytes.indexOf("Message accepted");
        QVERIFY(acceptedAt > 0);
        const rlim_t limit = first.logBytes.lastIndexOf("\r\n", acceptedAt) + 2 + 5;

        const QString cutLog = path(u"fill-b.log"_s);
        QFile::remove(cutLog);
        const Run r = runBlat(args(cutLog), cutLog, {}, [limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size { limit, limit };
            ::setrlimit(RLIMIT_FSIZE, &size);
        });

        QVERIFY2(r.exitCode == kExitAccepted, qPrintable(r.stderrText));
        QCOMPARE(sink.messages().size(), 2);
        QCOMPARE(r.logBytes.size(), qsizetype(limit));
        QVERIFY(!r.logBytes.contains("End of Session"));
        QVERIFY2(r.stderrText.contains(u"cannot write the log"_s), qPrintable(r.stderrText));
    }

    // A job as Tavelmor sends it: its own log, with time stamps and the dialogue.
    QStringList sessionJob(const SmtpSink &sink, const QString &name, const QString &to = u"rcpt@x.test"_s) const
    {
        QFile::remove(path(name + u".tm1"_s));
        return { writeFile(name + u".txt"_s, "Body of " + name.toUtf8() + "\r\n"), u"-to"_s, to, u"-f"_s,
            u"sender@x.test"_s, u"-server"_s, sink.server(), u"-subject"_s, name, u"-log"_s, path(name + u".tm1"_s),
            u"-timestamp"_s, u"-logcmds"_s };
    }

    // The log of a session's job has the layout of a log of its own.
    static void verifyJobLog(const QStringList &log, const QString &lastWords)
    {
        QVERIFY2(log.size() > 4, qPrintable(log.join(u'\n')));
        QCOMPARE(log.first(), kProgramLine);
        QVERIFY(log[1].endsWith(u": Start of Session"_s));
        QVERIFY(log.last().endsWith(u": End of Session"_s));
        QCOMPARE(log.filter(u"Start of Session"_s).size(), 1);
        QCOMPARE(log.filter(u"End of Session"_s).size(), 1);
        QVERIFY2(log[log.size() - 2].contains(lastWords), qPrintable(log.join(u'\n')));
    }

    void sessionOneConnection_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("plain") << false;
        QTest::newRow("STARTTLS and AUTH, password at session start") << true;
    }

    void sessionOneConnection()
    {
        QFETCH(bool, secure);
        SmtpSink::Options o;
        if (secure) {
            o.tlsCert = m_serverPem;
            o.tlsKey = m_serverKey;
            o.authUser = u"bob"_s;
            o.authPassword = u"s3cr3t-Ä"_s;
        }
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));

        const QString tag = secure ? u"tls"_s : u"plain"_s;
        QByteArray input = secure ? secretLine("s3cr3t-\xc3\x84") : QByteArray();
        const int count = 4;
        for (int i = 1; i <= count; ++i) {
            QStringList args = sessionJob(sink, u"%1-%2"_s.arg(tag).arg(i));
            if (secure)
                args << u"-cacert"_s << m_caPem << u"-u"_s << u"bob"_s << u"-pw"_s << u"-"_s;
            input += jobLine(u"job-%1"_s.arg(i), args);
        }
        const QStringList sessionArgs
            = secure ? QStringList { u"-session"_s, u"-pw"_s, u"-"_s } : QStringList { u"-session"_s };
        const Run r = runBlat(sessionArgs, {}, input);

        QVERIFY2(r.exitCode == kExitAccepted, qPrintable(r.stderrText));
        const QStringList outcomes = outcomeLines(r.stdoutBytes);
        QCOMPARE(outcomes.size(), count);
        for (int i = 1; i <= count; ++i)
            QCOMPARE(
                outcomes[i - 1], u"job-%1 OK accepted 250 2.0.0 OK queued as %2"_s.arg(i).arg(i, 6, 10, QChar(u'0')));

        QCOMPARE(sink.connectionCount(), 1);
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), count);
        for (int i = 1; i <= count; ++i) {
            const QString name = u"%1-%2"_s.arg(tag).arg(i);
            QCOMPARE(messages[i - 1].connection, 1);
            QCOMPARE(messages[i - 1].tls, secure);
            QCOMPARE(messages[i - 1].authLogin, secure ? u"bob"_s : QString());
            QCOMPARE(parseMail(messages[i - 1].raw).subject(), name);
            const QStringList log = readLog(path(name + u".tm1"_s));
            verifyJobLog(log,
                secure ? u"Message accepted by the server over STARTTLS: 250"_s
                       : u"Message accepted by the server: 250"_s);
            // EHLO, STARTTLS and AUTH belong to the first message's log only.
            QCOMPARE(log.filter(u">> EHLO"_s).size(), i == 1 ? (secure ? 2 : 1) : 0); // again after STARTTLS
            QCOMPARE(log.filter(u">> AUTH"_s).size(), i == 1 && secure ? 1 : 0);
            QVERIFY(!log.join(u'\n').contains(u"s3cr3t"_s));
        }
    }

    void sessionConnectionEnds_data()
    {
        QTest::addColumn<int>("closeAfter");
        QTest::addColumn<int>("refuseAfter");
        QTest::addColumn<QString>("maxMessages");

        QTest::newRow("server closes after two") << 2 << 0 << QString();
        QTest::newRow("server answers 421 after two") << 0 << 2 << QString();
        QTest::newRow("-maxmessages 2") << 0 << 0 << u"2"_s;
    }

    // However the connection ends between messages, each message goes out once.
    void sessionConnectionEnds()
    {
        QFETCH(int, closeAfter);
        QFETCH(int, refuseAfter);
        QFETCH(QString, maxMessages);

        SmtpSink::Options o;
        o.closeAfter = closeAfter;
        o.refuseAfter = refuseAfter;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const int count = 5;
        QByteArray input;
        for (int i = 1; i <= count; ++i)
            input += jobLine(u"m%1"_s.arg(i), sessionJob(sink, u"ends-%1"_s.arg(i)));
        QStringList sessionArgs { u"-session"_s };
        if (!maxMessages.isEmpty())
            sessionArgs << u"-maxmessages"_s << maxMessages;
        const Run r = runBlat(sessionArgs, {}, input);

        QVERIFY2(r.exitCode == kExitAccepted, qPrintable(r.stderrText));
        const QStringList outcomes = outcomeLines(r.stdoutBytes);
        QCOMPARE(outcomes.size(), count);
        for (int i = 1; i <= count; ++i)
            QVERIFY2(outcomes[i - 1].startsWith(u"m%1 OK accepted 250 "_s.arg(i)), qPrintable(outcomes.join(u'\n')));
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), count);
        QList<int> connections;
        for (int i = 1; i <= count; ++i) {
            QCOMPARE(parseMail(messages[i - 1].raw).subject(), u"ends-%1"_s.arg(i));
            connections << messages[i - 1].connection;
            verifyJobLog(readLog(path(u"ends-%1.tm1"_s.arg(i))), u"Message accepted by the server: 250"_s);
        }
        QCOMPARE(connections, (QList<int> { 1, 1, 2, 2, 3 }));
        QCOMPARE(sink.connectionCount(), 3);
    }

    void sessionTemporaryFailureOnOne()
    {
        SmtpSink::Options o;
        o.tempFailRecipients = { u"busy@x.test"_s };
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        QByteArray input;
        for (int i = 1; i <= 4; ++i)
            input += jobLine(
                u"t%1"_s.arg(i), sessionJob(sink, u"temp-%1"_s.arg(i), i == 2 ? u"busy@x.test"_s : u"rcpt@x.test"_s));
        const Run r = runBlat({ u"-session"_s }, {}, input);

        QVERIFY2(r.exitCode == kExitAccepted, qPrintable(r.stderrText));
        const QStringList outcomes = outcomeLines(r.stdoutBytes);
        QCOMPARE(outcomes.size(), 4);
        QVERIFY(outcomes[0].startsWith(u"t1 OK accepted 250 "_s));
        QVERIFY2(outcomes[1].startsWith(u"t2 TEMP deferred server said: 451 4.2.0 <busy@x.test>"_s),
            qPrintable(outcomes[1]));
        QVERIFY(outcomes[2].startsWith(u"t3 OK accepted 250 "_s));
        QVERIFY(outcomes[3].startsWith(u"t4 OK accepted 250 "_s));
        QCOMPARE(sink.messages().size(), 3);
        verifyJobLog(readLog(path(u"temp-2.tm1"_s)), u"Message not sent after 1 try: server said: 451"_s);
        verifyJobLog(readLog(path(u"temp-3.tm1"_s)), u"Message accepted by the server: 250"_s);
    }

    void stopFinishesTheMessageInHand_data()
    {
        QTest::addColumn<bool>("callerDies"); // false: signals to the mailer itself
        QTest::addColumn<QList<int>>("stopSignals");
        QTest::newRow("SIGTERM") << false << QList<int> { SIGTERM };
        // The parent-death signal comes again as the orphan passes between a dying caller's threads.
        QTest::newRow("SIGHUP twice") << false << QList<int> { SIGHUP, SIGHUP };
        QTest::newRow("caller killed") << true << QList<int> {};
        // A service manager stopping what its crashed service left behind.
        QTest::newRow("caller killed, then SIGTERM") << true << QList<int> { SIGTERM };
    }

    // A stop, or its caller's death, while the server's reply to a message is on its way: the
    // message is finished and logged (the log locked until then, for a caller settling it
    // after a crash), and the job queued behind it is not started.
    void stopFinishesTheMessageInHand()
    {
        QFETCH(bool, callerDies);
        QFETCH(QList<int>, stopSignals);
        SmtpSink::Options o;
        o.replyDelaySeconds = 0.5; // the stop comes while the reply to the message is delayed
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QByteArray input
            = jobLine(u"s1"_s, sessionJob(sink, u"stop-1"_s)) + jobLine(u"s2"_s, sessionJob(sink, u"stop-2"_s));
        const QString inputFile = writeFile(u"stop-input.txt"_s, input);
        const QString outputFile = path(u"stop-output.txt"_s);
        const QString pidFile = path(u"stop-pid.txt"_s);
        QFile::remove(pidFile);
        const QString blat = QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s;

        QProcess p;
        if (callerDies) {
            // The shell is the caller: blat is its child and names it.
            p.start(u"/bin/sh"_s,
                { u"-c"_s, u"BLAT_PARENT_PID=$$ \"$0\" -session <\"$1\" >\"$2\" & echo $! >\"$3\"; wait"_s, blat,
                    inputFile, outputFile, pidFile });
        } else {
            p.start(blat, { u"-session"_s });
            QVERIFY(p.waitForStarted());
            p.write(input); // standard input stays open: only the signal ends the session
        }
        QVERIFY(p.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return sink.messages().size() == 1; }, 30000));
        pid_t mailer = static_cast<pid_t>(p.processId());
        if (callerDies) {
            ::kill(mailer, SIGKILL);
            QFile pid(pidFile);
            QVERIFY(pid.open(QIODevice::ReadOnly));
            mailer = pid.readAll().trimmed().toInt();
            QVERIFY(mailer > 0);
        }
        for (const int stopSignal : stopSignals)
            ::kill(mailer, stopSignal);

        QFile log(path(u"stop-1.tm1"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(::flock(log.handle(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK, "the log is not locked");
        QVERIFY(QTest::qWaitFor([&] { return ::flock(log.handle(), LOCK_SH | LOCK_NB) == 0; }, 20000));
        verifyJobLog(readLog(log.fileName()), u"Message accepted by the server: 250"_s);

        // The waits above ran the event loop, which may have seen the process end already.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(20000));
        QByteArray outcomes;
        if (callerDies) {
            const QString proc = u"/proc/"_s + QString::number(mailer);
            QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(proc); }, 20000));
            QFile out(outputFile);
            QVERIFY(out.open(QIODevice::ReadOnly));
            outcomes = out.readAll();
        } else {
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), kExitAccepted);
            outcomes = p.readAllStandardOutput();
        }
        const QStringList lines = outcomeLines(outcomes);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(u"s1 OK accepted 250 "_s), qPrintable(lines[0]));
        QVERIFY(!QFile::exists(path(u"stop-2.tm1"_s)));
        QCOMPARE(sink.messages().size(), 1);
    }

    // Every line gets its answer, so the caller never waits for one that will not come.
    void sessionBadJobs()
    {
        SmtpSink &sink = plainSink();
        QStringList withPassword = sessionJob(sink, u"bad-pw"_s);
        withPassword << u"-u"_s << u"bob"_s << u"-pw"_s << u"-"_s;
        QStringList noLog = sessionJob(sink, u"bad-log"_s);
        noLog[noLog.indexOf(u"-log"_s) + 1] = u"/nonexistent/dir/x.tm1"_s;
        const QByteArray input = "not json\n"
                                 "\n"
                                 "{\"args\":[\"x\"]}\n"
            + jobLine(u"has space"_s, sessionJob(sink, u"bad-id"_s)) + "{\"id\":\"no-args\",\"args\":\"x\"}\n"
            + jobLine(u"b1"_s, sessionJob(sink, u"bad-option"_s) << u"-frobnicate"_s) + jobLine(u"b2"_s, withPassword)
            + jobLine(u"b3"_s, noLog) + QByteArray(9 << 20, 'x') + '\n'
            + jobLine(u"good"_s, sessionJob(sink, u"good"_s));
        const Run r = runBlat({ u"-session"_s }, {}, input);

        QCOMPARE(r.exitCode, kExitAccepted);
        QStringList outcomes = outcomeLines(r.stdoutBytes);
        QCOMPARE(outcomes.size(), 9);
        // A line past the bound is read to its end and answered, never kept whole.
        QVERIFY2(outcomes.takeAt(7).startsWith(u"- PERM invalid bad job line: longer than 8388608 bytes"_s),
            qPrintable(outcomes.join(u'\n')));
        QVERIFY(outcomes[0].startsWith(u"- PERM invalid bad job line: "_s));
        QVERIFY(outcomes[1].startsWith(u"- PERM invalid bad job line: "_s));
        QVERIFY(outcomes[2].startsWith(u"- PERM invalid bad job line: "_s));
        QVERIFY(outcomes[3].startsWith(u"no-args PERM invalid bad job line: "_s));
        QVERIFY2(outcomes[4].startsWith(u"b1 PERM invalid unknown option -frobnicate"_s), qPrintable(outcomes[4]));
        QVERIFY2(outcomes[5].startsWith(u"b2 PERM invalid no password"_s), qPrintable(outcomes[5]));
        QVERIFY2(outcomes[6].startsWith(u"b3 TEMP log cannot open the log /nonexistent/dir/x.tm1"_s),
            qPrintable(outcomes[6]));
        QVERIFY(outcomes[7].startsWith(u"good OK accepted 250 "_s));
        QCOMPARE(sink.messages().size(), 1);
        verifyJobLog(readLog(path(u"bad-option.tm1"_s)), u"Error: unknown option -frobnicate"_s);
    }

    // The secret comes as one JSON string: a raw line, or a "secret" whose line break would
    // start a job of its own, ends the session before any job is read.
    void sessionSecretLineIsJson_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("raw password") << QByteArray("pw\n");
        QTest::newRow("token, then a job of the token's own") << QByteArray("tok\n");
        QTest::newRow("a JSON object") << QByteArray("{\"secret\":\"pw\"}\n");
    }

    void sessionSecretLineIsJson()
    {
        QFETCH(QByteArray, first);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const Run r
            = runBlat({ u"-session"_s, u"-xoauth2"_s, u"-"_s }, {}, first + jobLine(u"j"_s, sessionJob(sink, u"inj"_s)));
        QCOMPARE(r.exitCode, kExitPermanent);
        QVERIFY(r.stdoutBytes.isEmpty());
        QVERIFY2(r.stderrText.contains(u"not its password or token as one JSON string"_s), qPrintable(r.stderrText));
        QCOMPARE(sink.messages().size(), 0);
    }

    void sessionBadOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("password on the command line") << QStringList { u"-session"_s, u"-pw"_s, u"secret"_s };
        QTest::newRow("token on the command line") << QStringList { u"-session"_s, u"-xoauth2"_s, u"secret"_s };
        QTest::newRow("password and token") << QStringList { u"-session"_s, u"-pw"_s, u"-"_s, u"-xoauth2"_s, u"-"_s };
        QTest::newRow("-maxmessages 0") << QStringList { u"-session"_s, u"-maxmessages"_s, u"0"_s };
        QTest::newRow("unknown option") << QStringList { u"-session"_s, u"-to"_s, u"a@x.test"_s };
    }

    void sessionBadOptions()
    {
        QFETCH(QStringList, args);
        const Run r = runBlat(args, {}, jobLine(u"j"_s, { u"x"_s }));
        QCOMPARE(r.exitCode, kExitPermanent);
        QVERIFY(r.stdoutBytes.isEmpty());
        QVERIFY(!r.stderrText.contains(u"secret"_s));
    }

    void logLayout_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::newRow("with -timestamp") << true;
        QTest::newRow("without -timestamp") << false;
    }

    void logLayout()
    {
        QFETCH(bool, timestamps);
        SmtpSink::Options o;
        o.authUser = u"bob"_s;
        o.authPassword = u"Pa55-word"_s;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        QStringList args = sendArgs(sink, log);
        if (!timestamps)
            args.removeAll(u"-timestamp"_s);
        args << u"-subject"_s << u"Ação é"_s << u"-u"_s << u"bob"_s << u"-pw"_s << u"Pa55-word"_s << u"-security"_s
             << u"none"_s;

        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const Run r = runBlat(args, log);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QCOMPARE(r.exitCode, 0);

        QByteArray withoutLineEnds = r.logBytes;
        QVERIFY(!withoutLineEnds.replace("\r\n", "").contains('\n'));
        QVERIFY(r.logBytes.contains("Subject: A\xe7\xe3o \xe9"));
        QVERIFY(!r.logBytes.contains("Pa55-word"));
        QVERIFY(r.log.size() > 5);
        QCOMPARE(r.log.first(), kProgramLine);
        QStringList texts;
        for (const QString &line : r.log.mid(1)) {
            const QRegularExpressionMatch m = kStamp.match(line);
            QCOMPARE(m.hasMatch(), timestamps);
            if (timestamps) {
                const QDateTime stamp = QDateTime::fromString(line.left(19), u"yyyy.MM.dd HH:mm:ss"_s);
                QVERIFY2(stamp.isValid() && stamp >= before.addMSecs(-before.time().msec()) && stamp <= after,
                    qPrintable(line));
            }
            texts << (timestamps ? line.mid(21) : line);
        }
        QCOMPARE(texts.first(), u"Start of Session"_s);
        QVERIFY(texts[1].startsWith(u"Arguments: "_s));
        QVERIFY(texts[1].contains(u"-pw ********"_s));
        QVERIFY(texts[1].contains(u"Ação é"_s));
        QCOMPARE(texts.last(), u"End of Session"_s);
        QVERIFY(texts[texts.size() - 2].startsWith(u"Message accepted by the server: 250"_s));
        QVERIFY(r.endsWithEndOfSession());
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args"); // BODY stands for a readable body file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("logged");

        QTest::newRow("missing body file")
            << QStringList { u"/nonexistent/body.txt"_s } << kExitPermanent << u"/nonexistent/body.txt"_s;
        QTest::newRow("missing attachment") << QStringList { u"BODY"_s, u"-attach"_s, u"/nonexistent/a.pdf"_s }
                                            << kExitPermanent << u"/nonexistent/a.pdf"_s;
        QTest::newRow("attachment is a directory")
            << QStringList { u"BODY"_s, u"-attach"_s, u"/tmp"_s } << kExitPermanent << u"/tmp"_s;
        QTest::newRow("local part over 64 octets")
            << QStringList { u"BODY"_s, u"-cc"_s, QString(65, u'a') + u"@x.test"_s } << kExitPermanent
            << u"longer than SMTP allows"_s;
        QTest::newRow("address over 254 octets")
            << QStringList { u"BODY"_s, u"-bcc"_s, u"a@"_s + QString(250, u'b') + u".test"_s } << kExitPermanent
            << u"longer than SMTP allows"_s;
        QTest::newRow("unknown option") << QStringList { u"BODY"_s, u"-frobnicate"_s } << kExitPermanent
                                        << u"-frobnicate"_s;
        QTest::newRow("bad -try") << QStringList { u"BODY"_s, u"-try"_s, u"often"_s } << kExitPermanent << u"often"_s;
        QTest::newRow("bad -timeout") << QStringList { u"BODY"_s, u"-timeout"_s, u"0"_s } << kExitPermanent
                                      << u"-timeout"_s;
        QTest::newRow("option without its value") << QStringList { u"BODY"_s, u"-cc"_s } << kExitPermanent << u"-cc"_s;
        QTest::newRow("bad -security") << QStringList { u"BODY"_s, u"-security"_s, u"tls"_s } << kExitPermanent
                                       << u"bad -security value: tls"_s;
        QTest::newRow("token on the command line") << QStringList { u"BODY"_s, u"-u"_s, u"bob"_s, u"-xoauth2"_s,
            u"ya29.secret"_s } << kExitPermanent << u"-xoauth2 takes only"_s;
        QTest::newRow("-xoauth2 with -pw")
            << QStringList { u"BODY"_s, u"-u"_s, u"bob"_s, u"-xoauth2"_s, u"-"_s, u"-pw"_s, u"x"_s } << kExitPermanent
            << u"exclude each other"_s;
        QTest::newRow("-xoauth2 without -u")
            << QStringList { u"BODY"_s, u"-xoauth2"_s, u"-"_s } << kExitPermanent << u"needs the user"_s;
        QTest::newRow("address with a line break")
            << QStringList { u"BODY"_s, u"-cc"_s, u"a@x.test\r\nRCPT"_s } << kExitPermanent << u"bad recipient"_s;
    }

    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);

        SmtpSink &sink = plainSink();
        const QString log = logPath();
        args.replaceInStrings(QRegularExpression(u"^BODY$"_s), writeFile(u"plain.txt"_s, "Hi\r\n"));
        // The row's own arguments go last, so that a missing value really is missing.
        const QStringList common { u"-to"_s, u"a@x.test"_s, u"-f"_s, u"b@x.test"_s, u"-server"_s, sink.server(),
            u"-log"_s, log, u"-timestamp"_s };
        args = args.mid(0, 1) + common + args.mid(1);
        const Run r = runBlat(args, log);

        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.count(u"Error: "_s) == 1 && r.log[r.log.size() - 2].contains(u"Error: "_s)
                && r.logText().contains(logged),
            qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
        QCOMPARE(r.log.first(), kProgramLine);
        QCOMPARE(sink.messages().size(), 0);
    }

    void install()
    {
        const QString log = logPath();
        const Run r
            = runBlat({ u"-install"_s, u"smtp.x.test"_s, u"sender@x.test"_s, u"3"_s, u"25"_s, u"-log"_s, log }, log);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!QFile::exists(log));
    }
};

QTEST_GUILESS_MAIN(TestBlat)
#include "tst_blat.moc"
