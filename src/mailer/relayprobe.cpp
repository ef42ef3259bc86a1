/*
 * Runs the mailer in its probe mode and turns what it printed into a RelayProbe. probeRelay starts
 * the program with arguments built from the settings, gives it the password on standard input when
 * there is one, waits for it, and passes its standard output and exit code to readRelayProbe.
 * readRelayProbe sorts the output line by line into dialogue lines, the certificate line, the
 * cause and relay-reply lines of a report, and the outcome line. A failed outcome is worded
 * through sendOutcomeText, so a probe's reason reads as a send's failure would.
 */
#include "mailer/relayprobe.h"

#include "mailer/blatmailer.h"
#include "mailer/mailerreport.h"
#include "mailer/sendoutcome.h"

#include <mailerprotocol.h>

#include <QProcess>

#include <cstring>

namespace {

const QString kCertificateLead = QLatin1String(blat::protocol::kCertificateExpiryLead);

} // namespace

RelayProbe readRelayProbe(const QString &output, int exitCode, const QString &security)
{
    RelayProbe probe;
    MailerReport report;
    QString outcome;
    // Lines are read in order, and every line that matches no lead overwrites outcome, so the
    // outcome is the last such line.
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral(">> ")) || line.startsWith(QStringLiteral("<< "))) {
            probe.dialogue << line;
            // A client line that starts with STARTTLS, in any case, marks TLS even when no
            // certificate line follows.
            if (line.startsWith(QStringLiteral(">> STARTTLS"), Qt::CaseInsensitive))
                probe.usedTls = true;
        } else if (line.startsWith(kCertificateLead)) {
            probe.certificateExpiry = line.mid(kCertificateLead.size()).trimmed();
            probe.usedTls = true;
        } else if (line.startsWith(QLatin1String(blat::protocol::kLogCauseLead))
            || line.startsWith(QLatin1String(blat::protocol::kLogRelayReplyLead))) {
            const bool isCause = line.startsWith(QLatin1String(blat::protocol::kLogCauseLead));
            // The length is measured on the same constant that matched, so the kept value holds
            // nothing of the lead.
            const qsizetype lead
                = qsizetype(std::strlen(isCause ? blat::protocol::kLogCauseLead : blat::protocol::kLogRelayReplyLead));
            (isCause ? report.cause : report.relayReply) = line.mid(lead).trimmed();
        } else {
            outcome = line;
        }
    }
    // "OK 250 2.0.0 queued" gives the word "OK" and the text "250 2.0.0 queued"; a line with no
    // blank gives the whole line as the word and an empty text.
    const QString word = outcome.section(QLatin1Char(' '), 0, 0);
    const QString text = outcome.section(QLatin1Char(' '), 1);
    // Success needs both exit code 0 and the word OK; an OK with any other code falls to the next
    // branch and is worded as a failure.
    if (exitCode == 0 && word == QStringLiteral("OK")) {
        probe.ok = true;
        probe.lastReply = text;
    } else if (!word.isEmpty()) {
        report.detail = text;
        probe.reason = sendOutcomeText(mailerOutcome(mailerAnswerKind(word.toLatin1()), report), security);
    } else {
        // Reached when no outcome line came at all, so only the exit code can be reported.
        probe.reason = QStringLiteral("O programa de envio terminou com o código %1 sem resposta").arg(exitCode);
    }
    return probe;
}

RelayProbe probeRelay(const QString &program, const MailerSettings &settings, int timeoutMs)
{
    const MailerInvocation inv = buildRelayProbeInvocation(settings);
    QProcess process;
    prepareMailerProcess(process, mailerEnvironment());
    // Standard error is kept apart so that none of it mixes into the lines readRelayProbe parses.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, inv.sendArgs);
    if (!process.waitForStarted(30'000)) {
        RelayProbe failed;
        failed.reason = mailerNotInstalledText() + QStringLiteral(" (") + process.errorString() + u')';
        return failed;
    }
    // The password goes through standard input followed by a newline, not through the arguments.
    if (!inv.passwordInput.isEmpty())
        process.write(inv.passwordInput.toUtf8() + '\n');
    // The write channel is closed whether or not a password was written, so the mailer never waits
    // for more input.
    process.closeWriteChannel();
    // On time-out the process is killed and given a short wait, so the output written so far can
    // still be read. The dialogue and certificate lines are kept, and ok and reason are
    // overridden.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5'000);
        RelayProbe failed = readRelayProbe(QString::fromUtf8(process.readAllStandardOutput()), -1, settings.security);
        failed.ok = false;
        // The division truncates: 1500 ms is reported as 1 second.
        failed.reason = QStringLiteral("Servidor SMTP sem resposta em %1 segundos").arg(timeoutMs / 1000);
        return failed;
    }
    // A crash counts as exit code -1, which readRelayProbe never takes as success.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    RelayProbe probe = readRelayProbe(QString::fromUtf8(process.readAllStandardOutput()), code, settings.security);
    // Standard error is used only when the output gave no reason.
    if (!probe.ok && probe.reason.isEmpty())
        probe.reason = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return probe;
}
