/*
 * Tests the job-state file that a pass leaves in its log folder and everything derived from it.
 * That covers writing and reading it back, failure on a full disk, the exit code and JSON that
 * monitoring reads, and the text for a person. sample() gives a fixed state at Updated that most
 * tests alter one field at a time. ManualClock pins the time JobRecorder sees, so tests can drive
 * beginPass, record, beat and endPass and then read the file back. Verdicts are computed against a
 * "now" chosen as an offset from the state's updated time.
 */
#include "common/ansi.h"
#include "delivery/retrydeadlines.h"
#include "engine/jobrecorder.h"
#include "run/runcontext.h"
#include "status/jobstate.h"
#include "status/jobverdict.h"

#include "fulldisk.h"
#include "passrecorder.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// Lets StepReport be a column type in the overviewFromStepReports rows and be fetched with QFETCH.
Q_DECLARE_METATYPE(StepReport)

// The job overview's file: what it holds, how it reads back, and the verdict monitoring gets.
class TestJobState final : public QObject {
    Q_OBJECT

private slots:
    void roundTripThroughTheFile();
    void logFolderFilesOnAFullDisk();
    void verdict_data();
    void verdict();
    void textForAPerson();
    void ratesLateAfterTheLastBusinessDay_data();
    void ratesLateAfterTheLastBusinessDay();
    void overviewFromStepReports_data();
    void overviewFromStepReports();
    void heartbeatWhileAPassRuns();
    void singlePassNamesNoNextPass();
};

