#pragma once

#include <QString>
#include <QStringList>

// tavelmor --set KEY=VALUE…: the settings file with these values changed. Refused (exit 2,
// nothing written) when a value is one the program would refuse or when the file would lack
// a value every pass needs; exit 1 when the file cannot be read or written.
int runSetCommand(const QString &settingsPath, const QStringList &assignments);

// tavelmor --show: every key and its value, secrets masked. Exit 1 when the file cannot be read
// or is empty.
int runShowCommand(const QString &settingsPath);

// The usage text's list of keys, in file order, wrapped to the width of the rest of it.
QString settingKeysUsage();
