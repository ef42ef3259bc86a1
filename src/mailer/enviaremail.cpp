#include "mailer/enviaremail.h"

#include "common/ansi.h"
#include "common/operationslog.h"
#include "common/texthelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <cstring>

#include <unistd.h>

namespace {

const QString kNotInstalled
    = QStringLiteral("Aplicativo não está instalado corretamente, verifique e corrija antes de tentar novamente");

// Appends one option to the logged text and to the argument list.
void option(MailerInvocation &inv, const QString &name, const QString &value, const QString &logged)
{
    inv.sendText += QLatin1Char(' ') + name + QLatin1Char(' ') + logged;
    inv.sendArgs << name << value;
}

void option(MailerInvocation &inv, const QString &name, const QString &value)
{
    option(inv, name, value, value);
}

// A blank typed before a server name or an address ("  127.0.0.1") is no part of it: the
// mailer gets the value trimmed, the log the value right-trimmed as it always showed it.
void trimmedOption(MailerInvocation &inv, const QString &name, const QString &value)
{
    option(inv, name, trimBlanks(value), rightTrimBlanks(value));
}

void fail(RunContext &ctx, const QString &reason)
{
    const QString detail = ctx.sendErrorDetail + QLatin1Char(' ') + reason;
    ctx.sendErrorDetail = detail;
    if (ctx.window) {
        ctx.window->processEvents();
        ctx.window->showStatus(QStringLiteral("Erro no envio ") + detail);
        ctx.window->setStartEnabled(true);
    }
}

// The mailer's own account of a failed send: the last line before "End of Session".
QString mailerReason(const QString &log)
{
    const QStringList lines = Ansi::splitLines(log);
    QString last;
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("End of Session")))
            break;
        if (!isBlank(line))
            last = line;
    }
    // The stamp "YYYY.MM.DD HH:MM:SS: " says nothing the operations log does not.
    if (last.size() > 21 && last[4] == u'.' && last[19] == u':')
        last = last.mid(21);
    return last.trimmed();
}

// The system refuses to start a program with one argument longer than MAX_ARG_STRLEN
// (32 pages) or with all of them and the environment past ARG_MAX; such a value is refused
// with its own reason before the start, not reported as a mailer that is not installed.
QString oversizeArgument(const QStringList &args)
{
    constexpr qsizetype perArgument = 32 * 4096;
    const long systemLimit = ::sysconf(_SC_ARG_MAX);
    qsizetype total = 0;
    for (char **variable = environ; variable && *variable; ++variable)
        total += qsizetype(std::strlen(*variable)) + 1 + qsizetype(sizeof(char *));
    QString previous;
    for (const QString &arg : args) {
        const qsizetype bytes = arg.toLocal8Bit().size() + 1;
        if (bytes > perArgument) {
            const QString what = previous.startsWith(QLatin1Char('-')) ? QStringLiteral("o valor de ") + previous
                                                                       : QStringLiteral("um argumento");
            return QStringLiteral("%1 tem %2 bytes, acima do limite de %3 bytes por argumento do programa de envio")
                .arg(what)
                .arg(bytes - 1)
                .arg(perArgument - 1);
        }
        total += bytes + qsizetype(sizeof(char *));
        previous = arg;
    }
    if (systemLimit > 0 && total > systemLimit)
        return QStringLiteral("os valores da mensagem somam %1 bytes, acima do limite de %2 bytes do sistema para "
                              "iniciar o programa de envio")
            .arg(total)
            .arg(systemLimit);
    return {};
}

} // namespace

QString sequenceText(qint64 sequence)
{
    return (QStringLiteral("0000") + QString::number(sequence)).right(4);
}

