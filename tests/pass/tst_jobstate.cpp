/*
 * Tests the job overview file and its producers. writeJobState and readJobState must round-trip a
 * sample state. On a full disk, both the state file and the RetryDeadlines file must keep their
 * last good contents. jobExitCode and the JSON must give verdicts by failure and staleness, and
 * jobStateText must give readable text. JobRecorder must turn status lines and retry prompts into
 * step results. sample() builds the state most tests start from: every step last ran 5 s before
 * Updated, and the Rates step failed.
 */
#include "common/ansi.h"
#include "pass/jobrecorder.h"
#include "pass/jobstate.h"
#include "pass/retrydeadlines.h"
#include "pass/runcontext.h"

#include "fulldisk.h"
#include "recordingwindow.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// The job overview's file: what it holds, how it reads back, and the verdict monitoring gets.
class TestJobState final : public QObject {
    Q_OBJECT

private slots:
    void roundTripThroughTheFile();
    void logFolderFilesOnAFullDisk();
    void verdict_data();
    void verdict();
    void textForAPerson();
    void stepResultFromWhatItReports_data();
    void stepResultFromWhatItReports();
};

namespace {

// Every time in these tests is an offset from this instant.
const QDateTime Updated(QDate(2026, 12, 13), QTime(10, 0, 0));

JobState sample()
{
    JobState state;
    state.updated = Updated;
    state.pid = 4242;
    // The next pass is 65 s after the update.
    state.nextPass = Updated.addSecs(65);
    for (JobStepState &step : state.steps) {
        step.lastRun = Updated.addSecs(-5);
        step.day = Updated.date();
    }
    JobStepState &queue = state.step(JobStep::Queue);
    queue.counts = { { QStringLiteral("sent"), 5 }, { QStringLiteral("waiting"), 1 }, { QStringLiteral("failed"), 2 } };
    queue.durationMs = 2345;
    JobStepState &rates = state.step(JobStep::Rates);
    rates.failed = true;
    rates.failure = QStringLiteral("ERRO em Consulta de Cotação para moeda DOL Sem retorno do webservice");
    // EUR has an invalid date, which the text shows as "none".
    rates.lastRateDays = { { QStringLiteral("DOL"), QDate(2026, 12, 11) }, { QStringLiteral("EUR"), QDate() } };
    return state;
}

} // namespace

