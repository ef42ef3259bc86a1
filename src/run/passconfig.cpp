/*
 * Resolves the mailer program as blat inside the program directory.
 */
#include "run/passconfig.h"

#include <QDir>

QString PassConfig::mailerPath() const
{
    return QDir(programDir).filePath(QStringLiteral("blat"));
}
