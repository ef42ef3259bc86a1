#pragma once

#include <QString>

// tavelmor --settings FILE --explain NAME: everything known of one request file, in UTF-8:
// waiting, sent or failed and since when, each operations log line about it, the mailer log's
// verdict and the relay's replies, its retry time. Exit status 1 when nothing is known of it.
int runExplainCommand(const QString &settingsPath, const QString &name);
