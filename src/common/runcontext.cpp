/*
 * Builds the mailer program's path by joining programDir with the program's file name.
 */
#include "common/runcontext.h"

#include <QDir>

QString RunContext::mailerPath() const
{
    return QDir(programDir).filePath(QStringLiteral("blat"));
}
