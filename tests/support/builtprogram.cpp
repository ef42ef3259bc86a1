/*
 * Locates programs in the build's binary directory, set by the TAVELMOR_BIN_DIR definition, and
 * runs one to its end with the given environment, working directory and input. It then returns its
 * exit code and decoded output.
 */
#include "builtprogram.h"

#include <QProcess>

QString builtProgram(const char *name)
{
    return QStringLiteral(TAVELMOR_BIN_DIR) + u'/' + QLatin1String(name);
}

ProgramRun runProgram(const char *name, const QStringList &args, const ProgramRunOptions &options)
{
    QProcess p;
    p.setProcessEnvironment(options.environment);
    p.setWorkingDirectory(options.workingDirectory);
    if (options.mergedOutput)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(builtProgram(name), args);
    ProgramRun run;
    // If the program cannot start, err holds Qt's reason and exitCode stays -1.
    if (!p.waitForStarted()) {
        run.err = p.errorString();
        return run;
    }
    // Closing the write channel lets a program that reads standard input see its end.
    p.write(options.input);
    p.closeWriteChannel();
    // A time-out kills the process and a crash skips the assignment, so exitCode stays -1 in both
    // cases; output read so far is still returned.
    if (!p.waitForFinished(options.timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        run.exitCode = p.exitCode();
    }
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err += QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Uses default options apart from the environment, so the default time-out applies and standard
// error is kept apart from standard output.
int runBuiltProgram(
    const char *name, const QStringList &args, QString *out, QString *err, const QProcessEnvironment &env)
{
    ProgramRunOptions options;
    options.environment = env;
    const ProgramRun run = runProgram(name, args, options);
    if (out)
        *out = run.out;
    if (err)
        *err = run.err;
    return run.exitCode;
}
