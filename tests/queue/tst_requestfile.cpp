/*
 * Exercises readRequestText on CR LF request texts built from tagged sections such as toaddress,
 * subject, body and attachments, checking either the exact refusal reason or the fields it fills.
 * Attachment names are resolved against a queue directory prepared once in initTestCase, which
 * holds one non-empty PDF and one empty PDF. finishedName and listQueueFiles are then checked on
 * their own.
 */
#include "queue/queuefiles.h"
#include "queue/requestfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Lines joined with CR LF, the way the installation's programs write request files.
QString file(std::initializer_list<const char *> lines, bool finalLineEnd = true)
{
    QStringList l;
    for (const char *s : lines)
        l << QString::fromUtf8(s);
    // For example, { "a", "b" } gives a CR LF b CR LF; with finalLineEnd false, the last CR LF is
    // left off.
    return l.join(QStringLiteral("\r\n")) + (finalLineEnd ? QStringLiteral("\r\n") : QString());
}

} // namespace

class TestRequestFile final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile good(m_dir.filePath(QStringLiteral("anexo.pdf")));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write("%PDF");
        good.close();
        QFile empty(m_dir.filePath(QStringLiteral("vazio.pdf")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // Reasons are compared exactly: the empty text gives Invalido with a capital I, unlike the
        // other format refusals.
        QTest::newRow("no line at all") << QString() << QStringLiteral("Formato Invalido");
        QTest::newRow("blank line between sections")
            << file({ "subject", "a", "end-subject", "", "body", "x", "end-body", "fim" })
            << QStringLiteral("Formato invalido");
        QTest::newRow("upper-case tag") << file({ "SUBJECT", "a", "end-subject", "x" })
                                        << QStringLiteral("Formato invalido");
        QTest::newRow("toaddress then end tag")
            << file({ "toaddress", "end-toaddress", "x" }) << QStringLiteral("Falta endereço para envio");
        // Blanks around an end tag are ignored, so this section ends with no address.
        QTest::newRow("fromaddress then end tag")
            << file({ "fromaddress", "  end-fromaddress ", "x" }) << QStringLiteral("Falta endereço do envio");
        // The address is on the last line, which is never read as content, so the section counts
        // as empty. This is why most rows end with a throwaway x line.
        QTest::newRow("fromaddress content is the last line")
            << file({ "fromaddress", "a@b" }) << QStringLiteral("Falta endereço do envio");
        // Contrast this with the empty body in the middle further down, which is accepted; here
        // end-body is the last line.
        QTest::newRow("empty body as last section")
            << file({ "subject", "s", "end-subject", "body", "end-body" }) << QStringLiteral("Formato incompleto");
        // The reason quotes the path with its surrounding blanks removed.
        QTest::newRow("attachment missing") << file({ "attachments", "  /nao/existe.pdf ", "end-attachments", "x" })
                                            << QStringLiteral("Arq. Anexo /nao/existe.pdf Invalido");
        // LF alone is refused here, while the bare-CR row further down is accepted with no CR LF
        // pair at all.
        QTest::newRow("LF line ends only") << QStringLiteral("fromaddress\nde@x.com\nend-fromaddress\nx\n")
                                           << QStringLiteral("Arquivo sem quebras de linha CR LF");
        // The file exists in the queue directory but holds no bytes, and gets the same refusal as
        // a missing file. The attachments1 tag is handled as an attachment section.
        QTest::newRow("attachment of zero length") << file({ "attachments1", "vazio.pdf", "end-attachments1", "x" })
                                                   << QStringLiteral("Arq. Anexo vazio.pdf Invalido");
    }

    void refusals()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const RequestReading r = readRequestText(text, m_dir.path());
        QVERIFY(r.refused);
        QCOMPARE(r.reason, reason);
    }

    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("complete file") << file({ "fromaddress", "de@x.com", "end-fromaddress", "toaddress",
            "a@x.com;b@x.com", "end-toaddress", "subject", "Olá", "end-subject", "body", "  linha um  ", "linha dois",
            "end-body" }) << QStringLiteral("a@x.com;b@x.com")
                                       << QStringLiteral("Olá") << QStringLiteral("linha um\r\nlinha dois\r\n");
        QTest::newRow("tags with blanks around") << file({ "  toaddress  ", "a@x", " end-toaddress", "x" })
                                                 << QStringLiteral("a@x") << QString() << QString();
        // A blank address is accepted with an empty toAddress, unlike an address section that has
        // no line before its end tag.
        QTest::newRow("blank address content")
            << file({ "toaddress", "   ", "end-toaddress", "x" }) << QString() << QString() << QString();
        QTest::newRow("last line is an unexamined tag") << file({ "toaddress", "a@x", "end-toaddress", "subject" })
                                                        << QStringLiteral("a@x") << QString() << QString();
        QTest::newRow("single line passes with nothing")
            << file({ "whatever it says" }) << QString() << QString() << QString();
        // Only the first content line becomes the subject.
        QTest::newRow("second subject line dropped")
            << file({ "subject", "um", "dois", "end-subject", "x" }) << QString() << QStringLiteral("um") << QString();
        QTest::newRow("empty body in the middle")
            << file({ "body", "end-body", "toaddress", "a@x", "end-toaddress", "x" }) << QStringLiteral("a@x")
            << QString() << QString();
        // With no end tag, the body runs to the line before the last, so tres is dropped.
        QTest::newRow("body without end tag stops before last line")
            << file({ "body", "um", "dois", "tres" }) << QString() << QString() << QStringLiteral("um\r\ndois\r\n");
        QTest::newRow("later section wins")
            << file({ "toaddress", "a@x", "end-toaddress", "toaddress", "b@x", "end-toaddress", "x" })
            << QStringLiteral("b@x") << QString() << QString();
        // A CR splits lines even without an LF, while an LF alone stays inside the line, giving
        // the subject um LF dois.
        QTest::newRow("lone CR ends a line, lone LF does not") << QStringLiteral("subject\rum\ndois\rend-subject\r\nx")
                                                               << QString() << QStringLiteral("um\ndois") << QString();
        // Lines are blank-trimmed, blank lines inside the body are kept, and each body line is
        // written back ending in CR LF.
        QTest::newRow("body of bare CRs: each a CR LF line, blanks trimmed")
            << QStringLiteral("body\r a \r\r\rb\rend-body\rx") << QString() << QString()
            << QStringLiteral("a\r\n\r\n\r\nb\r\n");
        QTest::newRow("no final line end") << file({ "toaddress", "a@x", "end-toaddress", "x" }, false)
                                           << QStringLiteral("a@x") << QString() << QString();
    }

    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        const RequestReading r = readRequestText(text, m_dir.path());
        QVERIFY2(!r.refused, qPrintable(r.reason));
        QCOMPARE(r.request.toAddress, to);
        QCOMPARE(r.request.subject, subject);
        QCOMPARE(r.request.body, body);
    }

    void goodAttachmentResolvedFromQueueDirectory()
    {
        const RequestReading r
            = readRequestText(file({ "attachments", "anexo.pdf", "end-attachments", "x" }), m_dir.path());
        QVERIFY(!r.refused);
        // A bare file name in the attachments section becomes its full path in the queue
        // directory, stored in attachment1.
        QCOMPARE(r.request.attachment1, m_dir.filePath(QStringLiteral("anexo.pdf")));
    }

    void veryLongLineIsRead()
    {
        // A line of 1048576 characters between the subject tags must come back whole.
        const QString big(1024 * 1024, QLatin1Char('a'));
        const QString text = QStringLiteral("subject\r\n") + big + QStringLiteral("\r\nend-subject\r\nx");
        QCOMPARE(readRequestText(text, m_dir.path()).request.subject.size(), big.size());
    }

    void finishedNames_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sent") << QStringLiteral("pedido 12.txt") << true << QStringLiteral("PEDIDO 12.OKK");
        QTest::newRow("refused") << QStringLiteral("Pedido.TxT") << false << QStringLiteral("PEDIDO.ERR");
        // Only the first .txt is replaced, while the whole name is still upper-cased.
        QTest::newRow("first .TXT only") << QStringLiteral("a.txt.txt") << true << QStringLiteral("A.OKK.TXT");
    }

    void finishedNames()
    {
        QFETCH(QString, listed);
        QFETCH(bool, sent);
        QFETCH(QString, expected);
        QCOMPARE(finishedName(listed, sent), expected);
    }

    void listingIgnoresCaseAndDirectories()
    {
        QTemporaryDir q;
        for (const char *name : { "b.TXT", "A.txt", "c.Txt", "d.okk", "e.txt.bak" }) {
            QFile f(q.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(q.path()).mkdir(QStringLiteral("x.txt")));
        // The .okk file, the .txt.bak file and the directory named x.txt are left out, while .txt
        // is matched in any case.
        QCOMPARE(listQueueFiles(q.path()),
            (QStringList { QStringLiteral("A.txt"), QStringLiteral("b.TXT"), QStringLiteral("c.Txt") }));
    }
};

QTEST_GUILESS_MAIN(TestRequestFile)
#include "tst_requestfile.moc"
