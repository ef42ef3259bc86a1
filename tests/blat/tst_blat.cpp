#include "mime.h"
#include "smtpsink.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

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

} // namespace

class TestBlat : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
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

    static Run runBlat(const QStringList &args, const QString &log = {})
    {
        QProcess p;
        p.start(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s, args);
        Run r;
        if (!p.waitForFinished(5 * 60 * 1000)) {
            p.kill();
            p.waitForFinished();
            qWarning("blat did not finish");
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.stderrText = QString::fromUtf8(p.readAllStandardError());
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
        makeCertificates();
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

        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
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
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-port"_s << u"1"_s, log);
        QVERIFY2(r.exitCode == 0, qPrintable(r.logText()));
        QCOMPARE(sink.messages().size(), 1);
    }

    void recipients()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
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

        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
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

    void authentication_data()
    {
        QTest::addColumn<QStringList>("credentials");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("logged");

        QTest::newRow("right password") << QStringList { u"-u"_s, u"bob"_s, u"-pw"_s, u"s3cr3t-Ä"_s } << true
                                        << u"235"_s;
        QTest::newRow("wrong password") << QStringList { u"-u"_s, u"bob"_s, u"-pw"_s, u"wrong-pass"_s } << false
                                        << u"535"_s;
        QTest::newRow("no credentials") << QStringList {} << false << u"530"_s;
    }

    void authentication()
    {
        QFETCH(QStringList, credentials);
        QFETCH(bool, sent);
        QFETCH(QString, logged);

        SmtpSink::Options o;
        o.authUser = u"bob"_s;
        o.authPassword = u"s3cr3t-Ä"_s;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << credentials << u"-try"_s << u"3"_s, log);

        QCOMPARE(r.exitCode == 0, sent);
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

        QVERIFY2((r.exitCode == 0) == sent, qPrintable(r.logText()));
        QVERIFY(r.logText().contains(u">> STARTTLS"_s));
        QVERIFY(r.endsWithEndOfSession());
        const QList<SinkMessage> messages = sink.messages();
        QCOMPARE(messages.size(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(r.tries(), 1);
            return;
        }
        QVERIFY(messages[0].tls);
        QCOMPARE(messages[0].authLogin, withAuth ? u"bob"_s : QString());
        QCOMPARE(parseMail(messages[0].raw).text, kAccents);
        QVERIFY(r.logText().contains(u"accepted by the server over STARTTLS"_s));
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

        QVERIFY2((r.exitCode == 0) == sent, qPrintable(r.logText()));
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

        QVERIFY(r.exitCode != 0);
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
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.tries(), 2);
        QCOMPARE(r.count(u"Try 1 failed (temporary): "_s), 1);
        QVERIFY(r.log[r.log.size() - 2].contains(u"Message not sent after 2 tries: "_s));
        QVERIFY(r.endsWithEndOfSession());
        QVERIFY(!r.stderrText.isEmpty());
    }

    void hangingServer()
    {
        SmtpSink::Options o;
        o.hang = true;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const QString log = logPath();
        const Run r = runBlat(sendArgs(sink, log) << u"-timeout"_s << u"2"_s, log);

        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.logText().contains(u"timed out"_s, Qt::CaseInsensitive), qPrintable(r.logText()));
        QVERIFY(r.endsWithEndOfSession());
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
        args << u"-subject"_s << u"Ação é"_s << u"-u"_s << u"bob"_s << u"-pw"_s << u"Pa55-word"_s;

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
            << QStringList { u"/nonexistent/body.txt"_s } << 2 << u"/nonexistent/body.txt"_s;
        QTest::newRow("missing attachment")
            << QStringList { u"BODY"_s, u"-attach"_s, u"/nonexistent/a.pdf"_s } << 2 << u"/nonexistent/a.pdf"_s;
        QTest::newRow("attachment is a directory")
            << QStringList { u"BODY"_s, u"-attach"_s, u"/tmp"_s } << 2 << u"/tmp"_s;
        QTest::newRow("missing CA file") << QStringList { u"BODY"_s, u"-cacert"_s, u"/nonexistent/ca.pem"_s } << 2
                                         << u"/nonexistent/ca.pem"_s;
        QTest::newRow("unknown option") << QStringList { u"BODY"_s, u"-frobnicate"_s } << 1 << u"-frobnicate"_s;
        QTest::newRow("bad -try") << QStringList { u"BODY"_s, u"-try"_s, u"often"_s } << 1 << u"often"_s;
        QTest::newRow("option without its value") << QStringList { u"BODY"_s, u"-cc"_s } << 1 << u"-cc"_s;
        QTest::newRow("address with a line break")
            << QStringList { u"BODY"_s, u"-cc"_s, u"a@x.test\r\nRCPT"_s } << 1 << u"bad recipient"_s;
    }

    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);

        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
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
