#pragma once

#include <QByteArray>
#include <QString>

// File names on Linux are bytes; an ERP writing in its own code page leaves names that are not
// UTF-8. Qt's own conversion turns such bytes into U+FFFD and the file can no longer be opened
// by the name it was listed under. These keep every byte: valid UTF-8 decodes as usual, each
// byte outside it becomes the private-use character U+F700 + byte, and encoding reverses both
// exactly. Case changes leave the stand-ins alone, so a renamed file keeps such bytes as they
// were.
QString decodeFileName(const QByteArray &bytes);
QByteArray encodeFileName(const QString &name);

// The name for logs and windows: a kept byte shown as its windows-1252 character, the code
// page such names usually come from.
QString shownFileName(const QString &name);
