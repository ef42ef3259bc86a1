#pragma once

#include "config/settings.h"

#include <QList>
#include <QString>

// A setting value that would make every send fail: which key and what to tell the user.
struct SettingProblem {
    QString key;
    QString message; // in the settings dialog's words; empty when the value is acceptable
    [[nodiscard]] bool isProblem() const { return !message.isEmpty(); }
};

// Checks one value as the mailer will get it (trimmed), with the check its row of the settings
// table names. A blank value is no problem here: a setting that is needed but blank is asked
// for where it is needed. A control character is refused in every value.
SettingProblem checkSettingValue(const QString &key, const QString &value);

// The checks the settings table names, given the key and the trimmed, non-blank value.
namespace SettingValueCheck {
// A whole number from 1 to 65535.
SettingProblem port(const QString &key, const QString &value);
// A port after the server name (NAME:PORT, [V6]:PORT) as port() does.
SettingProblem smtpServer(const QString &key, const QString &value);
// As checkServerType.
SettingProblem serverType(const QString &key, const QString &value);
// A whole number from 1 to 1000 (the mailer's limit) or INFINITE.
SettingProblem attempts(const QString &key, const QString &value);
// Hours, a whole number from 0 to 100000.
SettingProblem retryHours(const QString &key, const QString &value);
// S or N.
SettingProblem sessionFlag(const QString &key, const QString &value);
// One of smtpSecurityModes() or smtpAuthenticationModes(), in any case.
SettingProblem securityMode(const QString &key, const QString &value);
SettingProblem authenticationMode(const QString &key, const QString &value);
// Messages a minute, a whole number from 0 to 10000.
SettingProblem sendLimit(const QString &key, const QString &value);
// Megabytes, a whole number from 1 to Settings::kLargestMaxMessageMegabytes.
SettingProblem maxMessageSize(const QString &key, const QString &value);
// https, or http to this machine only.
SettingProblem tokenUrl(const QString &key, const QString &value);
} // namespace SettingValueCheck

// CertificadoCA, resolved from the settings file's folder as the mailer gets it: a readable
// file with at least one PEM certificate. Blank is no problem (the system's CAs).
SettingProblem checkCaCertificateFile(const Settings &settings, const QString &settingsPath);

// The accepted values of SegurancaSmtp and AutenticacaoSmtp, the default first.
const QStringList &smtpSecurityModes();
const QStringList &smtpAuthenticationModes();

// Servidor: one of the server types the dialects know, in any case; an unknown name is refused
// with the supported ones named. Blank is no problem here (a run without the database).
SettingProblem checkServerType(const QString &value);

// A value that holds a control character (below 0x20, or 0x7F): one line of the settings file
// holds one value, so a line break inside a value could become a second key.
SettingProblem checkNoControlCharacter(const QString &key, const QString &value);

// LocalLog and LocalFila as absolute paths: the same folder, or one inside the other, would let
// the queue writers' group reach the journal, the retry times and the status of the service.
SettingProblem checkSeparateFolders(const QString &logDir, const QString &queueDir);

// The folders no run can do without: LocalLog always, LocalFila when Manual is "S". Only a
// blank value is a problem here; whether the folder exists is looked at where it is used.
QList<SettingProblem> checkRequiredFolders(const Settings &settings);

// Every value of the settings as --set checks it when it is entered, and what only the values
// together tell (a folder a run needs left blank, LocalLog and LocalFila overlapping, a CA file
// the mailer cannot use); settingsPath resolves the relative paths. Empty when all is well.
QList<SettingProblem> checkAllSettings(const Settings &settings, const QString &settingsPath);
