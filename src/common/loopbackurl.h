#pragma once

#include <QString>

// A name or address that never leaves this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString &host);

// An address a secret may be posted to: https anywhere, plain http only to this machine
// (a test endpoint or a local proxy); nothing else.
bool isSecretSafeUrl(const QString &url);
