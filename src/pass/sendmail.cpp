/*
 * Sends messages through the run context's mailer. The mailer's command lines go to the operations
 * log, its progress to the status panel and its waits to the pass heartbeat. sendMail only sends.
 * sendJournaled also records the message in the delivery journal, through the observer's
 * aboutToSend just before the mailer sends, and afterwards marks that entry sent or finished. Both
 * show a refused send on the status panel and call sendFailed on the context. noteRelayUnreachable
 * sets serverUnreachable on the context and records a Relay failure in the step report.
 */
#include "pass/sendmail.h"

#include "common/texthelpers.h"
#include "pass/deliveryjournal.h"
#include "pass/operationslog.h"
#include "pass/runcontext.h"

namespace {

// Writes the mailer's progress where the pass shows it.
class PassSendObserver : public SendObserver {
public:
    explicit PassSendObserver(RunContext &ctx)
        : m_ctx(ctx)
    {
    }
    void commandLogged(const QString &line) override { writeOperationsLog(m_ctx, line); }
    void progress(const QString &text) override { m_ctx.showStatus(text); }
    void waiting() override
    {
        // A slow relay can hold one message for minutes: the overview still sees the pass alive.
        m_ctx.beat();
    }

protected:
    RunContext &m_ctx;
};

class JournalingObserver final : public PassSendObserver {
public:
    JournalingObserver(RunContext &ctx, const JournalItem &item)
        : PassSendObserver(ctx)
        , m_item(item)
    {
    }
    // Returning false keeps the message from being sent: without a journal entry nothing goes out,
    // and journalId stays 0.
    bool aboutToSend(const QString &mailerLogPath) override
    {
        const Result<qint64> id = m_ctx.journal().recordSending(m_item.kind, m_item.item, mailerLogPath);
        if (!id) {
            writeOperationsLog(m_ctx,
                QStringLiteral("Diário de envios indisponível: ") + numberAndDescription(id.error())
                    + QStringLiteral(" - mensagem não enviada"));
            return false;
        }
        journalId = *id;
        return true;
    }
    // Stays 0 when aboutToSend never ran or the journal refused the entry; sendJournaled then
    // writes no follow-up record.
    qint64 journalId = 0;

private:
    const JournalItem &m_item;
};

void showFailure(RunContext &ctx, const SendOutcome &outcome)
{
    ctx.showStatus(QStringLiteral("Erro no envio ") + sendFailureDetail(outcome));
    ctx.sendFailed();
}

} // namespace

MailerSettings mailerSettings(const RunContext &ctx)
{
    const Settings &s = ctx.settings;
    return { s.Smtp, s.UserID, s.SenhaID, s.Tentativa, s.Porta, ctx.logDir, ctx.serverTimeoutSeconds };
}

QString sendFailureDetail(const SendOutcome &outcome)
{
    // The leading space separates the reason from the file name or subject that it follows in the
    // log.
    return QLatin1Char(' ') + outcome.reason;
}

void noteRelayUnreachable(RunContext &ctx, const SendOutcome &outcome, StepReport &report)
{
    ctx.serverUnreachable = true;
    const QString text = QStringLiteral(
        "Servidor de envio inacessível ou sem resposta: os demais envios desta passagem aguardam a próxima");
    writeOperationsLog(ctx, text);
    // The reason is simplified so that a multi-line server reply fits on the report's single line.
    report.fail(StepFailureKind::Relay, text + QStringLiteral(" (") + outcome.reason.simplified() + u')');
}

SendOutcome sendMail(RunContext &ctx, const MailRequest &request)
{
    PassSendObserver observer(ctx);
    const SendOutcome outcome = ctx.mailSender().send(request, mailerSettings(ctx), ctx.now(), observer);
    if (!outcome.accepted)
        showFailure(ctx, outcome);
    return outcome;
}

JournaledSend sendJournaled(RunContext &ctx, const MailRequest &request, const JournalItem &item)
{
    JournalingObserver observer(ctx, item);
    JournaledSend result { ctx.mailSender().send(request, mailerSettings(ctx), ctx.now(), observer),
        observer.journalId };
    // Only an entry that aboutToSend created is settled here: an accepted send is recorded as sent
    // with the item's syncAcceptance, and any other outcome as finished.
    if (result.journalId != 0) {
        // A failed record here costs nothing now: the mailer's log settles the entry later.
        if (result.outcome.accepted)
            (void)ctx.journal().recordSent(result.journalId, item.syncAcceptance);
        else
            (void)ctx.journal().recordFinished(result.journalId);
    }
    if (!result.outcome.accepted)
        showFailure(ctx, result.outcome);
    return result;
}
