#pragma once

#include "status/stepreport.h"

struct RunContext;

// Sends every waiting request file and renames it .OKK or .ERR.
// Reports the files sent, failed and still waiting; failed when the relay could not be reached.
StepReport runQueuePass(RunContext &ctx);
