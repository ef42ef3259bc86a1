#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program of this build (tavelmor, blat), by name.
QString builtProgram(const char *name);

// How a program of this build is run to its end.
struct ProgramRunOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory; // empty: the test's own
    QByteArray input; // written to standard input, which is then closed
    bool mergedOutput = false; // standard error into standard output
    int timeoutMs = 300000;
};

struct ProgramRun {
    // The exit status; -1 when it could not start, was killed by a signal, or had not ended
    // within the time-out (then killed): none of these is an answer a test may accept.
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const char *name, const QStringList &args, const ProgramRunOptions &options = {});

// The same, for the common case: the exit status, standard output and error when asked for.
int runBuiltProgram(const char *name, const QStringList &args, QString *out = nullptr, QString *err = nullptr,
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
