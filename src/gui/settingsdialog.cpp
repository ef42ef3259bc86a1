/*
 * Lets the user view and change the settings file: it loads the file into its fields when first
 * shown and whenever Recarrega takes the focus, walks the user through the fields with Enter,
 * validates them, writes the file and may then open the database with the new values. Field values
 * pass through SettingFields and RelayFields, while the two event check boxes are held as "S"/"N"
 * strings in m_manual and m_automatico and added in settingsFromFields. An event filter on the
 * fields, check boxes, choices and Recarrega drives the hint line, the focus colour, Enter
 * navigation and reloads. Altera is enabled only after a successful read and disabled again after
 * a successful save.
 */
#include "gui/settingsdialog.h"
#include "gui/busycursor.h"

#include "common/texthelpers.h"
#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "db/pgconnection.h"
#include "db/session.h"
#include "run/passconfig.h"
#include "ui_settingsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabWidget>

namespace {

const QColor kBackground(135, 186, 220);
const QColor kFieldBackground(224, 224, 224);
const QColor kFocusText(0, 0, 192);
const QColor kLabelText(0, 0, 255);
const QColor kDisabledLabelText(70, 90, 120);

const QString kCheckSettings = QStringLiteral("Verificar as configurações.");
const QString kInvalidDirectory = QStringLiteral("Diretorio Invalido");

// Secret fields show one "*" per character, whatever the platform's mask character is.
class AsteriskStyle final : public QProxyStyle {
public:
    int styleHint(
        StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override
    {
        // The mask delay of 0 keeps the last typed character from being shown briefly before it
        // turns into "*".
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Each "\r" becomes "\n" so texts joined with carriage returns show as separate lines in the box.
void defaultMessage(QWidget *parent, const QString &text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::information(parent, QStringLiteral("Configurações"), shown, QMessageBox::Ok);
}

// True when the focus changed because the window was activated or deactivated or a popup opened;
// eventFilter ignores these so switching windows neither reloads the file nor clears the focus
// colour.
bool isWindowFocusChange(const QEvent *event)
{
    const auto reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// Both roles are set so one call colours a line edit's text (Text) and a label's text
// (WindowText).
void setTextColour(QWidget *control, const QColor &colour)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::WindowText, colour);
    control->setPalette(palette);
}

} // namespace

SettingsDialog::SettingsDialog(PassConfig &config, QWidget *parent)
    : QDialog(parent)
    , m_config(config)
    , m_message(defaultMessage)
    , m_ui(std::make_unique<Ui::SettingsDialog>())
{
    setObjectName(QStringLiteral("frmConfiguração"));
    buildControls();
    // The window loaded: nothing to save until the file has been read.
    m_altera->setEnabled(false);
    m_fim->setEnabled(true);
    // Focus set before the dialog is active arrives with the window-activation reason, which
    // eventFilter ignores; the first load therefore comes from showEvent.
    m_recarrega->setFocus();
}

SettingsDialog::~SettingsDialog()
{
    setBusy(false);
}

void SettingsDialog::buildControls()
{
    m_ui->setupUi(this);
    // Found by the names of the form, before two of them change.
    m_settingFields = std::make_unique<SettingFields>(this);
    // Names a form's identifiers cannot carry, and the two boxes the dialog tells apart by
    // their index.
    m_ui->txtConexao->setObjectName(QStringLiteral("txtConexão"));
    m_ui->lblComentario->setObjectName(QStringLiteral("lblComentário"));
    // The full path is also the tooltip, so it can be read when the label is too narrow to show it
    // all.
    m_ui->lblArquivo->setText(QDir::toNativeSeparators(m_config.settingsPath));
    m_ui->lblArquivo->setToolTip(m_ui->lblArquivo->text());
    m_smtp = m_ui->txtSmtp;
    m_userId = m_ui->txtUserID;
    m_senha = m_ui->txtSenhaID;
    m_porta = m_ui->txtPorta;
    m_tentativa = m_ui->txtTentativa;
    m_localLog = m_ui->txtLocalLog;
    m_localFila = m_ui->txtLocalFila;
    m_servidor = m_ui->txtServidor;
    m_conexao = m_ui->txtConexao;
    m_manuais = m_ui->chkEventoManuais;
    m_automaticos = m_ui->chkEventoAutomaticos;
    m_recarrega = m_ui->cmdRecarrega;
    m_altera = m_ui->cmdAltera;
    m_fim = m_ui->cmdFim;
    m_comentario = m_ui->lblComentario;
    m_pages = m_ui->tabPaginas;
    // The password-only list holds the password field and its caption; the OAuth-only list also
    // holds the secret, scope and renewal fields, which firstProblem does not check.
    m_relay = std::make_unique<RelayFields>(RelayFields::Controls { m_ui->cboSegurancaSmtp, m_ui->cboAutenticacaoSmtp,
        m_ui->txtCertificadoCA, m_ui->txtOAuthUrl, m_ui->txtOAuthCliente, { m_ui->capSenhaID, m_senha },
        { m_ui->capOAuthUrl, m_ui->txtOAuthUrl, m_ui->capOAuthCliente, m_ui->txtOAuthCliente, m_ui->capOAuthSegredo,
            m_ui->txtOAuthSegredo, m_ui->capOAuthEscopo, m_ui->txtOAuthEscopo, m_ui->capOAuthRenovacao,
            m_ui->txtOAuthRenovacao } });

    // Until a file is read, the fields hold what a new file would get.
    m_settingFields->show(Settings());
    fitHintLine();

    applyColours();
    int index = 0;
    // Both boxes get the same object name and are told apart by their "index" property, which
    // eventBox maps back: 0 is the Manuais box and any other value the Automáticos box.
    for (QCheckBox *box : { m_manuais, m_automaticos }) {
        box->setObjectName(QStringLiteral("chkEvento"));
        box->setProperty("index", index++);
        box->installEventFilter(this);
    }
    // Collected once; only these line edits show their hint on focus, as eventFilter tests
    // membership in this list.
    m_fields = m_pages->findChildren<QLineEdit *>();
    for (QLineEdit *field : std::as_const(m_fields))
        field->installEventFilter(this);
    for (QComboBox *choice : m_relay->choices())
        choice->installEventFilter(this);
    m_recarrega->installEventFilter(this);

    connect(m_pages, &QTabWidget::currentChanged, this, &SettingsDialog::pageTurned);
    connect(m_recarrega, &QPushButton::clicked, this, &SettingsDialog::reloadDialog);
    connect(m_altera, &QPushButton::clicked, this, &SettingsDialog::save);
    // Fim only rejects the dialog: closing never writes the file.
    connect(m_fim, &QPushButton::clicked, this, &QDialog::reject);
}

void SettingsDialog::fitHintLine()
{
    // Two lines of hint, wrapped to the width the fields give: a long hint never widens the
    // dialog, whichever field has the focus.
    m_comentario->setWordWrap(true);
    m_comentario->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Example: with a line spacing of 15, a frame width of 1 and no margin, the label is 2*15 + 2
    // + 0 + 4 = 36 pixels high.
    m_comentario->setFixedHeight(2 * m_comentario->fontMetrics().lineSpacing() + 2 * m_comentario->frameWidth()
        + 2 * m_comentario->margin() + 4);
}

void SettingsDialog::applyColours()
{
    QPalette background = palette();
    background.setColor(QPalette::Window, kBackground);
    setPalette(background);

    QFont bold = m_ui->lblTitulo->font();
    bold.setBold(true);
    // The title is bold and 1.4 times its form's point size.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    m_ui->lblTitulo->setFont(bold);
    setTextColour(m_ui->lblTitulo, kLabelText);
    setTextColour(m_ui->capArquivo, kLabelText);
    for (QLabel *caption : m_pages->findChildren<QLabel *>()) {
        setTextColour(caption, kLabelText);
        // The caption of a field the login kind does not use fades with it.
        QPalette faded = caption->palette();
        // Only the disabled state of the caption's palette changes, so an enabled caption keeps
        // the label colour set just above.
        faded.setColor(QPalette::Disabled, QPalette::WindowText, kDisabledLabelText);
        caption->setPalette(faded);
    }
    // The pages keep the window's colour, as the fields stood on it before there were pages.
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->setAutoFillBackground(true);
    for (QLineEdit *field : m_pages->findChildren<QLineEdit *>()) {
        QPalette fieldPalette = field->palette();
        fieldPalette.setColor(QPalette::Base, kFieldBackground);
        field->setPalette(fieldPalette);
    }

    // One style object, parented to the dialog so it is deleted with it, is shared by every secret
    // field.
    auto *asterisks = new AsteriskStyle;
    asterisks->setParent(this);
    for (QLineEdit *secret : m_settingFields->secretFields())
        secret->setStyle(asterisks);
}

void SettingsDialog::setOpenDatabaseFunction(OpenDatabaseFunction function)
{
    m_openDatabase = std::move(function);
}

void SettingsDialog::setMessageFunction(MessageFunction function)
{
    // A null function puts the default back, so m_message can always be called.
    m_message = function ? std::move(function) : MessageFunction(defaultMessage);
}

QCheckBox *SettingsDialog::eventBox(int index) const
{
    return index == 0 ? m_manuais : m_automaticos;
}

void SettingsDialog::message(const QString &text)
{
    m_message(this, text);
}

void SettingsDialog::report(const Failure &failure)
{
    // Every failure shows two boxes in a row: the failure's own text, then the general request to
    // check the settings.
    message(errorReportText(failure));
    message(kCheckSettings);
}

void SettingsDialog::setBusy(bool busy)
{
    setBusyCursor(m_busy, busy);
}

QString SettingsDialog::baseDir() const
{
    // Relative folder paths and the CA file are resolved against the folder that holds the
    // settings file.
    return QFileInfo(m_config.settingsPath).absolutePath();
}

Settings SettingsDialog::settingsFromFields() const
{
    // fill() writes flags back as they were read, so the two event flags are taken from the
    // members set by reloadDialog and validateSettings.
    Settings s = m_settingFields->fill();
    s.Manual = m_manual;
    s.Automatico = m_automatico;
    return s;
}

void SettingsDialog::showSettings(const Settings &s)
{
    m_settingFields->show(s);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // showEvent runs on every showing; only the first queues a load, later ones rely on
    // Recarrega's focus.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Recarrega is first in the tab order: every opening loads the file, also when the
    // window manager hands the new window no focus.
    queueReload();
}

void SettingsDialog::queueReload()
{
    // Outside the focus or show event that asked for it, since the load may show message
    // boxes; the focus and the showing of one opening make one load.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    // The queued call runs once control is back in the event loop; the flag is cleared inside the
    // lambda before loading, so a later request can queue again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadQueued = false;
            reloadDialog();
        },
        Qt::QueuedConnection);
}

