#pragma once

#include "config/settingchecks.h"
#include "config/settings.h"

#include <QString>

#include <span>

// How a value may be shown (--show, the dialog): as it is, never, or with the passwords
// inside it masked.
enum class SettingShown { Plain, Secret, ConnectionText };

// Whether a pass can run with the value blank: always, or not when the queue is served
// (Manual=S), or never.
enum class SettingNeed { Optional, Always, ForQueue };

// One key of the settings file. The rows stand in file order: a key added later goes last, so
// the lines of older files keep their places.
struct SettingRow {
    const char16_t *key;
    QString Settings::*member;
    const char16_t *defaultValue;
    // The value's own check, given the key and the trimmed, non-blank value; nullptr: any text.
    SettingProblem (*check)(const QString &key, const QString &value);
    SettingShown shown;
    SettingNeed need;
    // The settings dialog's control for the key (its name in the form); nullptr: the dialog
    // does not show the key and keeps it as stored.
    const char16_t *field;

    [[nodiscard]] QString name() const { return QString::fromUtf16(key); }
};

std::span<const SettingRow> settingRows();

// The row of this key (exact case), or nullptr.
const SettingRow *findSettingRow(const QString &key);

// The keys a pass cannot do without that are blank in these settings, in file order: Smtp,
// Porta, Tentativa and LocalLog always, LocalFila when Manual is "S".
QStringList missingPassSettings(const Settings &settings);
