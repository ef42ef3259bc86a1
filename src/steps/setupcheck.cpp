#include "steps/setupcheck.h"

#include "common/texthelpers.h"
#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "instance/lockfile.h"
#include "mailer/relayprobe.h"
#include "queue/attachmentguard.h"
#include "run/runcontext.h"
#include "run/startup.h"
#include "steps/databasecheck.h"
#include "steps/foldercheck.h"
#include "steps/learnedtoken.h"
#include "steps/sendmail.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

const QString kSettings = QStringLiteral("configuração");
const QString kRelay = QStringLiteral("servidor SMTP");
const QString kToken = QStringLiteral("token OAuth");
const QString kDatabase = QStringLiteral("banco de dados");

// The settings read and each value checked; false when nothing more can be looked at.
bool checkSettings(RunContext &ctx, QList<CheckLine> &lines)
{
    const Result<LoadOutcome> loaded = loadSettings(ctx.config);
    if (!loaded || loaded->emptyFile) {
        // A folder that does not exist fails the load: read the values alone to go on.
        Settings read;
        const auto raw = readSettingsFile(ctx.config.settingsPath, read, SettingsProfile::MainWindow);
        if (!raw || raw->empty) {
            lines << CheckLine::problem(kSettings,
                ctx.config.settingsPath + QStringLiteral(": ")
                    + (raw ? QStringLiteral("Arquivo inválido (vazio)") : numberAndDescription(raw.error())));
            return false;
        }
        ctx.config.settings = read;
    }
    const QList<SettingProblem> problems = checkAllSettings(ctx.config.settings, ctx.config.settingsPath);
    for (const SettingProblem &problem : problems)
        lines << CheckLine::problem(kSettings + QLatin1Char(' ') + problem.key, problem.message);
    if (const std::optional<MissingParameter> missing
        = firstMissingPassParameter(ctx.config.settings, QStringLiteral("-")))
        lines << CheckLine::problem(kSettings, missing->message);
    else if (problems.isEmpty())
        lines << CheckLine::ok(kSettings, ctx.config.settingsPath);
    return true;
}

void checkFolders(const RunContext &ctx, QList<CheckLine> &lines)
{
    const Settings &s = ctx.config.settings;
    const QDir base = QFileInfo(ctx.config.settingsPath).absoluteDir();
    const auto folder
        = [&base](const QString &value) { return QDir::cleanPath(base.absoluteFilePath(value.trimmed())); };
    if (!isBlank(s.LocalLog))
        lines << checkServedFolder(ServedFolder::Log, folder(s.LocalLog), ctx.config.settingsPath);
    if (s.manualOn() && !isBlank(s.LocalFila))
        lines << checkServedFolder(ServedFolder::Queue, folder(s.LocalFila), ctx.config.settingsPath);
}

constexpr int kCertificateWarningDays = 14;

// "Dec 16 08:23:43 2026 GMT", as the TLS library writes a certificate's end.
QDateTime certificateExpiry(const QString &text)
{
    QDateTime at = QLocale::c().toDateTime(text.simplified(), QStringLiteral("MMM d HH:mm:ss yyyy 'GMT'"));
    at.setTimeZone(QTimeZone::utc());
    return at;
}

bool serviceRuns(const RunContext &ctx)
{
    LockFileHolder holder;
    return !ctx.config.logDir.isEmpty() && lockFileHeld(QDir(ctx.config.logDir).filePath(lockFileName()), &holder);
}

// The access token for the relay's XOAUTH2 login, as a pass gets it. A refresh token may be
// replaced by the issuer at each use: while the service runs, it holds the one in use, and a
// request here would leave it with a spent one.
std::optional<QString> accessToken(RunContext &ctx, QList<CheckLine> &lines)
{
    const OAuthClient client = learnedOAuthClient(ctx);
    if (!client.refreshToken.isEmpty() && serviceRuns(ctx)) {
        lines << CheckLine::warning(kToken,
            QStringLiteral("não pedido enquanto o serviço roda: cada pedido gasta o token de renovação que ele guarda; "
                           "o login do servidor SMTP não foi verificado"));
        return std::nullopt;
    }
    const Result<QString> token = ctx.session.tokenCache().token(client, ctx.now(), true);
    if (const std::optional<QString> rotated = ctx.session.tokenCache().takeRotatedRefreshToken())
        keepRotatedRefreshToken(ctx, *rotated);
    if (!token) {
        lines << CheckLine::problem(kToken, token.error().description);
        return std::nullopt;
    }
    lines << CheckLine::ok(kToken, QStringLiteral("obtido de %1").arg(client.tokenUrl));
    return *token;
}