void TestJobState::roundTripThroughTheFile()
{
    QTemporaryDir dir;
    const QString path = jobStateFilePath(dir.path());
    QVERIFY(writeJobState(path, sample()));
    // Replaced whole: no temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QFileInfo(path).fileName() });

    const Result<JobState> read = readJobState(path);
    QVERIFY(read);
    QCOMPARE(read->updated, Updated);
    QCOMPARE(read->pid, 4242);
    QCOMPARE(read->nextPass, Updated.addSecs(65));
    // sample never sets intervalMs, yet the read state holds 65535.
    QCOMPARE(read->intervalMs, 65535);
    QCOMPARE(read->step(JobStep::Queue).counts.value(QStringLiteral("sent")), 5);
    QCOMPARE(read->step(JobStep::Queue).counts.value(QStringLiteral("failed")), 2);
    QCOMPARE(read->step(JobStep::Queue).durationMs, 2345);
    // Events was given no duration, and it reads back as -1.
    QCOMPARE(read->step(JobStep::Events).durationMs, -1);
    QVERIFY(read->step(JobStep::Rates).failed);
    QCOMPARE(read->step(JobStep::Rates).failure, sample().step(JobStep::Rates).failure);
    QCOMPARE(read->step(JobStep::Rates).lastRateDays.value(QStringLiteral("DOL")), QDate(2026, 12, 11));
    // EUR survives the file even though its date is invalid.
    QVERIFY(read->step(JobStep::Rates).lastRateDays.contains(QStringLiteral("EUR")));

    // 30 s after the update: the failed Rates step makes the status "failed", while Queue alone is
    // "ok".
    const QJsonObject json = jobStateToJson(*read, Updated.addSecs(30));
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    const QJsonObject queue = json.value(QStringLiteral("steps")).toObject().value(QStringLiteral("queue")).toObject();
    QCOMPARE(queue.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // 2345 ms divided by 1000 gives 2.345 s.
    QCOMPARE(queue.value(QStringLiteral("durationSeconds")).toDouble(), 2.345);
    QCOMPARE(queue.value(QStringLiteral("today")).toObject().value(QStringLiteral("waiting")).toInt(), 1);

    // A missing file yields an error, not a default state.
    QVERIFY(!readJobState(dir.filePath(QStringLiteral("none.json"))));
}

// The status file and the retry file are replaced whole: on a full disk the write fails with
// the reason and the last good file stays.
void TestJobState::logFolderFilesOnAFullDisk()
{
    FullDisk disk;
    QString why;
    QVERIFY2(disk.mount(&why), qPrintable(why));
    const QString statePath = jobStateFilePath(disk.path());
    const QString retryPath = retryDeadlinesPath(disk.path());
    // Both files are written while space remains, giving a last good version to compare against.
    QVERIFY(writeJobState(statePath, sample()));
    RetryDeadlines deadlines(retryPath);
    QVERIFY(deadlines.noteFailure(QStringLiteral("a.txt"), Updated));
    const QByteArray stateBefore = *Ansi::readBytes(statePath);
    const QByteArray retryBefore = *Ansi::readBytes(retryPath);
    QVERIFY2(disk.fill(&why), qPrintable(why));

    JobState later = sample();
    later.updated = Updated.addSecs(65);
    // The state was changed, so this write needs the full disk.
    const Status stateWritten = writeJobState(statePath, later);
    QVERIFY(!stateWritten);
    QCOMPARE(stateWritten.error().number, 61);
    QVERIFY2(stateWritten.error().description.contains(QStringLiteral("No space left on device")),
        qPrintable(stateWritten.error().description));
    const Status retryWritten = deadlines.noteFailure(QStringLiteral("b.txt"), Updated);
    QVERIFY(!retryWritten);
    QCOMPARE(retryWritten.error().number, 61);

    QCOMPARE(*Ansi::readBytes(statePath), stateBefore);
    QCOMPARE(*Ansi::readBytes(retryPath), retryBefore);
    // The old state still parses, with its original update time.
    QCOMPARE(readJobState(statePath)->updated, Updated);
    QStringList left = disk.entries();
    left.sort();
    // Only the two files remain: no temporary files are left after the failed writes.
    QCOMPARE(left, (QStringList { QFileInfo(retryPath).fileName(), QFileInfo(statePath).fileName() }));
}

void TestJobState::verdict_data()
{
    QTest::addColumn<bool>("rateFails");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<int>("code");
    QTest::newRow("all ok") << false << 30 << int(JobOk);
    QTest::newRow("a step failed") << true << 30 << int(JobFailed);
    // With intervalMs at 65535, three intervals make 196.605 s, which lies between the 196 s and
    // 197 s rows.
    QTest::newRow("three intervals old: ok still") << false << 196 << int(JobOk);
    QTest::newRow("older than three intervals: stale") << false << 197 << int(JobUnknown);
    // At 3600 s the state is stale, so the verdict is unknown even with a failed step.
    QTest::newRow("stale beats failed") << true << 3600 << int(JobUnknown);
}

void TestJobState::verdict()
{
    QFETCH(bool, rateFails);
    QFETCH(int, secondsLater);
    QFETCH(int, code);
    JobState state = sample();
    state.step(JobStep::Rates).failed = rateFails;
    QCOMPARE(jobExitCode(state, Updated.addSecs(secondsLater)), code);
    // The JSON exit code must agree with jobExitCode.
    QCOMPARE(jobStateToJson(state, Updated.addSecs(secondsLater)).value(QStringLiteral("exitCode")).toInt(), code);
}

void TestJobState::textForAPerson()
{
    // Rates failed, so the text opens with FAILED; the next pass is printed as a date and time 65
    // s after Updated.
    const QString text = jobStateText(sample(), Updated.addSecs(30));
    QVERIFY2(text.startsWith(QStringLiteral("Tavelmor FAILED")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Next pass 13/12/2026 10:01:05")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("5 sent, 1 waiting for retry, 2 failed")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("FAILED: ERRO em Consulta de Cotação para moeda DOL")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("DOL 11/12/2026, EUR none")), qPrintable(text));

    // Counts of a past day say which day they are.
    JobState yesterday = sample();
    // Counts dated a day before the update are labelled with that day.
    yesterday.step(JobStep::Queue).day = Updated.date().addDays(-1);
    QVERIFY(jobStateText(yesterday, Updated.addSecs(30))
                .contains(QStringLiteral("on 12/12/2026: 5 sent, 1 waiting for retry, 2 failed")));
}

void TestJobState::stepResultFromWhatItReports_data()
{
    QTest::addColumn<QStringList>("statuses");
    // Returned by askRetry in turn; the step asks once per entry until one is false.
    QTest::addColumn<QList<bool>>("retryAnswers");
    QTest::addColumn<QString>("failure");
    QTest::newRow("quiet step") << QStringList { QStringLiteral("Enviando") } << QList<bool> {} << QString();
    // Per-message errors are counted without failing the step.
    QTest::newRow("one message failed: counted, no step failure")
        << QStringList { QStringLiteral("Erro no envio x"), QStringLiteral("Erro no arquivo: A.TXT") } << QList<bool> {}
        << QString();
    // A status starting "Erro:" fails the step, and its line break becomes one space in the
    // failure.
    QTest::newRow("error status") << QStringList { QStringLiteral("Erro: 3146- falhou\r\nde novo") } << QList<bool> {}
                                  << QStringLiteral("Erro: 3146- falhou de novo");
    // One retry answered true ends the loop with the step succeeding.
    QTest::newRow("retried and then done") << QStringList {} << QList<bool> { true } << QString();
    // The second answer is false, so the step fails with the text it asked about.
    QTest::newRow("given up") << QStringList {} << QList<bool> { true, false }
                              << QStringLiteral("Erro: 3146- sem banco");
}

void TestJobState::stepResultFromWhatItReports()
{
    QFETCH(QStringList, statuses);
    QFETCH(QList<bool>, retryAnswers);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    RecordingWindow window;
    window.retryAnswers = retryAnswers;
    RunContext ctx;
    ctx.window = &window;
    ctx.logDir = dir.path();
    ctx.settings.Automatico = QStringLiteral("S");
    const QString file = jobStateFilePath(dir.path());
    // The recorder sits between ctx and the real window, so it sees every status and retry prompt.
    JobRecorder recorder(ctx);
    recorder.beginPass();
    recorder.runStep(JobStep::Events, [&] {
        for (const QString &text : statuses)
            ctx.showStatus(text);
        for (qsizetype i = 0; i < retryAnswers.size(); ++i) {
            const bool again = ctx.ui().askRetry(QStringLiteral("Erro: 3146- sem banco"));
            // While the shell waits before a retry, the file already shows the step failing.
            const Result<JobState> meanwhile = readJobState(file);
            // Each askRetry has already written the file with Events failing before the answer
            // comes back.
            QVERIFY(meanwhile && meanwhile->step(JobStep::Events).failed);
            if (!again)
                break;
        }
    });
    // The interval passed here is the 65535 ms used elsewhere.
    recorder.endPass(65535);
    // Everything still reached the real window.
    QCOMPARE(window.statuses.mid(window.statuses.size() - statuses.size()), statuses);

    const Result<JobState> state = readJobState(file);
    QVERIFY(state);
    const JobStepState &events = state->step(JobStep::Events);
    QVERIFY(events.lastRun.isValid());
    QCOMPARE(events.failed, !failure.isEmpty());
    QCOMPARE(events.failure, failure);
    // After endPass no pass is running and the next pass is set.
    QVERIFY(!state->passRunning);
    QVERIFY(state->nextPass.isValid());
    // Queue never ran in this pass, so its last run stays invalid.
    QVERIFY(!state->step(JobStep::Queue).lastRun.isValid());
}

QTEST_GUILESS_MAIN(TestJobState)
#include "tst_jobstate.moc"
