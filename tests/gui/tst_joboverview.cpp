/*
 * Tests the job overview panel and the free functions that turn a step's counters into text.
 * showState takes a JobState and a "now" time. It fills one label per step, named lblEtapa_ plus
 * the step, with a caption and a tooltip, and fills a next-pass label. The tests build states by
 * hand and read those labels back by object name. A data-driven case checks that a step last run
 * before the shown pass began reads "-", and that a next pass at or before now is left blank.
 * jobCountsText is checked with the Portuguese wording for singular and plural forms, and without
 * it for the fixed English text.
 */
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
        // A fixed end time keeps every formatted time in captions and tooltips the same, whenever
        // the test runs.
        const QDateTime end(QDate(2026, 12, 13), QTime(10, 0, 5));
        JobState state;
        state.step(JobStep::LogImport).lastRun = end.addSecs(-4);
        // step() returns a reference into the state, so later edits made through queue and rates
        // are seen by every following showState call.
        JobStepState &queue = state.step(JobStep::Queue);
        queue.lastRun = end.addSecs(-3);
        // The counter names are the keys the count text is built from; a zero count is still
        // written out, as "0 aguardando nova tentativa".
        queue.counts
            = { { QStringLiteral("sent"), 7 }, { QStringLiteral("waiting"), 0 }, { QStringLiteral("failed"), 1 } };
        JobStepState &rates = state.step(JobStep::Rates);
        rates.lastRun = end;
        rates.result = StepResult::Failed;
        rates.failure = QStringLiteral("ERRO  em Consulta de Cotação para moeda DOL Sem retorno do webservice");
        // An invalid QDate stands for a currency never quoted, and the tooltip writes it as
        // "nenhuma" after the dated ones.
        rates.lastRateDays = { { QStringLiteral("EUR"), QDate(2026, 12, 11) }, { QStringLiteral("USD"), QDate() } };
        // 65535 ms after 10:00:05 is 10:01:10.535; the label shows whole seconds, hence "Próxima:
        // 10:01:10" below.
        state.nextPass = end.addMSecs(65535);
        panel.showState(state, end);

        // The lookup stops the run with qFatal instead of returning null, so a renamed label fails
        // with its name rather than crashing on the next call.
        const auto label = [&panel](const char *name) {
            auto *found = panel.findChild<QLabel *>(QString::fromLatin1(name));
            if (!found)
                qFatal("no label %s", name);
            return found;
        };
        QCOMPARE(label("lblEtapa_logImport")->text(), QStringLiteral("ok"));
        QCOMPARE(label("lblEtapa_queue")->text(), QStringLiteral("ok"));
        QVERIFY(label("lblEtapa_queue")->toolTip().contains(QStringLiteral("Última execução: 13/12/2026 10:00:02")));
        QVERIFY(label("lblEtapa_queue")
                    ->toolTip()
                    .contains(QStringLiteral("Hoje: 7 enviados, 0 aguardando nova tentativa, 1 com erro")));
        // The events step was never given a lastRun, so it reads "-" and has no tooltip at all.
        QCOMPARE(label("lblEtapa_events")->text(), QStringLiteral("-"));
        QVERIFY(label("lblEtapa_events")->toolTip().isEmpty());
        QCOMPARE(label("lblEtapa_rates")->text(), QStringLiteral("falhou"));
        QVERIFY(label("lblEtapa_rates")->toolTip().contains(rates.failure));
        QVERIFY(
            label("lblEtapa_rates")->toolTip().contains(QStringLiteral("Última cotação: EUR 11/12/2026, USD nenhuma")));
        QCOMPARE(label("lblProximaPassagem")->text(), QStringLiteral("Próxima: 10:01:10"));

        // While a pass runs, the next-pass label only says it is under way; nextPass is cleared
        // too, as a running state would have it.
        state.passRunning = true;
        state.nextPass = QDateTime();
        panel.showState(state, end);
        QCOMPARE(label("lblProximaPassagem")->text(), QStringLiteral("Em andamento"));

        // A step with nothing to do, one held back by the relay, and a file left waiting.
        state.step(JobStep::LogImport).result = StepResult::Skipped;
        state.step(JobStep::LogImport).reason = QStringLiteral("sem banco de dados (Automatico=N)");
        JobStepState &events = state.step(JobStep::Events);
        events.lastRun = end;
        events.result = StepResult::Held;
        events.reason = QStringLiteral("servidor de envio inacessível nesta passagem: nada tentado");
        // The last error shows its time as hours and minutes only, unlike the "Última execução"
        // line, which has seconds.
        queue.lastError = MessageError { end, QStringLiteral("B.TXT"), QStringLiteral("Falha temporária: 451") };
        panel.showState(state, end);
        QCOMPARE(label("lblEtapa_logImport")->text(), QStringLiteral("dispensada"));
        QVERIFY(label("lblEtapa_logImport")->toolTip().contains(QStringLiteral("sem banco de dados")));
        QCOMPARE(label("lblEtapa_events")->text(), QStringLiteral("adiada"));
        QVERIFY(label("lblEtapa_events")->toolTip().contains(events.reason));
        QVERIFY2(label("lblEtapa_queue")
                     ->toolTip()
                     .contains(QStringLiteral("Último erro: 10:00  B.TXT  Falha temporária: 451")),
            qPrintable(label("lblEtapa_queue")->toolTip()));
    }

    // One pass at a time: a step that has not run since the pass shown began reads "-", whatever
    // an earlier pass left; a next pass whose time is gone is not shown; the panel's width
    // stays what it was, whatever it shows.
    void showsOnePassAtATime_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("stepRanAfter"); // seconds after the pass began; negative: before it
        QTest::addColumn<int>("nextPassIn"); // seconds from now, when the pass has ended
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("next");
        QTest::newRow("under way, held in it")
            << true << 5 << 0 << QStringLiteral("adiada") << QStringLiteral("Em andamento");
        QTest::newRow("under way, held in the pass before")
            << true << -60 << 0 << QStringLiteral("-") << QStringLiteral("Em andamento");
        QTest::newRow("ended, held in it")
            << false << 5 << 30 << QStringLiteral("adiada") << QStringLiteral("Próxima: 10:00:30");
        QTest::newRow("ended, step not run in it")
            << false << -60 << 30 << QStringLiteral("-") << QStringLiteral("Próxima: 10:00:30");
        QTest::newRow("ended, next pass gone by") << false << 5 << -6 << QStringLiteral("adiada") << QString();
        QTest::newRow("ended, next pass now") << false << 5 << 0 << QStringLiteral("adiada") << QString();
    }

    void showsOnePassAtATime()
    {
        QFETCH(bool, running);
        QFETCH(int, stepRanAfter);
        QFETCH(int, nextPassIn);
        QFETCH(QString, caption);
        QFETCH(QString, next);
        JobOverviewPanel panel;
        // Measured before any state is shown, so the final comparison proves that no caption or
        // text widened the panel.
        const int width = panel.minimumSizeHint().width();
        const QDateTime now(QDate(2026, 12, 14), QTime(10, 0, 0));
        JobState state;
        state.passRunning = running;
        // The pass began 20 s before now; stepRanAfter 5 puts the step's run inside it, and -60
        // puts it in the pass before.
        state.passStarted = now.addSecs(-20);
        // A nextPassIn of 0 or -6 gives a time at or before now, and those rows expect an empty
        // next-pass label.
        state.nextPass = running ? QDateTime() : now.addSecs(nextPassIn);
        JobStepState &queue = state.step(JobStep::Queue);
        queue.lastRun = state.passStarted.addSecs(stepRanAfter);
        queue.result = StepResult::Held;
        queue.reason = QStringLiteral("Servidor SMTP recusou a autenticação: 535 5.7.8");
        panel.showState(state, now);
        auto *shown = panel.findChild<QLabel *>(QStringLiteral("lblEtapa_queue"));
        QCOMPARE(shown->text(), caption);
        // The reason appears in the tooltip only when the step counts as run in the shown pass,
        // that is, when its caption is not "-".
        QCOMPARE(shown->toolTip().contains(queue.reason), caption != QStringLiteral("-"));
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lblProximaPassagem"))->text(), next);
        QCOMPARE(panel.minimumSizeHint().width(), width);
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
        // The counter names come in the order the text lists them, which is why each data row
        // gives its counts by position.
        const QStringList names = jobCounterNames(step);
        QCOMPARE(names.size(), counts.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            state.counts.insert(names[i], counts[i]);
        // Only the Portuguese wording picks singular forms for a count of one; the default English
        // keeps the plural, as in "1 logs, 1 lines".
        QCOMPARE(jobCountsText(step, state, portugueseJobCountsWording()), portuguese);
        QCOMPARE(jobCountsText(step, state), english);
    }
};

QTEST_MAIN(TestJobOverview)
#include "tst_joboverview.moc"
