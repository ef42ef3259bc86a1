/*
 * Runs ImapFolder against a local test mail server, started afresh before each test and dropped
 * after it. The tests check several things: that listing unseen messages and fetching them leaves
 * flags untouched; that a listing is bounded by a count and a fetch by a byte cap; that
 * markProcessed flags one message seen and moves it to a processed folder it creates when needed;
 * and that login and connection failures come back with the expected ImapCause. account() builds
 * the connection settings from the running server. state() snapshots every stored message's folder
 * and flags by Message-ID, and tests compare snapshots taken before and after. The CurlGlobal
 * member lives as long as the test object, and initTestCase requires it to be ready before any
 * test runs.
 */
#include "bounces/curlglobal.h"
#include "bounces/imapfolder.h"
#include "bounces/reportreader.h"
#include "dovecotserver.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

// Registered so ImapCause can be a data column of loginAndConnection_data.
Q_DECLARE_METATYPE(ImapCause)

namespace {

// The given id becomes both the Subject and the Message-ID, so a fetched message's subject tells
// which one it is, and state() keys on the same id. The body is followed by CR LF, so the default
// message ends in "Hello.\r\n".
QByteArray mail(const QByteArray &id, const QByteArray &body = "Hello.")
{
    return "From: alguem@cliente.test\r\nTo: caixa@empresa.test\r\nSubject: " + id + "\r\nMessage-ID: <" + id
        + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

using AccountSetup = std::function<void(ImapAccount &, const DovecotServer &)>;

} // namespace

// Each loginAndConnection row edits the account, and may read the server's ports, before the
// folder is built. Registering the type lets it travel through the data table.
Q_DECLARE_METATYPE(AccountSetup)

class TestImapFolder : public QObject {
    Q_OBJECT

    ImapAccount account() const
    {
        // Every field comes from the server started in init(), so this must only be called while
        // m_server is set. The connect and command limits in seconds bound how long a failing row
        // can take.
        ImapAccount a;
        a.folderUrl = m_server->imapsUrl();
        a.user = m_server->user();
        a.secret = m_server->password();
        a.caFile = m_server->caFile();
        a.connectSeconds = 10;
        a.commandSeconds = 30;
        return a;
    }

    // Folder and flags of every stored message, by Message-ID.
    QMap<QByteArray, QString> state() const
    {
        QMap<QByteArray, QString> result;
        // Each value reads "folder flags", e.g. "INBOX " for an unseen message and "INBOX S" for a
        // seen one. QMap::insert keeps only the last of two messages that share a Message-ID.
        for (const DovecotServer::Stored &s : m_server->stored())
            result.insert(s.messageId, s.folder + u' ' + s.flags);
        return result;
    }

    // Built with the test object, before initTestCase, and kept until the object is destroyed.
    CurlGlobal m_curl;
    std::unique_ptr<DovecotServer> m_server;

private slots:
    void initTestCase() { QVERIFY(m_curl.ok()); }

