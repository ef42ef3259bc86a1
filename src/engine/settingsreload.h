#pragma once

#include <QByteArray>
#include <QString>

struct PassConfig;

// Keeps a service that runs for months in step with its settings file: the file is read again
// when it changed since it was last read, and what it says then replaces the settings in force
// only when a fresh start would accept it. Otherwise the settings in force stay, and the
// reason is told once for that content of the file.
class SettingsReload {
public:
    enum class Outcome { Unchanged, Reloaded, Refused };
    struct Verdict {
        Outcome outcome = Outcome::Unchanged;
        QString reason; // Refused: why, in one line
        bool databaseChanged = false; // Reloaded: the database to use is another one
    };

    // The file as it is now is the one the settings in force came from. Called before the
    // first load: an edit made while it loads is then seen as a change.
    void noteCurrent(const QString &path);

    // Reads config's settings file again when it changed (always when force), into config
    // when it can be used.
    Verdict reloadIfChanged(PassConfig &config, bool force);

private:
    QByteArray m_seen; // what the file held when it was last read (a digest)
};
