#pragma once

#include <QString>

// A setting value that would make every send fail: which key and what to tell the user.
struct SettingProblem {
    QString key;
    QString message; // in the settings dialog's words; empty when the value is acceptable
    [[nodiscard]] bool isProblem() const { return !message.isEmpty(); }
};

// Checks one value as the mailer will get it (trimmed). A blank value is no problem here:
// a setting that is needed but blank is asked for where it is needed. Porta: a whole number
// from 1 to 65535. Tentativa: a whole number from 1 to 1000 (the mailer's limit) or INFINITE.
// SessaoSmtp: S or N.
SettingProblem checkSettingValue(const QString &key, const QString &value);

// Servidor: one of the database types a session can open, in any case (SQLITE, POSTGRESQL,
// ORACLE, SYBASEANY, SYBASESRV, SQLSERVER). Blank is no problem here, as above.
SettingProblem checkServerType(const QString &value);
