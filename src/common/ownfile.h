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