namespace {

// Fixed reference time for the states and clocks in this file; expected times are offsets from it.
const QDateTime Updated(QDate(2026, 12, 13), QTime(10, 0, 0));

// Queue gets counts and an oldest waiting file 600 s before Updated, Rates a failure and EUR with
// no date, the next pass 65 s after Updated. Events is left at its defaults, which
// roundTripThroughTheFile relies on for its -1 duration and invalid oldestWaiting.
JobState sample()
{
    JobState state;
    state.updated = Updated;
    state.pid = 4242;
    state.nextPass = Updated.addSecs(65);
    // Every step ran 5 s before Updated and its counts belong to Updated's day, so they count as
    // today's when judged near Updated.
    for (JobStepState &step : state.steps) {
        step.lastRun = Updated.addSecs(-5);
        step.day = Updated.date();
    }
    JobStepState &queue = state.step(JobStep::Queue);
    queue.counts = { { QStringLiteral("sent"), 5 }, { QStringLiteral("waiting"), 1 }, { QStringLiteral("failed"), 2 } };
    queue.durationMs = 2345;
    queue.oldestWaiting = Updated.addSecs(-600);
    JobStepState &rates = state.step(JobStep::Rates);
    rates.result = StepResult::Failed;
    rates.failure = QStringLiteral("ERRO em Consulta de Cotação para moeda DOL Sem retorno do webservice");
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
    // sample() never sets intervalMs, so this checks the value a default JobState carries through
    // the file.
    QCOMPARE(read->intervalMs, 65535);
    QCOMPARE(read->step(JobStep::Queue).counts.value(QStringLiteral("sent")), 5);
    QCOMPARE(read->step(JobStep::Queue).counts.value(QStringLiteral("failed")), 2);
    QCOMPARE(read->step(JobStep::Queue).durationMs, 2345);
    QCOMPARE(read->step(JobStep::Events).durationMs, -1);
    QVERIFY(read->step(JobStep::Rates).isFailed());
    QCOMPARE(read->step(JobStep::Rates).failure, sample().step(JobStep::Rates).failure);
    QCOMPARE(read->step(JobStep::Rates).lastRateDays.value(QStringLiteral("DOL")), QDate(2026, 12, 11));
    QVERIFY(read->step(JobStep::Rates).lastRateDays.contains(QStringLiteral("EUR")));
    QCOMPARE(read->step(JobStep::Queue).oldestWaiting, Updated.addSecs(-600));
    QVERIFY(!read->step(JobStep::Events).oldestWaiting.isValid());

    // Judged 30 s after Updated, the failed Rates step makes the status warning.
    const QJsonObject json = jobStateToJson(*read, Updated.addSecs(30));
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("warning"));
    const QJsonObject queue = json.value(QStringLiteral("steps")).toObject().value(QStringLiteral("queue")).toObject();
    QCOMPARE(queue.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // The file keeps milliseconds while the JSON gives seconds: 2345 ms becomes 2.345 s.
    QCOMPARE(queue.value(QStringLiteral("durationSeconds")).toDouble(), 2.345);
    QCOMPARE(queue.value(QStringLiteral("today")).toObject().value(QStringLiteral("waiting")).toInt(), 1);
    // The age is measured against the time given to jobStateToJson: 600 s before Updated, seen 30
    // s after it, is 630 s.
    QCOMPARE(queue.value(QStringLiteral("oldestWaitingSeconds")).toDouble(), 630.0);

    // A file that does not exist reads as a failed Result.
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
    // Both files are written before the disk is filled, so there is a last good version to compare
    // against.
    QVERIFY(writeJobState(statePath, sample()));
    RetryDeadlines deadlines(retryPath);
    QVERIFY(deadlines.noteFailure(QStringLiteral("a.txt"), Updated));
    const QByteArray stateBefore = *Ansi::readBytes(statePath);
    const QByteArray retryBefore = *Ansi::readBytes(retryPath);
    QVERIFY2(disk.fill(&why), qPrintable(why));

    JobState later = sample();
    later.updated = Updated.addSecs(65);
    const Status stateWritten = writeJobState(statePath, later);
    QVERIFY(!stateWritten);
    QCOMPARE(stateWritten.error().number, 61);
    // The description keeps the system's own reason for the failed write.
    QVERIFY2(stateWritten.error().description.contains(QStringLiteral("No space left on device")),
        qPrintable(stateWritten.error().description));
    const Status retryWritten = deadlines.noteFailure(QStringLiteral("b.txt"), Updated);
    QVERIFY(!retryWritten);
    QCOMPARE(retryWritten.error().number, 61);

    // The recorder tells its shell once, not at every write of the pass.
    PassRecorder window;
    RunContext ctx;
    window.attach(ctx);
    ctx.config.logDir = disk.path();
    // endPass writes into ctx.config.logDir on the full disk, so the failure comes from the
    // recorder's own write.
    JobRecorder recorder(ctx);
    recorder.beginPass();
    recorder.endPass(65535, 65535);
    // Exactly one status names the failure, even though beginPass and endPass each write the file.
    QCOMPARE(window.statuses.filter(QStringLiteral("Estado das etapas não gravado: 61")).size(), 1);

    QCOMPARE(*Ansi::readBytes(statePath), stateBefore);
    QCOMPARE(*Ansi::readBytes(retryPath), retryBefore);
    QCOMPARE(readJobState(statePath)->updated, Updated);
    // Only the two files remain, so the failed writes left no temporary file behind.
    QStringList left = disk.entries();
    left.sort();
    QCOMPARE(left, (QStringList { QFileInfo(retryPath).fileName(), QFileInfo(statePath).fileName() }));
}

void TestJobState::verdict_data()
{
    QTest::addColumn<bool>("rateFails");
    QTest::addColumn<int>("waitedMinutes"); // at the state's time; -1: nothing waits
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<int>("code");
    QTest::newRow("all ok") << false << 10 << 30 << int(JobOk);
    QTest::newRow("a step failed") << true << 10 << 30 << int(JobWarning);
    // The interval stays at 65535 ms, so three intervals come to about 196.6 s: 196 s later is
    // still inside, 197 s later is past.
    QTest::newRow("three intervals old: ok still") << false << 10 << 196 << int(JobOk);
    // Oldest waiting 15 or 60 min before Updated and judged 1 s later, so each row is just past
    // its threshold.
    QTest::newRow("waiting past 15 min: warning") << false << 15 << 1 << int(JobWarning);
    QTest::newRow("waiting past 60 min: critical") << false << 60 << 1 << int(JobCritical);
    QTest::newRow("older than three intervals while mail waits: critical") << false << 10 << 197 << int(JobCritical);
    // With nothing waiting, a stale state is only a warning, as is a long silence after a failed
    // step.
    QTest::newRow("older than three intervals, nothing waits: warning") << false << -1 << 197 << int(JobWarning);
    QTest::newRow("silent and failed: warning") << true << -1 << 3600 << int(JobWarning);
}

void TestJobState::verdict()
{
    QFETCH(bool, rateFails);
    QFETCH(int, waitedMinutes);
    QFETCH(int, secondsLater);
    QFETCH(int, code);
    JobState state = sample();
    state.step(JobStep::Rates).result = rateFails ? StepResult::Failed : StepResult::Ok;
    JobStepState &queue = state.step(JobStep::Queue);
    // A negative waitedMinutes both clears oldestWaiting and zeroes the waiting count, so no part
    // of the state says mail waits.
    queue.oldestWaiting = waitedMinutes < 0 ? QDateTime() : Updated.addSecs(-60 * waitedMinutes);
    if (waitedMinutes < 0)
        queue.counts[QStringLiteral("waiting")] = 0;
    const QDateTime now = Updated.addSecs(secondsLater);
    QCOMPARE(jobExitCode(state, now), code);
    const QJsonObject json = jobStateToJson(state, now);
    QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), code);
    QCOMPARE(json.value(QStringLiteral("status")).toString(), jobExitCodeKey(code));
    // Reasons are listed exactly when the verdict is not ok.
    QCOMPARE(json.value(QStringLiteral("reasons")).toArray().isEmpty(), code == JobOk);
    // Thresholds of the caller's own move the verdict with them.
    if (waitedMinutes >= 0 && secondsLater < 100)
        QCOMPARE(jobExitCode(state, now, AlarmThresholds { 5 * 60, 9 * 60 }), int(JobCritical));
}