void SettingsDialog::reloadDialog()
{
    setBusy(true);
    // Lets the busy cursor appear before the file read blocks the event loop.
    QCoreApplication::processEvents();

    // The record is seeded from what the fields hold now before the file is read into it.
    Settings read = settingsFromFields();
    const auto result = readSettingsFile(m_config.settingsPath, read, SettingsProfile::Dialog);
    // On a failed read the two messages are shown and the SMTP, port and user fields are locked;
    // Altera is left as it was.
    if (!result) {
        report(result.error());
        setBusy(false);
        for (QLineEdit *field : { m_smtp, m_porta, m_userId })
            field->setEnabled(false);
        return;
    }
    showSettings(read);
    m_manual = read.Manual;
    m_automatico = read.Automatico;
    // When the result says the file was empty, the check boxes keep their state while the flag
    // members take what the record holds.
    if (!result->empty) {
        m_manuais->setChecked(m_manual == QStringLiteral("S"));
        m_automaticos->setChecked(m_automatico == QStringLiteral("S"));
    }

    // Saving becomes possible only after a successful read.
    m_altera->setEnabled(true);
    // A file that can be read again makes the fields a failed read locked usable again.
    for (QLineEdit *field : { m_smtp, m_porta, m_userId })
        field->setEnabled(true);
    setBusy(false);
    moveFocus(m_smtp);
    QCoreApplication::processEvents();
}