MailerInvocation buildMailerInvocation(const MailRequest &request, const RunContext &ctx, const QDateTime &stamp)
{
    const Settings &s = ctx.settings;
    MailerInvocation inv;
    const QString nnnn = sequenceText(request.Sequence);
    const bool htmlSubject = request.Subject.startsWith(QLatin1Char('#'));
    const bool readyBody = request.Body.startsWith(QLatin1Char('#'));
    const QDir logDir(ctx.logDir);

    // Profile step: only the server values; the password never goes on a command line the
    // mailer ignores anyway.
    inv.profileText = QStringLiteral(" -install");
    inv.profileArgs << QStringLiteral("-install");
    const QString *profileValues[] = { &s.Smtp, &s.UserID, &s.SenhaID, &s.Tentativa, &s.Porta };
    for (const QString *value : profileValues) {
        if (isBlank(*value))
            continue;
        const bool secret = value == &s.SenhaID;
        inv.profileText += QLatin1Char(' ') + (secret ? maskedSecret(*value) : rightTrimBlanks(*value));
        if (!secret)
            inv.profileArgs << trimBlanks(*value);
    }

    if (readyBody) {
        inv.sendText = QLatin1Char(' ') + request.Body.mid(1);
        // The request file's line end stays in the logged text but is no part of the path.
        inv.sendArgs << request.Body.mid(1).trimmed();
    } else {
        inv.bodyFilePath = logDir.filePath(
            QStringLiteral("TAVM") + nnnn + (htmlSubject ? QStringLiteral(".HTML") : QStringLiteral(".tmp")));
        inv.sendText = QLatin1Char(' ') + inv.bodyFilePath;
        inv.sendArgs << inv.bodyFilePath;
    }

    if (!isBlank(request.Subject)) {
        if (htmlSubject) {
            const QString subject = rightTrimBlanks(request.Subject.mid(1));
            option(inv, QStringLiteral("-subject"), subject, QLatin1Char('"') + subject + QLatin1Char('"'));
        } else {
            const QString subject = rightTrimBlanks(request.Subject);
            const QString logged = rightTrimBlanks(TripleQuotes(request.Subject));
            option(inv, QStringLiteral("-subject"), subject, QLatin1Char('"') + logged + QLatin1Char('"'));
        }
    }
    if (!isBlank(request.ToAddress))
        trimmedOption(inv, QStringLiteral("-to"), SemicolonToComma(request.ToAddress));
    if (!isBlank(request.FromAddress))
        trimmedOption(inv, QStringLiteral("-f"), request.FromAddress);
    if (!isBlank(request.CcAddress))
        trimmedOption(inv, QStringLiteral("-cc"), SemicolonToComma(request.CcAddress));
    if (!isBlank(request.BccAddress))
        trimmedOption(inv, QStringLiteral("-bcc"), SemicolonToComma(request.BccAddress));
    if (!isBlank(s.Smtp))
        trimmedOption(inv, QStringLiteral("-server"), s.Smtp);
    if (!isBlank(s.Porta))
        trimmedOption(inv, QStringLiteral("-port"), s.Porta);
    if (htmlSubject || readyBody) {
        inv.sendText += QStringLiteral(" -html");
        inv.sendArgs << QStringLiteral("-html");
    }
    if (!isBlank(s.Tentativa))
        trimmedOption(inv, QStringLiteral("-try"), s.Tentativa);
    if (!isBlank(request.Attachment1))
        option(inv, QStringLiteral("-attach"), rightTrimBlanks(request.Attachment1));
    if (!isBlank(request.Attachment2))
        option(inv, QStringLiteral("-attach"), rightTrimBlanks(request.Attachment2));
    if (!isBlank(s.SenhaID) && !isBlank(s.UserID))
        trimmedOption(inv, QStringLiteral("-u"), s.UserID);
    // The password goes to the mailer on its standard input ("-pw -"), never on a command line
    // another local user could read in the process list.
    if (!isBlank(s.SenhaID)) {
        option(inv, QStringLiteral("-pw"), QStringLiteral("-"), maskedSecret(s.SenhaID));
        inv.passwordInput = rightTrimBlanks(s.SenhaID);
    }

    const QString logName
        = QStringLiteral("LB") + stamp.toString(QStringLiteral("yyyyMMddHHmmss")) + nnnn + QStringLiteral(".tm1");
    inv.mailerLogPath = logDir.filePath(logName);
    inv.sendText += QStringLiteral(" -log ") + inv.mailerLogPath + QStringLiteral(" -timestamp -logcmds ");
    inv.sendArgs << QStringLiteral("-log") << inv.mailerLogPath << QStringLiteral("-timestamp")
                 << QStringLiteral("-logcmds");
    return inv;
}

