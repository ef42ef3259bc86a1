#pragma once

#include "failure.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <optional>

// The text files this service shares with the rest of the installation (settings,
// request files, operations log, body files, mailer logs) are windows-1252 with CR LF.
namespace Ansi {

QString decode(const QByteArray &bytes);

// nullopt when a character has no windows-1252 byte.
std::optional<QByteArray> encode(const QString &text);

// Unrepresentable characters become '?': for logs, where losing a line is worse.
QByteArray encodeLossy(const QString &text);

// Lines end at CR LF or at a lone CR; a lone LF does not end a line, and a final line end
// does not start another line.
QStringList splitLines(const QString &text);

// Why a file could not be opened, as a runtime failure number (53, 76, 70, ...).
Failure openFailure(const QString &path, QFileDevice::OpenMode mode);

Result<QByteArray> readBytes(const QString &path);
Result<QString> readText(const QString &path);

// Appends one CR LF terminated line.
Status appendLine(const QString &path, const QString &line);

// Creates or replaces the file with these bytes.
Status writeFile(const QString &path, const QByteArray &bytes);

// Writes to a temporary file beside the target, syncs it and renames it into place only when
// every byte reached the disk: a failure (a full disk above all) keeps the old file whole and
// says why. Without permissions the file keeps the ones it had (new: the usual 0666 & ~umask).
Status writeAtomically(
    const QString &path, const QByteArray &bytes, std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace Ansi
