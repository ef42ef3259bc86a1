#pragma once

#include "common/failure.h"
#include "db/eventsql.h"
#include "mailer/mailrequest.h"
#include "status/stepreport.h"

#include <QDateTime>
#include <QString>

struct RunContext;

// Each pair of consecutive backslashes becomes one, scanning from the left.
QString collapseDoubleBackslashes(const QString &text);

// The message for a row; Sequence is left to the caller.
MailRequest eventMailRequest(const EventRow &row);

// Sends the due, unsent rows of GRLAEVML and stamps each sent one with the server's time
// read at the start of the pass.
StepReport runEventPass(RunContext &ctx);
