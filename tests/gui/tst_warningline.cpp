#include "gui/reasonwording.h"
#include "gui/warningline.h"
#include "gui/windowwarnings.h"

#include <QTest>
#include <QVBoxLayout>

// The window's warning line and the words it says a reason in.
class TestWarningLine final : public QObject {
    Q_OBJECT

private slots:
    // The whole text over as many lines as the width asks, a word too long for a line (a path)
    // broken too, without asking its window for more room; no text, no line.
    void wrapsTheWholeText()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *line = new WarningLine;
        layout->addWidget(line);
        layout->addStretch();
        window.resize(300, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!line->isVisible());

        const QString text
            = QStringLiteral("CertificadoCA não pode ser usado: não foi possível ler o arquivo /var/lib/")
            + QString(120, QLatin1Char('x')) + QStringLiteral(".pem\nBanco de dados indisponível");
        line->setText(text);
        layout->activate();
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), text);
        QVERIFY2(line->lineCount() >= 4, qPrintable(QString::number(line->lineCount())));
        QCOMPARE(line->height(), line->heightForWidth(line->width()));
        // Its own two lines, had it the room.
        QVERIFY(line->height() > line->heightForWidth(100000));
        QCOMPARE(window.size(), QSize(300, 400));
        QCOMPARE(window.minimumSizeHint().width() < 300, true);

        line->setText(QString());
        QVERIFY(!line->isVisible());
    }

    // The relay's reply is quoted as it came; what the mailer itself said is said in Portuguese;
    // what is not known (a database driver's own words) passes unchanged.
    void reasonsInPortuguese_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shown");
        QTest::newRow("login refused") << QStringLiteral(
            "Servidor SMTP recusou a autenticação: 535 5.7.8 Authentication credentials invalid")
                                       << QStringLiteral("Servidor SMTP recusou a autenticação. Resposta do servidor: "
                                                         "\"535 5.7.8 Authentication credentials invalid\"");
        QTest::newRow("greeting refused") << QStringLiteral("Servidor SMTP recusou a conexão: 554 5.7.1 go away")
                                          << QStringLiteral("Servidor SMTP recusou a conexão. Resposta do servidor: "
                                                            "\"554 5.7.1 go away\"");
        QTest::newRow("CA file unreadable")
            << QStringLiteral("CertificadoCA não pode ser usado (arquivo ausente, ilegível ou sem certificado PEM): "
                              "cannot read the CA file /etc/ca.pem: Permission denied")
            << QStringLiteral("CertificadoCA não pode ser usado (arquivo ausente, ilegível ou sem certificado PEM): "
                              "não foi possível ler o arquivo /etc/ca.pem: Permission denied");
        QTest::newRow("CA file without a certificate")
            << QStringLiteral(
                   "CertificadoCA não pode ser usado (…): the CA file /etc/ca.pem holds no certificate (PEM)")
            << QStringLiteral(
                   "CertificadoCA não pode ser usado (…): o arquivo /etc/ca.pem não contém certificado (PEM)");
        QTest::newRow("no STARTTLS")
            << QStringLiteral(
                   "Servidor SMTP não oferece TLS e SegurancaSmtp=AUTO não envia login nem mensagem sem TLS: "
                   "the relay does not offer STARTTLS")
            << QStringLiteral(
                   "Servidor SMTP não oferece TLS e SegurancaSmtp=AUTO não envia login nem mensagem sem TLS: "
                   "o servidor não oferece STARTTLS");
        QTest::newRow("relay away")
            << QStringLiteral("Servidor de envio inacessível ou sem resposta: os demais envios desta passagem aguardam "
                              "a próxima (Falha temporária: timed out waiting for the server: no connection within 30 "
                              "seconds)")
            << QStringLiteral("Servidor de envio inacessível ou sem resposta: os demais envios desta passagem aguardam "
                              "a próxima (Falha temporária: o servidor não respondeu a tempo: nenhuma conexão em 30 "
                              "segundos)");
        QTest::newRow("a reply and the library's account")
            << QStringLiteral("Falha temporária: server said: 421 4.3.2 Service not available [Recv failure]")
            << QStringLiteral(
                   "Falha temporária: o servidor respondeu \"421 4.3.2 Service not available\" (Recv failure)");
        const QString driver = QStringLiteral("Banco de dados não aberto: 3146 - connection to server at "
                                              "\"127.0.0.1\", port 5 failed: Connection refused");
        QTest::newRow("database driver") << driver << driver;
    }

    void reasonsInPortuguese()
    {
        QFETCH(QString, reason);
        QFETCH(QString, shown);
        QCOMPARE(windowReasonText(reason), shown);
    }

    // The relay's cause is the first word of a pass on it; a message held by it does not say
    // it again; the relay's trouble goes when a message goes, a message's when one goes.
    void relayTroubleUntilAMessageGoes()
    {
        const QDateTime at(QDate(2026, 12, 14), QTime(9, 5));
        const QString refused = QStringLiteral("Servidor SMTP recusou a autenticação: 535 5.7.8 invalid");
        const QString said
            = QStringLiteral("Servidor SMTP recusou a autenticação. Resposta do servidor: \"535 5.7.8 invalid\"");
        WindowWarnings w;
        w.passStarted();
        StepReport queue = StepReport::held(refused);
        queue.noteMessageError(at, QStringLiteral("A.TXT"), refused);
        w.stepFinished(JobStep::Queue, queue, at);
        w.stepFinished(
            JobStep::Events, StepReport::held(QStringLiteral("servidor de envio inacessível: nada tentado")), at);
        QCOMPARE(w.text(), said);

        w.messageFailed(at, QStringLiteral("B.TXT"), QStringLiteral("Envio recusado: 550 no such user"));
        QCOMPARE(w.text(), said + QStringLiteral("\nÚltimo erro: 09:05  B.TXT  Envio recusado: 550 no such user"));

        w.passStarted();
        StepReport sent;
        sent.counts.sent = 1;
        w.stepFinished(JobStep::Queue, sent, at);
        QCOMPARE(w.text(), QStringLiteral("Último erro: 09:05  B.TXT  Envio recusado: 550 no such user"));
        w.messageSent();
        QCOMPARE(w.text(), QString());
    }

    // The database's first failure of a pass is its cause; it goes when a step reaches the
    // database, not when one skips it or only sends the queue.
    void databaseTroubleUntilAStepReachesIt()
    {
        const QDateTime at(QDate(2026, 12, 14), QTime(9, 5));
        WindowWarnings w;
        w.passStarted();
        w.stepFinished(
            JobStep::Events, StepReport::failedWith(StepFailureKind::Database, QStringLiteral("primeira")), at);
        w.stepFinished(
            JobStep::Dashboard, StepReport::failedWith(StepFailureKind::Database, QStringLiteral("segunda")), at);
        QCOMPARE(w.text(), QStringLiteral("primeira"));
        w.passStarted();
        w.stepFinished(JobStep::LogImport, StepReport::skipped(QStringLiteral("sem banco")), at);
        w.stepFinished(JobStep::Queue, StepReport(), at);
        QCOMPARE(w.text(), QStringLiteral("primeira"));
        w.stepFinished(JobStep::Rates, StepReport(), at);
        QCOMPARE(w.text(), QString());
    }
};

QTEST_MAIN(TestWarningLine)
#include "tst_warningline.moc"
