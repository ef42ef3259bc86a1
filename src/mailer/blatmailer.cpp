#include "mailer/blatmailer.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "mailer/mailerlog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

QString mailerNotInstalledText()
{
    return QStringLiteral("Aplicativo não está instalado corretamente, verifique e corrija antes de tentar novamente");
}

BlatMailer::BlatMailer(QString program)
    : m_program(std::move(program))
{
}

SendOutcome BlatMailer::send(
    const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp, SendObserver &observer)
{
    const MailerInvocation inv = buildMailerInvocation(request, settings, stamp);

    if (!inv.bodyFilePath.isEmpty()) {
        const QByteArray body = Ansi::encodeLossy(request.Body) + "\r\n";
        const Status written = Ansi::writeFile(inv.bodyFilePath, body);
        if (!written)
            return SendOutcome::failed(numberAndDescription(written.error()));
    }

    const QFileInfo mailerInfo(m_program);
    if (!mailerInfo.isFile() || !mailerInfo.isExecutable())
        return SendOutcome::failed(mailerNotInstalledText());

    // The profile step only stores the server values in the mailer's profile, so it runs
    // when they change (its line is logged for every message all the same).
    const QStringList profileKey = QStringList { m_program } + inv.profileArgs;
    QProcess profile;
    const bool runProfile = profileKey != m_profiledWith;
    if (runProfile) {
        profile.setStandardOutputFile(QProcess::nullDevice());
        profile.setStandardErrorFile(QProcess::nullDevice());
        profile.start(m_program, inv.profileArgs);
    }
    observer.commandLogged(QStringLiteral("Parametro de conexão enviado: ") + inv.profileText);
    observer.progress(QStringLiteral("Conectando...."));
    // Not waited for before the send (it only has to start first); reaped on return.
    const auto reapProfile = qScopeGuard([&] {
        if (runProfile && profile.waitForFinished(30'000) && profile.exitStatus() == QProcess::NormalExit
            && profile.exitCode() == 0)
            m_profiledWith = profileKey;
    });

    QProcess send;
    send.setStandardOutputFile(QProcess::nullDevice());
    send.setProcessChannelMode(QProcess::SeparateChannels);
    send.start(m_program, inv.sendArgs);
    if (!inv.passwordInput.isEmpty())
        send.write(inv.passwordInput.toUtf8() + '\n');
    send.closeWriteChannel();
    if (!send.waitForStarted(30'000))
        return SendOutcome::failed(
            mailerNotInstalledText() + QStringLiteral(" (") + send.errorString() + QLatin1Char(')'));
    observer.commandLogged(QStringLiteral("Parametro de email enviado: ") + inv.sendText);
    observer.progress(QStringLiteral("Enviando...."));

    // Waits for the process itself (no polling of the log), in slices so that the caller
    // can keep its own events going.
    QDeadlineTimer deadline(m_timeoutMs);
    while (!send.waitForFinished(200)) {
        if (send.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            send.kill();
            send.waitForFinished(5'000);
            return SendOutcome::failed(
                QStringLiteral("O programa de envio não terminou em %1 segundos; envio interrompido")
                    .arg(m_timeoutMs / 1000));
        }
        observer.waiting();
    }

    auto log = Ansi::readText(inv.mailerLogPath);
    if (!log)
        return SendOutcome::failed(numberAndDescription(log.error()));
    if (!log->contains(QStringLiteral("End of Session")))
        return SendOutcome::failed(QStringLiteral("O log do programa de envio não registrou o fim da sessão"));
    if (send.exitStatus() != QProcess::NormalExit || send.exitCode() != 0) {
        QString reason = mailerFailureReason(*log);
        if (reason.isEmpty())
            reason = QStringLiteral("código de saída %1").arg(send.exitCode());
        return SendOutcome::failed(QStringLiteral("Envio recusado: ") + reason);
    }
    return SendOutcome::sent();
}
