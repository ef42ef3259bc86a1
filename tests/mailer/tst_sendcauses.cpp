/*
 * Sends one message through BlatMailer or BlatSessionMailer to a local SmtpSink and checks how the
 * resulting SendOutcome classifies a configured fault: its kind, its cause and the relay reply it
 * kept. The data table is built once and emitted twice, once for a mailer per message and once for
 * a session, so both paths must classify each fault the same way. A row's Setup edits the sink
 * options and mailer settings before the sink is constructed. Afterwards the test points the
 * settings at the sink's host and port. The certificate made in initTestCase is shared by the
 * STARTTLS rows.
 */
#include "mailer/blatmailer.h"
#include "mailer/blatsessionmailer.h"
#include "mailer/mailertimeouts.h"

#include "ptaxserver.h"
#include "smtpsink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Discards all send callbacks so the test sees only the returned outcome.
struct QuietObserver final : SendObserver {
    void commandLogged(const QString &) override { }
    void progress(const QString &) override { }
    void waiting() override { }
};

// What a row changes in the sink and in the settings before the send.
using Setup = std::function<void(SmtpSink::Options &, MailerSettings &, const QString &dir)>;

} // namespace

// Needed so that QTest columns can carry these types.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(SendOutcome::Kind)
Q_DECLARE_METATYPE(SendCause)

