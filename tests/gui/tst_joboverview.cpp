#include "gui/joboverviewpanel.h"

#include <QLabel>
#include <QTest>

// The job overview panel of the main window.
class TestJobOverview final : public QObject {
    Q_OBJECT

private slots:
    void showsEachStepAndTheNextPass()
    {
        JobOverviewPanel panel;
        const QDateTime end(QDate(2026, 12, 13), QTime(10, 0, 5));
        JobState state;
        state.step(JobStep::LogImport).lastRun = end.addSecs(-4);
        JobStepState &queue = state.step(JobStep::Queue);
        queue.lastRun = end.addSecs(-3);
        queue.counts
            = { { QStringLiteral("sent"), 7 }, { QStringLiteral("waiting"), 0 }, { QStringLiteral("failed"), 1 } };
        JobStepState &rates = state.step(JobStep::Rates);
        rates.lastRun = end;
        rates.result = StepResult::Failed;
        rates.failure = QStringLiteral("ERRO  em Consulta de Cotação para moeda DOL Sem retorno do webservice");
        rates.lastRateDays = { { QStringLiteral("EUR"), QDate(2026, 12, 11) }, { QStringLiteral("USD"), QDate() } };
        state.nextPass = end.addMSecs(65535);
        panel.showState(state);

        const auto label = [&panel](const char *name) {
            auto *found = panel.findChild<QLabel *>(QString::fromLatin1(name));
            if (!found)
                qFatal("no label %s", name);
            return found;
        };
        QCOMPARE(label("lblEtapa_logImport")->text(), QStringLiteral("ok"));
        QCOMPARE(label("lblEtapa_queue")->text(), QStringLiteral("ok"));
        QVERIFY(label("lblEtapa_queue")->toolTip().contains(QStringLiteral("Última execução: 13/12/2026 10:00:02")));
        QVERIFY(label("lblEtapa_queue")->toolTip().contains(QStringLiteral("Hoje: 7 enviados, 0 aguardando nova tentativa, 1 com erro")));
        QCOMPARE(label("lblEtapa_events")->text(), QStringLiteral("-"));
        QVERIFY(label("lblEtapa_events")->toolTip().isEmpty());
        QCOMPARE(label("lblEtapa_rates")->text(), QStringLiteral("falhou"));
        QVERIFY(label("lblEtapa_rates")->toolTip().contains(rates.failure));
        QVERIFY(label("lblEtapa_rates")->toolTip().contains(QStringLiteral("Última cotação: EUR 11/12/2026, USD nenhuma")));
        QCOMPARE(label("lblProximaPassagem")->text(), QStringLiteral("Próxima: 10:01:10"));

        state.passRunning = true;
        state.nextPass = QDateTime();
        panel.showState(state);
        QCOMPARE(label("lblProximaPassagem")->text(), QStringLiteral("Em andamento"));

        // A step with nothing to do, one held back by the relay, and a file left waiting.
        state.step(JobStep::LogImport).result = StepResult::Skipped;
        state.step(JobStep::LogImport).reason = QStringLiteral("sem banco de dados (Automatico=N)");
        JobStepState &events = state.step(JobStep::Events);
        events.lastRun = end;
        events.result = StepResult::Held;
        events.reason = QStringLiteral("servidor de envio inacessível nesta passagem: nada tentado");
        queue.lastError = MessageError { end, QStringLiteral("B.TXT"), QStringLiteral("Falha temporária: 451") };
        panel.showState(state);
        QCOMPARE(label("lblEtapa_logImport")->text(), QStringLiteral("dispensada"));
        QVERIFY(label("lblEtapa_logImport")->toolTip().contains(QStringLiteral("sem banco de dados")));
        QCOMPARE(label("lblEtapa_events")->text(), QStringLiteral("adiada"));
        QVERIFY(label("lblEtapa_events")->toolTip().contains(events.reason));
        QVERIFY2(label("lblEtapa_queue")->toolTip().contains(QStringLiteral("Último erro: 10:00  B.TXT  Falha temporária: 451")),
            qPrintable(label("lblEtapa_queue")->toolTip()));
    }

    // The window's counts say one or many as the number asks; --status keeps its English.
    void countsInTheWindowsWords_data()
    {
        QTest::addColumn<JobStep>("step");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QString>("portuguese");
        QTest::addColumn<QString>("english");
        QTest::newRow("logs: one each") << JobStep::LogImport << QList<qint64> { 1, 1 }
                                        << QStringLiteral("1 log, 1 linha") << QStringLiteral("1 logs, 1 lines");
        QTest::newRow("logs: none, many") << JobStep::LogImport << QList<qint64> { 0, 40 }
                                          << QStringLiteral("0 logs, 40 linhas") << QStringLiteral("0 logs, 40 lines");
        QTest::newRow("queue: one each") << JobStep::Queue << QList<qint64> { 1, 1, 1 }
                                         << QStringLiteral("1 enviado, 1 aguardando nova tentativa, 1 com erro")
                                         << QStringLiteral("1 sent, 1 waiting for retry, 1 failed");
        QTest::newRow("queue: many") << JobStep::Queue << QList<qint64> { 2, 3, 4 }
                                     << QStringLiteral("2 enviados, 3 aguardando nova tentativa, 4 com erro")
                                     << QStringLiteral("2 sent, 3 waiting for retry, 4 failed");
        QTest::newRow("events: one each")
            << JobStep::Events << QList<qint64> { 1, 1 } << QStringLiteral("1 enviado, 1 pendente")
            << QStringLiteral("1 sent, 1 pending");
        QTest::newRow("events: none, many")
            << JobStep::Events << QList<qint64> { 0, 12 } << QStringLiteral("0 enviados, 12 pendentes")
            << QStringLiteral("0 sent, 12 pending");
    }

    void countsInTheWindowsWords()
    {
        QFETCH(JobStep, step);
        QFETCH(QList<qint64>, counts);
        QFETCH(QString, portuguese);
        QFETCH(QString, english);
        JobStepState state;
        const QStringList names = jobCounterNames(step);
        QCOMPARE(names.size(), counts.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            state.counts.insert(names[i], counts[i]);
        QCOMPARE(jobCountsText(step, state, portugueseJobCountsWording()), portuguese);
        QCOMPARE(jobCountsText(step, state), english);
    }
};

QTEST_MAIN(TestJobOverview)
#include "tst_joboverview.moc"
