#include "mailer/relayprobe.h"

#include "mailer/blatmailer.h"
#include "mailer/relayrefusal.h"

#include <QProcess>

namespace {

// The mailer's documented words (its mailerprotocol.h).
const QString kCertificateLead = QStringLiteral("Certificate expires: ");

} // namespace

RelayProbe readRelayProbe(const QString &output, int exitCode, const QString &security)
{
    RelayProbe probe;
    QString outcome;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral(">> ")) || line.startsWith(QStringLiteral("<< "))) {
            probe.dialogue << line;
            if (line.startsWith(QStringLiteral(">> STARTTLS"), Qt::CaseInsensitive))
                probe.usedTls = true;
        } else if (line.startsWith(kCertificateLead)) {
            probe.certificateExpiry = line.mid(kCertificateLead.size()).trimmed();
            probe.usedTls = true;
        } else {
            outcome = line;
        }
    }
    const QString word = outcome.section(QLatin1Char(' '), 0, 0);
    const QString text = outcome.section(QLatin1Char(' '), 1);
    if (exitCode == 0 && word == QStringLiteral("OK")) {
        probe.ok = true;
        probe.lastReply = text;
    } else if (word == QStringLiteral("RELAY")) {
        probe.reason = relayRefusalOutcome(text, security).reason;
    } else if (!text.isEmpty()) {
        probe.reason = QStringLiteral("Servidor SMTP inacessível ou sem resposta: ") + text;
    } else {
        probe.reason = QStringLiteral("O programa de envio terminou com o código %1 sem resposta").arg(exitCode);
    }
    return probe;
}

RelayProbe probeRelay(const QString &program, const MailerSettings &settings, int timeoutMs)
{
    const MailerInvocation inv = buildRelayProbeInvocation(settings);
    QProcess process;
    prepareMailerProcess(process, mailerEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, inv.sendArgs);
    if (!process.waitForStarted(30'000)) {
        RelayProbe failed;
        failed.reason = mailerNotInstalledText() + QStringLiteral(" (") + process.errorString() + u')';
        return failed;
    }
    if (!inv.passwordInput.isEmpty())
        process.write(inv.passwordInput.toUtf8() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5'000);
        RelayProbe failed = readRelayProbe(QString::fromUtf8(process.readAllStandardOutput()), -1, settings.security);
        failed.ok = false;
        failed.reason = QStringLiteral("Servidor SMTP sem resposta em %1 segundos").arg(timeoutMs / 1000);
        return failed;
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    RelayProbe probe = readRelayProbe(QString::fromUtf8(process.readAllStandardOutput()), code, settings.security);
    if (!probe.ok && probe.reason.isEmpty())
        probe.reason = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return probe;
}