void checkRelay(RunContext &ctx, const SetupCheckInput &input, QList<CheckLine> &lines)
{
    if (isBlank(ctx.config.settings.Smtp))
        return;
    MailerSettings settings = mailerSettings(ctx);
    settings.timeouts = input.mailerTimeouts;
    if (ctx.config.settings.oauthOn()) {
        const std::optional<QString> token = accessToken(ctx, lines);
        if (!token)
            return;
        settings.bearerToken = *token;
    }
    const RelayProbe probe = probeRelay(ctx.config.mailerPath(), settings, input.mailerTimeouts.callerWaitMs());
    const QString where = ctx.config.settings.Smtp.trimmed()
        + (isBlank(ctx.config.settings.Porta) ? QString() : QLatin1Char(':') + ctx.config.settings.Porta.trimmed());
    if (!probe.ok) {
        lines << CheckLine::problem(kRelay, where + QStringLiteral(": ") + probe.reason);
        return;
    }
    QString text = where + QStringLiteral(": conectado");
    text += probe.usedTls ? QStringLiteral(", TLS com certificado verificado") : QStringLiteral(", sem TLS");
    const QDateTime expiry = certificateExpiry(probe.certificateExpiry);
    if (!probe.certificateExpiry.isEmpty())
        text += QStringLiteral(" (válido até %1)")
                    .arg(expiry.isValid() ? expiry.toString(QStringLiteral("dd/MM/yyyy HH:mm 'UTC'"))
                                          : probe.certificateExpiry);
    text += isBlank(settings.password) && settings.bearerToken.isEmpty() ? QStringLiteral(", sem login")
                                                                         : QStringLiteral(", login aceito");
    text += QStringLiteral(": ") + probe.lastReply;
    // Renewed late, it stops every send the day it expires.
    if (expiry.isValid() && ctx.now().toUTC().daysTo(expiry) < kCertificateWarningDays)
        lines << CheckLine::warning(
            kRelay, text + QStringLiteral(" - o certificado vence em menos de %1 dias").arg(kCertificateWarningDays));
    else
        lines << CheckLine::ok(kRelay, text);
}

} // namespace

bool hasProblem(const QList<CheckLine> &lines)
{
    return std::ranges::any_of(lines, [](const CheckLine &l) { return l.status == CheckLine::Status::Problem; });
}

QList<CheckLine> runSetupCheck(const SetupCheckInput &input)
{
    RunContext ctx;
    ctx.config.settingsPath = input.settingsPath;
    ctx.config.programDir = input.programDir;
    ctx.config.databaseWaitLimit = input.databaseWaitLimit;
    ctx.config.mailerTimeouts = input.mailerTimeouts;
    QList<CheckLine> lines;
    if (!checkSettings(ctx, lines))
        return lines;
    checkFolders(ctx, lines);
    // The database is asked before the mailer is started: a child process started from this
    // thread first would leave the thread sanitizer unable to order the statement watch's
    // thread against this one. The lines keep their reading order.
    const bool withDatabase = usesDatabase(ctx.config.settings);
    QString currency;
    const QList<CheckLine> databaseLines = withDatabase ? checkDatabase(ctx, &currency) : QList<CheckLine> {};
    checkRelay(ctx, input, lines);
    if (!withDatabase) {
        lines << CheckLine::ok(
            kDatabase, QStringLiteral("não usado (Automatico não é S, ou Servidor ou Conexao em branco)"));
        return lines;
    }
    lines << databaseLines;
    lines << checkRateService(ctx, currency);
    return lines;
}
