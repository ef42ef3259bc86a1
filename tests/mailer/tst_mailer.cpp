/*
 * Checks how a mail request and the mailer settings become the mailer's command.
 * buildMailerInvocation yields a profile install line and a send line, each as an argument list
 * for the process and as a text for the log, with the password masked. Data rows vary the subject,
 * body, user and password. Other tests pin the four-digit sequence text and the choice of a log
 * name that no earlier log holds. They also cover the outcomes when the body file, the mailer's
 * log, an oversized value or a missing program stops a send, using the blat built under
 * TAVELMOR_BIN_DIR.
 */
#include "mailer/blatmailer.h"
#include "mailer/blatsessionmailer.h"
#include "mailer/mailerinvocation.h"
#include "run/runcontext.h"
#include "steps/sendmail.h"

#include "passrecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A send's progress, heard by nobody.
struct QuietObserver final : SendObserver {
    // Each hook does nothing, so a send's logged commands, progress and waits leave no trace.
    void commandLogged(const QString &) override { }
    void progress(const QString &) override { }
    void waiting() override { }
};

// These settings are where every test starts. Tries carries a trailing blank and the password is a
// known value, so the tests can see the value trimmed in the arguments and the password masked in
// the texts.
MailerSettings context(const QString &logDir)
{
    MailerSettings s;
    s.logDir = logDir;
    s.server = QStringLiteral("smtp.x");
    s.user = QStringLiteral("u");
    s.password = QStringLiteral("p4ss");
    s.tries = QStringLiteral("3 ");
    s.port = QStringLiteral("25");
    return s;
}

// A fixed stamp makes every expected log name known ahead. Its digits sit between LB and the
// four-digit sequence, as in LB202612122230050001.tm1.
const QDateTime kStamp(QDate(2026, 12, 12), QTime(22, 30, 5));

} // namespace

class TestMailer final : public QObject {
    Q_OBJECT

private slots:
    // Every field is filled here. The send text is what gets logged, so the password shows as
    // eight asterisks. The send arguments instead carry '-' for the password and add the three
    // timeouts that the logged text leaves out.
    void fullArgumentTexts()
    {
        const MailerSettings ctx = context(QStringLiteral("/logs"));
        MailRequest r;
        r.fromAddress = QStringLiteral("de@x");
        // Semicolons between recipients become commas and the trailing blank is dropped, so
        // 'a@x;b@x ' reaches the mailer as a@x,b@x.
        r.toAddress = QStringLiteral("a@x;b@x ");
        r.ccAddress = QStringLiteral("c@x");
        r.bccAddress = QStringLiteral("o@x");
        // Trailing blanks of the subject are dropped. The subject is quoted in the text but is a
        // plain element in the argument list.
        r.subject = QStringLiteral("Assunto  ");
        r.attachment1 = QStringLiteral("/a 1.pdf");
        r.attachment2 = QStringLiteral("/a2.pdf");
        // This body does not begin with '#', so it is written to a body file in the log folder,
        // named TAVM plus the sequence text plus .tmp.
        r.body = QStringLiteral("corpo\r\n");
        r.sequence = 1;
        const MailerInvocation inv = buildMailerInvocation(r, ctx, kStamp);
        // The install profile takes server, user, masked password, tries and port in that order,
        // with the tries already trimmed to 3.
        QCOMPARE(inv.profileText, QStringLiteral(" -install smtp.x u ******** 3 25"));
        QCOMPARE(inv.sendText,
            QStringLiteral(" /logs/TAVM0001.tmp -subject \"Assunto\" -to a@x,b@x -f de@x -cc c@x -bcc o@x"
                           " -server smtp.x -port 25 -try 3 -attach /a 1.pdf -attach /a2.pdf -u u -pw ********"
                           " -log /logs/LB202612122230050001.tm1 -timestamp -logcmds "));
        // '-pw -' stands in the list where the password would go, because the password reaches the
        // mailer only through its standard input, as checked two lines below.
        QCOMPARE(inv.sendArgs,
            (QStringList { QStringLiteral("/logs/TAVM0001.tmp"), QStringLiteral("-subject"), QStringLiteral("Assunto"),
                QStringLiteral("-to"), QStringLiteral("a@x,b@x"), QStringLiteral("-f"), QStringLiteral("de@x"),
                QStringLiteral("-cc"), QStringLiteral("c@x"), QStringLiteral("-bcc"), QStringLiteral("o@x"),
                QStringLiteral("-server"), QStringLiteral("smtp.x"), QStringLiteral("-port"), QStringLiteral("25"),
                QStringLiteral("-try"), QStringLiteral("3"), QStringLiteral("-attach"), QStringLiteral("/a 1.pdf"),
                QStringLiteral("-attach"), QStringLiteral("/a2.pdf"), QStringLiteral("-u"), QStringLiteral("u"),
                QStringLiteral("-pw"), QStringLiteral("-"),
                // RFC 5321's waits: the connection short, five minutes a reply, ten for the end of DATA.
                QStringLiteral("-connecttimeout"), QStringLiteral("30"), QStringLiteral("-replytimeout"),
                QStringLiteral("300"), QStringLiteral("-datatimeout"), QStringLiteral("600"), QStringLiteral("-log"),
                QStringLiteral("/logs/LB202612122230050001.tm1"), QStringLiteral("-timestamp"),
                QStringLiteral("-logcmds") }));
        QVERIFY(!inv.profileArgs.contains(QStringLiteral("p4ss")));
        QCOMPARE(inv.passwordInput, QStringLiteral("p4ss")); // on the mailer's standard input only
        QCOMPARE(r.toAddress, QStringLiteral("a@x;b@x ")); // converted on a copy
    }

