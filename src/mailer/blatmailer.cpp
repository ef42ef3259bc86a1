#include "mailer/blatmailer.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "mailer/bodyfile.h"
#include "mailer/mailerlog.h"
#include "mailer/mailerreport.h"

#include <mailerprotocol.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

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

// "blat: not sent: <reason>" from the mailer's standard error, for a send without a log.
QString lastNotSentLine(const QString &text)
{
    const QString lead = QStringLiteral("blat: not sent: ");
    QString found;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(lead))
            found = line.mid(lead.size()).trimmed();
    }
    return found;
}

} // namespace

QProcessEnvironment mailerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(blat::protocol::kParentPidVariable), QString::number(::getpid()));
    return environment;
}

void prepareMailerProcess(QProcess &process, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
#if defined(__SANITIZE_THREAD__)
    process.setChildProcessModifier([] {});
#endif
}

SendOutcome bodyFileNotWritten(const Failure &failure)
{
    return SendOutcome::because(SendCause::BodyFile, numberAndDescription(failure));
}

SendOutcome journalNotWritten()
{
    return SendOutcome::because(SendCause::Journal);
}

BlatMailer::BlatMailer(QString program)
    : m_program(std::move(program))
    , m_environment(mailerEnvironment())
{
}

namespace {

// The body file, for a message whose body goes by file; a failure when it cannot be written.
std::optional<SendOutcome> writeRequestBody(MailerInvocation &inv, const MailRequest &request)
{
    if (inv.bodyFilePath.isEmpty())
        return std::nullopt;
    const QByteArray body = Ansi::encodeLossy(request.body) + "\r\n";
    if (const Status written = writeBodyFile(inv, body); !written)
        return bodyFileNotWritten(written.error());
    return std::nullopt;
}

// How the mailer process ended.
struct MailerExit {
    bool timedOut = false;
    bool exited = false; // a normal exit with a status
    int code = 0;
    QString logText;
    QString stderrText;
};

// Waits for the process itself (no polling of the log), in slices so that the caller can
// keep its own events going; stopped once the time-out is over.
MailerExit waitForMailer(QProcess &send, const MailerInvocation &inv, int timeoutMs, SendObserver &observer)
{
    MailerExit end;
    QDeadlineTimer deadline(timeoutMs);
    while (!send.waitForFinished(200)) {
        if (send.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            send.kill();
            send.waitForFinished(5'000);
            end.timedOut = true;
            break;
        }
        observer.waiting();
    }
    const Result<QString> log = Ansi::readText(inv.mailerLogPath);
    end.logText = log ? *log : QString();
    end.stderrText = QString::fromLocal8Bit(send.readAllStandardError());
    end.exited = !end.timedOut && send.exitStatus() == QProcess::NormalExit;
    end.code = send.exitCode();
    return end;
}

// What the mailer said of a failed send: the cause and the relay's reply from its standard
// error, else from its log; its account from the log, else from its standard error.
MailerReport reportOf(const MailerExit &end)
{
    const MailerReport logged = mailerLogReport(end.logText);
    MailerReport report = mailerErrorReport(end.stderrText);
    if (report.cause.isEmpty())
        report = logged;
    report.detail = logged.detail.isEmpty() ? lastNotSentLine(end.stderrText) : logged.detail;
    return report;
}

// The exit status is the truth; the log, which a full disk may have cut short, only gives
// the reason, or the outcome when the mailer died before it could say.
SendOutcome outcomeOf(const MailerExit &end, int timeoutMs)
{
    using namespace blat::protocol;
    if (end.exited && end.code == kExitAccepted)
        return SendOutcome::sent();
    const MailerReport report = reportOf(end);
    const bool documented = end.code == kExitPermanent || end.code == kExitTemporary || end.code == kExitThrottled
        || end.code == kExitRelay;
    if (end.exited && documented)
        return mailerOutcome(mailerExitKind(end.code), report);
    // Killed, crashed or an exit status the mailer does not document: its log decides.
    switch (mailerLogVerdict(end.logText)) {
    case MailerLogVerdict::Accepted:
        return SendOutcome::sent();
    case MailerLogVerdict::RelayRefused:
        return mailerOutcome(SendOutcome::Kind::Held, report);
    case MailerLogVerdict::Permanent:
        return mailerOutcome(SendOutcome::Kind::Permanent, report);
    case MailerLogVerdict::Temporary:
        return mailerOutcome(SendOutcome::Kind::Temporary, report);
    case MailerLogVerdict::Unknown:
        break;
    }
    if (end.timedOut)
        return SendOutcome::because(SendCause::MailerTimedOut, QString::number(timeoutMs / 1000));
    return SendOutcome::because(SendCause::MailerEnded, end.exited ? QString::number(end.code) : QString());
}

} // namespace

bool BlatMailer::startProfileStep(QProcess &profile, const QStringList &profileKey, const MailerInvocation &inv)
{
    // The profile step only stores the server values in the mailer's profile, so it runs
    // when they change (its line is logged for every message all the same).
    if (profileKey == m_profiledWith)
        return false;
    profile.setStandardOutputFile(QProcess::nullDevice());
    profile.setStandardErrorFile(QProcess::nullDevice());
    prepareMailerProcess(profile, m_environment);
    profile.start(m_program, inv.profileArgs);
    return true;
}

std::optional<SendOutcome> BlatMailer::startSend(QProcess &send, const MailerInvocation &inv)
{
    send.setStandardOutputFile(QProcess::nullDevice());
    send.setProcessChannelMode(QProcess::SeparateChannels);
    prepareMailerProcess(send, m_environment);
    send.start(m_program, inv.sendArgs);
    if (!inv.passwordInput.isEmpty())
        send.write(inv.passwordInput.toUtf8() + '\n');
    send.closeWriteChannel();
    // The program is there and executable (checked before): say what stopped it.
    if (!send.waitForStarted(30'000))
        return SendOutcome::because(SendCause::MailerUnstarted, send.errorString());
    return std::nullopt;
}

SendOutcome BlatMailer::send(
    const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp, SendObserver &observer)
{
    MailerInvocation inv = buildMailerInvocation(request, settings, stamp);
    useMailerLog(inv, freeMailerLogPath(settings.logDir, stamp, request.sequence));
    if (const std::optional<SendOutcome> unwritten = writeRequestBody(inv, request))
        return *unwritten;
    const QFileInfo mailerInfo(m_program);
    if (!mailerInfo.isFile() || !mailerInfo.isExecutable())
        // This installation's fault, never the message's: the work is held, not failed.
        return SendOutcome::because(SendCause::MailerMissing);

    const QStringList profileKey = QStringList { m_program } + inv.profileArgs;
    QProcess profile;
    const bool runProfile = startProfileStep(profile, profileKey, inv);
    observer.commandLogged(QStringLiteral("Parametro de conexão enviado: ") + inv.profileText);
    observer.progress(QStringLiteral("Conectando...."));
    // Not waited for before the send (it only has to start first); reaped on return.
    const auto reapProfile = qScopeGuard([&] {
        if (runProfile && profile.waitForFinished(30'000) && profile.exitStatus() == QProcess::NormalExit
            && profile.exitCode() == 0)
            m_profiledWith = profileKey;
    });

    if (const QString tooLong = oversizeArgument(inv.sendArgs); !tooLong.isEmpty())
        return SendOutcome::because(SendCause::TooLong, tooLong);
    if (!observer.aboutToSend(inv.mailerLogPath))
        return journalNotWritten();

    QProcess send;
    if (const std::optional<SendOutcome> unstarted = startSend(send, inv))
        return *unstarted;
    observer.commandLogged(QStringLiteral("Parametro de email enviado: ") + inv.sendText);
    observer.progress(QStringLiteral("Enviando...."));
    return outcomeOf(waitForMailer(send, inv, m_timeoutMs, observer), m_timeoutMs);
}