bool SettingsDialog::isExistingDirectory(const QString &path, const QString &baseDir)
{
    // A relative path is taken from baseDir; an absolute path is kept as it is.
    const QString absolute = QDir(baseDir).absoluteFilePath(path);
    const QFileInfo info(absolute);
    const QString name = info.fileName();
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')))
        return info.exists();
    const QDir parent = info.dir();
    if (!parent.exists())
        return false;
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    return !parent.entryList({ name }, filters).isEmpty();
}

bool SettingsDialog::directoryExists(const QLineEdit *field) const
{
    return isExistingDirectory(field->text(), baseDir());
}

void SettingsDialog::moveFocus(QWidget *target)
{
    // A null or disabled target leaves the focus where it is.
    if (!target || !target->isEnabled())
        return;
    // A control on another page is reached by turning to its page first.
    for (int i = 0; i < m_pages->count(); ++i) {
        // The page holding the target is turned to before the focus is set, since a control on a
        // hidden page cannot be seen.
        if (m_pages->widget(i)->isAncestorOf(target))
            m_pages->setCurrentIndex(i);
    }
    target->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::pageTurned()
{
    // The focus goes along to the page turned to, so the hint line speaks of what is shown
    // and no control of a hidden page keeps it.
    const QWidget *page = m_pages->currentWidget();
    // If the focus is already on the page turned to, it stays; otherwise the focus chain is walked
    // from Recarrega for one full round to the first enabled line edit or choice on that page.
    if (const QWidget *focus = focusWidget(); focus && page->isAncestorOf(focus))
        return;
    for (QWidget *w = m_recarrega->nextInFocusChain(); w && w != m_recarrega; w = w->nextInFocusChain()) {
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
        if (input && w->isEnabled() && page->isAncestorOf(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QWidget *SettingsDialog::nextOnPage(const QWidget *field) const
{
    const QWidget *page = m_pages->currentWidget();
    // The walk stops after a full round or on reaching Altera, so Enter never wraps back to the
    // fields above; nullptr sends enterPressed on to Altera.
    for (QWidget *w = field->nextInFocusChain(); w && w != field && w != m_altera; w = w->nextInFocusChain()) {
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
        if (input && w->isEnabled() && page->isAncestorOf(w))
            return w;
    }
    return nullptr;
}

void SettingsDialog::enterPressed(QLineEdit *field)
{
    // Blank SMTP, tries, server, connection and folder fields keep the focus on Enter; the folders
    // must also exist, or "Diretorio Invalido" is shown and the focus stays.
    const bool blank = isBlank(field->text());
    if (field == m_smtp) {
        if (!blank)
            moveFocus(m_userId);
    } else if (field == m_userId) {
        // With OAuth 2.0 the password is not asked for.
        moveFocus(m_relay->oauthChosen() ? m_porta : m_senha);
    } else if (field == m_senha) {
        moveFocus(m_porta);
    } else if (field == m_porta) {
        moveFocus(m_tentativa);
    } else if (field == m_tentativa) {
        if (!blank)
            moveFocus(m_localLog);
    } else if (field == m_localLog) {
        if (blank)
            return;
        if (!directoryExists(field)) {
            message(kInvalidDirectory);
            return;
        }
        // The queue folder is only needed for the Manuais events, so without them Enter skips
        // straight to the server field.
        moveFocus(m_manuais->isChecked() ? m_localFila : m_servidor);
    } else if (field == m_localFila) {
        if (blank)
            return;
        if (!directoryExists(field)) {
            message(kInvalidDirectory);
            return;
        }
        // The cast gives both branches of the conditional the same pointer type.
        moveFocus(m_automaticos->isChecked() ? static_cast<QWidget *>(m_servidor) : m_altera);
    } else if (field == m_servidor) {
        if (!blank)
            moveFocus(m_conexao);
    } else if (field == m_conexao) {
        if (!blank)
            moveFocus(m_altera);
    } else {
        // The fields added to the first ones: on down their page, then to saving.
        QWidget *next = nextOnPage(field);
        moveFocus(next ? next : m_altera);
    }
}

bool SettingsDialog::validateSettings()
{
    // The flags are set before any check, so they follow the boxes even when validation fails.
    m_manual = m_manuais->isChecked() ? QStringLiteral("S") : QStringLiteral("N");
    m_automatico = m_automaticos->isChecked() ? QStringLiteral("S") : QStringLiteral("N");

    if (!m_manuais->isChecked() && !m_automaticos->isChecked()) {
        message(QStringLiteral("Pelo menos uma das opções devera ser selecionada"));
        moveFocus(m_manuais);
        return false;
    }
    if (isBlank(m_smtp->text())) {
        message(QStringLiteral("Informe o SMTP"));
        moveFocus(m_smtp);
        return false;
    }
    if (isBlank(m_tentativa->text())) {
        message(QStringLiteral("Informe o número de tentativas"));
        moveFocus(m_tentativa);
        return false;
    }
    // One value is one line of the settings file: a pasted line break would split it.
    const Settings typed = settingsFromFields();
    // Every key is checked, also keys with no control, so no focus is moved here.
    for (const QString &key : Settings::keys()) {
        if (const SettingProblem problem = checkNoControlCharacter(key, typed.value(key)); problem.isProblem()) {
            message(problem.message);
            return false;
        }
    }
    // A value the mailer cannot take would turn every file of the queue into ".ERR"; an
    // unknown server type would only fail later, in the driver's own words.
    for (const auto &[key, field] : m_settingFields->textFields()) {
        // The values are checked as typed in each text field; the first failing one takes the
        // focus.
        if (const SettingProblem problem = checkSettingValue(key, field->text()); problem.isProblem()) {
            message(problem.message);
            moveFocus(field);
            return false;
        }
    }
    // A problem is recognised by its control, which is set only when RelayFields found something.
    if (const RelayFields::Problem problem = m_relay->firstProblem(m_config.settingsPath); problem.control) {
        message(problem.message);
        moveFocus(problem.control);
        return false;
    }
    if (isBlank(m_localLog->text()) || !directoryExists(m_localLog)) {
        message(QStringLiteral("Informe o local 'default' para o arquivo de log das operações"));
        moveFocus(m_localLog);
        // Run after moveFocus so a folder that is typed but missing also gets the "Diretorio
        // Invalido" box after this one.
        enterPressed(m_localLog);
        return false;
    }
    // Both remaining checks run, so two messages may follow each other.
    bool valid = true;
    if (m_manuais->isChecked() && (isBlank(m_localFila->text()) || !directoryExists(m_localFila))) {
        message(QStringLiteral("Informe o local 'default' para a fila"));
        moveFocus(m_localFila);
        enterPressed(m_localFila);
        valid = false;
    }
    // The folders are compared only when the queue folder passed; both are made absolute from
    // baseDir and cleaned, so "./log" and "log" name the same folder.
    if (valid && m_manuais->isChecked()) {
        const auto folder = [this](const QLineEdit *field) {
            return QDir::cleanPath(QDir(baseDir()).absoluteFilePath(field->text().trimmed()));
        };
        if (const SettingProblem mixed = checkSeparateFolders(folder(m_localLog), folder(m_localFila));
            mixed.isProblem()) {
            message(mixed.message);
            moveFocus(m_localFila);
            valid = false;
        }
    }
    // Runs even after a queue folder failure; only one of the server and connection texts is
    // reported, the server first.
    if (m_automaticos->isChecked()) {
        if (isBlank(m_servidor->text())) {
            message(QStringLiteral("Informe o Servidor de Dados SQL."));
            moveFocus(m_servidor);
            valid = false;
        } else if (isBlank(m_conexao->text())) {
            message(QStringLiteral("Informe a string de conexão para o Banco de Dados"));
            moveFocus(m_conexao);
            valid = false;
        }
    }
    return valid;
}

void SettingsDialog::save()
{
    if (!validateSettings())
        return;
    setBusy(true);
    QCoreApplication::processEvents();

    // The fields are read again after validation, which has just set the two event flags.
    const Settings settings = settingsFromFields();
    const Status written = writeSettingsFile(m_config.settingsPath, settings);
    if (!written) {
        setBusy(false);
        report(written.error());
        return;
    }
    // Altera stays disabled until the next reload, even when opening the database below fails,
    // since the file is already written.
    m_altera->setEnabled(false);
    setBusy(false);
    QCoreApplication::processEvents();

    if (m_openDatabase && usesDatabase(settings)) {
        // A copy of the configuration carries the new settings; m_config itself is not changed.
        PassConfig saved = m_config;
        saved.settings = settings;
        const Result<bool> opened = m_openDatabase(saved);
        if (!opened) {
            report(opened.error());
            return;
        }
    }
    // The focus reaches Fim only when the write, and the database opening if one was made, both
    // succeeded.
    moveFocus(m_fim);
}

void SettingsDialog::showFieldHint(QWidget *control, const QString &hint)
{
    setTextColour(control, kFocusText);
    m_comentario->setText(hint);
    // Selecting all lets typing replace the whole value at once.
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->selectAll();
}

void SettingsDialog::resetFieldColour(QWidget *control)
{
    setTextColour(control, Qt::black);
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Each focus Recarrega gains by tab or click queues a reload; false lets the focus event go on
    // to the button.
    if (watched == m_recarrega) {
        if (type == QEvent::FocusIn && !isWindowFocusChange(event))
            queueReload();
        return false;
    }
    // Hints also follow focus that arrives with the window: focus moved while a message box
    // was up, or set before the dialog was active, only arrives when it is activated.
    if (watched == m_manuais || watched == m_automaticos) {
        if (type == QEvent::FocusIn)
            m_comentario->setText(watched == m_manuais
                    ? QStringLiteral("Selecione para tratar e-mails enviados pelos usuarios.")
                    : QStringLiteral("Selecione para tratar e-mails de eventos do sistema."));
        return false;
    }
    if (auto *choice = qobject_cast<QComboBox *>(watched)) {
        // A choice's hint is its "hint" property; a choice without one clears the hint line.
        if (type == QEvent::FocusIn)
            m_comentario->setText(choice->property("hint").toString());
        return QDialog::eventFilter(watched, event);
    }
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (!edit)
        return QDialog::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter is consumed so no default button fires; enterPressed alone decides where the focus
        // goes.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            enterPressed(edit);
            return true;
        }
    } else if (type == QEvent::FocusIn) {
        // Line edits off the pages get no hint or colour.
        if (m_fields.contains(edit))
            showFieldHint(edit, edit->property("hint").toString());
    } else if (type == QEvent::FocusOut && !isWindowFocusChange(event)) {
        resetFieldColour(edit);
    }
    return QDialog::eventFilter(watched, event);
}
