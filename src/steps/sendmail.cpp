#include "steps/sendmail.h"

#include "common/texthelpers.h"
#include "config/settings.h"
#include "delivery/deliveryjournal.h"
#include "run/operationslog.h"
#include "run/runcontext.h"
#include "steps/learnedtoken.h"

#include <QElapsedTimer>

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
    qint64 journalId = 0;

private:
    const JournalItem &m_item;
};

// A verdict about the message itself (taken, or refused by a reply to it) came from a relay
// that could be used: the pass's finding, whatever an earlier pass met.
void noteRelayAnswer(RunContext &ctx, const SendOutcome &outcome)
{
    if (outcome.accepted() || (!outcome.isHeld() && !outcome.serverUnreachable() && !outcome.droppedInMessage()))
        ctx.pass.relayAnswered = true;
}

void showFailure(RunContext &ctx, const SendOutcome &outcome)
{
    ctx.showStatus(QStringLiteral("Erro no envio ") + sendFailureDetail(ctx, outcome));
    ctx.sendFailed();
}

} // namespace

QString mailerSecurity(const Settings &settings)
{
    const QString mode = settings.smtpSecurity();
    if (mode == QStringLiteral("STARTTLS"))
        return QStringLiteral("starttls");
    if (mode == QStringLiteral("SSL"))
        return QStringLiteral("ssl");
    if (mode == QStringLiteral("NENHUMA"))
        return QStringLiteral("none");
    return {};
}

MailerSettings mailerSettings(const RunContext &ctx)
{
    const Settings &s = ctx.config.settings;
    MailerSettings m;
    m.server = s.Smtp;
    m.user = s.UserID;
    m.password = s.SenhaID;
    m.tries = s.Tentativa;
    m.port = s.Porta;
    m.logDir = ctx.config.logDir;
    m.timeouts = ctx.config.mailerTimeouts;
    m.security = mailerSecurity(s);
    m.caFile = s.caCertificatePath(ctx.config.settingsPath);
    if (s.oauthOn())
        m.bearerToken = ctx.pass.accessToken;
    return m;
}

QString sendOutcomeText(const RunContext &ctx, const SendOutcome &outcome)
{
    return sendOutcomeText(outcome, mailerSecurity(ctx.config.settings));
}

QString sendFailureDetail(const RunContext &ctx, const SendOutcome &outcome)
{
    return QLatin1Char(' ') + sendOutcomeText(ctx, outcome);
}

void noteRelayUnreachable(RunContext &ctx, const SendOutcome &outcome, StepReport &report)
{
    ctx.pass.serverUnreachable = true;
    const QString text = QStringLiteral(
        "Servidor de envio inacessível ou sem resposta: os demais envios desta passagem aguardam a próxima");
    writeOperationsLog(ctx, text);
    report.fail(
        StepFailureKind::Relay, text + QStringLiteral(" (") + sendOutcomeText(ctx, outcome).simplified() + u')');
}

void noteRelayHeld(RunContext &ctx, const SendOutcome &outcome, StepReport &report)
{
    const QString text = sendOutcomeText(ctx, outcome);
    report.hold(text);
    if (ctx.pass.relayHeld)
        return;
    ctx.pass.relayHeld = text;
    writeOperationsLog(ctx,
        text + QStringLiteral(" - nada mais é enviado nesta passagem; arquivos e mensagens aguardam sem alteração"));
}

void noteThrottled(RunContext &ctx, const SendOutcome &outcome)
{
    if (ctx.pass.relayThrottled)
        return;
    ctx.pass.relayThrottled = true;
    QString text = QStringLiteral("Servidor SMTP pediu para reduzir o ritmo de envio (")
        + outcome.relayReply.simplified() + QStringLiteral("): os demais envios aguardam a próxima passagem");
    if (ctx.session.pacer().limit() == 0)
        text += QStringLiteral(" - defina LimiteEnvio (mensagens por minuto que o servidor aceita, por exemplo 30)");
    writeOperationsLog(ctx, text);
}

