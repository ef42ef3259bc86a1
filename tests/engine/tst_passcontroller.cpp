/*
 * Drives PassController directly, with PassRecorder listening to its signals, to check what a pass
 * reports and how a RetryPolicy decides retries. Each test writes a settings file and queue files
 * into a fresh temporary folder, then builds a controller from m_config and a policy. runOnePass()
 * keeps the order of calls the controller needs: load(), set the operations log, open() and wait
 * for its callback, startPass(). It then waits for passFinished and for the service's pending jobs
 * to drain. Tests compare the summary carried by passFinished with the recorder's statuses,
 * messages, settled files and step reports.
 */
#include "common/ansi.h"
#include "config/settings.h"
#include "engine/passcontroller.h"
#include "engine/passschedule.h"
#include "passrecorder.h"
#include "run/runcontext.h"
#include "smtpsink.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers from a list, on the worker thread, and keeps the questions for the test.
class ListedAnswers final : public RetryPolicy {
public:
    // Answers are used in order; once they run out, every further question is answered false.
    explicit ListedAnswers(QList<bool> answers)
        : m_answers(std::move(answers))
    {
    }
    bool retry(const QString &failureText) override
    {
        // retry() runs on the worker thread while questions() is read from the test's thread, so
        // both take the mutex.
        QMutexLocker lock(&m_mutex);
        m_questions << failureText;
        return !m_answers.isEmpty() && m_answers.takeFirst();
    }
    QStringList questions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_questions;
    }

private:
    mutable QMutex m_mutex;
    QList<bool> m_answers;
    QStringList m_questions;
};

} // namespace