// Each fault of a real relay reaches the pass as its own cause, whether one mailer runs per
// message or a session carries them, with the relay's reply kept apart and as it came.
class TestSendCauses final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_certs.isValid());
        QString error;
        // Made once and kept in m_certs for every row.
        QVERIFY2(makeSelfSignedCertificate(m_certs.path(), &m_certFile, &m_keyFile, &error), qPrintable(error));
    }

    void causeOfEachFault_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<SendOutcome::Kind>("kind");
        QTest::addColumn<SendCause>("cause");
        QTest::addColumn<QString>("reply"); // how the relay's reply begins; empty: none came
        using K = SendOutcome::Kind;
        using C = SendCause;
        // Builds a Setup that sets only the sink's fault list, to one entry naming an SMTP stage
        // and a reaction: a reply code, "drop" or "silent".
        const auto fault = [](const QString &f) {
            return Setup([f](SmtpSink::Options &o, MailerSettings &, const QString &) { o.faults = { f }; });
        };
        struct Row {
            const char *name;
            Setup setup;
            K kind;
            C cause;
            QString reply;
        };
        // The same code maps differently by stage: 554 at RCPT is Permanent/Refused, but 554 in
        // the greeting is Held/Greeting. 421 is Throttled while 451 is Deferred. A drop at RCPT is
        // Dropped, but a drop at the greeting is Unreachable.
        const QList<Row> rows {
            { "accepted", Setup([](SmtpSink::Options &, MailerSettings &, const QString &) {}), K::Accepted, C::None,
                {} },
            { "451 to RCPT", fault(u"rcpt:451"_s), K::Temporary, C::Deferred, u"451 "_s },
            { "554 to RCPT", fault(u"rcpt:554"_s), K::Permanent, C::Refused, u"554 "_s },
            { "421 to RCPT", fault(u"rcpt:421"_s), K::Temporary, C::Throttled, u"421 "_s },
            { "554 greeting", fault(u"connect:554"_s), K::Held, C::Greeting, u"554 "_s },
            { "550 to EHLO", fault(u"ehlo:550"_s), K::Held, C::Ehlo, u"550 "_s },
            { "connection cut at RCPT", fault(u"rcpt:drop"_s), K::Temporary, C::Dropped, {} },
            { "connection cut at the greeting", fault(u"connect:drop"_s), K::Temporary, C::Unreachable, {} },
            { "RCPT never answered", fault(u"rcpt:silent"_s), K::Temporary, C::Timeout, {} },
            { "end of the message never answered", fault(u"data:silent"_s), K::Temporary, C::Unconfirmed, {} },
            { "login refused", Setup([](SmtpSink::Options &o, MailerSettings &s, const QString &) {
                 // The sink wants bob/right while the mailer sends "wrong" without TLS, so the
                 // refusal comes from AUTH with a 535.
                 o.authUser = u"bob"_s;
                 o.authPassword = u"right"_s;
                 s.user = u"bob"_s;
                 s.password = u"wrong"_s;
                 s.security = u"none"_s;
             }),
                K::Held, C::Auth, u"535 "_s },
            { "STARTTLS offered, then refused", Setup([this](SmtpSink::Options &o, MailerSettings &, const QString &) {
                 // The sink offers STARTTLS with a real certificate, then answers the command with
                 // a 454.
                 o.tlsCert = m_certFile;
                 o.tlsKey = m_keyFile;
                 o.startTlsReply = u"454 4.7.0 TLS not available due to temporary reason"_s;
             }),
                K::Held, C::StartTlsRefused, u"454 4.7.0"_s },
            { "TLS required, not offered",
                Setup([](SmtpSink::Options &, MailerSettings &s, const QString &) { s.security = u"starttls"_s; }),
                K::Held, C::StartTls, {} },
            { "TLS from the first byte to a plain relay",
                Setup([](SmtpSink::Options &, MailerSettings &s, const QString &) { s.security = u"ssl"_s; }), K::Held,
                C::Tls, {} },
            { "CA file without a certificate", Setup([](SmtpSink::Options &, MailerSettings &s, const QString &dir) {
                 // Opening for writing creates a zero-length file; the open result is ignored
                 // because only the file's existence matters.
                 s.caFile = dir + u"/empty.pem"_s;
                 QFile f(s.caFile);
                 (void)f.open(QIODevice::WriteOnly);
             }),
                K::Held, C::CaFile, {} },
        };
        // 15 rows become 30, and the session ones get a ", session" suffix so names stay unique.
        for (const bool session : { false, true }) {
            for (const Row &row : rows) {
                QTest::newRow(qPrintable(QString::fromLatin1(row.name) + (session ? u", session"_s : u""_s)))
                    << session << row.setup << row.kind << row.cause << row.reply;
            }
        }
    }

    void causeOfEachFault()
    {
        QFETCH(bool, session);
        QFETCH(Setup, setup);
        QFETCH(SendOutcome::Kind, kind);
        QFETCH(SendCause, cause);
        QFETCH(QString, reply);
        QTemporaryDir dir;
        SmtpSink::Options options;
        MailerSettings settings;
        settings.logDir = dir.path();
        // One try, so the outcome reflects the first attempt only.
        settings.tries = u"1"_s;
        settings.timeouts = scaledMailerTimeouts(2);
        // Must run before SmtpSink is constructed from options, and before the server and port are
        // set from the sink.
        setup(options, settings, dir.path());
        SmtpSink sink(options);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        // Host and port are known only after start().
        settings.server = sink.host();
        settings.port = QString::number(sink.port());

        std::unique_ptr<MailSender> mailer;
        if (session)
            mailer = std::make_unique<BlatSessionMailer>(QStringLiteral(TAVELMOR_BIN_DIR "/blat"));
        else
            mailer = std::make_unique<BlatMailer>(QStringLiteral(TAVELMOR_BIN_DIR "/blat"));
        MailRequest request;
        request.fromAddress = u"de@x.test"_s;
        request.toAddress = u"para@x.test"_s;
        request.subject = u"Causa"_s;
        request.body = u"corpo"_s;
        request.sequence = 1;
        QuietObserver observer;
        const SendOutcome outcome = mailer->send(request, settings, QDateTime::currentDateTime(), observer);
        // Ends the pass for either kind of mailer, as after a pass's last message.
        mailer->passEnded();

        // Built before the checks so that failure messages can show it.
        const QString text = sendOutcomeText(outcome, settings.security);
        QCOMPARE(outcome.kind, kind);
        QVERIFY2(outcome.cause == cause, qPrintable(text));
        // When no reply is expected, an outcome may still carry one only if it was accepted.
        if (reply.isEmpty()) {
            QVERIFY2(
                outcome.relayReply.isEmpty() || kind == SendOutcome::Kind::Accepted, qPrintable(outcome.relayReply));
        } else {
            QVERIFY2(outcome.relayReply.startsWith(reply), qPrintable(outcome.relayReply));
            // The description must end with the relay's reply unaltered.
            QVERIFY2(text.endsWith(outcome.relayReply), qPrintable(text)); // quoted as it came
        }
    }

private:
    QTemporaryDir m_certs;
    QString m_certFile;
    QString m_keyFile;
};

QTEST_GUILESS_MAIN(TestSendCauses)
#include "tst_sendcauses.moc"
