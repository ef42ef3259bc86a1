#pragma once

#include <QDateTime>
#include <QString>

class DatabaseSession;
class PassEvents;

// The server's date and time read from GRLATABS, or localNow. An empty result is no failure;
// any other failure is told once (a notice) (and given in *failure), and localNow
// is the result.
QDateTime serverNow(
    DatabaseSession &session, PassEvents *events, const QDateTime &localNow, QString *failure = nullptr);
