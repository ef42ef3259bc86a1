#pragma once

#include "common/failure.h"

#include <QString>
#include <QStringList>

// The running configuration as read from the settings file. All values are text;
// a flag is on only when it is exactly "S". Each member has its row in the settings table
// (settingstable.h): key, default, check, secrecy, dialog field.
struct Settings {
    // Every value at its default, as a file without the key reads.
    Settings();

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
    QString UrlCotacao;
    QString TokenCotacao;
    // Folders separated by ';': when any is given, only files under them are attached or
    // sent as a ready body. Kept after the rate keys, so older files read as "no limit".
    QString DirAnexos;
    // Hours a queue file may wait after a temporary failure before it is failed for good;
    // "0": failed at once. Kept after the keys above, so older files read fine.
    QString PrazoReenvio;

    static constexpr int kDefaultRetryHours = 24;
    // "N": one mailer process per message; otherwise one mailer session per pass.
    QString SessaoSmtp;
    // The relay: TLS policy (AUTO, STARTTLS, SSL, NENHUMA; blank is AUTO), a CA file trusted
    // instead of the system's, and how the login is made (SENHA or OAUTH2; blank is SENHA).
    QString SegurancaSmtp;
    QString CertificadoCA;
    QString AutenticacaoSmtp;
    // The token endpoint and the client registered there. OAuthRenovacao holds a refresh
    // token when the issuer gave one; the issuer may replace it on every use.
    QString OAuthUrl;
    QString OAuthCliente;
    QString OAuthSegredo;
    QString OAuthEscopo;
    QString OAuthRenovacao;
    // Messages a minute the relay takes; blank or 0 is no limit.
    QString LimiteEnvio;
    // Megabytes (of 1024 KiB) a request file may have, and the attachments and ready body of
    // one message together: what the relay takes, and what a pass may hold in memory.
    QString TamanhoMaximoMB;

    static constexpr int kDefaultMaxMessageMegabytes = 25;
    // Microsoft 365's largest message: a larger limit would only let through what no common
    // relay takes.
    static constexpr int kLargestMaxMessageMegabytes = 150;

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

    // SegurancaSmtp in upper case; blank gives "AUTO".
    [[nodiscard]] QString smtpSecurity() const;
    // AutenticacaoSmtp is OAUTH2 (in any case).
    [[nodiscard]] bool oauthOn() const;
    // LimiteEnvio as a number; blank, 0 or unreadable gives 0 (no limit).
    [[nodiscard]] int sendLimitPerMinute() const;
    // TamanhoMaximoMB in bytes; blank, unreadable or out of range gives the default.
    [[nodiscard]] qint64 maxMessageBytes() const;
    // CertificadoCA as an absolute path, a relative one taken from the settings file's folder;
    // empty when the setting is blank.
    [[nodiscard]] QString caCertificatePath(const QString &settingsPath) const;

    // Keys whose values are never shown: masked in --show and the dialog, never logged.
    static bool isSecretKey(const QString &key);

    static QString defaultRateServiceUrl();

    // Keys in file order, as the settings table holds them.
    static const QStringList &keys();
    [[nodiscard]] QString value(const QString &key) const; // empty for an unknown key
    bool setValue(const QString &key, const QString &value); // false for an unknown key
};

// The main window compares keys exactly; the dialog ignores their case.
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

// Rewrites the settings file with this refresh token in OAuthRenovacao and every other key as
// stored, atomically: an issuer that rotates its refresh tokens has already stopped taking the
// old one.
Status storeRefreshToken(const QString &path, const QString &token);

// Mode 1 scrambles, any other mode unscrambles. Fails (number 5) only when unscrambling
// meets a printable character the selected alphabet does not hold.
Result<QString> scrambleSetting(const QString &value, int length, int mode);
