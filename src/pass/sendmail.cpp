#include "pass/sendmail.h"

#include "pass/operationslog.h"
#include "pass/runcontext.h"

namespace {

// Writes the mailer's progress where the pass shows it.
class PassSendObserver final : public SendObserver {
public:
    explicit PassSendObserver(RunContext &ctx)
        : m_ctx(ctx)
    {
    }
    void commandLogged(const QString &line) override { writeOperationsLog(m_ctx, line); }
    void progress(const QString &text) override { m_ctx.showStatus(text); }
    void waiting() override { m_ctx.ui().processEvents(); }

private:
    RunContext &m_ctx;
};

} // namespace

MailerSettings mailerSettings(const RunContext &ctx)
{
    const Settings &s = ctx.settings;
    return { s.Smtp, s.UserID, s.SenhaID, s.Tentativa, s.Porta, ctx.logDir };
}

QString sendFailureDetail(const SendOutcome &outcome)
{
    return QLatin1Char(' ') + outcome.reason;
}

SendOutcome sendMail(RunContext &ctx, const MailRequest &request)
{
    PassSendObserver observer(ctx);
    const SendOutcome outcome = ctx.mailSender().send(request, mailerSettings(ctx), ctx.now(), observer);
    if (!outcome.accepted) {
        WindowPort &ui = ctx.ui();
        ui.processEvents();
        ui.showStatus(QStringLiteral("Erro no envio ") + sendFailureDetail(outcome));
        ui.setStartEnabled(true);
    }
    return outcome;
}
