/*
 * Runs one pass of the program's work for a RunContext. PassRunner first checks that the required
 * fields are filled, then imports the mailer logs. It then runs the queue pass when manual mode is
 * on, and the event pass and dashboard refresh when automatic mode is on, before updating exchange
 * rates. Each step after the import is skipped once m_ctx.stopRequested is set. A window, when the
 * context has one, gets status text and the running state, and m_running refuses a second RunPass
 * while one is under way.
 */
#include "app/processing.h"

#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "queue/queuepass.h"

#include "db/dashboard.h"
#include "db/eventpass.h"
#include "mailer/logimport.h"
#include "rates/updaterun.h"

#include <QScopeGuard>

PassRunner::PassRunner(RunContext &ctx)
    : m_ctx(ctx)
{
}

bool PassRunner::CheckParameters()
{
    struct Field {
        const QString *text;
        const char16_t *control;
        const char16_t *message;
    };
    const Field fields[] = {
        { &m_ctx.settings.Smtp, u"txtSmtp", u"Informe o SMTP" },
        { &m_ctx.settings.Porta, u"txtPorta", u"Informe o número da Porta" },
        { &m_ctx.operationsLogPath, u"txtArqLog", u"Informe o arquivo de log das operações" },
        { &m_ctx.settings.Tentativa, u"txtTentativa", u"Informe o número de tentativas" },
    };
    for (const Field &f : fields) {
        // Only the first blank field in the listed order is reported and focused; the fields after
        // it are not looked at.
        if (isBlank(*f.text)) {
            if (m_ctx.window) {
                m_ctx.window->showStatus(QString::fromUtf16(f.message));
                m_ctx.window->focusField(QString::fromUtf16(f.control));
            }
            return false;
        }
    }
    return true;
}

PassRunner::Outcome PassRunner::RunPass()
{
    if (m_running)
        return Outcome::AlreadyRunning;
    WindowPort *window = m_ctx.window;
    if (window)
        window->disableSettingsMenu();
    if (!CheckParameters())
        return Outcome::MissingParameters;

    m_running = true;
    if (window)
        window->setPassRunning(true);
    // The guard clears m_running and the window's running state whenever RunPass is left from here
    // on, so the next call is not refused as AlreadyRunning.
    const auto done = qScopeGuard([&] {
        m_running = false;
        if (window)
            window->setPassRunning(false);
    });
    const auto status = [&](const QString &text) {
        if (window)
            window->showStatus(text);
    };

    m_ctx.passCounter = 0;
    ImportMailerLogs(m_ctx);
    status(QString());
    if (m_ctx.settings.manualOn() && !m_ctx.stopRequested)
        QueuePass(m_ctx);
    if (m_ctx.settings.automaticoOn() && !m_ctx.stopRequested) {
        EventPass(m_ctx);
        RefreshDashboard(m_ctx);
    }
    status(QString());
    status(QStringLiteral("Intervalo"));
    if (!m_ctx.stopRequested)
        UpdateExchangeRates(m_ctx);
    status(QStringLiteral("Intervalo"));
    return Outcome::Ran;
}