void TestJobState::textForAPerson()
{
    // Judged 30 s after Updated: the oldest file, 630 s old by then, reads as 10 min, and the next
    // pass, 65 s after Updated, as 10:01:05.
    const QString text = jobStateText(sample(), Updated.addSecs(30));
    QVERIFY2(text.startsWith(QStringLiteral("Tavelmor WARNING: rates failed: ERRO em Consulta")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("oldest waiting since 13/12/2026 09:50:00 (10 min)")), qPrintable(text));
    // sample() sets no relay reply or accepted time, so the relay is unknown and no message was
    // ever accepted.
    QVERIFY2(text.contains(QStringLiteral("Relay unknown, last message accepted never")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Next pass 13/12/2026 10:01:05")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("5 sent, 1 waiting for retry, 2 failed")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("FAILED: ERRO em Consulta de Cotação para moeda DOL")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("DOL 11/12/2026, EUR none")), qPrintable(text));

    // A relay's reply and a file name are written out, so a forged verdict line cannot appear.
    JobState forged = sample();
    forged.relayReply = QStringLiteral("535 5.7.8 recusado\r\nTavelmor OK: nada");
    forged.step(JobStep::Queue).lastError
        = MessageError { Updated, QStringLiteral("PEDIDO\nTavelmor OK.TXT"), QStringLiteral("5.1.1\x1b[2J") };
    const QString forgedText = jobStateText(forged, Updated.addSecs(30));
    // The one extra line is the last error, which sample() lacks; the CRLF inside the relay reply
    // adds no line of its own.
    QCOMPARE(forgedText.count(QLatin1Char('\n')), text.count(QLatin1Char('\n')) + 1);
    QVERIFY2(forgedText.contains(QStringLiteral("Relay unknown: 535 5.7.8 recusado\\r\\nTavelmor OK: nada")),
        qPrintable(forgedText));
    // The newline in the name and the ESC character in the reply come out as backslash escapes,
    // the latter as \x1B.
    QVERIFY2(forgedText.contains(QStringLiteral("PEDIDO\\nTavelmor OK.TXT  5.1.1\\x1B[2J")), qPrintable(forgedText));
    QVERIFY(!forgedText.contains(QLatin1Char('\r')) && !forgedText.contains(QChar(0x1b)));

    // Counts of a past day say which day they are.
    JobState yesterday = sample();
    // Moving the queue's day back one day puts its counts on 12/12/2026, and the text names that
    // day.
    yesterday.step(JobStep::Queue).day = Updated.date().addDays(-1);
    QVERIFY(jobStateText(yesterday, Updated.addSecs(30))
                .contains(QStringLiteral("on 12/12/2026: 5 sent, 1 waiting for retry, 2 failed")));
}

void TestJobState::ratesLateAfterTheLastBusinessDay_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("newest");
    QTest::addColumn<bool>("late");
    // 11/12/2026 is a Friday.
    const QDate friday(2026, 12, 11);
    // Each date is an offset from the Friday: +2 is Sunday, +3 Monday, +4 Tuesday, +5 Wednesday
    // and -1 Thursday.
    QTest::newRow("Wednesday, Monday's rate") << friday.addDays(5) << friday.addDays(3) << false;
    QTest::newRow("Wednesday, Friday's rate") << friday.addDays(5) << friday << true;
    QTest::newRow("Tuesday, Friday's rate: the weekend is passed over") << friday.addDays(4) << friday << false;
    QTest::newRow("Monday, Friday's rate") << friday.addDays(3) << friday << false;
    QTest::newRow("Monday, Thursday's rate") << friday.addDays(3) << friday.addDays(-1) << true;
    QTest::newRow("Sunday, Thursday's rate") << friday.addDays(2) << friday.addDays(-1) << true;
    QTest::newRow("no rate stored at all") << friday << QDate() << true;
}

void TestJobState::ratesLateAfterTheLastBusinessDay()
{
    QFETCH(QDate, today);
    QFETCH(QDate, newest);
    QFETCH(bool, late);
    JobState state = sample();
    JobStepState &rates = state.step(JobStep::Rates);
    rates.result = StepResult::Ok;
    // EUR with no date sits beside DOL in every row, so the rows answered "not late" show that one
    // dateless currency does not by itself make the step late.
    rates.lastRateDays = { { QStringLiteral("DOL"), newest }, { QStringLiteral("EUR"), QDate() } };
    QCOMPARE(ratesLate(rates, today), late);
    // One hour into today and judged at that same moment, the state is fresh and no file waits, so
    // only the lateness of rates can move the code.
    state.updated = today.startOfDay().addSecs(3600);
    state.step(JobStep::Queue).oldestWaiting = QDateTime();
    QCOMPARE(jobExitCode(state, state.updated), late ? int(JobWarning) : int(JobOk));
    // Without currencies to keep there is nothing to be late with.
    rates.lastRateDays.clear();
    QVERIFY(!ratesLate(rates, today));
}

namespace {

// Clock whose time the test sets by assigning time; it starts at Updated.
class ManualClock final : public Clock {
public:
    [[nodiscard]] QDateTime now() const override { return time; }
    QDateTime time = Updated;
};

// Queue report with the given counts and a fixed 1500 ms duration, which the JSON shows as 1.5 s.
StepReport queueReport(qint64 sent, qint64 waiting, qint64 failed)
{
    StepReport report;
    report.counts.sent = sent;
    report.counts.waiting = waiting;
    report.counts.failed = failed;
    report.durationMs = 1500;
    return report;
}

} // namespace

void TestJobState::overviewFromStepReports_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<StepReport>("report");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");

    StepReport unreachable = queueReport(0, 3, 0);
    // A relay failure with files still waiting: the result is failed and the verdict a warning.
    unreachable.fail(StepFailureKind::Relay, QStringLiteral("Servidor de envio inacessível ou sem resposta (recusada)"));
    unreachable.noteMessageError(Updated, QStringLiteral("A.TXT"), QStringLiteral("connection refused"));
    QTest::newRow("relay unreachable: failed") << int(JobStep::Queue) << unreachable << QStringLiteral("failed")
                                               << int(JobWarning) << QStringLiteral("FAILED: Servidor de envio");

    StepReport temporary = queueReport(1, 1, 0);
    // The waiting file is only 5 s old when judged, so the step stays ok and only its last error
    // is shown.
    temporary.noteMessageError(Updated, QStringLiteral("B.TXT"), QStringLiteral("451 4.0.0 tente depois"));
    QTest::newRow("4xx: waiting and the last error") << int(JobStep::Queue) << temporary << QStringLiteral("ok")
                                                     << int(JobOk) << QStringLiteral("B.TXT  451 4.0.0 tente depois");

    // A skipped step counts as ok for the verdict.
    QTest::newRow("no database: skipped")
        << int(JobStep::Rates) << StepReport::skipped(QStringLiteral("sem banco de dados (Automatico=N)"))
        << QStringLiteral("skipped") << int(JobOk) << QStringLiteral("skipped: sem banco de dados (Automatico=N)");
    // Held: nothing was sent and mail waits behind the relay, which a monitor must hear of.
    QTest::newRow("relay refused: held") << int(
        JobStep::Events) << StepReport::held(QStringLiteral("Servidor SMTP recusou a autenticação: 535"))
                                         << QStringLiteral("held") << int(JobWarning)
                                         << QStringLiteral("held: Servidor SMTP recusou a autenticação: 535");
}

