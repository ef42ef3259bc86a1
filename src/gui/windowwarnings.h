#pragma once

#include "status/stepreport.h"

#include <QDateTime>
#include <QString>

// What the window's warning line says, from what the passes report: the relay's trouble (kept
// until a message goes), the database's (until a step reaches it), then the last message that
// did not go, "Último erro: HH:mm NAME reason" (until one goes). Of a pass, the first word on
// the relay or the database is kept: what later steps say of it is its consequence.
class WindowWarnings {
public:
    void passStarted();
    // now: the time of a failed step that names no message of its own.
    void stepFinished(JobStep step, const StepReport &report, const QDateTime &now);
    void messageFailed(const QDateTime &at, const QString &name, const QString &reason);
    void messageSent();

    // One line each, reasons in the window's words; a failed message whose reason only
    // repeats the relay's is left out. Empty: nothing to warn of.
    [[nodiscard]] QString text() const;

private:
    QString m_relay;
    QString m_database;
    QString m_lastError;
    QString m_lastErrorReason;
    bool m_relayNoted = false;
    bool m_databaseNoted = false;
};
