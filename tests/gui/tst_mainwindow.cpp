/*
 * Drives the whole main window against real files in a temporary directory. Each test writes a
 * settings file, and possibly queue requests or a job state file, then opens the window through
 * open(), acts on it and reads widgets back by object name. Message boxes and the file chooser are
 * replaced by lambdas that record what they were asked and answer "no" or nothing, so no box
 * blocks the test. Passes run on the PassService worker, and settle() waits for it to go idle
 * before anything is asserted. Sending goes either to an SmtpSink on a local port or, through
 * m_seams, to a FunctionMailer whose semaphores hold a send in mid-flight.
 */
#include "config/settings.h"
#include "db/session.h"
#include "engine/passcontroller.h"
#include "engine/passrunner.h"
#include "engine/passservice.h"
#include "functionmailer.h"
#include "gui/mainwindow.h"
#include "gui/qttranslations.h"
#include "gui/settingsdialog.h"
#include "gui/twips.h"
#include "gui/warningline.h"
#include "run/runcontext.h"
#include "smtpsink.h"
#include "status/jobstate.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestMainWindow final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Owned here because the window is built from a reference to it; cleanup() therefore destroys
    // m_window before this config.
    std::unique_ptr<PassConfig> m_config;
    // Handed to each new window when it is built, so a test that sets a mailer must do it before
    // open() and clear it at the end, because the mailer lives on that test's stack.
    PassSeams m_seams;
    std::unique_ptr<MainWindow> m_window;
    // Filled by the message function together with m_icons, one entry per box the window asked
    // for, in order.
    QStringList m_messages;
    QList<QMessageBox::Icon> m_icons;
    QList<MainWindow::FileRequest> m_fileRequests;
    // Set from passFinished, so it stays empty until a pass has ended.
    std::optional<PassSummary> m_lastSummary; // what the window's last pass told at its end

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Automatico "N" means no database is opened, so the log import step is dispensed. The log and
    // queue paths point at the folders init() created.
    Settings goodSettings() const
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("N");
        s.Smtp = QStringLiteral("smtp.example.com");
        s.Porta = QStringLiteral("25");
        s.UserID = QStringLiteral("envio");
        s.SenhaID = QStringLiteral("segredo");
        s.Tentativa = QStringLiteral("3");
        s.LocalLog = path(QStringLiteral("log"));
        s.LocalFila = path(QStringLiteral("fila"));
        return s;
    }

    void writeSettings(const Settings &s) { QVERIFY(writeSettingsFile(m_config->settingsPath, s)); }

    // Opening for writing creates an empty file; it is closed when f goes out of scope.
    void touch(const QString &name)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // Shows the window and waits until its first load has run.
    MainWindow &open(const QString &logName = {})
    {
        m_window = std::make_unique<MainWindow>(*m_config, m_seams);
        // Returning false declines every box; only its text and icon are kept for the assertions.
        m_window->setMessageFunction([this](QWidget *, const MainWindow::MessageRequest &box) {
            m_messages.append(box.text);
            m_icons.append(box.icon);
            return false;
        });
        m_window->setOpenFileFunction([this](QWidget *, const MainWindow::FileRequest &request) {
            m_fileRequests.append(request);
            // An empty optional stands for a cancelled chooser.
            return std::optional<QString>();
        });
        // The window is the context object, so this connection ends when the window is destroyed.
        QObject::connect(&m_window->passController(), &PassController::passFinished, m_window.get(),
            [this](const PassSummary &summary) { m_lastSummary = summary; });
        // Set before show(), because the first load that follows decides whether to auto-start a
        // pass under this log name.
        m_window->setAutoStartLogName(logName);
        m_window->show();
        // The result is ignored; only the load below must succeed, and it stops the run if it
        // never does.
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(m_window.get());
        if (!QTest::qWaitFor([this] { return m_window->isLoaded(); }, 5000))
            qFatal("the window never ran its first load");
        // Waits out the pass that an auto-start may have handed to the worker during the first
        // load.
        settle();
        return *m_window;
    }

    // A request file for the queue, addressed to "to".
    void writeRequest(const QString &name, const char *to = "cli@x.com")
    {
        // Written into the queue folder from goodSettings, as named blocks, each opened by its
        // name and closed by "end-" plus the name, with CRLF line ends.
        QFile f(path(QStringLiteral("fila/") + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("fromaddress\r\nerp@x.com\r\nend-fromaddress\r\ntoaddress\r\n") + to
            + "\r\nend-toaddress\r\nsubject\r\nPedido\r\nend-subject\r\nbody\r\nOi\r\nend-body\r\n");
    }

    // Settings that send through this sink with the real mailer, one attempt, no login.
    void useSink(const SmtpSink &sink)
    {
        Settings s = goodSettings();
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.UserID.clear();
        s.SenhaID.clear();
        s.Tentativa = QStringLiteral("1");
        writeSettings(s);
        // programDir is moved from the temporary directory to the build's binary directory, so the
        // mailer the pass runs is found there.
        m_config->programDir = QStringLiteral(TAVELMOR_BIN_DIR);
    }

    // Waits until the pass worker has finished what the window handed it.
    void settle()
    {
        // Woken by each job's end, so that the window hears of a step as soon as it is told.
        QSignalSpy idle(&m_window->passService(), &PassService::idle);
        // Loops on pendingJobs instead of waiting once: jobs already finished emitted before the
        // spy existed, and one job's end may still leave others queued.
        while (m_window->passService().pendingJobs() > 0) {
            if (!idle.wait(60000))
                qFatal("the pass worker never became idle");
        }
        // Delivers the signals the worker queued for this thread, so the labels show what the
        // finished jobs reported.
        QCoreApplication::processEvents();
    }

    // A missing control stops the whole run with its name, rather than handing back null for the
    // next call to crash on.
    template <typename T = QWidget> T *control(const char16_t *name) const
    {
        auto *found = m_window->findChild<T *>(QString::fromUtf16(name));
        if (!found)
            qFatal("no control %s", qPrintable(QString::fromUtf16(name)));
        return found;
    }

    QLineEdit *field(const char16_t *name) const { return control<QLineEdit>(name); }
    // Collects the item texts of a QListWidget in their shown order, for direct comparison with a
    // QStringList.
    QStringList listed(const char16_t *name) const
    {
        QStringList names;
        auto *list = control<QListWidget>(name);
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        return names;
    }

private slots:
    void init()
    {
        // Each test gets its own directory with log and fila folders, so no file from one test
        // reaches another.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("log")));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("fila")));
        m_config = std::make_unique<PassConfig>();
        // Clearing the seams drops any mailer an earlier test pointed at.
        m_seams = PassSeams();
        m_config->settingsPath = path(QStringLiteral("TAVELMOR.INI"));
        m_config->programDir = m_dir->path();
        m_messages.clear();
        m_icons.clear();
        m_fileRequests.clear();
        m_lastSummary.reset();
    }

    void cleanup()
    {
        // The window goes first: it holds the config by reference, and its worker may still touch
        // files in the directory.
        m_window.reset();
        m_config.reset();
        m_dir.reset();
    }

    void initialLoadFillsTheWindow()
    {
        writeSettings(goodSettings());
        // Only request files appear in FileEmail, in either case of extension; the sent c.OKK is
        // left out.
        touch(QStringLiteral("fila/b pedido.txt"));
        touch(QStringLiteral("fila/A.TXT"));
        touch(QStringLiteral("fila/c.OKK"));
        // FileLogBlat lists the .tm1 files whatever their case and leaves envio.log out, and it
        // stays hidden.
        touch(QStringLiteral("log/LB1.tm1"));
        touch(QStringLiteral("log/LB2.TM1"));
        touch(QStringLiteral("log/envio.log"));

        MainWindow &w = open();
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavelmor"));
        QCOMPARE(field(u"txtSmtp")->text(), QStringLiteral("smtp.example.com"));
        QCOMPARE(field(u"txtPorta")->text(), QStringLiteral("25"));
        QCOMPARE(field(u"txtUserID")->text(), QStringLiteral("envio"));
        QCOMPARE(field(u"txtTentativa")->text(), QStringLiteral("3"));
        QCOMPARE(field(u"xPathDefFila")->text(), path(QStringLiteral("fila")));
        QCOMPARE(field(u"txtData")->text(), QStringLiteral("Text1"));
        // The relay fields show the loaded values but stay disabled; they change only through the
        // settings dialog.
        for (const char16_t *box : { u"txtSmtp", u"txtPorta", u"txtUserID", u"txtTentativa" })
            QVERIFY(!field(box)->isEnabled());

        QCOMPARE(listed(u"FileEmail"), (QStringList { QStringLiteral("A.TXT"), QStringLiteral("b pedido.txt") }));
        QCOMPARE(listed(u"FileLogBlat"), (QStringList { QStringLiteral("LB1.tm1"), QStringLiteral("LB2.TM1") }));
        QVERIFY(!control(u"FileLogBlat")->isVisible());
        // The controller's queue folder follows the loaded setting before any pass or browsing.
        QCOMPARE(m_window->passController().config().queueDir, path(QStringLiteral("fila")));

        // The first load ends with the focus in the log field, and the timer is not armed without
        // a start.
        QCOMPARE(w.focusWidget(), field(u"txtArqLog"));
        QVERIFY(!control<QTimer>(u"Timer1")->isActive());
        QVERIFY(w.findChild<QAction *>(QStringLiteral("mnuConfig"))->isEnabled());
        QCOMPARE(control<QLabel>(u"lblTotalaEnv")->text(), QStringLiteral("0"));
        // No pass has run: no queue counts yet.
        QVERIFY(control<QLabel>(u"lblFilaPassagem")->text().isEmpty());
    }

    // The next pass is the window's own timer's: a state file's (this process's or another's)
    // names a time nothing here planned. The file's steps are shown all the same.
    void nextPassIsTheWindowsOwn()
    {
        writeSettings(goodSettings());
        JobState state;
        // The file names this process's pid and a next pass ten minutes ahead; the window must
        // still show no next time of its own.
        state.updated = QDateTime::currentDateTime().addSecs(-3600);
        state.pid = QCoreApplication::applicationPid();
        state.nextPass = QDateTime::currentDateTime().addSecs(600);
        state.step(JobStep::Queue).lastRun = state.updated;
        QVERIFY(writeJobState(jobStateFilePath(path(QStringLiteral("log"))), state));
        MainWindow &w = open();
        QCOMPARE(control<QLabel>(u"lblProximaPassagem")->text(), QString());
        // The step's result from the file is shown even though the file's next-pass time is not.
        QCOMPARE(control<QLabel>(u"lblEtapa_queue")->text(), QStringLiteral("ok"));

        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        w.startRequested();
        settle();
        const QString next = control<QLabel>(u"lblProximaPassagem")->text();
        QVERIFY2(next.startsWith(QStringLiteral("Próxima: ")), qPrintable(next));
        // Timer1's remaining time gives when the next tick is due; the label must be within two
        // seconds of it, since time passes between the two readings.
        const QDateTime expected = QDateTime::currentDateTime().addMSecs(control<QTimer>(u"Timer1")->remainingTime());
        // mid(9) skips "Próxima: ", which is nine characters long, leaving the HH:mm:ss part.
        QVERIFY2(qAbs(QTime::fromString(next.mid(9), QStringLiteral("HH:mm:ss")).secsTo(expected.time())) <= 2,
            qPrintable(next));
    }

    // While a pass runs the Etapas panel is about it alone: marked as under way, each step "-"
    // until it has run, never how the previous pass left it.
    void etapasShowOnlyThePassUnderWay()
    {
        writeSettings(goodSettings());
        JobState previous;
        // The earlier pass ended two minutes ago with the queue step held, so the panel first
        // reads "adiada".
        previous.updated = QDateTime::currentDateTime().addSecs(-120);
        previous.pid = QCoreApplication::applicationPid();
        previous.passStarted = previous.updated.addSecs(-5);
        JobStepState &queue = previous.step(JobStep::Queue);
        queue.lastRun = previous.updated;
        queue.result = StepResult::Held;
        queue.reason = QStringLiteral("Servidor SMTP recusou a autenticação: 535 antiga");
        QVERIFY(writeJobState(jobStateFilePath(path(QStringLiteral("log"))), previous));
        MainWindow &w = open();
        QCOMPARE(control<QLabel>(u"lblEtapa_queue")->text(), QStringLiteral("adiada"));

        QStringList atStart;
        // atStart is compared without settling, so the panel must already be about the new pass
        // when passStarted reaches this slot.
        connect(&w.passController(), &PassController::passStarted, this, [&] {
            atStart = { control<QLabel>(u"lblProximaPassagem")->text(), control<QLabel>(u"lblEtapa_queue")->text(),
                control<QLabel>(u"lblEtapa_logImport")->text() };
        });
        QStringList afterFirstStep;
        // After the log import step the queue step has not run in this pass, so it must read "-",
        // not the earlier "adiada".
        connect(&w.passController(), &PassEvents::stepFinished, this, [&](JobStep step) {
            if (step == JobStep::LogImport)
                afterFirstStep = { control<QLabel>(u"lblProximaPassagem")->text(),
                    control<QLabel>(u"lblEtapa_queue")->text(), control<QLabel>(u"lblEtapa_logImport")->text() };
        });
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        w.startRequested();
        QCOMPARE(atStart, (QStringList { QStringLiteral("Em andamento"), QStringLiteral("-"), QStringLiteral("-") }));
        settle();
        QCOMPARE(afterFirstStep,
            (QStringList { QStringLiteral("Em andamento"), QStringLiteral("-"), QStringLiteral("dispensada") }));
        QCOMPARE(control<QLabel>(u"lblEtapa_queue")->text(), QStringLiteral("ok"));
        QVERIFY(control<QLabel>(u"lblProximaPassagem")->text().startsWith(QStringLiteral("Próxima: ")));
    }

    // A database the settings dialog could not open leaves its failure in the status bar;
    // once the corrected settings open it, the failure goes.
    void statusFailureClearedByAnOpening()
    {
        Settings s = goodSettings();
        s.Automatico = QStringLiteral("S");
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("tavelmor.db");
        writeSettings(s);
        // An empty file is enough for the SQLite connection to open at the first load.
        touch(QStringLiteral("tavelmor.db"));
        MainWindow &w = open();
        QVERIFY(m_window->passService().databaseOpen());

        // The real dialog, answered as a person would: a wrong connection saved, then the
        // file read again, the connection corrected and saved.
        int step = 0;
        QString statusAfterFailure;
        // openSettings runs the dialog modally and returns only when it closes, so a 10 ms timer
        // plays the person: each case returns early until the dialog is ready, and step grows only
        // once an action is done.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *save = dialog->findChild<QPushButton *>(QStringLiteral("cmdAltera"));
            auto *connection = dialog->findChild<QLineEdit *>(QStringLiteral("txtConexão"));
            // Cases: 0 saves a wrong connection, 1 waits for both messages, notes the status and
            // reloads, 2 saves the right connection, 3 rejects once focus is back on cmdFim.
            switch (step) {
            case 0:
            case 2:
                if (!save->isEnabled())
                    return;
                connection->setText(
                    step == 0 ? QStringLiteral("nao-existe/tavelmor.db") : QStringLiteral("tavelmor.db"));
                save->click();
                break;
            case 1:
                // The database answers the save while the dialog goes on with its events.
                if (m_messages.size() < 2)
                    return;
                statusAfterFailure = w.statusText();
                dialog->findChild<QPushButton *>(QStringLiteral("cmdRecarrega"))->click();
                break;
            case 3:
                if (dialog->focusWidget() != dialog->findChild<QPushButton *>(QStringLiteral("cmdFim")))
                    return;
                dialog->reject();
                break;
            }
            ++step;
        });
        answer.start(10);
        w.openSettings();
        answer.stop();
        // All four actions ran, so the dialog was closed by the last case and not by anything
        // else.
        QCOMPARE(step, 4);
        QVERIFY2(statusAfterFailure.startsWith(QStringLiteral("Banco de dados indisponível desde ")),
            qPrintable(statusAfterFailure));
        QCOMPARE(m_messages.size(), 2); // the failure and "Verificar as configurações."
        // The corrected save reopened the database, and the outage text left the status bar.
        QVERIFY(m_window->passService().databaseOpen());
        QVERIFY2(!w.statusText().contains(QStringLiteral("indisponível")), qPrintable(w.statusText()));
    }

    void initialLoadFailure_data()
    {
        QTest::addColumn<bool>("writeFile");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("advice");
        // Each row gives the start and end the single load message must have; the missing file row
        // writes no settings at all.
        QTest::newRow("missing settings file")
            << false << QStringLiteral("Erro: 53-") << QStringLiteral("Verificar os parâmetros de configuração.");
        QTest::newRow("missing queue directory")
            << true << QStringLiteral("Erro: 68-")
            << QStringLiteral("Verificar os diretorios indicados nas configurações.");
    }

    void initialLoadFailure()
    {
        QFETCH(bool, writeFile);
        QFETCH(QString, prefix);
        QFETCH(QString, advice);
        if (writeFile) {
            Settings s = goodSettings();
            // Only the queue folder is wrong; the database stays closed, so the load stops before
            // opening it.
            s.LocalFila = path(QStringLiteral("nao-existe"));
            // Everything else would open the database.
            s.Automatico = QStringLiteral("S");
            s.Servidor = QStringLiteral("SQLITE");
            s.Conexao = QStringLiteral("tavelmor.db");
            writeSettings(s);
        }

        // A log name is passed, yet the failed load must leave the log field empty and the timer
        // stopped.
        open(QStringLiteral("envio.log"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(prefix), qPrintable(m_messages.first()));
        QVERIFY(m_messages.first().endsWith(QLatin1Char(' ') + advice));
        for (const char16_t *box : { u"txtSmtp", u"txtPorta", u"txtUserID", u"txtTentativa" })
            QVERIFY(!field(box)->isEnabled());
        QVERIFY(!m_window->passService().databaseOpen());
        // No auto-start after a failed load.
        QVERIFY(field(u"txtArqLog")->text().isEmpty());
        QVERIFY(!control<QTimer>(u"Timer1")->isActive());
    }

    void initialLoadEmptyFile()
    {
        // An empty settings file is refused with a single "Arquivo inválido" box, and the fields
        // stay blank and disabled.
        touch(QStringLiteral("TAVELMOR.INI"));
        open();
        QCOMPARE(m_messages, QStringList { QStringLiteral("Arquivo inválido") });
        QVERIFY(field(u"txtSmtp")->text().isEmpty());
        QVERIFY(!field(u"txtSmtp")->isEnabled());
        QCOMPARE(listed(u"FileEmail"), QStringList());
    }

    void autoStartRunsAPass()
    {
        Settings s = goodSettings();
        s.Automatico = QStringLiteral("S");
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("tavelmor.db");
        writeSettings(s);
        touch(QStringLiteral("tavelmor.db"));

        // The name with spaces is joined to the log folder as given and becomes the operations log
        // path.
        MainWindow &w = open(QStringLiteral("envio do dia.log"));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('|'))));
        QVERIFY(m_window->passService().databaseOpen());
        QCOMPARE(field(u"txtArqLog")->text(), path(QStringLiteral("log/envio do dia.log")));
        QCOMPARE(m_window->passController().config().operationsLogPath, path(QStringLiteral("log/envio do dia.log")));
        // "Intervalo" is the status between passes, once the first pass has been handed off.
        QCOMPARE(w.statusText(), QStringLiteral("Intervalo"));
        auto *timer = control<QTimer>(u"Timer1");
        QVERIFY(timer->isActive());
        // The timer runs at the runner's fixed interval.
        QCOMPARE(timer->interval(), PassRunner::kIntervalMs);
        QVERIFY(control(u"cmdIniciar")->isEnabled());
        // Once passes are scheduled, the settings menu is disabled.
        QVERIFY(!w.findChild<QAction *>(QStringLiteral("mnuConfig"))->isEnabled());
        // The job overview beside the counters shows the pass just run, once its end arrives.
        QTRY_VERIFY_WITH_TIMEOUT(
            control<QLabel>(u"lblProximaPassagem")->text().startsWith(QStringLiteral("Próxima: ")), 10000);
        // With the database open, each of the five steps reports "ok" for the pass just run.
        for (const char16_t *step :
            { u"lblEtapa_logImport", u"lblEtapa_queue", u"lblEtapa_events", u"lblEtapa_dashboard", u"lblEtapa_rates" })
            QCOMPARE(control<QLabel>(step)->text(), QStringLiteral("ok"));
    }

    // A database that cannot be opened at start is said, and the window goes on: the pass
    // runs, serves the queue and shows since when the database is away.
    void autoStartWithTheDatabaseAway()
    {
        Settings s = goodSettings();
        s.Automatico = QStringLiteral("S");
        s.Servidor = QStringLiteral("SQLITE");
        // The connection points into a folder that does not exist, so SQLite cannot create the
        // file and the open fails.
        s.Conexao = QStringLiteral("nao-existe/tavelmor.db");
        writeSettings(s);

        MainWindow &w = open(QStringLiteral("envio.log"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(QStringLiteral("Erro: ")), qPrintable(m_messages.first()));
        // Exactly one box, a warning, because the window goes on and runs the pass.
        QCOMPARE(m_icons, QList<QMessageBox::Icon> { QMessageBox::Warning });
        QVERIFY(!m_window->passService().databaseOpen());
        QCOMPARE(field(u"txtArqLog")->text(), path(QStringLiteral("log/envio.log")));
        QVERIFY2(w.statusText().startsWith(QStringLiteral("Intervalo - Banco de dados indisponível desde ")),
            qPrintable(w.statusText()));
        // The summary of the pass that ran marks the database outage.
        QVERIFY(m_lastSummary && m_lastSummary->databaseOutage);
        QVERIFY(control<QTimer>(u"Timer1")->isActive());
        // The steps that needed the database say so in the warning line, not only in passing.
        const QString warning = control<WarningLine>(u"lblAviso")->text();
        QVERIFY2(warning.startsWith(QStringLiteral("Banco de dados não aberto")), qPrintable(warning));
    }

    // A relay that refuses the login: the warning line says why, whole and in Portuguese, with
    // the relay's reply quoted as it came; the window keeps its size through the passes.
    void refusedLoginWarnsWholeAndKeepsTheSize()
    {
        // The sink takes only this user and password; the settings below log in with the same user
        // and a wrong password.
        SmtpSink::Options options;
        options.authUser = QStringLiteral("envio");
        options.authPassword = QStringLiteral("certa");
        SmtpSink sink(options);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        useSink(sink);
        Settings s;
        // Reads back what useSink wrote, then adds the credentials and sets SegurancaSmtp to
        // NENHUMA before writing it again.
        QVERIFY(readSettingsFile(m_config->settingsPath, s, SettingsProfile::MainWindow));
        s.UserID = QStringLiteral("envio");
        s.SenhaID = QStringLiteral("errada");
        s.SegurancaSmtp = QStringLiteral("NENHUMA");
        writeSettings(s);
        writeRequest(QStringLiteral("pedido de um cliente com nome comprido 1.txt"));
        writeRequest(QStringLiteral("pedido de um cliente com nome comprido 2.txt"));
        writeRequest(QStringLiteral("pedido de um cliente com nome comprido 3.txt"));
        MainWindow &w = open();
        const QSize before = w.size();
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        // Two passes, so the second must show the same warning without the window growing.
        for (int pass = 0; pass < 2; ++pass) {
            w.startRequested();
            settle();
            auto *warning = control<WarningLine>(u"lblAviso");
            QVERIFY(warning->isVisible());
            QCOMPARE(warning->text(),
                QStringLiteral("Servidor SMTP recusou a autenticação. Resposta do servidor: "
                               "\"535 5.7.8 Authentication credentials invalid\""));
            // Forces the layout to settle now, so the warning has its final height before it is
            // measured.
            w.layout()->activate();
            // heightForWidth is the height the wrapped text needs at the label's width; anything
            // shorter would cut lines off.
            QVERIFY2(warning->height() >= warning->heightForWidth(warning->width()),
                qPrintable(QStringLiteral("%1 px for %2")
                               .arg(warning->height())
                               .arg(warning->heightForWidth(warning->width()))));
            // A refused login leaves the queue step held ("adiada") rather than failed.
            QCOMPARE(control<QLabel>(u"lblEtapa_queue")->text(), QStringLiteral("adiada"));
            QCOMPARE(w.size(), before);
        }
    }

    void timerTickRefreshesListsAndRunsAPass()
    {
        Settings s = goodSettings();
        s.Manual = QStringLiteral("N");
        writeSettings(s);
        MainWindow &w = open(QStringLiteral("envio.log"));
        QCOMPARE(listed(u"FileEmail"), QStringList());
        touch(QStringLiteral("fila/chegou.txt"));
        // A status set before the tick must give way to "Intervalo" when the pass ends.
        w.showStatus(QStringLiteral("antes"));

        // Calling timerTick directly stands for the timer firing; the queue list is read again, so
        // the new file shows.
        w.timerTick();
        settle();
        QCOMPARE(listed(u"FileEmail"), QStringList { QStringLiteral("chegou.txt") });
        QCOMPARE(w.statusText(), QStringLiteral("Intervalo"));
        QVERIFY(control<QTimer>(u"Timer1")->isActive());
    }

    // Dispatch goes on while a modal box of the window is open: the pass runs on its own
    // thread, so every file is sent and renamed before the About box is closed.
    void passCompletesWhileAModalBoxIsOpen()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        useSink(sink);
        const QStringList names { QStringLiteral("p1.txt"), QStringLiteral("p2.txt"), QStringLiteral("p3.txt") };
        for (const QString &name : names)
            writeRequest(name);
        MainWindow &w = open();
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));

        // A sent request is renamed in upper case with .OKK in place of .TXT: p1.txt becomes
        // P1.OKK.
        const auto allSent = [&] {
            for (const QString &name : names) {
                if (!QFile::exists(path(QStringLiteral("fila/")
                        + QString(name).toUpper().replace(QStringLiteral(".TXT"), QStringLiteral(".OKK")))))
                    return false;
            }
            return true;
        };
        bool sentWhileOpen = false;
        bool boxWasOpen = false;
        bool boxClosed = false;
        // The box opens as soon as the window gets to its events after the start, as a
        // person's click on "Sobre" would, and stays open until every file is sent.
        QTimer::singleShot(0, &w, [&] {
            QTimer::singleShot(0, &w, [&] {
                boxWasOpen = QApplication::activeModalWidget() != nullptr;
                // qWaitFor keeps processing events, so the worker's signals still reach the window
                // while the box is up.
                sentWhileOpen = QTest::qWaitFor(allSent, 60000) && QApplication::activeModalWidget() != nullptr;
                if (QWidget *box = QApplication::activeModalWidget())
                    box->close();
            });
            w.openAbout();
            boxClosed = true;
        });
        w.startRequested();
        // boxClosed is set only after openAbout returns, after the inner call closed the box.
        QVERIFY(QTest::qWaitFor([&] { return boxClosed; }, 90000));
        QVERIFY(boxWasOpen);
        QVERIFY(sentWhileOpen);
        QVERIFY(sink.waitForMessages(3));
        settle();
        QCOMPARE(sink.messages().size(), 3);
        QCOMPARE(w.statusText(), QStringLiteral("Intervalo"));
        QVERIFY(control<QTimer>(u"Timer1")->isActive());
    }

    // The pass's queue counts and the latest failure stay in the window after the status
    // panel has moved on; the next success clears the failure.
    void failedSendStaysVisible()
    {
        SmtpSink::Options options;
        // One recipient is refused, so b.txt fails and a.txt is sent in the same pass.
        options.refuseRecipients = { QStringLiteral("recusado@x.com") };
        SmtpSink sink(options);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        useSink(sink);
        writeRequest(QStringLiteral("a.txt"));
        writeRequest(QStringLiteral("b.txt"), "recusado@x.com");
        MainWindow &w = open();
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        w.startRequested();
        settle();
        QCOMPARE(
            control<QLabel>(u"lblFilaPassagem")->text(), QStringLiteral("Fila nesta passagem: 1 enviado, 1 com erro"));
        // The last error gives time, upper-cased file name and reason, separated by two spaces.
        const QString lastError = control<WarningLine>(u"lblAviso")->text();
        QVERIFY2(lastError.startsWith(QStringLiteral("Último erro: "))
                && lastError.contains(QStringLiteral("  B.TXT  "))
                && lastError.contains(QStringLiteral("Envio recusado")),
            qPrintable(lastError));

        // A pass with only a success resets the per-pass counts and empties the warning line.
        writeRequest(QStringLiteral("c.txt"));
        w.startRequested();
        settle();
        QCOMPARE(
            control<QLabel>(u"lblFilaPassagem")->text(), QStringLiteral("Fila nesta passagem: 1 enviado, 0 com erro"));
        QVERIFY(control<WarningLine>(u"lblAviso")->text().isEmpty());
    }

    // A file the relay answered with 4xx waits for the next pass: the window counts it and
    // shows it as the last error, from the queue step's report.
    void temporaryFailureCountsAsWaiting()
    {
        SmtpSink::Options options;
        // This recipient gets a 4xx answer, so b.txt stays in the queue for a later pass.
        options.tempFailRecipients = { QStringLiteral("depois@x.com") };
        SmtpSink sink(options);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        useSink(sink);
        writeRequest(QStringLiteral("a.txt"));
        writeRequest(QStringLiteral("b.txt"), "depois@x.com");
        MainWindow &w = open();
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        w.startRequested();
        settle();
        // The waiting count is added only when there is one; a pass with none shows just sent and
        // failed.
        QCOMPARE(control<QLabel>(u"lblFilaPassagem")->text(),
            QStringLiteral("Fila nesta passagem: 1 enviado, 0 com erro, 1 aguardando nova tentativa"));
        const QString lastError = control<WarningLine>(u"lblAviso")->text();
        QVERIFY2(lastError.startsWith(QStringLiteral("Último erro: "))
                && lastError.contains(QStringLiteral("  B.TXT  ")) && lastError.contains(QStringLiteral("451")),
            qPrintable(lastError));
    }

    void startWithEmptyLogField()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        // With no log name the start refuses, points to the field and arms nothing; no log file is
        // created.
        QTest::mouseClick(control(u"cmdIniciar"), Qt::LeftButton);
        QCOMPARE(w.statusText(), QStringLiteral("Informe o arquivo de log das operações"));
        QCOMPARE(w.focusWidget(), field(u"txtArqLog"));
        QVERIFY(!control<QTimer>(u"Timer1")->isActive());
        QVERIFY(!w.findChild<QAction *>(QStringLiteral("mnuConfig"))->isEnabled());
        QVERIFY(!QFile::exists(path(QStringLiteral("log/envio.log"))));
    }

    void enterInLogFieldIsConsumed()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        QLineEdit *log = field(u"txtArqLog");
        log->setText(QStringLiteral("x.log"));
        // Return in the log field must neither change its text nor move the focus on.
        QTest::keyClick(log, Qt::Key_Return);
        QCOMPARE(log->text(), QStringLiteral("x.log"));
        // txtPorta is disabled after the load: the focus stays.
        QCOMPARE(w.focusWidget(), log);
    }

    void logFileChooser_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cancelled") << true << QStringLiteral("antes.log");
        QTest::newRow("chosen") << false << QStringLiteral("/var/tmp/escolhido.log");
    }

    void logFileChooser()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, expected);
        writeSettings(goodSettings());
        MainWindow &w = open();
        // Replaces the chooser from open() with one that answers as the row says, still recording
        // the request.
        w.setOpenFileFunction([&](QWidget *, const MainWindow::FileRequest &request) {
            m_fileRequests.append(request);
            return cancel ? std::optional<QString>() : std::optional<QString>(QStringLiteral("/var/tmp/escolhido.log"));
        });
        QLineEdit *log = field(u"txtArqLog");
        log->setText(QStringLiteral("antes.log"));
        // A double click on the log field opens the chooser.
        QTest::mouseDClick(log, Qt::LeftButton);

        QCOMPARE(m_fileRequests.size(), 1);
        const MainWindow::FileRequest &request = m_fileRequests.first();
        // The chooser starts in the log folder and offers three filters, with the .log one
        // selected.
        QCOMPARE(request.directory, path(QStringLiteral("log")));
        QCOMPARE(request.filters,
            (QStringList { QStringLiteral("Todos os Arquivos (*.*)"), QStringLiteral("Arquivos de Log (*.log)"),
                QStringLiteral("Arquivos com Erro (*.err)") }));
        QCOMPARE(request.selectedFilter, QStringLiteral("Arquivos de Log (*.log)"));
        // Cancelling keeps the earlier text; a choice replaces it whole.
        QCOMPARE(log->text(), expected);
    }

    void fieldHints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::newRow("log field") << QStringLiteral(
            "txtArqLog") << QStringLiteral("Clique duas vezes informar nome e local do arquivo do Log de operações");
        QTest::newRow("directory") << QStringLiteral("DirEmail") << QStringLiteral("Selecione o local de pesquisa.");
        QTest::newRow("drive") << QStringLiteral("DriveEmail")
                               << QStringLiteral("Selecione o volume do diretório de pesquisa.");
        QTest::newRow("files") << QStringLiteral("FileEmail")
                               << QStringLiteral("Arquivos em espera para serem enviados.");
    }

    void fieldHints()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        writeSettings(goodSettings());
        MainWindow &w = open();
        QVERIFY2(QTest::qWaitForWindowActive(&w), "the window never became active: its focus hints cannot be seen");
        // The focus is put on cmdIniciar first, so that moving to the named control is a real
        // focus change with a tab reason.
        control(u"cmdIniciar")->setFocus(Qt::TabFocusReason);
        w.findChild<QWidget *>(name)->setFocus(Qt::TabFocusReason);
        QCOMPARE(w.statusText(), hint);
        control(u"cmdIniciar")->setFocus(Qt::TabFocusReason);
        // cmdIniciar has no hint, so moving to it blanks the status.
        QCOMPARE(w.statusText(), QString());
    }

    // A focus change during a pass (a click on Iniciar) leaves the pass's status text.
    void focusChangeDuringAPassKeepsItsStatus()
    {
        writeSettings(goodSettings());
        QSemaphore inHand;
        QSemaphore release;
        // The mailer blocks inside the send until release is given, holding the pass mid-flight;
        // inHand tells when it has got there.
        FunctionMailer mailer([&](const MailRequest &) {
            inHand.release();
            release.acquire();
            return SendOutcome::sent();
        });
        m_seams.mailer = &mailer;
        MainWindow &w = open();
        QVERIFY2(QTest::qWaitForWindowActive(&w), "the window never became active: its focus hints cannot be seen");
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        writeRequest(QStringLiteral("p.txt"));
        control(u"FileEmail")->setFocus(Qt::TabFocusReason);
        w.startRequested();
        QVERIFY(QTest::qWaitFor([&] { return inHand.available() > 0; }, 10000));
        // Lets the window take in what the worker had sent so far before the status is set.
        QTest::qWait(0);
        w.showStatus(QStringLiteral("Enviando...."));
        // A mouse click on a control without a hint would otherwise blank the pass's status.
        control(u"cmdIniciar")->setFocus(Qt::MouseFocusReason);
        QCOMPARE(w.statusText(), QStringLiteral("Enviando...."));
        release.release();
        settle();
        // Cleared because mailer is a local that is about to go away.
        m_seams.mailer = nullptr;
    }

    // A tick that finds a value missing leaves the schedule armed: it tries again later.
    void tickWithAMissingValueStaysArmed()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        field(u"txtArqLog")->clear();
        // The empty log field stops this tick, but the timer stays armed for the next one.
        w.timerTick();
        QCOMPARE(w.statusText(), QStringLiteral("Informe o arquivo de log das operações"));
        QVERIFY(control<QTimer>(u"Timer1")->isActive());
    }

    // Closing during a pass: the window stays, says why, and closes once the message in
    // hand is done; nothing after it is sent.
    void closeDuringAPassWaitsForTheMessageInHand()
    {
        writeSettings(goodSettings());
        writeRequest(QStringLiteral("p1.txt"));
        writeRequest(QStringLiteral("p2.txt"));
        QSemaphore inHand;
        QSemaphore release;
        // sends counts calls to the mailer; only p1 may reach it.
        int sends = 0;
        FunctionMailer mailer([&](const MailRequest &) {
            ++sends;
            inHand.release();
            release.acquire();
            return SendOutcome::sent();
        });
        m_seams.mailer = &mailer;
        MainWindow &w = open();
        field(u"txtArqLog")->setText(path(QStringLiteral("log/envio.log")));
        w.startRequested();
        QVERIFY(QTest::qWaitFor([&] { return inHand.available() > 0; }, 10000));
        // The close is refused while the send is in hand: the window stays and says so in the
        // status.
        w.close();
        QVERIFY(w.isVisible());
        QVERIFY2(w.statusText().startsWith(QStringLiteral("Encerrando")), qPrintable(w.statusText()));
        release.release();
        // Once the send returns, the window closes by itself without a second request.
        QVERIFY(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
        settle();
        QCOMPARE(sends, 1);
        // p1 is renamed as sent; p2 stays under its own name for a later run.
        QVERIFY(QFile::exists(path(QStringLiteral("fila/P1.OKK"))));
        QVERIFY(QFile::exists(path(QStringLiteral("fila/p2.txt"))));
        m_seams.mailer = nullptr;
    }

    // Focus set while the window was not active arrives with the window (at start-up, after
    // a message box, when a popup closes): the hint still shows, but never over news.
    void hintsWhenFocusComesWithTheWindow()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        const QString logHint
            = QStringLiteral("Clique duas vezes informar nome e local do arquivo do Log de operações");
        QCOMPARE(w.statusText(), logHint); // the start-up ends with the focus in the log field

        // Sends a made-up focus event straight to the widget, so its handler sees the chosen
        // reason without the focus moving.
        const auto focusEvent = [&w](const char16_t *name, QEvent::Type type, Qt::FocusReason reason) {
            QFocusEvent event(type, reason);
            QCoreApplication::sendEvent(w.findChild<QWidget *>(QString::fromUtf16(name)), &event);
        };
        w.showStatus(QStringLiteral("Status"));
        // A plain status gives way to the hint when the focus comes back with the window, but the
        // "Intervalo" further down does not.
        focusEvent(u"txtArqLog", QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCOMPARE(w.statusText(), logHint);
        // Losing the focus to another window leaves the hint instead of blanking it.
        focusEvent(u"txtArqLog", QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCOMPARE(w.statusText(), logHint);
        // The drive list's own popup takes the focus and gives it back.
        focusEvent(u"DriveEmail", QEvent::FocusOut, Qt::PopupFocusReason);
        focusEvent(u"DriveEmail", QEvent::FocusIn, Qt::PopupFocusReason);
        QCOMPARE(w.statusText(), QStringLiteral("Selecione o volume do diretório de pesquisa."));
        // While the drive list's popup is up, the list's losing the focus to it blanks nothing.
        auto *drive = control<QComboBox>(u"DriveEmail");
        drive->showPopup();
        // The focus-out below must happen while the popup is really up, so the wait comes first.
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        focusEvent(u"DriveEmail", QEvent::FocusOut, Qt::OtherFocusReason);
        QCOMPARE(w.statusText(), QStringLiteral("Selecione o volume do diretório de pesquisa."));
        drive->hidePopup();
        // A pass's text stays when the window comes back.
        w.showStatus(QStringLiteral("Intervalo"));
        focusEvent(u"txtArqLog", QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCOMPARE(w.statusText(), QStringLiteral("Intervalo"));
    }

    // A name without a directory typed in the log field is the operations log in the log
    // directory; a full path is taken as it is.
    void logNameWithoutDirectory()
    {
        writeSettings(goodSettings());
        open();
        // Each edit updates the controller's config at once, with no pass needed.
        field(u"txtArqLog")->setText(QStringLiteral("envio.log"));
        QCOMPARE(m_window->passController().config().operationsLogPath, path(QStringLiteral("log/envio.log")));
        field(u"txtArqLog")->setText(path(QStringLiteral("outro/envio.log")));
        QCOMPARE(m_window->passController().config().operationsLogPath, path(QStringLiteral("outro/envio.log")));
        // Blank text is passed through as it is, not joined to the log folder.
        field(u"txtArqLog")->setText(QStringLiteral("  "));
        QCOMPARE(m_window->passController().config().operationsLogPath, QStringLiteral("  "));
    }

    // However long a status, the window keeps its size; the panel keeps the whole text.
    void longStatusKeepsTheWindowSize()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        const QSize before = w.size();
        // 600 more characters would widen any label that sized itself to its text.
        const QString longText = QStringLiteral("Erro no envio  Envio recusado: ") + QString(600, QLatin1Char('x'));
        w.showStatus(longText);
        QCoreApplication::processEvents();
        w.layout()->activate();
        QCOMPARE(w.size(), before);
        // A minimum width under 1000 px shows the long text did not raise the window's minimum
        // size.
        QVERIFY(w.minimumSizeHint().width() < 1000);
        QCOMPARE(w.statusText(), longText);
    }

    // 100 twips from the left edge and wholly on the screen, title bar included.
    void opensWhollyOnTheScreen()
    {
        writeSettings(goodSettings());
        m_window = std::make_unique<MainWindow>(*m_config, m_seams);
        // Built without open(), so placeOnScreen runs before the first show; the load's messages
        // are simply declined.
        m_window->setMessageFunction([](QWidget *, const MainWindow::MessageRequest &) { return false; });
        m_window->placeOnScreen();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QRect screen = m_window->screen()->availableGeometry();
        const QRect frame = m_window->frameGeometry();
        // frameGeometry includes the title bar, so both the left offset and the top are measured
        // as the window is seen.
        QCOMPARE(frame.left(), screen.left() + twipsToPixels(100, m_window->logicalDpiX()));
        QVERIFY2(frame.top() >= screen.top() && frame.bottom() <= screen.bottom(),
            qPrintable(QStringLiteral("frame top %1 bottom %2").arg(frame.top()).arg(frame.bottom())));
    }

    // Qt's own dialogs speak the window's language.
    void fileDialogSpeaksPortuguese()
    {
        const std::unique_ptr<QTranslator> translator = loadQtTranslations();
        QVERIFY2(translator, "Qt's pt_BR translation (qtbase_pt_BR.qm) is not installed");
        QCoreApplication::installTranslator(translator.get());
        // The guard removes the translator before it is destroyed, so the tests that follow are
        // not translated.
        const auto removeAgain = qScopeGuard([&translator] { QCoreApplication::removeTranslator(translator.get()); });
        QFileDialog dialog(nullptr, QStringLiteral("Abrir"));
        // Only the Qt widget dialog has child labels and buttons to read; a native one would not.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("Procurar em:"));
        QCOMPARE(
            dialog.findChild<QLabel *>(QStringLiteral("fileNameLabel"))->text(), QStringLiteral("&Nome do arquivo:"));
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Abrir"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    }

    void queueBrowsing()
    {
        writeSettings(goodSettings());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("fila/outra")));
        touch(QStringLiteral("fila/outra/novo.TXT"));
        open();
        auto *dirs = control<QListWidget>(u"DirEmail");
        // MatchEndsWith, because the folder list may show more than the bare name.
        const auto items = dirs->findItems(QStringLiteral("outra"), Qt::MatchEndsWith);
        QCOMPARE(items.size(), 1);
        // Emitting itemActivated stands for a double click or Enter on the entry; only the
        // controller's queue folder and the list follow it.
        emit dirs->itemActivated(items.first());
        QCOMPARE(m_window->passController().config().queueDir, path(QStringLiteral("fila/outra")));
        QCOMPARE(listed(u"FileEmail"), QStringList { QStringLiteral("novo.TXT") });
        // The setting itself is not changed by browsing.
        QCOMPARE(field(u"xPathDefFila")->text(), path(QStringLiteral("fila")));
    }

    void reloadAfterSettingsDialog_data()
    {
        QTest::addColumn<bool>("removeFile");
        QTest::newRow("settings saved") << false;
        QTest::newRow("settings file gone") << true;
    }

    void reloadAfterSettingsDialog()
    {
        QFETCH(bool, removeFile);
        writeSettings(goodSettings());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("fila2")));
        touch(QStringLiteral("fila2/pedido.txt"));
        MainWindow &w = open();

        int dialogs = 0;
        // The dialog is replaced by a lambda that either rewrites the file with a new relay and
        // queue folder or deletes it.
        w.setSettingsDialogFunction([&](QWidget *owner) {
            ++dialogs;
            QCOMPARE(owner, &w);
            if (removeFile) {
                QVERIFY(QFile::remove(m_config->settingsPath));
                return;
            }
            Settings s = goodSettings();
            s.Smtp = QStringLiteral("novo.example.com");
            s.LocalFila = path(QStringLiteral("fila2"));
            writeSettings(s);
        });
        // Triggering the menu runs the dialog function once, then the window reads the settings
        // file again.
        w.findChild<QAction *>(QStringLiteral("mnuConfig"))->trigger();
        QCOMPARE(dialogs, 1);

        if (removeFile) {
            QCOMPARE(m_messages.size(), 1);
            // A failed reload begins its message with "53 ", not with the "Erro: 53-" of a failed
            // first load.
            QVERIFY2(m_messages.first().startsWith(QStringLiteral("53 ")), qPrintable(m_messages.first()));
            QVERIFY(m_messages.first().endsWith(QStringLiteral(" Verificar os parâmetros de configuração.")));
            // A failed reload keeps the earlier values on screen.
            QCOMPARE(field(u"txtSmtp")->text(), QStringLiteral("smtp.example.com"));
        } else {
            QVERIFY(m_messages.isEmpty());
            QCOMPARE(field(u"txtSmtp")->text(), QStringLiteral("novo.example.com"));
            QCOMPARE(field(u"xPathDefFila")->text(), path(QStringLiteral("fila2")));
            QCOMPARE(listed(u"FileEmail"), QStringList { QStringLiteral("pedido.txt") });
        }
        QVERIFY(!field(u"txtSmtp")->isEnabled());
        // Whether or not it succeeds, the reload leaves the fields disabled and no schedule armed.
        QVERIFY(!control<QTimer>(u"Timer1")->isActive());
    }

    void exitCommands_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("Fechar") << false;
        QTest::newRow("Sair") << true;
    }

    void exitCommands()
    {
        QFETCH(bool, menu);
        writeSettings(goodSettings());
        MainWindow &w = open();
        if (menu)
            w.findChild<QAction *>(QStringLiteral("mnuSair"))->trigger();
        else
            QTest::mouseClick(control(u"cmdFechar"), Qt::LeftButton);
        // With no pass running, both commands hide the window at once.
        QVERIFY(!w.isVisible());
    }

    void dashboardGrid_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<bool>("wide");
        QTest::newRow("no pending message") << QList<QStringList>() << false;
        // Each row gives the grid rows and whether their texts are too long to fit, in which case
        // the first two columns take a fixed width each.
        QTest::newRow("short texts fill 5675 twips")
            << QList<QStringList> { { QStringLiteral("a@b.c Ana"), QStringLiteral("Oi"), QStringLiteral("N") } }
            << false;
        QList<QStringList> many;
        for (int i = 0; i < 60; ++i)
            many.append(
                { QStringLiteral("cliente%1@exemplo.com").arg(i), QStringLiteral("Pedido"), QStringLiteral("N") });
        QTest::newRow("more rows than the grid shows") << many << false;
        QTest::newRow("long texts split 2838 twips") << QList<QStringList> {
            { QStringLiteral("destinatario.com.nome.longo@empresa.example.com Fulano de Tal"),
                QStringLiteral("Assunto"), QStringLiteral("S") },
            { QStringLiteral("x@y.z"), QStringLiteral("Um assunto bastante comprido para passar da largura toda"),
                QStringLiteral("N") }
        } << true;
    }

    void dashboardGrid()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(bool, wide);
        writeSettings(goodSettings());
        MainWindow &w = open();
        auto *grid = control<QTableWidget>(u"grdconsulta");

        // dashboardBegun hides and disables the grid until the view arrives.
        emit w.passController().dashboardBegun();
        QVERIFY(!grid->isVisible());
        QVERIFY(!grid->isEnabled());
        DashboardView view;
        view.sent = QStringLiteral("1.234");
        view.pendingToday = QStringLiteral("2");
        view.rows = rows;
        // complete must be set for the grid to show; incompleteDashboardKeepsGridHidden covers the
        // other case.
        view.complete = true;
        emit w.passController().dashboardShown(view);

        QVERIFY(grid->isVisible());
        QVERIFY(grid->isEnabled());
        QCOMPARE(control<QLabel>(u"lblTotalEnv")->text(), QStringLiteral("1.234"));
        QCOMPARE(control<QLabel>(u"lblTotalaEnvD")->text(), QStringLiteral("2"));
        // An empty view still gets one blank row, which is left unselected.
        QCOMPARE(grid->rowCount(), qMax<int>(1, int(rows.size())));
        // The row that stands for "nothing pending" is no message to highlight.
        if (rows.isEmpty())
            QVERIFY(grid->selectionModel()->selectedIndexes().isEmpty());
        for (int r = 0; r < grid->rowCount(); ++r) {
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(grid->item(r, c)->text(), rows.isEmpty() ? QString() : rows[r][c]);
                QCOMPARE(grid->item(r, c)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
            }
        }

        const qreal dpi = w.logicalDpiX();
        // fitted() rebuilds the sizing rule: one space either side of the header or widest cell,
        // with column 2 measured as "X", in the font the grid measures with.
        const QFontMetrics fm(gridMeasureFont(w.font()));
        const auto fitted = [&](int column) {
            int width = fm.horizontalAdvance(
                QLatin1Char(' ') + grid->horizontalHeaderItem(column)->text() + QLatin1Char(' '));
            for (const QStringList &row : rows)
                width = qMax(width,
                    fm.horizontalAdvance(
                        QLatin1Char(' ') + (column == 2 ? QStringLiteral("X") : row[column]) + QLatin1Char(' ')));
            return width;
        };
        QCOMPARE(grid->columnWidth(2), fitted(2));
        if (wide) {
            // Too-long texts: the first two columns get the same fixed width instead of fitting.
            QCOMPARE(grid->columnWidth(0), twipsToPixels(2838, dpi));
            QCOMPARE(grid->columnWidth(1), twipsToPixels(2838, dpi));
        } else {
            QCOMPARE(grid->columnWidth(0), fitted(0));
            // Otherwise the first column fits its text, and the three together fill a fixed total
            // width.
            QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2), twipsToPixels(5675, dpi));
        }
        // At the window's own size every column shows whole, beside the grid's scroll bar.
        QCoreApplication::processEvents();
        // A horizontal scroll range of zero means every column fits in the viewport.
        QVERIFY2(grid->horizontalScrollBar()->maximum() == 0,
            qPrintable(QStringLiteral("%1 of %2 pixels shown")
                           .arg(grid->viewport()->width())
                           .arg(grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2))));
    }

    void incompleteDashboardKeepsGridHidden()
    {
        writeSettings(goodSettings());
        MainWindow &w = open();
        emit w.passController().dashboardBegun();
        DashboardView view;
        view.sent = QStringLiteral("7");
        // complete is left false, so the totals are shown but the grid stays hidden.
        emit w.passController().dashboardShown(view);
        QCOMPARE(control<QLabel>(u"lblTotalEnv")->text(), QStringLiteral("7"));
        QVERIFY(!control(u"grdconsulta")->isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