void TestJobState::overviewFromStepReports()
{
    QFETCH(int, step);
    QFETCH(StepReport, report);
    QFETCH(QString, result);
    QFETCH(int, code);
    QFETCH(QString, shown);
    const auto which = static_cast<JobStep>(step);
    QTemporaryDir dir;
    ManualClock clock;
    RunContext ctx;
    // The recorder reads Updated from this clock, so the written state is judged at offsets from
    // it.
    ctx.clock = &clock;
    ctx.config.logDir = dir.path();
    JobRecorder recorder(ctx);
    recorder.beginPass();
    recorder.record(which, report);
    recorder.endPass(65535, 65535);

    const Result<JobState> state = readJobState(jobStateFilePath(dir.path()));
    QVERIFY(state);
    QCOMPARE(jobExitCode(*state, Updated.addSecs(5)), code);
    const QJsonObject json = jobStateToJson(*state, Updated.addSecs(5))
                                 .value(QStringLiteral("steps"))
                                 .toObject()
                                 .value(jobStepKey(which))
                                 .toObject();
    QCOMPARE(json.value(QStringLiteral("result")).toString(), result);
    QCOMPARE(json.value(QStringLiteral("durationSeconds")).toDouble(-1),
        report.durationMs >= 0 ? report.durationMs / 1000.0 : -1.0);
    if (report.isFailed())
        QCOMPARE(json.value(QStringLiteral("failureKind")).toString(), QStringLiteral("relay"));
    else
        QVERIFY(json.value(QStringLiteral("failure")).isNull());
    if (which == JobStep::Queue) {
        const QJsonObject today = json.value(QStringLiteral("today")).toObject();
        // After a single pass, today's counts are the report's own.
        QCOMPARE(today.value(QStringLiteral("waiting")).toInteger(), report.counts.waiting);
        QCOMPARE(today.value(QStringLiteral("sent")).toInteger(), report.counts.sent);
        QCOMPARE(json.value(QStringLiteral("lastError")).toObject().value(QStringLiteral("name")).toString(),
            report.lastError->name);
    }
    const QString text = jobStateText(*state, Updated.addSecs(5));
    QVERIFY2(text.contains(shown), qPrintable(text));

    // The counts of the day add up over the passes; the files waiting are those of now.
    if (which == JobStep::Queue) {
        recorder.beginPass();
        // A second pass in the same day reports 2 sent, 0 waiting and 1 failed.
        recorder.record(which, queueReport(2, 0, 1));
        const JobStepState &queue = recorder.state().step(JobStep::Queue);
        // Sent adds up over the day's passes, while waiting is replaced by the latest report.
        QCOMPARE(queue.counts.value(QStringLiteral("sent")), report.counts.sent + 2);
        QCOMPARE(queue.counts.value(QStringLiteral("waiting")), 0);
        // The result follows the latest report, so it is ok even after the first row's failed
        // pass.
        QCOMPARE(queue.result, StepResult::Ok);
        // A message that went since clears the last error.
        QVERIFY(!queue.lastError);
    }
}