bool awaitSendTurn(RunContext &ctx)
{
    QElapsedTimer waited;
    waited.start();
    const bool turn = ctx.session.pacer().awaitTurn(
        ctx.config.passIntervalMs - ctx.pass.pacedWaitMs, [&ctx] { ctx.beat(); },
        [&ctx] { return ctx.stopRequested(); });
    ctx.pass.pacedWaitMs += waited.elapsed();
    if (!turn && !ctx.stopRequested()) {
        ctx.pass.sendLimitReached = true;
        writeOperationsLog(ctx,
            QStringLiteral("LimiteEnvio de %1 mensagens por minuto alcançado: os demais envios aguardam a próxima "
                           "passagem")
                .arg(ctx.session.pacer().limit()));
    }
    return turn;
}

SendOutcome sendMail(RunContext &ctx, const MailRequest &request)
{
    PassSendObserver observer(ctx);
    const SendOutcome outcome = ctx.mailSender().send(request, mailerSettings(ctx), ctx.now(), observer);
    noteRelayAnswer(ctx, outcome);
    if (!outcome.accepted())
        showFailure(ctx, outcome);
    return outcome;
}

std::optional<SendOutcome> prepareLogin(RunContext &ctx, bool forceFresh)
{
    if (!ctx.config.settings.oauthOn()) {
        ctx.pass.accessToken.clear();
        return std::nullopt;
    }
    const Result<QString> token = ctx.session.tokenCache().token(learnedOAuthClient(ctx), ctx.now(), forceFresh);
    if (const std::optional<QString> rotated = ctx.session.tokenCache().takeRotatedRefreshToken())
        keepRotatedRefreshToken(ctx, *rotated);
    if (!token) {
        ctx.pass.accessToken.clear();
        return SendOutcome::because(SendCause::Token, token.error().description);
    }
    ctx.pass.accessToken = *token;
    return std::nullopt;
}

namespace {

JournaledSend sendJournaledOnce(RunContext &ctx, const MailRequest &request, const JournalItem &item)
{
    JournalingObserver observer(ctx, item);
    JournaledSend result { ctx.mailSender().send(request, mailerSettings(ctx), ctx.now(), observer),
        observer.journalId };
    ctx.session.pacer().noteSend();
    if (result.journalId != 0) {
        // A failed record here costs nothing now: the mailer's log settles the entry later.
        if (result.outcome.accepted())
            (void)ctx.journal().recordSent(result.journalId, item.syncAcceptance);
        else
            (void)ctx.journal().recordFinished(result.journalId);
    }
    return result;
}

} // namespace

namespace {

// A connection the server closed while the message was in hand, before its end: the server
// holds nothing of it, so it goes once more alone over a fresh connection. A second drop is
// left to the caller (the message's own failure while the relay takes others); a drop after
// an earlier message's second drop with nothing accepted in between is the relay's.
void retryDroppedMessage(RunContext &ctx, const MailRequest &request, const JournalItem &item, JournaledSend &result)
{
    if (!result.outcome.droppedInMessage())
        return;
    if (ctx.pass.droppedSinceAccepted) {
        result.outcome.cause = SendCause::DroppedAgain;
        return;
    }
    writeOperationsLog(ctx,
        QStringLiteral("O servidor encerrou a conexão durante a mensagem: nova tentativa, sozinha, em outra conexão"));
    // A session's mailer closes a connection after any failure: the next message opens a new one.
    result = sendJournaledOnce(ctx, request, item);
    if (result.outcome.droppedInMessage())
        ctx.pass.droppedSinceAccepted = true;
}

} // namespace

JournaledSend sendJournaled(RunContext &ctx, const MailRequest &request, const JournalItem &item)
{
    JournaledSend result;
    if (std::optional<SendOutcome> noLogin = prepareLogin(ctx, false)) {
        result.outcome = *noLogin;
    } else {
        result = sendJournaledOnce(ctx, request, item);
        retryDroppedMessage(ctx, request, item, result);
        // A token the relay refuses may have been revoked before its time: one fresh token, one more try.
        if (result.outcome.loginRefused() && ctx.config.settings.oauthOn() && !ctx.pass.freshTokenTried) {
            ctx.pass.freshTokenTried = true;
            if (std::optional<SendOutcome> noLogin = prepareLogin(ctx, true))
                result = { *noLogin, 0 };
            else
                result = sendJournaledOnce(ctx, request, item);
        }
    }
    noteRelayAnswer(ctx, result.outcome);
    if (result.outcome.accepted())
        ctx.pass.droppedSinceAccepted = false;
    else
        showFailure(ctx, result.outcome);
    return result;
}