// The controller without any window: what a real pass tells through its signals, and who
// decides whether a failing step is tried again.
class TestPassController final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    PassConfig m_config;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    void writeSettings(const SmtpSink &sink, bool events)
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = events ? QStringLiteral("S") : QStringLiteral("N");
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = path(QStringLiteral("logs"));
        s.LocalFila = path(QStringLiteral("fila"));
        // Only with Automatico=S does the pass need a database, so only then is a SQLite database
        // and a rates URL configured.
        if (events) {
            s.Servidor = QStringLiteral("SQLITE");
            s.Conexao = QStringLiteral("vazio.db");
            s.UrlCotacao = QStringLiteral("http://127.0.0.1:9/");
        }
        QVERIFY(writeSettingsFile(m_config.settingsPath, s));
    }

    void writeQueueFile(const QString &name)
    {
        // Queue file layout: each field sits between a name line and an end-name line, with CRLF
        // line ends and the file's name in the subject; written through Ansi::encode.
        const QString text = QStringLiteral("fromaddress\r\nerp@empresa.com.br\r\nend-fromaddress\r\ntoaddress\r\n"
                                            "fila@x.com\r\nend-toaddress\r\nsubject\r\nPedido %1\r\nend-subject\r\n"
                                            "body\r\nDa fila\r\nend-body\r\n")
                                 .arg(name);
        QFile f(QDir(path(QStringLiteral("fila"))).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(*Ansi::encode(text));
    }

    // Loads the settings and runs one pass to its end; summary: what its end told.
    void runOnePass(PassController &controller, PassSummary *summary = nullptr)
    {
        // load() must succeed first; open() finishes asynchronously through its callback, which is
        // awaited for up to 30 s before a pass may start.
        QCOMPARE(controller.load(), PassController::Load::Loaded);
        controller.setOperationsLogPath(path(QStringLiteral("logs/operacoes.log")));
        QSignalSpy finished(&controller, &PassController::passFinished);
        bool opened = false;
        controller.open([&opened] { opened = true; });
        QTRY_VERIFY_WITH_TIMEOUT(opened, 30000);
        QCOMPARE(controller.startPass(), PassService::Outcome::Ran);
        // Waits for passFinished, then for the service's jobs to reach zero, so nothing of the
        // pass still runs when the test inspects it.
        QVERIFY(finished.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(controller.service().pendingJobs(), 0, 60000);
        if (summary)
            *summary = finished.first().first().value<PassSummary>();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("logs")));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("fila")));
        m_config = PassConfig();
        m_config.settingsPath = path(QStringLiteral("TAVELMOR.INI"));
        m_config.programDir = QStringLiteral(TAVELMOR_BIN_DIR);
        m_config.mailerTimeoutMs = 60'000;
        // Without a schedule each pass runs alone, which realPassToldThroughSignals checks as an
        // unarmed schedule.
        m_config.schedulesNextPass = false;
    }

    void realPassToldThroughSignals()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        // Queue only: Automatico=N and no database.
        writeSettings(sink, false);
        writeQueueFile(QStringLiteral("um.txt"));

        GiveUpRetryPolicy giveUp;
        PassController controller(m_config, giveUp);
        PassRecorder recorder;
        recorder.listenTo(controller);
        QSignalSpy started(&controller, &PassController::passStarted);
        PassSummary summary;
        runOnePass(controller, &summary);

        QCOMPARE(started.size(), 1);
        // The end carries what the shells used to ask for afterwards.
        QCOMPARE(summary.messages, qint64(1));
        QVERIFY(!summary.stepHeldOrFailed);
        QVERIFY(!summary.databaseOutage);
        QCOMPARE(summary.jobState.pid, QCoreApplication::applicationPid());
        QCOMPARE(summary.jobState.step(JobStep::Queue).counts.value(QStringLiteral("sent")), qint64(1));
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY2(recorder.statuses.contains(QStringLiteral("Enviando....")),
            qPrintable(recorder.statuses.join(QLatin1Char('|'))));
        QCOMPARE(recorder.statusText(), QStringLiteral("Intervalo"));
        QCOMPARE(recorder.settled.size(), 1);
        QCOMPARE(recorder.settled.first().kind, MessageKind::QueueFile);
        // Written as um.txt, the settled file is named in upper case.
        QCOMPARE(recorder.settled.first().name, QStringLiteral("UM.TXT"));
        QVERIFY(recorder.settled.first().sent);
        const auto queue = std::find_if(recorder.steps.cbegin(), recorder.steps.cend(),
            [](const PassRecorder::Step &s) { return s.step == JobStep::Queue; });
        QVERIFY(queue != recorder.steps.cend());
        QCOMPARE(queue->report.result, StepResult::Ok);
        QCOMPARE(queue->report.counts.sent, qint64(1));
        // A single pass names no next one.
        QVERIFY(!controller.schedule().isArmed());
    }

    void loadTellsWhyNoPassCanRun_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("load");
        QTest::addColumn<QString>("notice");
        // An empty settings file and a queue folder that does not exist make load() fail
        // differently, and each case tells exactly one message.
        QTest::newRow("empty file") << true << int(PassController::Load::EmptyFile)
                                    << QStringLiteral("Arquivo inválido");
        QTest::newRow("queue folder missing")
            << false << int(PassController::Load::Failed) << QStringLiteral("Erro: 68-");
    }

    void loadTellsWhyNoPassCanRun()
    {
        QFETCH(bool, empty);
        QFETCH(int, load);
        QFETCH(QString, notice);
        if (empty) {
            // Opening for writing creates the file and leaves it empty.
            QFile file(m_config.settingsPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            Settings s;
            s.Smtp = QStringLiteral("127.0.0.1");
            s.LocalLog = path(QStringLiteral("logs"));
            s.LocalFila = path(QStringLiteral("nao-existe"));
            QVERIFY(writeSettingsFile(m_config.settingsPath, s));
        }

        GiveUpRetryPolicy giveUp;
        PassController controller(m_config, giveUp);
        PassRecorder recorder;
        recorder.listenTo(controller);
        QCOMPARE(int(controller.load()), load);
        QCOMPARE(recorder.messages.size(), 1);
        QVERIFY2(recorder.messages.first().startsWith(notice), qPrintable(recorder.messages.first()));
    }

    // A blank DirAnexos lets a request attach any file the service can read: said at every load.
    void blankAttachmentFolderWarnedAtLoad_data()
    {
        QTest::addColumn<QString>("dirAnexos");
        QTest::addColumn<bool>("warned");
        QTest::newRow("blank") << QString() << true;
        // A value made only of blanks and semicolons counts as blank.
        QTest::newRow("blanks and separators") << QStringLiteral(" ; ") << true;
        QTest::newRow("a folder") << QStringLiteral("/srv/anexos") << false;
    }

    void blankAttachmentFolderWarnedAtLoad()
    {
        QFETCH(QString, dirAnexos);
        QFETCH(bool, warned);
        Settings s;
        s.Smtp = QStringLiteral("127.0.0.1");
        s.LocalLog = path(QStringLiteral("logs"));
        s.LocalFila = path(QStringLiteral("fila"));
        s.DirAnexos = dirAnexos;
        QVERIFY(writeSettingsFile(m_config.settingsPath, s));
        GiveUpRetryPolicy giveUp;
        PassController controller(m_config, giveUp);
        PassRecorder recorder;
        recorder.listenTo(controller);
        QCOMPARE(controller.load(), PassController::Load::Loaded);
        const QString warning = QStringLiteral(
            "DirAnexos vazio: qualquer arquivo que o serviço consegue ler pode ser enviado como anexo");
        // QTRY_COMPARE spins the event loop, so a warning posted after load() returns is still
        // seen; the false row passes at once.
        QTRY_COMPARE(recorder.statuses.contains(warning), warned);
    }

    void retryPolicyDecidesWhetherTheStepIsTriedAgain()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        writeSettings(sink, true);
        {
            // The events' table without the columns the step selects: its query fails each time.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("erp"));
            db.setDatabaseName(path(QStringLiteral("vazio.db")));
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE GRLAEVML (DE TEXT)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("erp"));

        // The first answer retries, the second gives up.
        ListedAnswers answers({ true, false });
        PassController controller(m_config, answers);
        PassRecorder recorder;
        recorder.listenTo(controller);
        PassSummary summary;
        runOnePass(controller, &summary);
        // The events step fails on both tries, so the pass ends with a step held or failed.
        QVERIFY(summary.stepHeldOrFailed);

        // Asked twice about the same failure: tried again once, then given up.
        const QStringList questions = answers.questions();
        QCOMPARE(questions.size(), 2);
        // The query fails the same way each time, so both questions carry the same text.
        QCOMPARE(questions.at(1), questions.at(0));
        const auto events = std::find_if(recorder.steps.cbegin(), recorder.steps.cend(),
            [](const PassRecorder::Step &s) { return s.step == JobStep::Events; });
        QVERIFY(events != recorder.steps.cend());
        QCOMPARE(events->report.result, StepResult::Failed);
    }
};

QTEST_GUILESS_MAIN(TestPassController)
#include "tst_passcontroller.moc"
