#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes to path, replacing what was there; a failure fails the calling test.
void writeTestFile(const QString &path, const QByteArray &bytes);

// A request file as the ERP writes it (windows-1252, CR LF): one sender, one recipient, the
// subject and a one-line body.
QByteArray requestFileText(const QString &to, const QString &subject, const QString &body);
