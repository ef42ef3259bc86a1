#include "pass/passrunner.h"

#include "config/passparameters.h"
#include "pass/queuepass.h"
#include "pass/runcontext.h"

#include "pass/dashboardrefresh.h"
#include "pass/eventpass.h"
#include "pass/logimport.h"
#include "pass/rateupdate.h"

#include <QScopeGuard>

PassRunner::PassRunner(RunContext &ctx)
    : m_ctx(ctx)
{
}

bool PassRunner::checkParameters()
{
    const auto missing = firstMissingPassParameter(m_ctx.settings, m_ctx.operationsLogPath);
    if (!missing)
        return true;
    m_ctx.ui().showStatus(missing->message);
    m_ctx.ui().focusField(missing->control);
    return false;
}

PassRunner::Outcome PassRunner::runPass()
{
    if (m_running)
        return Outcome::AlreadyRunning;
    WindowPort &window = m_ctx.ui();
    window.disableSettingsMenu();
    if (!checkParameters())
        return Outcome::MissingParameters;

    m_running = true;
    window.setPassRunning(true);
    const auto done = qScopeGuard([&] {
        m_running = false;
        window.setPassRunning(false);
    });
    runSteps();
    return Outcome::Ran;
}

void PassRunner::runSteps()
{
    WindowPort &window = m_ctx.ui();
    const auto status = [&](const QString &text) { window.showStatus(text); };
    m_ctx.passCounter = 0;
    runLogImport(m_ctx);
    status(QString());
    if (m_ctx.settings.manualOn() && !m_ctx.stopRequested())
        runQueuePass(m_ctx);
    if (m_ctx.settings.automaticoOn() && !m_ctx.stopRequested()) {
        runEventPass(m_ctx);
        runDashboardRefresh(m_ctx);
    }
    m_ctx.endMailSession();
    status(QString());
    status(QStringLiteral("Intervalo"));
    if (!m_ctx.stopRequested())
        runRateUpdate(m_ctx);
    status(QStringLiteral("Intervalo"));
}
