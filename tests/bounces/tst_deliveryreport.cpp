/*
 * Checks readDeliveryReport against sample messages and inline bytes. Each sample is loaded with
 * CR LF line ends and parsed. The tests then compare the original Message-ID, the form, one line
 * per recipient and the first diagnostic with a table. The result has two layers: it holds an
 * error with a description when a message is taken for a report but names no recipient; otherwise
 * it holds an optional report, which is empty for mail that is no report. actionName and
 * outcomeName turn the enums into words, so each recipient flattens to one space-joined line and
 * the whole report compares as a string list.
 */
#include "bounces/reportreader.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The path is built from the TAVELMOR_REPORT_SAMPLES build macro. An unopenable file gives an
// empty array, which every caller rejects with QVERIFY(!raw.isEmpty()) before parsing. Turning CR
// LF into LF first, and only then LF into CR LF, gives exactly one CR LF per line end whichever
// ending the file was saved with, never CR CR LF.
QByteArray sample(const QString &name)
{
    QFile file(QStringLiteral(TAVELMOR_REPORT_SAMPLES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // As a mailbox hands it over: CR LF line ends.
    return file.readAll().replace("\r\n", "\n").replace("\n", "\r\n");
}

// Unknown, and any value outside the listed ones, falls through to "?". An action the reader could
// not name then shows up as a mismatch instead of matching any expected row.
QString actionName(ReportAction action)
{
    switch (action) {
    case ReportAction::Failed:
        return u"failed"_s;
    case ReportAction::Delayed:
        return u"delayed"_s;
    case ReportAction::Delivered:
        return u"delivered"_s;
    case ReportAction::Relayed:
        return u"relayed"_s;
    case ReportAction::Expanded:
        return u"expanded"_s;
    case ReportAction::Unknown:
        break;
    }
    return u"?"_s;
}

// Other and any unlisted value both give "other", so only bounce and delay are told apart.
QString outcomeName(ReportOutcome outcome)
{
    switch (outcome) {
    case ReportOutcome::Bounce:
        return u"bounce"_s;
    case ReportOutcome::Delay:
        return u"delay"_s;
    case ReportOutcome::Other:
        break;
    }
    return u"other"_s;
}

} // namespace

class TestDeliveryReport : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a sample file and the Message-ID expected as the original. It also gives the
    // recipient lines in report order, the first recipient's diagnostic, and whether the report is
    // read from headers quoted in its text rather than from a returned part.
    void readsEachForm_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("originalId");
        // One line a recipient: address as sent, final address, status, action, how it counts.
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("firstDiagnostic");
        QTest::addColumn<bool>("quoted");

        QTest::newRow("Postfix bounce, returned headers")
            << u"postfix-bounce.eml"_s << u"20261214091238.4242.1a2b3c4d5e6f@empresa.test"_s
            << QStringList { u"fulano@cliente.test fulano@cliente.test 5.1.1 failed bounce"_s }
            << u"550 5.1.1 <fulano@cliente.test>: Recipient address rejected: User unknown in virtual mailbox table"_s
            << false;
        // A 4.x status with action delayed must come out with outcome delay, so a warning is
        // counted apart from a bounce.
        QTest::newRow("Postfix delay warning is counted, not a bounce")
            << u"postfix-delayed.eml"_s << u"20261214091454.4250.77aa88bb99cc@empresa.test"_s
            << QStringList { u"compras@lento.test compras@lento.test 4.4.1 delayed delay"_s }
            << u"connect to mx.lento.test[198.51.100.7]:25: Connection timed out"_s << false;
        // The second recipient's final address differs from the address as sent, so this row
        // checks that the two fields are kept apart.
        QTest::newRow("Office 365, two recipients, one forwarded")
            << u"office365-ndr.eml"_s << u"20261214092001.4301.0f0e0d0c0b0a@empresa.test"_s
            << QStringList { u"financeiro@cliente.test financeiro@cliente.test 5.1.10 failed bounce"_s,
                   u"diretoria@cliente.test presidencia@cliente.test 5.2.2 failed bounce"_s }
            << u"550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"_s << false;
        // The expected diagnostic shows folded continuation lines joined with single spaces, each
        // 550 prefix left in place.
        QTest::newRow("Gmail, folded diagnostic, whole original returned")
            << u"gmail-dsn.eml"_s << u"20261214093010.4400.abcdef012345@empresa.test"_s
            << QStringList { u"beltrano@cliente.test beltrano@cliente.test 5.1.1 failed bounce"_s }
            << u"550-5.1.1 The email account that you tried to reach does not exist. Please try 550-5.1.1 "
               u"double-checking the recipient's email address for typos or 550 5.1.1 unnecessary spaces."_s
            << false;
        // Two recipients read from text that quotes the original, so this is the one row expecting
        // ReportForm::QuotedHeaders.
        QTest::newRow("qmail notice quoting the original in its text")
            << u"qmail-notice.eml"_s << u"20261214094001.4500.00ff00ff00ff@empresa.test"_s
            << QStringList { u"ciclano@cliente.test ciclano@cliente.test 5.1.1 failed bounce"_s,
                   u"cheio@cliente.test cheio@cliente.test 5.0.0 failed bounce"_s }
            << u"Sorry, no mailbox here by that name. (#5.1.1)"_s << true;
        // The Message-ID found in the report is expected back as it stands; nothing in this reader
        // checks it against mail that was sent.
        QTest::newRow("report of a message we never sent keeps its own id")
            << u"never-sent.eml"_s << u"forjada-123@spammer.test"_s
            << QStringList { u"alvo@outro.test alvo@outro.test 5.7.1 failed bounce"_s }
            << u"554 5.7.1 Message rejected as spam"_s << false;
    }

    void readsEachForm()
    {
        QFETCH(QString, file);
        QFETCH(QString, originalId);
        QFETCH(QStringList, recipients);
        QFETCH(QString, firstDiagnostic);
        QFETCH(bool, quoted);

        const QByteArray raw = sample(file);
        QVERIFY(!raw.isEmpty());
        // The outer Result fails only for a message taken as a report that cannot be read; the
        // inner optional is empty when the message is no report. The test needs both to hold a
        // value.
        const Result<std::optional<DeliveryReport>> read = readDeliveryReport(raw);
        QVERIFY2(read.has_value(), qPrintable(read ? QString() : read.error().description));
        QVERIFY2(read->has_value(), "not taken for a report");
        const DeliveryReport &report = **read;
        QCOMPARE(QString::fromLatin1(report.originalMessageId), originalId);
        QCOMPARE(report.form == ReportForm::QuotedHeaders, quoted);
        QStringList seen;
        for (const RecipientResult &r : report.recipients) {
            seen << QStringList { r.recipient, r.finalRecipient, r.status, actionName(r.action),
                outcomeName(r.outcome()) }
                        .join(u' ');
        }
        QCOMPARE(seen, recipients);
        // first() needs at least one recipient. The list comparison just before it already
        // requires one or two for every row.
        QCOMPARE(report.recipients.first().diagnostic, firstDiagnostic);
    }

    // A person's reply (In-Reply-To one of ours, even quoting our headers), an absence notice
    // sent with an empty return path, a newsletter with report-like words in its text, or a
    // report someone forwarded to us: none of them is a report.
    void ignoresWhatIsNoReport_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("reply") << u"reply.eml"_s;
        QTest::newRow("out of office") << u"out-of-office.eml"_s;
        QTest::newRow("unrelated") << u"unrelated.eml"_s;
        QTest::newRow("forwarded report") << u"forwarded-report.eml"_s;
    }

    // Here the outer Result must succeed and only the optional must be empty: these messages are
    // read without error and simply not taken as reports.
    void ignoresWhatIsNoReport()
    {
        QFETCH(QString, file);
        const QByteArray raw = sample(file);
        QVERIFY(!raw.isEmpty());
        const Result<std::optional<DeliveryReport>> read = readDeliveryReport(raw);
        QVERIFY(read.has_value());
        QVERIFY(!read->has_value());
    }

    // Said to be a report but naming nobody: the caller leaves it for a person.
    void refusesAReportItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("status part without recipients") << sample(u"report-without-recipients.eml"_s);
        // The message declares a multipart/report of the delivery-status type, but its only part
        // is text/plain, so there is no status part to read.
        QTest::newRow("no status part") << QByteArray(
            "From: MAILER-DAEMON@x.test\r\nContent-Type: multipart/report; "
            "report-type=delivery-status; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
            "Failed.\r\n--b--\r\n");
        // There is no report content type at all, only a daemon sender and a failure subject. It
        // is still refused with an error rather than ignored, so such a notice counts as a report
        // that names nobody.
        QTest::newRow("mail server notice without recipients")
            << QByteArray("From: MAILER-DAEMON@x.test\r\nSubject: failure notice\r\n\r\nSomething failed.\r\n");
    }

    // This is the opposite of ignoresWhatIsNoReport: the Result must fail, and it must carry a
    // non-empty description that the caller can pass on.
    void refusesAReportItCannotRead()
    {
        QFETCH(QByteArray, raw);
        const Result<std::optional<DeliveryReport>> read = readDeliveryReport(raw);
        QVERIFY(!read.has_value());
        QVERIFY(!read.error().description.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeliveryReport)
#include "tst_deliveryreport.moc"
