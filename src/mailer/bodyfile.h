#pragma once

#include "common/failure.h"
#include "mailer/mailerinvocation.h"

#include <QByteArray>

// Writes the message's body file (TAVMnnnn in the log folder) without following anything
// planted under its name, and tells the mailer which file it wrote (-bodyid), so that a file
// swapped in between the write and the send is refused there instead of mailed out.
Status writeBodyFile(MailerInvocation &inv, const QByteArray &bytes);
