#pragma once

#include <QString>

// tavelmor --settings FILE --test-mail ADDRESS: one short message to ADDRESS as a pass sends
// it; prints the mailer's parameters, the SMTP dialogue (secrets masked) and the verdict, and
// writes one line to the operations log the service last wrote. Exit status 0 when the relay
// accepted it, 1 otherwise.
int runTestMailCommand(const QString &settingsPath, const QString &programDir, const QString &address);
