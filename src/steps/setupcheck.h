#pragma once

#include "mailer/mailertimeouts.h"
#include "steps/checkline.h"

#include <QList>
#include <QString>

#include <chrono>

// What --check runs with: the settings file, where the mailer program lives, and the bounds of
// the database calls and the relay's replies.
struct SetupCheckInput {
    QString settingsPath;
    QString programDir;
    std::chrono::milliseconds databaseWaitLimit = std::chrono::seconds(20);
    // The relay's waits: the connection as a pass waits, each reply at most a minute (a check
    // that sits five minutes on a silent relay helps nobody).
    MailerTimeouts mailerTimeouts { 30, 60, 60 };
};

// Everything a pass depends on, looked at without sending a message or changing a file or a
// row: the settings, the folders, the relay and its login, the database (tables, columns,
// clock, the event table's index) and the rate service. One line per thing looked at.
QList<CheckLine> runSetupCheck(const SetupCheckInput &input);

// Whether any line is a problem (what --check exits 1 for).
bool hasProblem(const QList<CheckLine> &lines);
