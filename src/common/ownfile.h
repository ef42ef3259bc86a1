#pragma once

#include "common/failure.h"

#include <QString>

// A file Tavelmor keeps in its own folders (a body file, the delivery journal), opened so that
// nothing planted under its name is ever followed: not a symbolic link (O_NOFOLLOW), not a
// fifo or device, not a file with a second name (a hard link to another file). The descriptor
// is open on exactly the file checked; the caller closes it. flags are open(2)'s access flags
// (O_WRONLY | O_TRUNC | O_CREAT, O_RDONLY, ...).
// A refusal says why: "Arquivo PATH recusado: é um link simbólico (nunca seguido)".
Result<int> openOwnFile(const QString &path, int flags, unsigned mode = 0600);

// "DEVICE:INODE" of an open file, for a later open to prove it is the same one.
QString fileIdentity(int fd);

// Replaces the file with these bytes the way a crash or a full disk cannot spoil: a new file
// beside it (never an existing name, so nothing planted is followed), given this mode whatever
// the umask, written and synced, then renamed over the old name (a link planted there is
// replaced, never followed) and the folder synced. On failure the old file stays whole.
Status replaceOwnFile(const QString &path, const QByteArray &bytes, unsigned mode = 0600);
