#pragma once

#include "config/settings.h"

#include <QString>

#include <optional>

// A field a pass cannot do without: its control's name and the status text that asks for it.
struct MissingParameter {
    QString control;
    QString message;
};

// The first of the four values a pass needs (server, port, operations log, attempts) that is
// blank; nothing when all are filled in. The window, the headless shell and the pass share it.
std::optional<MissingParameter> firstMissingPassParameter(const Settings &settings, const QString &operationsLogPath);

// Whether the database is opened for these settings: events enabled and a server type and a
// connection given.
bool usesDatabase(const Settings &settings);
