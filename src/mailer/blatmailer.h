#pragma once

#include "common/failure.h"
#include "mailer/mailerinvocation.h"
#include "mailer/mailsender.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

// Sends through the mailer program, one process per message.
class BlatMailer final : public MailSender {
public:
    explicit BlatMailer(QString program);

    // The longest a send may take before the mailer is stopped and the send fails.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    [[nodiscard]] int timeoutMs() const { return m_timeoutMs; }
    [[nodiscard]] const QString &program() const { return m_program; }

    SendOutcome send(const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp,
        SendObserver &observer) override;

private:
    // Starts the step that stores the server values, unless they are stored already.
    bool startProfileStep(QProcess &profile, const QStringList &profileKey, const MailerInvocation &inv);
    // Starts the send and hands it the password; a failure when it did not start.
    std::optional<SendOutcome> startSend(QProcess &send, const MailerInvocation &inv);

    QString m_program;
    int m_timeoutMs = 10 * 60 * 1000;
    // The profile values the mailer last stored; running the profile step again with the same
    // values changes nothing and costs a process start per message.
    QStringList m_profiledWith;
    QProcessEnvironment m_environment;
};

// The environment a mailer starts with: this program's, plus its process id, with which the
// mailer ties its life to this program's (a mailer left running would finish a send that
// Tavelmor can no longer record, and the message would go out again after a restart).
QProcessEnvironment mailerEnvironment();

// Readies a mailer process before its start: its environment, and under ThreadSanitizer a
// plain fork instead of QProcess's vfork-style spawn (the sanitizer's runtime can wait forever
// in such a child for a lock another thread held at the spawn, and the parent with it).
void prepareMailerProcess(QProcess &process, const QProcessEnvironment &environment);

// Tavelmor's own disk (a full log folder, one it cannot write) is no verdict about the message:
// the work is held, as for a relay that cannot be used, and no retry time starts.
SendOutcome bodyFileNotWritten(const Failure &failure);
SendOutcome journalNotWritten();
