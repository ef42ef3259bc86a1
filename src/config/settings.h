#pragma once

#include "common/failure.h"

#include <QString>
#include <QStringList>

// The running configuration as read from the settings file. All values are text;
// a flag is on only when it is exactly "S".
struct Settings {
    QString Manual;
    QString Automatico;
    QString Smtp;
    QString UserID;
    QString SenhaID;
    QString Porta;
    QString Tentativa;
    QString LocalLog;
    QString LocalFila;
    QString Servidor;
    QString Conexao;
    // Rate service address and token; kept after the eleven classic keys.
    QString UrlCotacao = defaultRateServiceUrl();
    QString TokenCotacao;
    // "N": one mailer process per message; otherwise one mailer session per pass.
    QString SessaoSmtp = QStringLiteral("S");

    [[nodiscard]] bool manualOn() const { return Manual == QStringLiteral("S"); }
    [[nodiscard]] bool automaticoOn() const { return Automatico == QStringLiteral("S"); }
    // A file written before the key existed, or a blank value, keeps the session.
    [[nodiscard]] bool sessaoSmtpOn() const
    {
        return SessaoSmtp.trimmed().compare(QStringLiteral("N"), Qt::CaseInsensitive) != 0;
    }

    static QString defaultRateServiceUrl();

    // Keys in file order.
    static const QStringList &keys();
    [[nodiscard]] QString value(const QString &key) const;
    bool setValue(const QString &key, const QString &value); // false for an unknown key
};

enum class SettingsProfile { MainWindow, Dialog };

struct SettingsReadResult {
    bool empty = false; // the file held no character at all
};

// The settings file: TAVELMOR.INI beside the program unless --settings names another.
QString defaultSettingsPath();

// Fills the fields whose key occurs; others keep their value.
Result<SettingsReadResult> readSettingsFile(const QString &path, Settings &settings, SettingsProfile profile);

// Writes every key, scrambled, windows-1252, CR LF, mode 0600, atomically.
Status writeSettingsFile(const QString &path, const Settings &settings);

// Mode 1 scrambles, any other mode unscrambles. Fails (number 5) only when unscrambling
// meets a printable character the selected alphabet does not hold.
Result<QString> scrambleSetting(const QString &value, int length, int mode);
