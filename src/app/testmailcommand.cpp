/*
 * Sends one test message to the given address with the settings file's mail parameters and reports
 * how it went. runTestMailCommand loads the settings and refuses when a needed parameter is
 * missing or a running service holds the OAuth refresh token. Otherwise it sends through
 * sendTestMail in a temporary folder that is removed on return and prints the parameters and
 * mailer log lines. The verdict goes to standard output or standard error and to the operations
 * log named in the job state. Exit status is 0 only when the SMTP server accepted the message.
 */
#include "app/testmailcommand.h"

#include "common/ansi.h"
#include "common/controlescape.h"
#include "common/texthelpers.h"
#include "config/passparameters.h"
#include "instance/lockfile.h"
#include "mailer/mailertimeouts.h"
#include "queue/attachmentguard.h"
#include "run/runcontext.h"
#include "run/startup.h"
#include "status/jobstate.h"
#include "steps/foldercheck.h"
#include "steps/sendmail.h"
#include "steps/testmail.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = escapeControlCharacters(text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

// A refresh token may be replaced by the issuer at each use; the running service holds the one
// in use, and a request from here would leave it a spent one.
bool spendsServiceRefreshToken(const PassConfig &config)
{
    const Settings &s = config.settings;
    LockFileHolder holder;
    // True only when OAuth is on, a refresh token is set and lockFileHeld reports the log folder's
    // lock file held; with no log folder the test goes ahead.
    return s.oauthOn() && !s.OAuthRenovacao.trimmed().isEmpty() && !config.logDir.isEmpty()
        && lockFileHeld(QDir(config.logDir).filePath(lockFileName()), &holder);
}

void writeOperationsLine(const PassConfig &config, const QString &line)
{
    const Result<JobState> state = readJobState(jobStateFilePath(config.logDir));
    // The operations log path is known only from a job state the service wrote; before its first
    // run the line is skipped with a notice on standard error.
    if (!state || state->operationsLog.isEmpty()) {
        print(stderr,
            QStringLiteral("tavelmor: nenhum log de operações conhecido (o serviço ainda não rodou): "
                           "a linha não foi gravada"));
        return;
    }
    (void)Ansi::appendLine(
        state->operationsLog, logTimestamp(QDateTime::currentDateTime()) + escapeControlCharacters(line));
}

} // namespace

int runTestMailCommand(const QString &settingsPath, const QString &programDir, const QString &address)
{
    RunContext ctx;
    ctx.config.settingsPath = settingsPath;
    ctx.config.programDir = programDir;
    // Test timeouts replace the configured mailer timeouts only when testMailerTimeouts returns
    // some.
    if (const std::optional<MailerTimeouts> waits = testMailerTimeouts())
        ctx.config.mailerTimeouts = *waits;
    const auto loaded = loadSettings(ctx.config);
    if (!loaded || loaded->emptyFile) {
        print(stderr,
            QStringLiteral("tavelmor: cannot read the settings %1: %2")
                .arg(settingsPath, loaded ? QStringLiteral("empty file") : loaded.error().description));
        return 1;
    }
    if (const std::optional<MissingParameter> missing = firstMissingPassParameter(ctx.config.settings, address)) {
        print(stderr, QStringLiteral("tavelmor: ") + missing->message);
        return 1;
    }
    if (spendsServiceRefreshToken(ctx.config)) {
        print(stderr,
            QStringLiteral("tavelmor: não enviada: o serviço roda com o token de renovação OAuth em uso, "
                           "que um pedido daqui gastaria; pare o serviço para o teste"));
        return 1;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        print(stderr, QStringLiteral("tavelmor: no temporary folder: ") + scratch.errorString());
        return 1;
    }
    const TestMail mail = sendTestMail(ctx, address, scratch.path());
    print(stdout, QStringLiteral("Mensagem de teste de %1 para %2: \"%3\"").arg(mail.from, address, mail.subject));
    for (const QString &line : mail.parameters + mail.mailerLog)
        print(stdout, line);
    const QString verdict = mail.outcome.accepted()
        ? QStringLiteral("Mensagem de teste para %1 aceita pelo servidor SMTP").arg(address)
        : QStringLiteral("Mensagem de teste para %1 não enviada: %2").arg(address, sendOutcomeText(ctx, mail.outcome));
    print(mail.outcome.accepted() ? stdout : stderr, verdict);
    // The verdict is logged whether or not the send succeeded, so a failed test also leaves a line
    // beside the service's own.
    writeOperationsLine(ctx.config, verdict);
    return mail.outcome.accepted() ? 0 : 1;
}