void TestJobState::heartbeatWhileAPassRuns()
{
    QTemporaryDir dir;
    ManualClock clock;
    RunContext ctx;
    ctx.clock = &clock;
    ctx.config.logDir = dir.path();
    const QString file = jobStateFilePath(dir.path());
    const auto updated = [&] { return readJobState(file)->updated; };
    JobRecorder recorder(ctx);
    recorder.beginPass();
    // A beat 4 s after the write made by beginPass leaves the file alone; the loop then beats
    // every 5 s and each beat rewrites it.
    clock.time = Updated.addSecs(4);
    recorder.beat();
    QCOMPARE(updated(), Updated);
    // A pass far longer than three intervals is never stale while its heartbeat goes on.
    for (int seconds = 5; seconds <= 600; seconds += 5) {
        clock.time = Updated.addSecs(seconds);
        recorder.beat();
        QCOMPARE(updated(), clock.time);
        const Result<JobState> state = readJobState(file);
        QVERIFY(state->passRunning);
        // Even 29 s after a fresh heartbeat the verdict is ok while the file says a pass is
        // running.
        QCOMPARE(jobExitCode(*state, clock.time.addSecs(29)), int(JobOk));
        // The text measures the heartbeat's age against the time it is given, 5 s here.
        QVERIFY(jobStateText(*state, clock.time.addSecs(5)).contains(QStringLiteral("last heartbeat 5 s ago")));
    }
    // An interval shorter than the heartbeat (--interval 1): a pass between two heartbeats is
    // alive, one silent for three heartbeats while mail waits is not.
    Result<JobState> busy = readJobState(file);
    // Only the copy read from the file is changed, so this checks the verdict's arithmetic alone.
    // Its day is set to the state's own date so the 2 waiting count as today's.
    busy->intervalMs = 1000;
    busy->step(JobStep::Queue).counts = { { QStringLiteral("waiting"), 2 } };
    busy->step(JobStep::Queue).day = busy->updated.date();
    // 10 s of silence lies within three 5 s heartbeats; 16 s lies past them, and with mail waiting
    // that is critical.
    QCOMPARE(jobExitCode(*busy, busy->updated.addSecs(10)), int(JobOk));
    QCOMPARE(jobExitCode(*busy, busy->updated.addSecs(16)), int(JobCritical));
    // Between passes nothing beats.
    recorder.endPass(65535, 65535);
    const QDateTime ended = updated();
    clock.time = ended.addSecs(120);
    // A beat 120 s after endPass leaves the file's time where endPass put it.
    recorder.beat();
    QCOMPARE(updated(), ended);
}

void TestJobState::singlePassNamesNoNextPass()
{
    QTemporaryDir dir;
    ManualClock clock;
    RunContext ctx;
    ctx.clock = &clock;
    ctx.config.logDir = dir.path();
    JobRecorder recorder(ctx);
    recorder.beginPass();
    // std::nullopt as the second argument, where other tests pass 65535, records no next pass.
    recorder.endPass(65535, std::nullopt);
    const Result<JobState> state = readJobState(jobStateFilePath(dir.path()));
    QVERIFY(state);
    QVERIFY(!state->nextPass.isValid());
    // Called without a time, the JSON still gives the nextPass key, as null.
    QVERIFY(jobStateToJson(*state).value(QStringLiteral("nextPass")).isNull());
    const QString text = jobStateText(*state, Updated.addSecs(5));
    QVERIFY2(!text.contains(QStringLiteral("Next pass")) && text.contains(QStringLiteral("No next pass")),
        qPrintable(text));
}

QTEST_GUILESS_MAIN(TestJobState)
#include "tst_jobstate.moc"
