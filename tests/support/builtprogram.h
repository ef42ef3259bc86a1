#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program of this build (tavelmor, blat), by name.
QString builtProgram(const char *name);

// Runs a program of this build to its end: its exit code, or -1 when it had not ended after five
// minutes (then killed) or could not start. Standard output and error as text when asked for.
int runBuiltProgram(const char *name, const QStringList &args, QString *out = nullptr, QString *err = nullptr,
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
