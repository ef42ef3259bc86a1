/*
 * Builds the OAuth client from the settings, with the refresh token chosen between OAuthRenovacao
 * and the state file, and stores tokens the issuer rotates. The state file is read once per
 * session and cached in ctx.session. keepRotatedRefreshToken replaces that cache before writing
 * the file, so later clients in the session use the new token even when the write fails.
 */
#include "steps/learnedtoken.h"

#include "common/texthelpers.h"
#include "config/settingchecks.h"
#include "config/statefile.h"
#include "run/operationslog.h"
#include "run/runcontext.h"

#include <QDir>

namespace {

const LearnedState &learnedState(RunContext &ctx)
{
    // A failed read is logged once and an empty LearnedState is cached, so the file is not read
    // again this session.
    if (!ctx.session.learnedState()) {
        const Result<LearnedState> read = readStateFile(ctx.config.stateFilePath);
        if (!read)
            writeOperationsLog(ctx,
                QStringLiteral("Arquivo de estado não lido: ") + numberAndDescription(read.error())
                    + QStringLiteral(" - vale o OAuthRenovacao do arquivo de configuração"));
        ctx.session.keepLearnedState(read.value_or(LearnedState {}));
    }
    return *ctx.session.learnedState();
}

} // namespace

OAuthClient learnedOAuthClient(RunContext &ctx)
{
    const Settings &s = ctx.config.settings;
    // Every field except the secret is trimmed.
    return { s.OAuthUrl.trimmed(), s.OAuthCliente.trimmed(), s.OAuthSegredo, s.OAuthEscopo.trimmed(),
        effectiveRefreshToken(s.OAuthRenovacao, learnedState(ctx)) };
}

void keepRotatedRefreshToken(RunContext &ctx, const QString &token)
{
    // A line break in it would let the endpoint write a second value into the state file; the
    // token the issuer sent is unusable either way, and the old one is the only one left.
    if (const SettingProblem problem = checkNoControlCharacter(QStringLiteral("OAuthRenovacao"), token);
        problem.isProblem()) {
        const QString text = QStringLiteral("Novo token de renovação OAuth recusado: ") + problem.message
            + QStringLiteral(" - continua valendo o anterior");
        writeOperationsLog(ctx, text);
        ctx.reportProblem(text);
        return;
    }
    // The token is stored with the digest of the OAuthRenovacao it replaces.
    const LearnedState learned { token, settingDigest(ctx.config.settings.OAuthRenovacao) };
    // The cache is updated before the write, so this session keeps the new token even if storing
    // it fails.
    ctx.session.keepLearnedState(learned);
    // An empty state file path counts as a failed write, so it is logged and reported rather than
    // passed over.
    const Status stored = ctx.config.stateFilePath.isEmpty()
        ? fail(ErrorNumber::PathNotFound, QStringLiteral("LocalLog em branco"))
        : writeStateFile(ctx.config.stateFilePath, learned);
    if (stored)
        return;
    const QString text = QStringLiteral("Novo token de renovação OAuth não gravado em ")
        + QDir::toNativeSeparators(ctx.config.stateFilePath) + QStringLiteral(": ")
        + numberAndDescription(stored.error())
        + QStringLiteral(" - o token anterior não vale mais; grave OAuthRenovacao de novo se o serviço for reiniciado");
    writeOperationsLog(ctx, text);
    ctx.reportProblem(text);
}
