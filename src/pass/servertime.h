#pragma once

#include <QDateTime>
#include <QString>

class DatabaseSession;
class WindowPort;

// The server's date and time read from GRLATABS, or localNow. An empty result is no failure;
// any other failure is shown once through the window (and given in *failure), and localNow
// is the result.
QDateTime serverNow(
    DatabaseSession &session, WindowPort *window, const QDateTime &localNow, QString *failure = nullptr);
