#pragma once

#include "mailer/mailerinvocation.h"
#include "mailer/mailsender.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

class QProcess;

// Sends through one mailer process in session mode: it starts with the first message of a
// pass, keeps its SMTP connection between messages and ends with the pass.
class BlatSessionMailer final : public MailSender {
public:
    explicit BlatSessionMailer(QString program);
    ~BlatSessionMailer() override;
    BlatSessionMailer(const BlatSessionMailer &) = delete;
    BlatSessionMailer &operator=(const BlatSessionMailer &) = delete;

    // The longest one message may take before the session is stopped and the send fails.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    [[nodiscard]] int timeoutMs() const { return m_timeoutMs; }
    [[nodiscard]] const QString &program() const { return m_program; }

    SendOutcome send(const MailRequest &request, const MailerSettings &settings, const QDateTime &stamp,
        SendObserver &observer) override;
    void passEnded() override;

private:
    // The system's account when the session could not be started; empty once it runs.
    QString startSession(const QString &password, bool bearer);
    void storeProfile(const MailerInvocation &inv);
    // Starts the session the invocation's secret needs; the failure text when it cannot start.
    QString ensureSession(const MailerInvocation &inv);
    SendOutcome outcomeOfSilence(const MailerInvocation &inv, bool timedOut);
    SendOutcome outcomeOfAnswer(const MailerInvocation &inv, const QByteArray &answer);
    void endSession();
    void dropSession();
    // The rest of job id's outcome line ("OK 250 …"); empty when the session died or, with
    // *timedOut set, did not answer in time.
    QByteArray awaitOutcome(const QByteArray &id, SendObserver &observer, bool *timedOut);

    QString m_program;
    int m_timeoutMs = 10 * 60 * 1000;
    QStringList m_profiledWith;
    std::unique_ptr<QProcess> m_session;
    QString m_sessionPassword;
    bool m_sessionBearer = false;
    qint64 m_jobs = 0;
};
