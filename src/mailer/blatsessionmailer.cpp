#include "mailer/blatsessionmailer.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "mailer/blatmailer.h"
#include "mailer/bodyfile.h"
#include "mailer/mailerlog.h"
#include "mailer/mailerreport.h"

#include <mailerprotocol.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Ending the session waits this long for the mailer's QUIT before it is killed.
constexpr int kEndSessionMs = 15'000;

} // namespace

BlatSessionMailer::BlatSessionMailer(QString program)
    : m_program(std::move(program))
{
}

BlatSessionMailer::~BlatSessionMailer()
{
    endSession();
}

void BlatSessionMailer::passEnded()
{
    endSession();
}

QString BlatSessionMailer::startSession(const QString &password, bool bearer)
{
    auto session = std::make_unique<QProcess>();
    // Unread diagnostics would fill the pipe and stall the session.
    session->setStandardErrorFile(QProcess::nullDevice());
    prepareMailerProcess(*session, mailerEnvironment());
    using namespace blat::protocol;
    QStringList args { QLatin1String(kSessionOption) };
    if (!password.isEmpty())
        args << QLatin1String(bearer ? kXoauth2Option : "-pw") << QLatin1String(kPasswordFromInput);
    session->start(m_program, args);
    if (!session->waitForStarted(30'000))
        return session->errorString();
    // As one JSON string: no character of the secret can end its line and start a job.
    if (!password.isEmpty()) {
        const QByteArray quoted = QJsonDocument(QJsonArray { password }).toJson(QJsonDocument::Compact);
        session->write(quoted.mid(1, quoted.size() - 2) + '\n');
    }
    m_session = std::move(session);
    m_sessionPassword = password;
    m_sessionBearer = bearer;
    return {};
}

void BlatSessionMailer::endSession()
{
    if (!m_session)
        return;
    // End of input makes the mailer say QUIT and exit.
    m_session->closeWriteChannel();
    if (!m_session->waitForFinished(kEndSessionMs)) {
        m_session->kill();
        m_session->waitForFinished(5'000);
    }
    m_session.reset();
}

void BlatSessionMailer::dropSession()
{
    if (!m_session)
        return;
    m_session->kill();
    m_session->waitForFinished(5'000);
    m_session.reset();
}

QByteArray BlatSessionMailer::awaitOutcome(const QByteArray &id, SendObserver &observer, bool *timedOut)
{
    *timedOut = false;
    const QByteArray prefix = id + ' ';
    QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        while (m_session->canReadLine()) {
            const QByteArray line = m_session->readLine();
            // Lines of other jobs (one given up on earlier) are no answer to this one.
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        if (m_session->state() == QProcess::NotRunning)
            return {};
        if (deadline.hasExpired()) {
            *timedOut = true;
            return {};
        }
        // In slices, so that the caller can keep its own events going.
        if (!m_session->waitForReadyRead(200)) {
            if (m_session->state() == QProcess::NotRunning && !m_session->canReadLine())
                return {};
            observer.waiting();
        }
    }
}

void BlatSessionMailer::storeProfile(const MailerInvocation &inv)
{
    // The profile step only stores the server values in the mailer's profile; it runs when
    // they change (its line is logged for every message all the same).
    const QStringList profileKey = QStringList { m_program } + inv.profileArgs;
    if (profileKey == m_profiledWith)
        return;
    QProcess profile;
    profile.setStandardOutputFile(QProcess::nullDevice());
    profile.setStandardErrorFile(QProcess::nullDevice());
    prepareMailerProcess(profile, mailerEnvironment());
    profile.start(m_program, inv.profileArgs);
    if (profile.waitForFinished(30'000) && profile.exitStatus() == QProcess::NormalExit && profile.exitCode() == 0)
        m_profiledWith = profileKey;
}

QString BlatSessionMailer::ensureSession(const MailerInvocation &inv)
{
    // A session that died between messages is replaced; one holding another secret ends first.
    if (m_session && m_session->state() != QProcess::Running)
        dropSession();
    else if (m_session && (m_sessionPassword != inv.passwordInput || m_sessionBearer != inv.bearer))
        endSession();
    if (m_session)
        return {};
    return startSession(inv.passwordInput, inv.bearer);
}

SendOutcome BlatSessionMailer::outcomeOfSilence(const MailerInvocation &inv, bool timedOut)
{
    // The next message starts a new session.
    dropSession();
    // The session may have ended after the server took the message: its log tells.
    if (const auto log = Ansi::readText(inv.mailerLogPath); log && mailerLogVerdict(*log) == MailerLogVerdict::Accepted)
        return SendOutcome::sent();
    // No answer within the limit: the relay is as good as dead for this pass.
    if (timedOut)
        return SendOutcome::because(SendCause::MailerTimedOut, QString::number(m_timeoutMs / 1000));
    return SendOutcome::because(SendCause::SessionEnded);
}

SendOutcome BlatSessionMailer::outcomeOfAnswer(const MailerInvocation &inv, const QByteArray &answer)
{
    // "WORD CAUSE TEXT" (mailerprotocol.h).
    const QList<QByteArray> parts = answer.split(' ');
    const QByteArray word = parts.value(0);
    const SendOutcome::Kind kind = mailerAnswerKind(word);
    if (kind == SendOutcome::Kind::Accepted)
        return SendOutcome::sent();
    const qsizetype textAt = parts.value(0).size() + parts.value(1).size() + 2;
    const QString text = textAt < answer.size() ? QString::fromUtf8(answer.mid(textAt)).trimmed() : QString();
    // The reply and the account as one process per message gives them: from the message's log,
    // else from the answer.
    const Result<QString> log = Ansi::readText(inv.mailerLogPath);
    MailerReport report = mailerLogReport(log ? *log : QString());
    report.cause = QString::fromUtf8(parts.value(1));
    if (report.detail.isEmpty())
        report.detail = text;
    return mailerOutcome(kind, report);
}

SendOutcome BlatSessionMailer::send(
    const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp, SendObserver &observer)
{
    MailerInvocation inv = buildMailerInvocation(request, settings, stamp);
    // A settled crash reads the log by name: an older message's log must never answer for this one.
    useMailerLog(inv, freeMailerLogPath(settings.logDir, stamp, request.sequence));

    if (!inv.bodyFilePath.isEmpty()) {
        const QByteArray body = Ansi::encodeLossy(request.body) + "\r\n";
        const Status written = writeBodyFile(inv, body);
        if (!written)
            return bodyFileNotWritten(written.error());
    }

    const QFileInfo mailerInfo(m_program);
    if (!mailerInfo.isFile() || !mailerInfo.isExecutable())
        // This installation's fault, never the message's: the work is held, not failed.
        return SendOutcome::because(SendCause::MailerMissing);

    storeProfile(inv);
    observer.commandLogged(QStringLiteral("Parametro de conexão enviado: ") + inv.profileText);
    observer.progress(QStringLiteral("Conectando...."));
    if (const QString failure = ensureSession(inv); !failure.isEmpty())
        return SendOutcome::because(SendCause::MailerUnstarted, failure);

    if (!observer.aboutToSend(inv.mailerLogPath))
        return journalNotWritten();

    const QByteArray id = QByteArray("m") + QByteArray::number(++m_jobs);
    const QJsonObject job { { QLatin1String(blat::protocol::kJobIdKey), QString::fromLatin1(id) },
        { QLatin1String(blat::protocol::kJobArgumentsKey), QJsonArray::fromStringList(inv.sendArgs) } };
    const QByteArray line = QJsonDocument(job).toJson(QJsonDocument::Compact) + '\n';
    const bool written = m_session->write(line) == line.size();
    observer.commandLogged(QStringLiteral("Parametro de email enviado: ") + inv.sendText);
    observer.progress(QStringLiteral("Enviando...."));

    bool timedOut = false;
    const QByteArray answer = written ? awaitOutcome(id, observer, &timedOut) : QByteArray();
    if (answer.isEmpty())
        return outcomeOfSilence(inv, timedOut);
    return outcomeOfAnswer(inv, answer);
}
