#pragma once

#include <QString>

// tavelmor [--settings FILE] --pass-now: asks the --headless service that serves the settings
// file's folders for a pass at once (SIGUSR1). The service is found through the folder lock it
// holds, and signalled only once it is known to be a live Tavelmor service holding that lock.
// Exit status 0 asked, 1 no such service (or it may not be signalled by this user).
int runPassNowCommand(const QString &settingsPath);
