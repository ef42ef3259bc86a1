#include "mailerprotocol.h"
#include "smtpsink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kExitAccepted = blat::protocol::kExitAccepted;
constexpr int kExitTemporary = blat::protocol::kExitTemporary;

struct Run {
    int exitCode = -1;
    QString log;
    QString outcomeLine; // the log's line before "End of Session"
    qint64 elapsedMs = 0;
};

// A loopback port whose listen queue is full: the kernel drops further SYNs, so a connection
// attempt neither succeeds nor fails, like a relay behind a firewall that drops packets.
class BlackHole {
public:
    BlackHole()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
            m_fillers.push_back(filler);
        }
    }
    ~BlackHole()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    BlackHole(const BlackHole &) = delete;
    BlackHole &operator=(const BlackHole &) = delete;
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace

// The mailer's waits, each against its own limit: they are about time, so they have a program
// of their own beside the mailer's other tests.
class TestBlatWaits final : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    Run runBlat(const SmtpSink &sink, const QStringList &limits) const { return runBlat(sink.server(), limits); }

    Run runBlat(const QString &server, const QStringList &limits) const
    {
        const QString body = m_tmp.filePath(u"body.txt"_s);
        QFile f(body);
        if (!f.open(QIODevice::WriteOnly) || f.write("Hello.\r\n") != 8)
            qFatal("cannot write %s", qPrintable(body));
        f.close();
        // One run at a time: each starts with a log of its own.
        const QString logFile = m_tmp.filePath(u"run.log"_s);
        QFile::remove(logFile);
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(TAVELMOR_BIN_DIR) + u"/blat"_s,
            QStringList { body, u"-to"_s, u"rcpt@x.test"_s, u"-f"_s, u"sender@x.test"_s, u"-server"_s, server,
                u"-subject"_s, u"Test"_s, u"-log"_s, logFile, u"-logcmds"_s }
                + limits);
        Run r;
        if (!p.waitForFinished(60'000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.elapsedMs = clock.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QFile logged(logFile);
        if (logged.open(QIODevice::ReadOnly))
            r.log = QString::fromLatin1(logged.readAll());
        const QStringList lines = r.log.split(u"\r\n"_s, Qt::SkipEmptyParts);
        r.outcomeLine = lines.size() >= 2 ? lines[lines.size() - 2] : QString();
        return r;
    }

private slots:
    void initTestCase() { QVERIFY(m_tmp.isValid()); }

    // Each wait has its own limit (RFC 5321's, scaled down here): the connection's, a reply's,
    // and the end of DATA's, by far the longest. A message the server took whole and did not
    // answer may have been delivered: it is not tried again, whatever -try says.
    void waits_data()
    {
        QTest::addColumn<QString>("fault"); // empty: none
        QTest::addColumn<double>("dataDelay"); // the relay's pause before its reply to the end of DATA
        QTest::addColumn<QStringList>("limits");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("underMs");

        const QStringList shortReplies { u"-connecttimeout"_s, u"1"_s, u"-replytimeout"_s, u"1"_s, u"-datatimeout"_s,
            u"4"_s };
        QTest::newRow("end of DATA answered after 2 s, replies wait 1 s")
            << QString() << 2.0 << (QStringList(shortReplies) << u"-try"_s << u"3"_s) << kExitAccepted << u"accepted"_s
            << 2000 << 4000;
        const QStringList longDataEnd { u"-connecttimeout"_s, u"1"_s, u"-replytimeout"_s, u"2"_s, u"-datatimeout"_s,
            u"30"_s, u"-try"_s, u"1"_s };
        QTest::newRow("greeting waits a reply's limit, not the connection's")
            << u"connect:silent"_s << 0.0 << longDataEnd << kExitTemporary
            << u"no reply from the server within 2 seconds"_s << 2000 << 5000;
        QTest::newRow("RCPT waits a reply's limit, not the end of DATA's")
            << u"rcpt:silent"_s << 0.0 << longDataEnd << kExitTemporary
            << u"no reply from the server within 2 seconds"_s << 2000 << 5000;
        QTest::newRow("end of DATA unanswered, not tried again")
            << u"data:silent"_s << 0.0 << QStringList { u"-timeout"_s, u"1"_s, u"-try"_s, u"3"_s } << kExitTemporary
            << u"no reply to the end of the message within 1 seconds - the server may have delivered it; not sent again"_s
            << 1000 << 4000;
    }

    void waits()
    {
        QFETCH(QString, fault);
        QFETCH(double, dataDelay);
        QFETCH(QStringList, limits);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);
        QFETCH(int, atLeastMs);
        QFETCH(int, underMs);

        SmtpSink::Options o;
        if (!fault.isEmpty())
            o.faults = { fault };
        o.dataReplyDelaySeconds = dataDelay;
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        const Run r = runBlat(sink, limits);

        QVERIFY2(r.exitCode == exitCode, qPrintable(r.log));
        QVERIFY2(r.outcomeLine.contains(logged), qPrintable(r.log));
        QVERIFY2(r.elapsedMs >= atLeastMs && r.elapsedMs < underMs, qPrintable(QString::number(r.elapsedMs)));
        QCOMPARE(sink.messages().size(), exitCode == kExitAccepted ? 1 : 0);
        if (fault.startsWith(u"data"_s))
            QCOMPARE(sink.connectionCount(), 1);
    }

    // The connection stays short (30 s in production) whatever the replies may take: a relay
    // that never completes it costs its own limit, not a reply's.
    void connectionWaitsItsOwnLimit()
    {
        const BlackHole relay;
        QVERIFY(relay.port() != 0);
        const Run r = runBlat(u"127.0.0.1:%1"_s.arg(relay.port()),
            { u"-connecttimeout"_s, u"1"_s, u"-replytimeout"_s, u"30"_s, u"-try"_s, u"1"_s });

        QVERIFY2(r.exitCode == kExitTemporary, qPrintable(r.log));
        QVERIFY2(r.outcomeLine.contains(u"no connection within 1 seconds"_s), qPrintable(r.log));
        QVERIFY2(r.elapsedMs >= 1000 && r.elapsedMs < 5000, qPrintable(QString::number(r.elapsedMs)));
    }
};

QTEST_GUILESS_MAIN(TestBlatWaits)
#include "tst_blat_waits.moc"
