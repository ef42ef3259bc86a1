#include "builtprogram.h"

#include <QProcess>

QString builtProgram(const char *name)
{
    return QStringLiteral(TAVELMOR_BIN_DIR) + u'/' + QLatin1String(name);
}

int runBuiltProgram(const char *name, const QStringList &args, QString *out, QString *err, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(builtProgram(name), args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}
