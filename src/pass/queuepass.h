#pragma once

struct RunContext;

// Sends every waiting request file and renames it .OKK or .ERR.
void QueuePass(RunContext &ctx);
