#pragma once

#include "common/failure.h"

struct RunContext;

// Appends TIME + message to the operations log named in the window (txtArqLog). A log that
// cannot be written is reported once through the status panel and never stalls the pass.
Status writeOperationsLog(RunContext &ctx, const QString &message);
