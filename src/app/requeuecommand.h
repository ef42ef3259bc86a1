#pragma once

#include <QString>
#include <QStringList>

// tavelmor --requeue NAME… | --requeue-failed: failed request files of the settings file's
// queue folder back as waiting "*.txt", a line on standard output and in the operations log
// for each. Exit status 0, or 1 when a name is no failed file or a rename failed.
int runRequeueCommand(const QString &settingsPath, const QStringList &names, bool allFailed);