bool EnviarEmail(MailRequest &request, RunContext &ctx)
{
    const MailerInvocation inv = buildMailerInvocation(request, ctx, ctx.now());

    if (!inv.bodyFilePath.isEmpty()) {
        const QByteArray body = Ansi::encodeLossy(request.Body) + "\r\n";
        const Status written = Ansi::writeFile(inv.bodyFilePath, body);
        if (!written) {
            fail(ctx, numberAndDescription(written.error()));
            return false;
        }
    }

    const QString mailer = ctx.mailerPath();
    const QFileInfo mailerInfo(mailer);
    if (!mailerInfo.isFile() || !mailerInfo.isExecutable()) {
        fail(ctx, kNotInstalled);
        return false;
    }

    // The profile step only stores the server values in the mailer's profile: running it
    // again with the values it already holds changes nothing and costs a process start per
    // message, so it runs when they change (the line is logged for every message all the same).
    static QStringList profiledWith;
    const QStringList profileKey = QStringList { mailer } + inv.profileArgs;
    QProcess profile;
    const bool runProfile = profileKey != profiledWith;
    if (runProfile) {
        profile.setStandardOutputFile(QProcess::nullDevice());
        profile.setStandardErrorFile(QProcess::nullDevice());
        profile.start(mailer, inv.profileArgs);
    }
    writeOperationsLog(ctx, QStringLiteral("Parametro de conexão enviado: ") + inv.profileText);
    ctx.showStatus(QStringLiteral("Conectando...."));
    // Not waited for before the send (it only has to start first); reaped on return.
    const auto reapProfile = qScopeGuard([&] {
        if (runProfile && profile.waitForFinished(30'000) && profile.exitStatus() == QProcess::NormalExit
            && profile.exitCode() == 0)
            profiledWith = profileKey;
    });

    if (const QString tooLong = oversizeArgument(inv.sendArgs); !tooLong.isEmpty()) {
        fail(ctx, QStringLiteral("Envio recusado: ") + tooLong);
        return false;
    }

    QProcess send;
    send.setStandardOutputFile(QProcess::nullDevice());
    send.setProcessChannelMode(QProcess::SeparateChannels);
    send.start(mailer, inv.sendArgs);
    if (!inv.passwordInput.isEmpty()) {
        send.write(inv.passwordInput.toUtf8() + '\n');
    }
    send.closeWriteChannel();
    if (!send.waitForStarted(30'000)) {
        // The program is there and executable (checked above): say what stopped it.
        fail(ctx, QStringLiteral("O programa de envio não pôde ser iniciado: ") + send.errorString());
        return false;
    }
    writeOperationsLog(ctx, QStringLiteral("Parametro de email enviado: ") + inv.sendText);
    ctx.showStatus(QStringLiteral("Enviando...."));

    // Waits for the process itself (no polling of the log), in slices so that a window
    // stays able to quit.
    QDeadlineTimer deadline(ctx.mailerTimeoutMs);
    while (!send.waitForFinished(200)) {
        if (send.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            send.kill();
            send.waitForFinished(5'000);
            fail(ctx,
                QStringLiteral("O programa de envio não terminou em %1 segundos; envio interrompido")
                    .arg(ctx.mailerTimeoutMs / 1000));
            return false;
        }
        if (ctx.window)
            ctx.window->processEvents();
    }

    auto log = Ansi::readText(inv.mailerLogPath);
    if (!log) {
        fail(ctx, numberAndDescription(log.error()));
        return false;
    }
    if (!log->contains(QStringLiteral("End of Session"))) {
        fail(ctx, QStringLiteral("O log do programa de envio não registrou o fim da sessão"));
        return false;
    }
    if (send.exitStatus() != QProcess::NormalExit || send.exitCode() != 0) {
        QString reason = mailerReason(*log);
        if (reason.isEmpty())
            reason = QStringLiteral("código de saída %1").arg(send.exitCode());
        fail(ctx, QStringLiteral("Envio recusado: ") + reason);
        return false;
    }
    return true;
}