    // Each row gives pieces the send text must contain and pieces it must not.
    void rows_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // A body beginning with '#' names a ready file. Its path, after a blank, takes the body
        // file's place, no TAVM file is written, and -html appears.
        QTest::newRow("ready HTML body file")
            << QStringLiteral("s") << QStringLiteral("#/prontos/msg.html\r\n") << QString() << QString()
            << QStringList { QStringLiteral(" /prontos/msg.html\r\n -subject"), QStringLiteral(" -html") }
            << QStringList { QStringLiteral("TAVM") };
        // A subject beginning with '#' loses the mark and the body is written as TAVM0007.HTML,
        // with -html added.
        QTest::newRow("HTML subject writes .HTML body")
            << QStringLiteral("#Relatório") << QStringLiteral("corpo") << QString() << QString()
            << QStringList { QStringLiteral("TAVM0007.HTML -subject \"Relatório\""), QStringLiteral(" -html") }
            << QStringList { QStringLiteral("#") };
        // Each quote inside the subject becomes three quotes within the surrounding pair: a "b" c"
        // is written as "a """b""" c"""".
        QTest::newRow("quotes tripled in the subject")
            << QStringLiteral("a \"b\" c\"") << QStringLiteral("x") << QString() << QString()
            << QStringList { QStringLiteral(" -subject \"a \"\"\"b\"\"\" c\"\"\"\"") }
            << QStringList { QStringLiteral(" -html") };
        // A subject of only blanks leaves -subject out altogether.
        QTest::newRow("blank subject") << QStringLiteral("   ") << QStringLiteral("x") << QString() << QString()
                                       << QStringList {} << QStringList { QStringLiteral("-subject") };
        // A password without a user still gives -pw, but -u is left out.
        QTest::newRow("password without user")
            << QStringLiteral("s") << QStringLiteral("x") << QString() << QStringLiteral("pw")
            << QStringList { QStringLiteral(" -pw ********") } << QStringList { QStringLiteral(" -u ") };
        // A user without a password gives neither -u nor -pw.
        QTest::newRow("user without password")
            << QStringLiteral("s") << QStringLiteral("x") << QStringLiteral("u") << QString() << QStringList {}
            << QStringList { QStringLiteral(" -u "), QStringLiteral(" -pw ") };
    }

    void rows()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        MailerSettings ctx = context(QStringLiteral("/logs"));
        ctx.user = user;
        ctx.password = password;
        MailRequest r;
        r.subject = subject;
        r.body = body;
        // Sequence 7 makes the body file TAVM0007, which the HTML row expects.
        r.sequence = 7;
        const MailerInvocation inv = buildMailerInvocation(r, ctx, kStamp);
        for (const QString &p : present)
            QVERIFY2(inv.sendText.contains(p), qPrintable(inv.sendText));
        for (const QString &a : absent)
            QVERIFY2(!inv.sendText.contains(a), qPrintable(inv.sendText));
        // 'pw ' may appear in the text only when the row gave a password.
        QVERIFY(!inv.sendText.contains(QStringLiteral("pw ")) || !password.isEmpty());
    }

    // Default settings with only a log folder: the profile text is a bare -install, and no server,
    // port, tries or login option is sent.
    void blankServerSettings()
    {
        MailerSettings ctx;
        ctx.logDir = QStringLiteral("/logs");
        MailRequest r;
        r.body = QStringLiteral("x");
        const MailerInvocation inv = buildMailerInvocation(r, ctx, kStamp);
        QCOMPARE(inv.profileText, QStringLiteral(" -install"));
        for (const char *opt : { " -server", " -port", " -try", " -u ", " -pw" })
            QVERIFY(!inv.sendText.contains(QString::fromLatin1(opt)));
    }

    // Blanks typed before a value reach neither the mailer's arguments nor its profile; the
    // logged text is the right-trimmed value as before.
    void leadingBlanksTrimmedForTheMailer()
    {
        MailerSettings ctx = context(QStringLiteral("/logs"));
        ctx.server = QStringLiteral("  127.0.0.1");
        ctx.port = QStringLiteral(" 25");
        ctx.tries = QStringLiteral(" 2 ");
        ctx.user = QStringLiteral(" u");
        MailRequest r;
        r.fromAddress = QStringLiteral(" de@x");
        r.toAddress = QStringLiteral("  a@x");
        r.body = QStringLiteral("x");
        const MailerInvocation inv = buildMailerInvocation(r, ctx, kStamp);
        // Returns the value that follows an option in the argument list. An absent option gives
        // indexOf -1, so value(0) would return the first argument instead.
        const auto after = [&inv](const char *option) {
            return inv.sendArgs.value(inv.sendArgs.indexOf(QString::fromLatin1(option)) + 1);
        };
        QCOMPARE(after("-server"), QStringLiteral("127.0.0.1"));
        QCOMPARE(after("-port"), QStringLiteral("25"));
        QCOMPARE(after("-try"), QStringLiteral("2"));
        QCOMPARE(after("-u"), QStringLiteral("u"));
        QCOMPARE(after("-f"), QStringLiteral("de@x"));
        QCOMPARE(after("-to"), QStringLiteral("a@x"));
        // The profile arguments are trimmed on both sides too: ' 2 ' becomes 2.
        QCOMPARE(inv.profileArgs,
            (QStringList { QStringLiteral("-install"), QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                QStringLiteral("2"), QStringLiteral("25") }));
        // The logged text is only right-trimmed, so the typed blanks remain. The separator plus
        // two leading blanks puts three blanks before 127.0.0.1.
        QVERIFY(inv.sendText.contains(QStringLiteral(" -to   a@x -f  de@x -server   127.0.0.1 -port  25 -try  2 ")));
        QCOMPARE(inv.profileText, QStringLiteral(" -install   127.0.0.1  u ********  2  25"));
    }

    // A value the system cannot pass to a program (1 MB) is refused with its own reason;
    // the mailer is installed and is not said to be missing.
    void hugeSubjectRefusedWithItsOwnReason()
    {
        QTemporaryDir dir;
        BlatMailer mailer(QStringLiteral(TAVELMOR_BIN_DIR "/blat"));
        QuietObserver observer;
        MailRequest r;
        r.fromAddress = QStringLiteral("de@x");
        r.toAddress = QStringLiteral("a@x");
        // 1024 * 1024 = 1048576 characters of A, far past the 131071-byte per-argument limit that
        // the outcome text names.
        r.subject = QString(1024 * 1024, QLatin1Char('A'));
        r.body = QStringLiteral("x");
        r.sequence = 1;
        const SendOutcome outcome = mailer.send(r, context(dir.path()), kStamp, observer);
        // TooLong rather than a missing-mailer cause, although the program never ran with this
        // value.
        QCOMPARE(outcome.cause, SendCause::TooLong);
        QCOMPARE(sendOutcomeText(outcome, {}),
            QStringLiteral("Envio recusado: o valor de -subject tem 1048576 bytes, acima do limite de 131071 bytes"
                           " por argumento do programa de envio"));
    }

    void sequenceTexts_data()
    {
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<QString>("text");
        // The sequence is padded to four digits: 7 gives 0007.
        QTest::newRow("7") << qint64(7) << QStringLiteral("0007");
        // Only the last four digits are kept: 12345 gives 2345, and 40000 gives 0000.
        QTest::newRow("12345") << qint64(12345) << QStringLiteral("2345");
        QTest::newRow("40000 (past 16 bits)") << qint64(40000) << QStringLiteral("0000");
    }

    void sequenceTexts()
    {
        QFETCH(qint64, sequence);
        QFETCH(QString, text);
        QCOMPARE(sequenceText(sequence), text);
    }

    void mailerLogNamesNeverReused_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        // With an empty folder, sequence 7 gives the name ending 0007.tm1.
        QTest::newRow("free") << QStringList {} << QStringLiteral("LB202612122230050007.tm1");
        QTest::newRow("taken as a log") << QStringList { QStringLiteral("LB202612122230050007.tm1") }
                                        << QStringLiteral("LB202612122230050008.tm1");
        // An imported .BOK with the same stem counts as taken, so with 0007.BOK and 0008.tm1
        // present the search goes on to 0009.
        QTest::newRow("taken as an imported log, and the next too")
            << QStringList { QStringLiteral("LB202612122230050007.BOK"), QStringLiteral("LB202612122230050008.tm1") }
            << QStringLiteral("LB202612122230050009.tm1");
    }

    // A restart within the same second numbers its messages from 1 again: the log name takes
    // the next number that no log, pending or imported, holds.
    void mailerLogNamesNeverReused()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &name : present) {
            // Opening for writing creates each name as an empty file, and the QFile closes it when
            // it leaves scope.
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Sequence 7 is passed as the starting number, and the stamp makes the fixed middle part
        // of each name tried.
        QCOMPARE(freeMailerLogPath(dir.path(), kStamp, 7), dir.filePath(expected));
    }

    void unwritableBodyFileHoldsTheWork_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("one process") << false;
        QTest::newRow("session") << true;
    }

    // The log folder will not take the body file (here a folder stands in its name; a full disk
    // does the same): nothing about the message, so the work is held, never given a retry time.
    void unwritableBodyFileHoldsTheWork()
    {
        QFETCH(bool, session);
        QTemporaryDir dir;
        // A folder named like the body file of sequence 1 makes writing that file fail.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("TAVM0001.tmp")));
        std::unique_ptr<MailSender> mailer;
        // Both the one-process mailer and the session mailer must hold the work in the same way.
        if (session)
            mailer = std::make_unique<BlatSessionMailer>(QStringLiteral(TAVELMOR_BIN_DIR "/blat"));
        else
            mailer = std::make_unique<BlatMailer>(QStringLiteral(TAVELMOR_BIN_DIR "/blat"));
        QuietObserver observer;
        MailRequest r;
        r.fromAddress = QStringLiteral("de@x");
        r.toAddress = QStringLiteral("a@x");
        r.body = QStringLiteral("x");
        r.sequence = 1;
        const SendOutcome outcome = mailer->send(r, context(dir.path()), kStamp, observer);
        // Held with cause BodyFile, so the work waits rather than being counted as a message
        // failure.
        QVERIFY2(outcome.isHeld() && outcome.cause == SendCause::BodyFile, qPrintable(outcome.detail));
        QVERIFY2(sendOutcomeText(outcome, {}).startsWith(QStringLiteral("Arquivo do corpo não gravado: ")),
            qPrintable(sendOutcomeText(outcome, {})));

        // The mailer's own log in a folder nobody may create files in (root included, as CI
        // runs): it sends nothing, and the work is held. A ready body file needs no body file.
        const QString body = dir.filePath(QStringLiteral("corpo.txt"));
        QFile f(body);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("Corpo\r\n") > 0);
        f.close();
        // The '#' makes the body a ready file, so no body file is written and the failure moves on
        // to the mailer's log.
        r.body = QLatin1Char('#') + body;
        MailerSettings unwritableLog = context(QStringLiteral("/proc"));
        // A new sequence keeps the names apart from the first send.
        r.sequence = 2;
        const SendOutcome noLog = mailer->send(r, unwritableLog, kStamp, observer);
        QVERIFY2(noLog.isHeld() && noLog.cause == SendCause::MailerLog, qPrintable(noLog.detail));
        QVERIFY2(
            sendOutcomeText(noLog, {}).startsWith(QStringLiteral("O log do programa de envio não pôde ser gravado: ")),
            qPrintable(sendOutcomeText(noLog, {})));
    }

    void missingMailerFails()
    {
        QTemporaryDir dir;
        RunContext ctx;
        ctx.config.logDir = dir.path();
        ctx.config.settings.Smtp = QStringLiteral("smtp.x");
        PassRecorder window;
        // Set false before the send, so the final check shows it was turned back on after the
        // failure.
        window.startEnabled = false;
        window.attach(ctx);
        // A program folder that does not exist, so the mailer cannot be found.
        ctx.config.programDir = dir.filePath(QStringLiteral("nowhere"));
        ctx.config.operationsLogPath = dir.filePath(QStringLiteral("ops.log"));
        MailRequest r;
        r.body = QStringLiteral("x");
        r.sequence = 1;
        const SendOutcome outcome = sendMail(ctx, r);
        // The installation's fault, not the message's: the work is held, never failed.
        QVERIFY(outcome.isHeld() && !outcome.isRelayRefused());
        QCOMPARE(outcome.cause, SendCause::MailerMissing);
        const QString text = QStringLiteral(
            "Aplicativo não está instalado corretamente, verifique e corrija antes de tentar novamente");
        // The detail begins with one blank before the text.
        QCOMPARE(sendFailureDetail(ctx, outcome), QLatin1Char(' ') + text);
        // The status line puts two blanks between 'Erro no envio' and the reason.
        QCOMPARE(window.statusText(), QStringLiteral("Erro no envio  ") + text);
        QVERIFY(window.startEnabled);
        QVERIFY(!QFile::exists(ctx.config.operationsLogPath)); // failed before any mailer run
    }
};

QTEST_GUILESS_MAIN(TestMailer)
#include "tst_mailer.moc"
