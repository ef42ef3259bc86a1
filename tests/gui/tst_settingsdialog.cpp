/*
 * Drives the settings dialog through Qt Test the way a user would. Before each test, init() gives
 * a fresh temporary directory with log, fila and dados subdirectories and a settings path inside
 * it; a test writes a settings file when it needs one and then calls open(). open() sends every
 * message-box text into m_messages and routes the dialog's database opening through the test's own
 * DatabaseSession. Edits go through apply(), and clicks on cmdAltera, cmdRecarrega and cmdFim
 * save, reload and close. Each test then checks the collected messages, the focused control, the
 * hint label, the settings file's bytes and whether the session opened.
 */
#include "gui/settingsdialog.h"

#include "config/settings.h"
#include "db/session.h"
#include "run/runcontext.h"
#include "run/startup.h"

#include "fulldisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestSettingsDialog final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Lent to every RunContext the dialog's open function builds; tests read isOpen() to tell
    // whether a save went as far as opening the database.
    std::unique_ptr<DatabaseSession> m_db;
    // Its settingsPath is the file the dialog reads and writes; the whole config is copied into
    // each RunContext, with the settings the dialog saved laid over it.
    std::unique_ptr<PassConfig> m_config;
    // Replaced by each open() and reset first in cleanup(), because the dialog's callbacks use
    // m_config, m_db and m_messages through this.
    std::unique_ptr<SettingsDialog> m_dialog;
    // Every text the dialog would show in a message box, in the order shown; init() empties it,
    // and some tests clear it again so they count only later messages.
    QStringList m_messages;

    // Resolves a name against the test's temporary directory, so every file a test touches is
    // removed with that directory.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A set of values that passes validation: both event boxes on ("S"), port 587 within 1 to
    // 65535, INFINITE attempts, log and queue directories that init() creates, and SQLITE with a
    // database path under the dados directory.
    Settings goodSettings() const
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("S");
        s.Smtp = QStringLiteral("smtp.example.com");
        s.UserID = QStringLiteral("envio");
        // The '=' inside the password lets save() check that a value holding that character reads
        // back whole.
        s.SenhaID = QStringLiteral("s3nha=forte");
        s.Porta = QStringLiteral("587");
        s.Tentativa = QStringLiteral("INFINITE");
        s.LocalLog = path(QStringLiteral("log"));
        s.LocalFila = path(QStringLiteral("fila"));
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("dados/tavelmor.db");
        // One of the fields secretsAreMasked expects to be shown as a password.
        s.TokenCotacao = QStringLiteral("tk-123");
        return s;
    }

    // QVERIFY inside a void helper only returns from the helper when it fails; Qt Test records the
    // failure, but the calling test keeps running until its own next check.
    void writeSettings(const Settings &s) { QVERIFY(writeSettingsFile(m_config->settingsPath, s)); }

    QByteArray fileBytes() const
    {
        // Gives an empty array when the file cannot be opened, so a missing file and an empty one
        // compare equal; tests compare the bytes from before and after a save to show the file was
        // left untouched.
        QFile f(m_config->settingsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Opens the dialog as the main window does and lets its load run.
    SettingsDialog &open()
    {
        // The constructor gets only the settings path; any earlier dialog is destroyed when the
        // pointer is replaced.
        m_dialog = std::make_unique<SettingsDialog>(m_config->settingsPath);
        // Records the text instead of showing a modal box, so no test blocks waiting for a click.
        m_dialog->setMessageFunction([this](QWidget *, const QString &text) { m_messages.append(text); });
        // Opens the test's session the way the pass worker opens its own.
        m_dialog->setOpenDatabaseFunction([this](const Settings &saved, const std::function<void(Result<bool>)> &then) {
            RunContext ctx;
            ctx.config = *m_config;
            ctx.config.settings = saved;
            // The context borrows the test's session instead of making its own, so the test can
            // inspect the same session afterwards.
            ctx.session.lendDatabase(m_db.get());
            then(openDatabaseIfEnabled(ctx));
        });
        m_dialog->show();
        // The result is ignored here; tests that depend on an active window wait again and fail
        // with a message that says why.
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(m_dialog.get());
        // Delivers events still queued after show(), so the controls hold their loaded values
        // before the caller reads them.
        QCoreApplication::processEvents();
        return *m_dialog;
    }

    // findChild searches all descendants by objectName, pages included. qFatal aborts the whole
    // run instead of failing one test, so a renamed control shows up at once.
    template <typename T = QWidget> T *control(const QString &name) const
    {
        auto *found = m_dialog->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }

    QLineEdit *field(const QString &name) const { return control<QLineEdit>(name); }

    // "Manuais" for the first check box, the objectName of anything else.
    QString focusName() const
    {
        // focusWidget() gives the last child that took the focus, even while the window is not
        // active, so checks do not depend on the window manager.
        QWidget *focus = m_dialog->focusWidget();
        // Check boxes are named by their text, which lets validation rows name "Manuais" as the
        // expected focus.
        if (auto *box = qobject_cast<QCheckBox *>(focus))
            return box->text();
        // With no focused child the name is empty, and it will not match any expected control
        // name.
        return focus ? focus->objectName() : QString();
    }

    // "name=text" sets a field (%DIR% stands for the temporary directory) or picks a choice's item;
    // "Manuais"/"Automaticos" with "=0"/"=1" set the boxes.
    void apply(const QStringList &changes)
    {
        // Changes are applied in list order, so a later entry can overwrite an earlier one for the
        // same control.
        for (const QString &change : changes) {
            const QString name = change.section(QLatin1Char('='), 0, 0);
            // section(…, 1) keeps everything after the first '=', so values may themselves contain
            // '='. For example, "txtLocalLog=%DIR%/nao-existe" gives the name txtLocalLog and the
            // value "<temporary dir>/nao-existe".
            const QString value = change.section(QLatin1Char('='), 1).replace(u"%DIR%"_s, m_dir->path());
            // Only "1" checks a box; "0" or any other text unchecks it. Index 0 is the Manuais box
            // and index 1 the Automaticos box.
            if (name == QStringLiteral("Manuais") || name == QStringLiteral("Automaticos"))
                m_dialog->eventBox(name == QStringLiteral("Manuais") ? 0 : 1)->setChecked(value == QStringLiteral("1"));
            else if (name.startsWith(QStringLiteral("cbo")))
                control<QComboBox>(name)->setCurrentText(value);
            else
                field(name)->setText(value);
        }
    }

private slots:
    // Runs before each test function and before each data row, so no state crosses rows.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // These are the log and queue directories goodSettings() names, and the dados directory
        // its connection sits under.
        for (const char *sub : { "log", "fila", "dados" })
            QVERIFY(QDir(m_dir->path()).mkpath(QString::fromLatin1(sub)));
        m_db = std::make_unique<DatabaseSession>();
        m_config = std::make_unique<PassConfig>();
        // The file itself is not created here, so openWithoutSettingsFile sees no file.
        m_config->settingsPath = path(QStringLiteral("TAVELMOR.INI"));
        m_messages.clear();
    }

    void cleanup()
    {
        // The dialog goes first, since its stored callbacks reach the config and session that are
        // reset next; the temporary directory goes last, which deletes its files.
        m_dialog.reset();
        m_config.reset();
        m_db.reset();
        m_dir.reset();
    }

    // With no file, loading reports two messages: an error text with the expected start and end,
    // then the request to check the settings. The SMTP fields and the save button stay disabled,
    // while Fim stays usable so the dialog can still be closed.
    void openWithoutSettingsFile()
    {
        SettingsDialog &d = open();
        QCOMPARE(d.windowTitle(), QStringLiteral("Configurações"));
        QCOMPARE(m_messages.size(), 2);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("Error #  53\r")), qPrintable(m_messages[0]));
        QVERIFY(m_messages[0].endsWith(QStringLiteral("  (Programa : )\r")));
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        for (const QString &name :
            { QStringLiteral("txtSmtp"), QStringLiteral("txtPorta"), QStringLiteral("txtUserID") })
            QVERIFY(!field(name)->isEnabled());
        QVERIFY(!control(QStringLiteral("cmdAltera"))->isEnabled());
        QVERIFY(control(QStringLiteral("cmdFim"))->isEnabled());
    }

    // A zero-byte file is not an error: there are no messages, the fields and boxes stay blank,
    // and saving is allowed.
    void openWithEmptyFile()
    {
        QFile empty(m_config->settingsPath);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        open();
        QVERIFY(m_messages.isEmpty());
        QVERIFY(field(QStringLiteral("txtSmtp"))->text().isEmpty());
        QVERIFY(!m_dialog->eventBox(0)->isChecked());
        QVERIFY(control(QStringLiteral("cmdAltera"))->isEnabled());
    }

    // Values come back from the file into their fields. UrlCotacao is never set by goodSettings(),
    // so its field shows the default address, and the focus starts on the SMTP field with that
    // field's hint in the comment label.
    void openWithSettingsFile()
    {
        writeSettings(goodSettings());
        SettingsDialog &d = open();
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(field(QStringLiteral("txtSmtp"))->text(), QStringLiteral("smtp.example.com"));
        QCOMPARE(field(QStringLiteral("txtPorta"))->text(), QStringLiteral("587"));
        QCOMPARE(field(QStringLiteral("txtTentativa"))->text(), QStringLiteral("INFINITE"));
        QCOMPARE(field(QStringLiteral("txtConexão"))->text(), QStringLiteral("dados/tavelmor.db"));
        QCOMPARE(field(QStringLiteral("txtUrlCotacao"))->text(), Settings::defaultRateServiceUrl());
        QVERIFY(d.eventBox(0)->isChecked());
        QVERIFY(d.eventBox(1)->isChecked());
        QCOMPARE(d.eventBox(0)->text(), QStringLiteral("Manuais"));
        QVERIFY(control(QStringLiteral("cmdAltera"))->isEnabled());
        QCOMPARE(focusName(), QStringLiteral("txtSmtp"));
        // The hint is checked only once the window is active, because the hint follows the focus.
        QVERIFY2(QTest::qWaitForWindowActive(&d), "the dialog never became active: the focus hint cannot be seen");
        QCOMPARE(
            control<QLabel>(QStringLiteral("lblComentário"))->text(), QStringLiteral("Informe o Servidor de SMTP"));
    }

    // With no settings file, every load adds the same pair of messages.
    void reloadButtonClickedFromAnotherField()
    {
        SettingsDialog &d = open();
        QVERIFY2(QTest::qWaitForWindowActive(&d), "the dialog never became active: the click cannot move the focus");
        // Drops the pair from the opening load, so only the loads that follow are counted.
        m_messages.clear();
        field(QStringLiteral("txtTentativa"))->setFocus(Qt::TabFocusReason);
        // Taking the focus loads once, the click once more.
        QTest::mouseClick(control(QStringLiteral("cmdRecarrega")), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Two loads with two messages each gives 4, and index 3 is the second message of the
        // second load.
        QCOMPARE(m_messages.size(), 4);
        QCOMPARE(m_messages[3], QStringLiteral("Verificar as configurações."));
    }

    // An empty "edited" value means the field is left as loaded; "saved" is the connection text
    // expected in the file afterwards.
    void connectionPasswordNotShown_data()
    {
        QTest::addColumn<QString>("edited"); // empty: the field is left as shown
        QTest::addColumn<QString>("saved");
        QTest::newRow("left as shown") << QString() << u"host=127.0.0.1 port=1 user=t password=s3nha"_s;
        // The stars kept in the field stand for the stored password, so the saved text has the new
        // host with the old password put back.
        QTest::newRow("host changed, password as shown")
            << u"host=127.0.0.2 port=1 user=t password=********"_s << u"host=127.0.0.2 port=1 user=t password=s3nha"_s;
        QTest::newRow("new password") << u"host=127.0.0.1 port=1 user=t password=nova"_s
                                      << u"host=127.0.0.1 port=1 user=t password=nova"_s;
    }

    // The connection text is shown with its password masked, and saving keeps the password
    // the field still shows masked.
    void connectionPasswordNotShown()
    {
        QFETCH(QString, edited);
        QFETCH(QString, saved);
        Settings s = goodSettings();
        // A server type whose connection text holds a password, which is what triggers the
        // masking; goodSettings()' SQLITE path holds none.
        s.Servidor = u"POSTGRESQL"_s;
        s.Conexao = u"host=127.0.0.1 port=1 user=t password=s3nha"_s;
        writeSettings(s);
        open();
        // The mask is eight stars even though the stored password has five characters.
        QCOMPARE(field(u"txtConexão"_s)->text(), u"host=127.0.0.1 port=1 user=t password=********"_s);
        if (!edited.isEmpty())
            field(u"txtConexão"_s)->setText(edited);
        QTest::mouseClick(control(u"cmdAltera"_s), Qt::LeftButton);
        // Nothing listens on port 1: the messages say so, the file is written all the same.
        for (const QString &message : std::as_const(m_messages))
            QVERIFY2(!message.contains(u"s3nha"_s), qPrintable(message));
        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        QCOMPARE(read.Conexao, saved);
    }

    // A path that names a directory: the save writes the file first and only then fails to open it
    // as a database, so the file holds the new value while the session stays closed.
    void saveWithUnopenableDatabase()
    {
        writeSettings(goodSettings());
        open();
        // A directory is no database file.
        field(QStringLiteral("txtConexão"))->setText(QStringLiteral("dados"));
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QCOMPARE(m_messages.size(), 2);
        // Only the prefix is checked, since the rest of the text comes from the database layer.
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("Error #  ")), qPrintable(m_messages[0]));
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        QVERIFY(!m_db->isOpen());
        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        QCOMPARE(read.Conexao, QStringLiteral("dados"));
    }

    void secretsAreMasked()
    {
        Settings s = goodSettings();
        // The OAuth secrets are set so their fields have text whose masking can be checked.
        s.OAuthSegredo = QStringLiteral("cl~ent-secret");
        s.OAuthRenovacao = QStringLiteral("1//refresh");
        writeSettings(s);
        open();
        for (const QString &name : { QStringLiteral("txtSenhaID"), QStringLiteral("txtTokenCotacao"),
                 QStringLiteral("txtOAuthSegredo"), QStringLiteral("txtOAuthRenovacao") }) {
            QLineEdit *secret = field(name);
            QCOMPARE(secret->echoMode(), QLineEdit::Password);
            // Expects exactly one '*' for each character of the stored value.
            QCOMPARE(secret->displayText(), QString(secret->text().size(), QLatin1Char('*')));
            // Each secret here is non-empty, which this check needs: any text contains the empty
            // string.
            QVERIFY(!secret->displayText().contains(secret->text()));
        }
    }

    // Each row gives the edits, the messages a save must show in order, and the control that must
    // hold the focus after the failed save.
    void validation_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("focus");

        // apply() turns %DIR% into the temporary directory, so this names a directory that surely
        // does not exist.
        const QString missing = QStringLiteral("%DIR%/nao-existe");
        const QString logMessage = QStringLiteral("Informe o local 'default' para o arquivo de log das operações");
        const QString queueMessage = QStringLiteral("Informe o local 'default' para a fila");
        const QString invalid = QStringLiteral("Diretorio Invalido");

        // With both boxes off there is one message and the focus goes to the first box, which
        // focusName() names by its text.
        QTest::newRow("no box checked") << QStringList { QStringLiteral("Manuais=0"), QStringLiteral("Automaticos=0") }
                                        << QStringList { QStringLiteral(
                                               "Pelo menos uma das opções devera ser selecionada") }
                                        << QStringLiteral("Manuais");
        // Two spaces count as blank.
        QTest::newRow("blank SMTP") << QStringList { QStringLiteral("txtSmtp=  ") }
                                    << QStringList { QStringLiteral("Informe o SMTP") } << QStringLiteral("txtSmtp");
        QTest::newRow("blank attempts") << QStringList { QStringLiteral("txtTentativa=") }
                                        << QStringList { QStringLiteral("Informe o número de tentativas") }
                                        << QStringLiteral("txtTentativa");
        const QString badPort = QStringLiteral("Porta inválida: informe o número da Porta, de 1 até 65535");
        const QString badAttempts
            = QStringLiteral("Número de tentativas inválido: informe de 1 até 1000 ou 'INFINITE'");
        QTest::newRow("port not a number")
            << QStringList { QStringLiteral("txtPorta=abc") } << QStringList { badPort } << QStringLiteral("txtPorta");
        QTest::newRow("port above 65535") << QStringList { QStringLiteral("txtPorta=70000") } << QStringList { badPort }
                                          << QStringLiteral("txtPorta");
        // A port written inside the SMTP field after a colon is checked as well, against the same
        // 1 to 65535 range.
        QTest::newRow("port in SMTP not a number")
            << QStringList { QStringLiteral("txtSmtp=127.0.0.1:abc") }
            << QStringList { QStringLiteral("Porta inválida no SMTP: informe o servidor como NOME ou NOME:PORTA, com a "
                                            "porta de 1 até 65535") }
            << QStringLiteral("txtSmtp");
        QTest::newRow("no attempt") << QStringList { QStringLiteral("txtTentativa=0") } << QStringList { badAttempts }
                                    << QStringLiteral("txtTentativa");
        QTest::newRow("attempts not a number") << QStringList { QStringLiteral("txtTentativa=sempre") }
                                               << QStringList { badAttempts } << QStringLiteral("txtTentativa");
        QTest::newRow("blank log directory") << QStringList { QStringLiteral("txtLocalLog= ") }
                                             << QStringList { logMessage } << QStringLiteral("txtLocalLog");
        // A missing log directory gives the general log message first and then the
        // invalid-directory message.
        QTest::newRow("missing log directory") << QStringList { QStringLiteral("txtLocalLog=") + missing }
                                               << QStringList { logMessage, invalid } << QStringLiteral("txtLocalLog");
        QTest::newRow("blank queue directory") << QStringList { QStringLiteral("txtLocalFila=") }
                                               << QStringList { queueMessage } << QStringLiteral("txtLocalFila");
        // Several problems in one save are all reported in field order, and the focus ends on the
        // last one reported (txtServidor), not the first.
        QTest::newRow("missing queue directory and blank server type")
            << QStringList { QStringLiteral("txtLocalFila=") + missing, QStringLiteral("txtServidor=") }
            << QStringList { queueMessage, invalid, QStringLiteral("Informe o Servidor de Dados SQL.") }
            << QStringLiteral("txtServidor");
        const QString unknownType = QStringLiteral("Servidor de dados desconhecido: MYSQL (use SQLITE, POSTGRESQL, "
                                                   "ORACLE, SYBASEANY, SYBASESRV ou SQLSERVER)");
        QTest::newRow("unknown server type") << QStringList { QStringLiteral("txtServidor=MYSQL") }
                                             << QStringList { unknownType } << QStringLiteral("txtServidor");
        // The server type is still checked with Automaticos off. In contrast, save() shows that a
        // blank server type and connection are accepted in that case.
        QTest::newRow("unknown server type, events off")
            << QStringList { QStringLiteral("txtServidor=MYSQL"), QStringLiteral("Automaticos=0") }
            << QStringList { unknownType } << QStringLiteral("txtServidor");
        QTest::newRow("blank connection")
            << QStringList { QStringLiteral("txtConexão= ") }
            << QStringList { QStringLiteral("Informe a string de conexão para o Banco de Dados") }
            << QStringLiteral("txtConexão");
        QTest::newRow("send limit not a number")
            << QStringList { u"txtLimiteEnvio=trinta"_s }
            << QStringList { u"Limite de envio inválido: informe as mensagens por minuto, um número inteiro de 0 "
                             u"(sem limite) até 10000"_s }
            << u"txtLimiteEnvio"_s;
        QTest::newRow("size limit of nothing")
            << QStringList { u"txtTamanhoMaximoMB=0"_s }
            << QStringList { u"Tamanho máximo inválido: informe os megabytes por mensagem, um número inteiro de 1 "
                             u"até 150"_s }
            << u"txtTamanhoMaximoMB"_s;
        // OAuth and a client are set so that only the plain-http token address to a non-local host
        // fails.
        QTest::newRow("token URL over http to another machine")
            << QStringList { u"cboAutenticacaoSmtp=OAuth 2.0"_s, u"txtOAuthUrl=http://login.example.com/token"_s,
                   u"txtOAuthCliente=app"_s }
            << QStringList { u"Endereço do token OAuth inválido: informe um endereço https:// (http:// só para este "
                             u"computador: localhost, 127.0.0.1 ou ::1)"_s }
            << u"txtOAuthUrl"_s;
        QTest::newRow("CA file missing") << QStringList { u"txtCertificadoCA=/caminho/errado.pem"_s }
                                         << QStringList { u"Arquivo do CertificadoCA não encontrado: "
                                                          u"/caminho/errado.pem (informe um arquivo PEM com "
                                                          u"o certificado da autoridade que assinou o do servidor "
                                                          u"SMTP, ou deixe em branco para usar "
                                                          u"as do sistema)"_s }
                                         << u"txtCertificadoCA"_s;
        // A valid https address with no client fails on the client field.
        QTest::newRow("OAuth without a client")
            << QStringList { u"cboAutenticacaoSmtp=OAuth 2.0"_s, u"txtOAuthUrl=https://login.example.com/token"_s }
            << QStringList { u"Informe o cliente OAuth (client id)"_s } << u"txtOAuthCliente"_s;
    }

    // Each bad save must leave the file byte for byte as written and must not open the database.
    void validation()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, messages);
        QFETCH(QString, focus);
        writeSettings(goodSettings());
        const QByteArray before = fileBytes();
        open();
        apply(changes);
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QCOMPARE(m_messages, messages);
        QCOMPARE(focusName(), focus);
        QCOMPARE(fileBytes(), before);
        QVERIFY(!m_db->isOpen());
    }

    // Focus that arrives with the dialog (reopened, or given back after a message box) shows
    // the field's hint and selects its text, as a focus by key or mouse does.
    void hintFollowsFocusThatComesWithTheDialog()
    {
        writeSettings(goodSettings());
        open();
        // Sends FocusIn with the active-window reason directly, without moving the real focus, as
        // when the dialog is reopened or regains activation after a message box.
        const auto arrive = [this](QWidget *control) {
            QFocusEvent event(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(control, &event);
        };
        QLineEdit *porta = field(QStringLiteral("txtPorta"));
        // Clearing the selection first lets the next checks prove the arrival selected the text.
        porta->deselect();
        arrive(porta);
        QCOMPARE(control<QLabel>(QStringLiteral("lblComentário"))->text(), QStringLiteral("Informe o número da Porta"));
        // The whole field is selected, so typing replaces "587".
        QCOMPARE(porta->selectedText(), QStringLiteral("587"));
        // Check boxes carry hints too, not only line edits.
        arrive(m_dialog->eventBox(0));
        QCOMPARE(control<QLabel>(QStringLiteral("lblComentário"))->text(),
            QStringLiteral("Selecione para tratar e-mails enviados pelos usuarios."));
    }

    void save_data()
    {
        // true: Automaticos stays on and the database named by the settings is opened after the
        // save.
        QTest::addColumn<bool>("events");
        QTest::newRow("events: database reopened") << true;
        // Without "Automaticos" the database fields are not needed and nothing is opened.
        QTest::newRow("queue only") << false;
    }

    void save()
    {
        QFETCH(bool, events);
        Settings stored = goodSettings();
        // A stored size of 10 is shown and then replaced by 1, which checks both loading and
        // saving of the field.
        stored.TamanhoMaximoMB = QStringLiteral("10");
        writeSettings(stored);
        if (events) {
            // The ERP's database file is there; the session makes its tables in it.
            QFile database(path(QStringLiteral("dados/tavelmor.db")));
            QVERIFY(database.open(QIODevice::WriteOnly));
        }
        open();
        QCOMPARE(field(QStringLiteral("txtTamanhoMaximoMB"))->text(), QStringLiteral("10"));
        // The attachments value holds ';' and an accented letter, and must read back unchanged.
        apply({ QStringLiteral("txtSmtp=mail.example.org"), QStringLiteral("txtTokenCotacao=novo-token"),
            QStringLiteral("txtDirAnexos=/srv/anexos;relatórios"), QStringLiteral("txtTamanhoMaximoMB=1") });
        if (!events)
            apply({ QStringLiteral("Automaticos=0"), QStringLiteral("txtServidor="), QStringLiteral("txtConexão=") });
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('|'))));

        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        QCOMPARE(read.Smtp, QStringLiteral("mail.example.org"));
        // The untouched password field keeps the stored password, '=' included.
        QCOMPARE(read.SenhaID, QStringLiteral("s3nha=forte"));
        QCOMPARE(read.TokenCotacao, QStringLiteral("novo-token"));
        QCOMPARE(read.DirAnexos, QStringLiteral("/srv/anexos;relatórios"));
        QCOMPARE(read.TamanhoMaximoMB, QStringLiteral("1"));
        // 1 MB is 1 × 1024 × 1024 = 1048576 bytes.
        QCOMPARE(read.maxMessageBytes(), 1024 * 1024);
        // Choices left as read keep the stored (blank) value.
        QCOMPARE(read.SegurancaSmtp, QString());
        QCOMPARE(read.AutenticacaoSmtp, QString());
        QCOMPARE(read.Automatico, events ? QStringLiteral("S") : QStringLiteral("N"));
        // The saved file is readable and writable by its owner.
        const QFile::Permissions mode = QFile::permissions(m_config->settingsPath);
        QVERIFY(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner));
        // Group and other users get no read or write access, since the file holds passwords and
        // tokens.
        QVERIFY(!(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
        QCOMPARE(m_db->isOpen(), events);
        // With events off the database file was never created by the test, and the save did not
        // create it either.
        QCOMPARE(QFile::exists(path(QStringLiteral("dados/tavelmor.db"))), events);
        if (events)
            QVERIFY(m_db->execute(QStringLiteral("SELECT COUNT(*) FROM GRLAEVML")));
        // After a successful save the save button is disabled and the focus moves to cmdFim.
        QVERIFY(!control(QStringLiteral("cmdAltera"))->isEnabled());
        QCOMPARE(focusName(), QStringLiteral("cmdFim"));
    }

    void awkwardValuesAreSavedWhole()
    {
        // A directory name with spaces and accented letters, created before the save checks it.
        const QString spaced = path(QStringLiteral("pasta com ação"));
        QVERIFY(QDir().mkpath(spaced));
        writeSettings(goodSettings());
        open();
        // 10000 'x' characters followed by '=', ';', '"' and 'é', 10004 characters in all, to
        // catch truncation or quoting trouble.
        const QString longValue = QString(10000, QLatin1Char('x')) + QStringLiteral("=;\"é");
        apply({ QStringLiteral("txtLocalLog=") + spaced, QStringLiteral("txtConexão=") + longValue,
            QStringLiteral("Automaticos=0") });
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('|'))));
        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        QCOMPARE(read.LocalLog, spaced);
        QCOMPARE(read.Conexao, longValue);
    }

    void failedSaveLeavesTheFileAsItWas()
    {
        writeSettings(goodSettings());
        const QByteArray before = fileBytes();
        open();
        // Ends with a character outside Latin-1; the test expects the save to refuse it with an
        // error.
        field(QStringLiteral("txtSmtp"))->setText(QStringLiteral("servidor-") + QChar(0x6f22));
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QCOMPARE(m_messages.size(), 2);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("Error #  5\r")), qPrintable(m_messages[0]));
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        // The refused save leaves the earlier file intact.
        QCOMPARE(fileBytes(), before);
    }

    // A full disk: the save says so and why, the dialog stays open to try again, and the file
    // keeps every value.
    void saveOnAFullDiskKeepsTheFile()
    {
        FullDisk disk;
        QString why;
        QVERIFY2(disk.mount(&why), qPrintable(why));
        // The settings file lives on the full disk for this test only; everything else stays in
        // the temporary directory.
        m_config->settingsPath = disk.filePath(QStringLiteral("TAVELMOR.INI"));
        writeSettings(goodSettings());
        const QByteArray before = fileBytes();
        // The disk is filled after the good file is written, so only the next save runs out of
        // space.
        QVERIFY2(disk.fill(&why), qPrintable(why));
        open();
        field(QStringLiteral("txtPorta"))->setText(QStringLiteral("2525"));
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QCOMPARE(m_messages.size(), 2);
        // The first message must carry both the expected error prefix and the system's reason.
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("Error #  61\r"))
                && m_messages[0].contains(QStringLiteral("No space left on device")),
            qPrintable(m_messages[0]));
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        // The dialog stays open with saving enabled, so the user can try again after freeing
        // space.
        QVERIFY(m_dialog->isVisible());
        QVERIFY(control(QStringLiteral("cmdAltera"))->isEnabled());
        QCOMPARE(fileBytes(), before);
        // The file keeps its old bytes and is the only entry on the disk, so a failed save leaves
        // no other file behind.
        QCOMPARE(disk.entries(), QStringList { QStringLiteral("TAVELMOR.INI") });
        QVERIFY(!m_db->isOpen());
    }

    // The login kind enables the fields it needs (the user is the mailbox for both); what is
    // chosen and entered is saved, and a password kept from before stays stored.
    void authenticationChoiceShowsItsFields()
    {
        writeSettings(goodSettings());
        // The CA file is looked for beside the settings file: it must hold a certificate.
        const QString caFile = QFileInfo(m_config->settingsPath).dir().filePath(u"empresa-ca.pem"_s);
        // QFile::copy does not overwrite an existing file, so any leftover copy is removed first.
        QFile::remove(caFile);
        // The system CA bundle serves as a file that surely holds certificates.
        QVERIFY(QFile::copy(u"/etc/ssl/certs/ca-certificates.crt"_s, caFile));
        open();
        const QStringList oauthFields = { u"txtOAuthUrl"_s, u"txtOAuthCliente"_s, u"txtOAuthSegredo"_s,
            u"txtOAuthEscopo"_s, u"txtOAuthRenovacao"_s };
        // With blank stored choices, the boxes show Senha and AUTO.
        QCOMPARE(control<QComboBox>(u"cboAutenticacaoSmtp"_s)->currentText(), u"Senha"_s);
        QCOMPARE(control<QComboBox>(u"cboSegurancaSmtp"_s)->currentText(), u"AUTO"_s);
        QVERIFY(field(u"txtSenhaID"_s)->isEnabled() && field(u"txtUserID"_s)->isEnabled());
        for (const QString &name : oauthFields)
            QVERIFY2(!field(name)->isEnabled(), qPrintable(name));

        apply({ u"cboAutenticacaoSmtp=OAuth 2.0"_s, u"cboSegurancaSmtp=STARTTLS"_s, u"txtLimiteEnvio=30"_s,
            u"txtCertificadoCA=empresa-ca.pem"_s,
            u"txtOAuthUrl=https://login.microsoftonline.com/contoso/oauth2/v2.0/token"_s, u"txtOAuthCliente=app-id"_s,
            u"txtOAuthSegredo=s3gr~do"_s, u"txtOAuthEscopo=https://outlook.office365.com/.default"_s,
            u"Automaticos=0"_s });
        // OAuth turns off the password field but keeps the user field, which serves as the mailbox
        // for both kinds.
        QVERIFY(!field(u"txtSenhaID"_s)->isEnabled() && field(u"txtUserID"_s)->isEnabled());
        for (const QString &name : oauthFields)
            QVERIFY2(field(name)->isEnabled(), qPrintable(name));
        field(u"txtUserID"_s)->setFocus(Qt::TabFocusReason);
        // Return from the user field skips the disabled password field and lands on the port. With
        // password login, enterMovesFocus expects txtSenhaID here instead.
        QTest::keyClick(field(u"txtUserID"_s), Qt::Key_Return);
        QCOMPARE(focusName(), u"txtPorta"_s);

        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('|'))));
        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        // The shown choice "OAuth 2.0" is stored as OAUTH2.
        QCOMPARE(read.AutenticacaoSmtp, u"OAUTH2"_s);
        QCOMPARE(read.SegurancaSmtp, u"STARTTLS"_s);
        QCOMPARE(read.LimiteEnvio, u"30"_s);
        // The CA file stays stored as the name entered, relative to the settings file.
        QCOMPARE(read.CertificadoCA, u"empresa-ca.pem"_s);
        QCOMPARE(read.OAuthCliente, u"app-id"_s);
        QCOMPARE(read.OAuthSegredo, u"s3gr~do"_s);
        QCOMPARE(read.OAuthEscopo, u"https://outlook.office365.com/.default"_s);
        // A renewal token never entered is saved blank.
        QCOMPARE(read.OAuthRenovacao, QString());
        // The password kept from before is still stored, though its field was disabled during the
        // save.
        QCOMPARE(read.SenhaID, u"s3nha=forte"_s);
        // The secret reads back intact, yet its text does not appear in the raw file bytes, so it
        // is not stored as plain text.
        QVERIFY(!fileBytes().contains("s3gr"));
    }

    void everyValueSurvivesReloadAndSave_data()
    {
        // One row per key, each with a sample value to store for that key.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // A value other than the default for every key, and other than goodSettings()'s where
        // the dialog allows it.
        const QHash<QString, QString> samples = {
            { u"Manual"_s, u"S"_s },
            { u"Automatico"_s, u"S"_s },
            { u"Smtp"_s, u"relay.example.net:2525"_s },
            { u"UserID"_s, u"outro@example.net"_s },
            { u"SenhaID"_s, u"n0va=senha"_s },
            { u"Porta"_s, u"2525"_s },
            { u"Tentativa"_s, u"7"_s },
            { u"LocalLog"_s, u"log2"_s },
            { u"LocalFila"_s, u"fila2"_s },
            { u"Servidor"_s, u"sqlite"_s },
            { u"Conexao"_s, u"dados/outra.db"_s },
            { u"UrlCotacao"_s, u"https://cotacoes.example.net/api?"_s },
            { u"TokenCotacao"_s, u"tk-novo"_s },
            { u"DirAnexos"_s, u"/srv/anexos;relatórios"_s },
            { u"PrazoReenvio"_s, u"0"_s },
            { u"SessaoSmtp"_s, u"N"_s },
            { u"SegurancaSmtp"_s, u"starttls"_s },
            { u"CertificadoCA"_s, u"empresa-ca.pem"_s },
            { u"AutenticacaoSmtp"_s, u"oauth2"_s },
            { u"OAuthUrl"_s, u"https://login.example.net/outro/token"_s },
            { u"OAuthCliente"_s, u"outro-app"_s },
            { u"OAuthSegredo"_s, u"s3gr~do"_s },
            { u"OAuthEscopo"_s, u"https://outlook.office365.com/.default"_s },
            { u"OAuthRenovacao"_s, u"1//rt-renovacao"_s },
            { u"LimiteEnvio"_s, u"30"_s },
            { u"TamanhoMaximoMB"_s, u"10"_s },
        };
        // A key added without a sample gets a row that fails.
        for (const QString &key : Settings::keys())
            QTest::newRow(qPrintable(key)) << key << samples.value(key);
    }

    // Each key's value, standing on the 31st line of the file, is shown, and a save without
    // a change writes every key back as it was stored.
    void everyValueSurvivesReloadAndSave()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Fails at once when a key has no sample.
        QVERIFY2(!value.isEmpty(), "no sample value for this key");
        // Directories for the LocalLog and LocalFila samples, which must exist for the save to
        // pass.
        for (const char *sub : { "log2", "fila2" })
            QVERIFY(QDir(m_dir->path()).mkpath(QString::fromLatin1(sub)));
        // A certificate file for the CertificadoCA sample, beside the settings file.
        QVERIFY(QFile::copy(u"/etc/ssl/certs/ca-certificates.crt"_s, path(u"empresa-ca.pem"_s)));
        Settings stored = goodSettings();
        // The OAuth address and client are set so that the OAuth2 sample also passes validation.
        stored.OAuthUrl = u"https://login.example.com/token"_s;
        stored.OAuthCliente = u"app-id"_s;
        QVERIFY(stored.setValue(key, value));
        // The sample must differ from the default, so a save that dropped the value would be
        // caught.
        QVERIFY(stored.value(key) != Settings().value(key));
        writeSettings(stored);
        // A file edited by hand: the other keys, then notes, then this key on line 31.
        QList<QByteArray> lines = fileBytes().split('\n');
        // Splitting on '\n' leaves an empty piece after the final newline; dropping empty pieces
        // also drops blank lines.
        lines.removeAll(QByteArray());
        // Relies on the writer putting keys one per line in Settings::keys() order, which the next
        // check confirms.
        const qsizetype at = Settings::keys().indexOf(key);
        QVERIFY(lines.value(at).startsWith(key.toLatin1() + '='));
        const QByteArray keyLine = lines.takeAt(at);
        while (lines.size() < 30)
            lines.append("; nota de quem editou o arquivo\r");
        lines.append(keyLine);
        QFile file(m_config->settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines.join('\n') + '\n');
        file.close();

        open();
        // Reload, then save with no change.
        QTest::mouseClick(control(QStringLiteral("cmdRecarrega")), Qt::LeftButton);
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        // A disabled save button shows the save succeeded; otherwise the collected messages
        // explain why it did not.
        QVERIFY2(!control(QStringLiteral("cmdAltera"))->isEnabled(), qPrintable(m_messages.join(u'|')));
        Settings read;
        QVERIFY(readSettingsFile(m_config->settingsPath, read, SettingsProfile::MainWindow));
        // Every key is compared, not only the moved one, so reordering the file must not lose or
        // shift any value.
        for (const QString &k : Settings::keys())
            QCOMPARE(read.value(k), stored.value(k));
    }

    void sizeFitsAndStaysPut_data()
    {
        QTest::addColumn<QString>("login");
        QTest::newRow("password") << u"Senha"_s;
        QTest::newRow("OAuth 2.0") << u"OAuth 2.0"_s;
    }

    // The dialog fits a 1024x768 screen under a title bar and a panel, and keeps its size as
    // the focus goes through every field, the pages turn and the login kind changes.
    void sizeFitsAndStaysPut()
    {
        QFETCH(QString, login);
        Settings s = goodSettings();
        // 400-character values check that long text does not widen the dialog past the screen.
        s.Conexao = QString(400, u'c');
        s.DirAnexos = QString(400, u'd');
        writeSettings(s);
        open();
        apply({ u"cboAutenticacaoSmtp="_s + login });
        const QSize size = m_dialog->size();
        // A 1024x768 screen less 80 pixels for a title bar and a panel gives 1024 by 688.
        const QSize screen(1024, 768 - 80);
        // The current size, the preferred size and the minimum size must all fit.
        for (const QSize &wanted : { size, m_dialog->sizeHint(), m_dialog->minimumSizeHint() })
            QVERIFY2(wanted.width() <= screen.width() && wanted.height() <= screen.height(),
                qPrintable(u"%1x%2"_s.arg(wanted.width()).arg(wanted.height())));

        auto *pages = control<QTabWidget>(u"tabPaginas"_s);
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            // findChildren searches the whole page; only enabled line edits and combo boxes are
            // given the focus.
            for (QWidget *w : pages->widget(page)->findChildren<QWidget *>()) {
                if (!w->isEnabled() || !(qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)))
                    continue;
                w->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                // The size must not change as the focus moves; the failure names the control that
                // changed it.
                QVERIFY2(m_dialog->size() == size, qPrintable(w->objectName()));
                QVERIFY(m_dialog->minimumSizeHint().width() <= size.width());
            }
        }
        // Goes through both login kinds and ends on the row's own kind, checking each change keeps
        // the size.
        for (const QString &choice : { u"OAuth 2.0"_s, u"Senha"_s, login }) {
            apply({ u"cboAutenticacaoSmtp="_s + choice });
            QCoreApplication::processEvents();
            QCOMPARE(m_dialog->size(), size);
            QVERIFY(m_dialog->minimumSizeHint().height() <= size.height());
        }
    }

    // Turning the page takes the focus along, so the hint line speaks of the page shown.
    void turnedPageTakesTheFocus()
    {
        writeSettings(goodSettings());
        open();
        // The focus starts on a field of the first page.
        field(u"txtConexão"_s)->setFocus(Qt::TabFocusReason);
        control<QTabWidget>(u"tabPaginas"_s)->setCurrentIndex(1);
        // The focus moves to the first control of the page shown, and the hint label takes that
        // control's "hint" property.
        QCOMPARE(focusName(), u"cboSegurancaSmtp"_s);
        QCOMPARE(
            control<QLabel>(u"lblComentário"_s)->text(), control(u"cboSegurancaSmtp"_s)->property("hint").toString());
    }

    // The fields every installation has keep the first page; the ones added since are on the
    // pages after it.
    void firstPageHoldsTheFirstFields()
    {
        open();
        auto *pages = control<QTabWidget>(u"tabPaginas"_s);
        QWidget *first = pages->widget(0);
        // The nine original line edits must sit on the first page together with both event boxes.
        for (const QString &name : { u"txtSmtp"_s, u"txtUserID"_s, u"txtSenhaID"_s, u"txtPorta"_s, u"txtTentativa"_s,
                 u"txtLocalLog"_s, u"txtLocalFila"_s, u"txtServidor"_s, u"txtConexão"_s })
            QVERIFY2(first->isAncestorOf(field(name)), qPrintable(name));
        QVERIFY(first->isAncestorOf(m_dialog->eventBox(0)) && first->isAncestorOf(m_dialog->eventBox(1)));
        // Exactly nine line edits on the first page, so a new field placed there fails this test.
        QCOMPARE(first->findChildren<QLineEdit *>().size(), 9);
    }

    void handDamagedValueIsReported()
    {
        QFile f(m_config->settingsPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A space inside the SMTP value, written by hand with a CRLF ending.
        f.write("Smtp=a b\r\n");
        f.close();
        open();
        QCOMPARE(m_messages.size(), 2);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("Error #  5\r")), qPrintable(m_messages[0]));
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        // A damaged value disables saving, as a missing file does.
        QVERIFY(!control(QStringLiteral("cmdAltera"))->isEnabled());
    }

    void enterMovesFocus_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("messages");
        // Starts with '=' so a row appends it straight to a field name.
        const QString missing = u"=%DIR%/nao-existe"_s;
        const QStringList none;
        QTest::newRow("SMTP") << u"txtSmtp"_s << none << u"txtUserID"_s << none;
        // A blank SMTP keeps the focus on Return without any message.
        QTest::newRow("blank SMTP stays") << u"txtSmtp"_s << QStringList { u"txtSmtp= "_s } << u"txtSmtp"_s << none;
        // An empty user, unlike a blank SMTP, does not hold the focus.
        QTest::newRow("user") << u"txtUserID"_s << QStringList { u"txtUserID="_s } << u"txtSenhaID"_s << none;
        QTest::newRow("password") << u"txtSenhaID"_s << none << u"txtPorta"_s << none;
        QTest::newRow("port") << u"txtPorta"_s << QStringList { u"txtPorta="_s } << u"txtTentativa"_s << none;
        QTest::newRow("blank attempts stay")
            << u"txtTentativa"_s << QStringList { u"txtTentativa="_s } << u"txtTentativa"_s << none;
        QTest::newRow("log, queue on") << u"txtLocalLog"_s << none << u"txtLocalFila"_s << none;
        // With Manuais off, Return from the log field skips the queue field.
        QTest::newRow("log, queue off") << u"txtLocalLog"_s << QStringList { u"Manuais=0"_s } << u"txtServidor"_s
                                        << none;
        QTest::newRow("missing log directory") << u"txtLocalLog"_s << QStringList { u"txtLocalLog"_s + missing }
                                               << u"txtLocalLog"_s << QStringList { u"Diretorio Invalido"_s };
        // Return accepts a file's path as the log directory, in line with directoryCheck, which
        // reports a file as existing.
        QTest::newRow("file as log directory")
            << u"txtLocalLog"_s << QStringList { u"txtLocalLog=%DIR%/TAVELMOR.INI"_s } << u"txtLocalFila"_s << none;
        QTest::newRow("queue, events on") << u"txtLocalFila"_s << none << u"txtServidor"_s << none;
        // With events off, Return from the queue skips the database fields and goes to the save
        // button.
        QTest::newRow("queue, events off")
            << u"txtLocalFila"_s << QStringList { u"Automaticos=0"_s } << u"cmdAltera"_s << none;
        // A missing queue directory holds the focus and reports the invalid directory.
        QTest::newRow("missing queue directory") << u"txtLocalFila"_s << QStringList { u"txtLocalFila"_s + missing }
                                                 << u"txtLocalFila"_s << QStringList { u"Diretorio Invalido"_s };
        QTest::newRow("server type") << u"txtServidor"_s << none << u"txtConexão"_s << none;
        QTest::newRow("blank server type stays")
            << u"txtServidor"_s << QStringList { u"txtServidor="_s } << u"txtServidor"_s << none;
        // Return from the last field moves to the save button.
        QTest::newRow("connection") << u"txtConexão"_s << none << u"cmdAltera"_s << none;
    }

    void enterMovesFocus()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, changes);
        QFETCH(QString, to);
        QFETCH(QStringList, messages);
        writeSettings(goodSettings());
        open();
        apply(changes);
        QLineEdit *start = field(from);
        // The text is kept so Return can be shown not to trim or change it.
        const QString text = start->text();
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Return);
        QCOMPARE(focusName(), to);
        QCOMPARE(m_messages, messages);
        QCOMPARE(start->text(), text);
    }

    void enterInConnectionWhileSaveDisabled()
    {
        writeSettings(goodSettings());
        open();
        // With the save button disabled, Enter in the last field has nowhere to go.
        control(QStringLiteral("cmdAltera"))->setEnabled(false);
        field(QStringLiteral("txtConexão"))->setFocus(Qt::TabFocusReason);
        // Uses the keypad Enter key, which Return's rows do not cover.
        QTest::keyClick(field(QStringLiteral("txtConexão")), Qt::Key_Enter);
        // The focus stays on the connection field.
        QCOMPARE(focusName(), QStringLiteral("txtConexão"));
    }

    void directoryCheck_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("exists");
        // Relative entries are resolved against the directory given as the second argument.
        QTest::newRow("directory") << QStringLiteral("log") << true;
        // A file is reported as existing, as a directory is.
        QTest::newRow("file") << QStringLiteral("TAVELMOR.INI") << true;
        QTest::newRow("root") << QDir::rootPath() << true;
        // The pattern l*g is reported as existing; the directory holds log.
        QTest::newRow("wildcard") << QStringLiteral("l*g") << true;
        QTest::newRow("missing") << QStringLiteral("nao-existe") << false;
        // A path under a missing parent is reported as missing.
        QTest::newRow("under a missing directory") << QStringLiteral("nao/existe") << false;
    }

    void directoryCheck()
    {
        QFETCH(QString, entry);
        QFETCH(bool, exists);
        // Writing the settings creates TAVELMOR.INI, which the "file" row needs.
        writeSettings(goodSettings());
        QCOMPARE(SettingsDialog::isExistingDirectory(entry, m_dir->path()), exists);
    }

    void closeLeavesWithoutSaving_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Fim") << false;
        QTest::newRow("Escape") << true;
    }

    // An edit followed by a close by Fim or Escape hides the dialog and leaves the file as it was.
    void closeLeavesWithoutSaving()
    {
        QFETCH(bool, escape);
        writeSettings(goodSettings());
        const QByteArray before = fileBytes();
        SettingsDialog &d = open();
        field(QStringLiteral("txtSmtp"))->setText(QStringLiteral("outro"));
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            QTest::mouseClick(control(QStringLiteral("cmdFim")), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(fileBytes(), before);
    }

    // The database of saved settings answers later; a close meanwhile waits for the answer,
    // so that a failure is still told in the dialog and not lost.
    void closeWhileTheDatabaseOpensWaitsForItsAnswer()
    {
        QFETCH(bool, escape);
        writeSettings(goodSettings());
        SettingsDialog &d = open();
        // Lives until the test returns, which covers the dialog's use of it inside this test.
        std::function<void(Result<bool>)> answer;
        // Replaces open()'s callback with one that only stores the answer callback, so the
        // database result stays pending.
        d.setOpenDatabaseFunction(
            [&answer](const Settings &, std::function<void(Result<bool>)> then) { answer = std::move(then); });
        QTest::mouseClick(control(QStringLiteral("cmdAltera")), Qt::LeftButton);
        // The save got as far as asking for the database.
        QVERIFY(answer);
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            QTest::mouseClick(control(QStringLiteral("cmdFim")), Qt::LeftButton);
        // A close while the answer is pending leaves the dialog open.
        QVERIFY(d.isVisible());
        // A late failure shows the two messages and then completes the close that was asked for.
        answer(std::unexpected(Failure { 3151, QStringLiteral("ODBC--connection failed"), {} }));
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1], QStringLiteral("Verificar as configurações."));
        QVERIFY(!d.isVisible());
    }

    // Reuses the Fim and Escape rows; Qt Test finds a data function by its name, wherever it is
    // defined.
    void closeWhileTheDatabaseOpensWaitsForItsAnswer_data() { closeLeavesWithoutSaving_data(); }
};

// Creates the application object and runs every private slot as a test, with init() and cleanup()
// around each one.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
