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
    // Folders separated by ';': when any is given, only files under them are attached or
    // sent as a ready body. Kept after the rate keys, so older files read as "no limit".
    QString DirAnexos;
    // Hours a queue file may wait after a temporary failure before it is failed for good;
    // "0": failed at once. Kept after the keys above, so older files read fine.
    QString PrazoReenvio = QString::number(kDefaultRetryHours);

    static constexpr int kDefaultRetryHours = 24;
    // "N": one mailer process per message; otherwise one mailer session per pass.
    QString SessaoSmtp = QStringLiteral("S");

    [[nodiscard]] bool manualOn() const { return Manual == QStringLiteral("S"); }
    [[nodiscard]] bool automaticoOn() const { return Automatico == QStringLiteral("S"); }
    // A file written before the key existed, or a blank value, gets the session: one process
    // per message is what has to be asked for.
    [[nodiscard]] bool sessaoSmtpOn() const
    {
        return SessaoSmtp.trimmed().compare(QStringLiteral("N"), Qt::CaseInsensitive) != 0;
    }

    // PrazoReenvio as a number; blank or unreadable gives the default.
    [[nodiscard]] int retryHours() const;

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