    void init()
    {
        // Each test gets a new server, so messages, flags and the processed folder never carry
        // from one test to the next. cleanup() destroys it again.
        m_server = std::make_unique<DovecotServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanup() { m_server.reset(); }

    // Listing and reading leave every message as it was: unseen stays unseen, seen is skipped.
    void listsAndReadsWithoutMarking()
    {
        // The third argument delivers this message already seen, so unseen() must leave it out and
        // its flags must still read "INBOX S" at the end.
        QVERIFY(m_server->deliver(mail("lida@cliente.test"), u"INBOX"_s, true));
        for (const QByteArray id : { "um@cliente.test", "dois@cliente.test", "tres@cliente.test" })
            QVERIFY(m_server->deliver(mail(id)));
        const QMap<QByteArray, QString> before = state();

        ImapFolder folder(account());
        // Asks for at most 100 uids. uids holds those returned, while total counts every unseen
        // message, so with three unseen both are 3 here.
        const ImapResult<UnseenMessages> unseen = folder.unseen(100);
        QVERIFY2(unseen, qPrintable(unseen ? QString() : unseen.error().failure.description));
        QCOMPARE(unseen->uids.size(), 3);
        QCOMPARE(unseen->total, 3);
        QStringList subjects;
        for (quint32 uid : unseen->uids) {
            const ImapResult<QByteArray> raw = folder.fetch(uid);
            QVERIFY2(raw, qPrintable(raw ? QString() : raw.error().failure.description));
            QVERIFY(raw->endsWith("Hello.\r\n"));
            // Takes the text after "Subject: " up to the next CR. The expected order of subjects
            // shows that the uids come in delivery order.
            subjects << QString::fromLatin1(raw->mid(raw->indexOf("Subject: ") + 9)).section(u'\r', 0, 0);
        }
        QCOMPARE(subjects, (QStringList { u"um@cliente.test"_s, u"dois@cliente.test"_s, u"tres@cliente.test"_s }));
        const QMap<QByteArray, QString> after = state();
        // After a full fetch the message still has no flags, so fetching does not mark a message
        // seen.
        QCOMPARE(after.value("um@cliente.test"), u"INBOX "_s);
        QCOMPARE(after.value("lida@cliente.test"), u"INBOX S"_s);
        QCOMPARE(after.keys(), before.keys());
        // A second listing returns the same uids, which again shows that nothing was marked.
        QCOMPARE(folder.unseen(100)->uids, unseen->uids);
    }

    // A report as the server hands it over, byte for byte, reads the same as from the file.
    void readsAFetchedReport()
    {
        QFile sample(QStringLiteral(TAVELMOR_REPORT_SAMPLES "/office365-ndr.eml"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        // Unlike sample() in the report test, existing CR LF is not undone first. The bytes
        // produced here are delivered and must come back from fetch exactly as they are.
        const QByteArray raw = sample.readAll().replace("\n", "\r\n");
        QVERIFY(m_server->deliver(raw));
        ImapFolder folder(account());
        const ImapResult<UnseenMessages> unseen = folder.unseen(10);
        QVERIFY(unseen && unseen->uids.size() == 1);
        const ImapResult<QByteArray> fetched = folder.fetch(unseen->uids.first());
        QVERIFY(fetched);
        QCOMPARE(*fetched, raw);
        const Result<std::optional<DeliveryReport>> read = readDeliveryReport(*fetched);
        QVERIFY(read && read->has_value());
        QCOMPARE((*read)->originalMessageId, QByteArray("20261214092001.4301.0f0e0d0c0b0a@empresa.test"));
    }

    // A huge folder is read a batch at a time, and a huge message only up to the cap.
    void readsInBoundedPieces()
    {
        // Five messages with bodies of 20000 bytes each, so an unbounded listing or an uncapped
        // fetch would both be large.
        for (int i = 0; i < 5; ++i)
            QVERIFY(m_server->deliver(mail("m" + QByteArray::number(i) + "@cliente.test", QByteArray(20000, 'x'))));
        ImapFolder folder(account());
        // A batch of two: uids holds two entries while total still counts all five unseen.
        const ImapResult<UnseenMessages> first = folder.unseen(2);
        QVERIFY(first);
        QCOMPARE(first->uids.size(), 2);
        QCOMPARE(first->total, 5);
        // A cap of 1000 bytes returns exactly the first 1000 bytes of the message. That still
        // covers the headers, so the first delivered message's Message-ID is found in it.
        const ImapResult<QByteArray> cut = folder.fetch(first->uids.first(), 1000);
        QVERIFY(cut);
        QCOMPARE(cut->size(), 1000);
        QVERIFY(cut->contains("Message-ID: <m0@cliente.test>"));
    }

    // Marking one: it alone is flagged seen and moved; the folder is made on first need; every
    // other message stays exactly where and as it was.
    void markingMovesOnlyThatMessage()
    {
        QVERIFY(m_server->deliver(mail("lida@cliente.test"), u"INBOX"_s, true));
        for (const QByteArray id : { "um@cliente.test", "devolucao@cliente.test", "tres@cliente.test" })
            QVERIFY(m_server->deliver(mail(id)));
        ImapFolder folder(account());
        const ImapResult<UnseenMessages> unseen = folder.unseen(100);
        QVERIFY(unseen);
        const QMap<QByteArray, QString> before = state();

        // Marks the middle one of the three unseen uids. The processed folder does not exist yet,
        // so this call has to create it before moving the message.
        const ImapStatus marked = folder.markProcessed(unseen->uids.at(1));
        QVERIFY2(marked, qPrintable(marked ? QString() : marked.error().failure.description));
        QCOMPARE(folder.processedFolderName(), u"Tavelmor/Processadas"_s);
        // The expected state is the earlier snapshot with only the marked message changed, now in
        // the processed folder with the seen flag.
        QMap<QByteArray, QString> expected = before;
        expected.insert("devolucao@cliente.test", u"Tavelmor/Processadas S"_s);
        QCOMPARE(state(), expected);
        // The remaining unseen uids are the first and third, unchanged, so moving one message
        // leaves the others' uids in INBOX as they were.
        QCOMPARE(folder.unseen(100)->uids, (QList<quint32> { unseen->uids.at(0), unseen->uids.at(2) }));

        // Again, with the folder already there, and from a fresh connection.
        ImapFolder again(account());
        // A second ImapFolder, on its own connection, marks the first uid taken from the earlier
        // listing; the processed folder already exists this time.
        QVERIFY(again.markProcessed(unseen->uids.at(0)));
        expected.insert("um@cliente.test", u"Tavelmor/Processadas S"_s);
        QCOMPARE(state(), expected);
    }

    void loginAndConnection_data()
    {
        QTest::addColumn<AccountSetup>("setup");
        QTest::addColumn<bool>("works");
        QTest::addColumn<ImapCause>("cause");
        // Each row passes a cause, but loginAndConnection compares it only for rows whose works is
        // false.
        const auto row = [](const char *name, AccountSetup setup, bool works, ImapCause cause) {
            QTest::newRow(name) << setup << works << cause;
        };
        row(
            "password over imaps", [](ImapAccount &, const DovecotServer &) {}, true, ImapCause::Unreachable);
        row(
            "XOAUTH2 bearer token", [](ImapAccount &a, const DovecotServer &) { a.login = ImapLogin::Xoauth2; }, true,
            ImapCause::Unreachable);
        // The plain port is used with requireStartTls set, so the connection has to be upgraded
        // before login for the row to work.
        row(
            "imap:// upgraded by STARTTLS",
            [](ImapAccount &a, const DovecotServer &s) {
                a.folderUrl = u"imap://127.0.0.1:%1/INBOX"_s.arg(s.imapPort());
                a.requireStartTls = true;
            },
            true, ImapCause::Unreachable);
        row(
            "imap:// in clear text on this machine",
            [](ImapAccount &a, const DovecotServer &s) {
                a.folderUrl = u"imap://127.0.0.1:%1/INBOX"_s.arg(s.imapPort());
            },
            true, ImapCause::Unreachable);
        row(
            "wrong password", [](ImapAccount &a, const DovecotServer &) { a.secret = u"outra"_s; }, false,
            ImapCause::LoginRefused);
        row(
            "token refused",
            [](ImapAccount &a, const DovecotServer &) {
                a.login = ImapLogin::Xoauth2;
                a.secret = u"expirado"_s;
            },
            false, ImapCause::LoginRefused);
        // The listener is opened only to learn a free port number. It closes when probe leaves the
        // lambda, so connecting to that port is expected to fail as Unreachable.
        row(
            "closed port",
            [](ImapAccount &a, const DovecotServer &) {
                QTcpServer probe;
                QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
                a.folderUrl = u"imaps://127.0.0.1:%1/INBOX"_s.arg(probe.serverPort());
            },
            false, ImapCause::Unreachable);
        // Clearing the CA file leaves the test server's certificate unverifiable, which must come
        // back as ImapCause::Tls.
        row(
            "test authority not trusted", [](ImapAccount &a, const DovecotServer &) { a.caFile.clear(); }, false,
            ImapCause::Tls);
        row(
            "clear text to another host",
            [](ImapAccount &a, const DovecotServer &) { a.folderUrl = u"imap://mail.empresa.test/INBOX"_s; }, false,
            ImapCause::Setting);
        // The login itself is valid but the folder does not exist, so the failure must be
        // ImapCause::Refused.
        row(
            "no such folder", [](ImapAccount &a, const DovecotServer &s) { a.folderUrl = s.imapsUrl(u"NaoExiste"_s); },
            false, ImapCause::Refused);
    }

    void loginAndConnection()
    {
        QFETCH(AccountSetup, setup);
        QFETCH(bool, works);
        QFETCH(ImapCause, cause);
        // One message is delivered so that every working row can check that total is 1.
        QVERIFY(m_server->deliver(mail("um@cliente.test")));
        ImapAccount a = account();
        setup(a, *m_server);
        ImapFolder folder(a);
        const ImapResult<UnseenMessages> unseen = folder.unseen(10);
        if (works) {
            QVERIFY2(unseen, qPrintable(unseen ? QString() : unseen.error().failure.description));
            QCOMPARE(unseen->total, 1);
            return;
        }
        // Each failing row must carry its cause and a non-empty description, and the description
        // must never contain the account's password.
        QVERIFY(!unseen);
        QCOMPARE(unseen.error().cause, cause);
        QVERIFY(!unseen.error().failure.description.isEmpty());
        QVERIFY(!unseen.error().failure.description.contains(m_server->password()));
    }
};

QTEST_GUILESS_MAIN(TestImapFolder)
#include "tst_imapfolder.moc"
