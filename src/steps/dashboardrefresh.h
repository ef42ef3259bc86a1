#pragma once

#include "common/failure.h"
#include "status/stepreport.h"

#include <QDate>
#include <QString>

struct RunContext;

// Recounts the four counters and lists the pending event messages, for the window to show
// (window->beginDashboard() first, window->showDashboard(view) last). Reads only.
StepReport runDashboardRefresh(RunContext &ctx);
