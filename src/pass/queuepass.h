#pragma once

struct RunContext;

// Sends every waiting request file and renames it .OKK or .ERR.
void runQueuePass(RunContext &ctx);
