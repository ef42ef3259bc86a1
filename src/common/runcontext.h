#pragma once

#include "common/clock.h"
#include "common/windowport.h"
#include "config/settings.h"

#include <QString>

class DatabaseSession;

// The running configuration and the per-run values the main window holds. One object,
// owned by the application and handed to the operations that need it.
struct RunContext {
    Settings settings; // as last loaded from the settings file
    QString settingsPath; // the settings file in use
    QString logDir; // LocalLog: operations log, body files, mailer logs
    QString queueDir; // directory FileEmail currently shows
    QString operationsLogPath; // txtArqLog
    QString programDir; // where the mailer program lives
    QString sendErrorDetail; // failure detail of the message being sent
    qint64 passCounter = 0; // messages handled in this pass; numbers body files and logs
    int mailerTimeoutMs = 10 * 60 * 1000;
    QString serviceRequestBody = QStringLiteral("Text1"); // txtData: body of the next rate request

    const Clock *clock = nullptr;
    WindowPort *window = nullptr;
    DatabaseSession *db = nullptr;

    // Set by SIGTERM/SIGINT in the headless shell: finish the message in hand, then stop.
    bool stopRequested = false;

    // Panel 1 of the status bar, when there is a window.
    void showStatus(const QString &text) const
    {
        if (window)
            window->showStatus(text);
    }

    [[nodiscard]] QDateTime now() const { return clock ? clock->now() : QDateTime::currentDateTime(); }
    [[nodiscard]] QString mailerPath() const;
};
