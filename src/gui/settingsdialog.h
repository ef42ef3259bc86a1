#pragma once

#include "common/failure.h"
#include "config/settings.h"
#include "gui/relayfields.h"
#include "gui/settingfields.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
struct PassConfig;

namespace Ui {
class SettingsDialog;
}

// frmConfiguração: edits, checks and saves the settings file; reopens the database session
// when event messages are enabled.
class SettingsDialog final : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(PassConfig &config, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Every message box of the dialog (one OK button) goes through here.
    using MessageFunction = std::function<void(QWidget *parent, const QString &text)>;
    void setMessageFunction(MessageFunction function);

    // Opens the database for saved settings. Without one, the session's database is opened here,
    // on the dialog's thread; the main window hands the job to its pass worker instead.
    using OpenDatabaseFunction = std::function<Result<bool>(const PassConfig &config)>;
    void setOpenDatabaseFunction(OpenDatabaseFunction function);

    void reloadDialog();
    bool validateSettings();
    void save();

    // The check box "Manuais" (index 0) or "Automaticos" (index 1).
    [[nodiscard]] QCheckBox *eventBox(int index) const;

    // True when something (a directory or a file) matches path; relative paths are taken from
    // baseDir. Wildcards match as the file system matches them.
    static bool isExistingDirectory(const QString &path, const QString &baseDir);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void applyColours();
    void queueReload();
    void showFieldHint(QWidget *control, const QString &hint);
    void resetFieldColour(QWidget *control);
    void enterPressed(QLineEdit *field);
    void moveFocus(QWidget *target);
    // The next control after field on its page, in the Tab order; nullptr after the last.
    [[nodiscard]] QWidget *nextOnPage(const QWidget *field) const;
    void pageTurned();
    void fitHintLine();
    void message(const QString &text);
    void report(const Failure &failure);
    void setBusy(bool busy);
    [[nodiscard]] Settings settingsFromFields() const;
    void showSettings(const Settings &settings);
    [[nodiscard]] QString baseDir() const;
    [[nodiscard]] bool directoryExists(const QLineEdit *field) const;

    PassConfig &m_config;
    MessageFunction m_message;
    OpenDatabaseFunction m_openDatabase;
    bool m_busy = false;
    bool m_shownOnce = false;
    bool m_reloadQueued = false;
    QString m_manual;
    QString m_automatico;

    std::unique_ptr<Ui::SettingsDialog> m_ui;
    // Every key's control, from the settings table.
    std::unique_ptr<SettingFields> m_settingFields;
    // The text fields; each carries its hint in the form.
    QList<QLineEdit *> m_fields;
    // The controls the dialog's own rules name.
    QLineEdit *m_smtp = nullptr;
    QLineEdit *m_userId = nullptr;
    QLineEdit *m_senha = nullptr;
    QLineEdit *m_porta = nullptr;
    QLineEdit *m_tentativa = nullptr;
    QLineEdit *m_localLog = nullptr;
    QLineEdit *m_localFila = nullptr;
    QLineEdit *m_servidor = nullptr;
    QLineEdit *m_conexao = nullptr;
    QCheckBox *m_manuais = nullptr;
    QCheckBox *m_automaticos = nullptr;
    QPushButton *m_recarrega = nullptr;
    QPushButton *m_altera = nullptr;
    QPushButton *m_fim = nullptr;
    QLabel *m_comentario = nullptr;
    QTabWidget *m_pages = nullptr;
    std::unique_ptr<RelayFields> m_relay;
};
