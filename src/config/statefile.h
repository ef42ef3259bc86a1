#pragma once

#include "common/failure.h"

#include <QString>

// What the service learns while it runs and keeps in a file of its own, since it never writes
// the settings file then (under systemd that file is read-only to it): the refresh token the
// issuer gave in place of the one in OAuthRenovacao.
struct LearnedState {
    QString refreshToken;
    // The digest of the OAuthRenovacao the token above replaced. A settings file holding
    // another value was given a new token by hand since, and that one wins.
    QString replacedSettingDigest;
};

// Where the state of the instance with this settings file lives: in the service manager's
// state folder (stateDirectory, from STATE_DIRECTORY; the first of several), named after the
// settings file, as instances share that folder; otherwise in the log folder.
QString stateFilePath(const QString &settingsPath, const QString &logDir, const QString &stateDirectory);

// An absent file is an empty state. A link, a fifo or a second name in its place is refused.
Result<LearnedState> readStateFile(const QString &path);

// Replaces the file atomically, mode 0600, its values scrambled as in the settings file.
Status writeStateFile(const QString &path, const LearnedState &state);

QString settingDigest(const QString &value);

// The refresh token to send: the learned one while the settings still hold the value it
// replaced, the settings' own otherwise.
QString effectiveRefreshToken(const QString &settingsValue, const LearnedState &state);
