#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One message the sink accepted, as it arrived.
struct SinkMessage {
    QString mailFrom;
    QStringList recipients; // the envelope, in RCPT order (blind copies included)
    QByteArray raw; // the DATA, CR LF line ends
    QString authLogin; // empty when the client did not authenticate
    bool tls = false; // STARTTLS or implicit TLS was in force
    int connection = 0; // which of the sink's connections carried it, from 1
};

struct MailAttachment {
    QString name;
    QByteArray contentType; // "application/pdf", lower case
    QByteArray data;
};

// A received message taken apart the way a mail reader would.
struct ParsedMail {
    QList<QPair<QByteArray, QByteArray>> headers; // unfolded, in order, values as sent

    [[nodiscard]] bool hasHeader(const QByteArray &name) const;
    [[nodiscard]] QByteArray header(const QByteArray &name) const; // first one; empty when absent
    [[nodiscard]] QString decodedHeader(const QByteArray &name) const; // RFC 2047 decoded
    [[nodiscard]] QString subject() const { return decodedHeader("Subject"); }

    QByteArray textType; // "text/plain" or "text/html"
    QByteArray textCharset; // lower case, as declared
    QString text; // decoded from its transfer encoding and charset
    QList<MailAttachment> attachments;
};

ParsedMail parseMail(const QByteArray &raw);
QString decodeRfc2047(const QByteArray &value);

// A real SMTP server (tests/support/smtp_sink.py on aiosmtpd) on 127.0.0.1 and a free
// port, storing what it accepts in a temporary directory. Stopped by the destructor.
class SmtpSink {
public:
    struct Options {
        QString authUser; // when set, AUTH is offered and required (TLS or not)
        QString authPassword;
        QString tlsCert; // PEM files; when set, STARTTLS is offered
        QString tlsKey;
        bool implicitTls = false; // with tlsCert: TLS from the first byte (SMTPS), no STARTTLS
        // When set, AUTH XOAUTH2 is offered (and required) and accepts this user and bearer token
        // (several tokens: separated by blanks).
        QString xoauth2User;
        QString xoauth2Token;
        bool xoauth2Challenge = false; // a refused bearer gets a 334 error document before its 535
        QString loginReply; // when set, every login gets this reply ("550 5.7.30 ...")
        QStringList refuseRecipients; // RCPT TO for these gets 550
        int tempFailures = 0; // the first N messages get 451 after DATA
        bool hang = false; // accept connections and never answer
        QStringList tempFailRecipients; // RCPT TO for these gets 451
        // "STAGE:ACTION": STAGE connect, ehlo (EHLO and HELO), rcpt or data (the reply after the message);
        // ACTION a reply code ("451", "554"), "silent" (never answers) or "drop" (cuts the connection).
        QStringList faults;
        int closeAfter = 0; // a connection is closed after the reply to its Nth message
        int refuseAfter = 0; // once a connection carried N messages, MAIL gets 421 and it is closed
        QStringList silentRecipients; // RCPT TO for these is never answered
        QStringList dropRecipients; // RCPT TO for these cuts the connection
        double dataReplyDelaySeconds = 0; // the reply to the end of DATA waits this long (content scanning)
        QString startTlsReply; // with tlsCert: STARTTLS is offered, and answered with this ("454 4.7.0 …")
        double replyDelaySeconds = 0; // each reply waits this long (a relay across a network)
        // A MAIL sooner than this after the last accepted message gets "450 4.7.0", or with
        // throttleClose "421 4.7.0" and the connection closed.
        double minIntervalSeconds = 0;
        bool throttleClose = false;
        int throttleAfter = 0; // once N messages were accepted in all, MAIL gets 421 4.7.0 and a close
    };

    SmtpSink();
    explicit SmtpSink(Options options);
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // Starts the server and waits until it listens; false (see errorString()) otherwise.
    bool start(int timeoutMs = 15000);
    void stop();
    [[nodiscard]] bool isRunning() const;

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString host() const { return QStringLiteral("127.0.0.1"); }
    [[nodiscard]] QString server() const; // "127.0.0.1:PORT"
    [[nodiscard]] QString outputDir() const;

    // Complete messages so far, in arrival order.
    [[nodiscard]] QList<SinkMessage> messages() const;
    // Waits (running the event loop) until at least count messages are there.
    bool waitForMessages(int count, int timeoutMs = 30000) const;
    void clearMessages();
    // TCP connections taken so far (a STARTTLS upgrade is not a new one).
    [[nodiscard]] int connectionCount() const;
    // MAIL commands turned away by minIntervalSeconds or throttleAfter so far.
    [[nodiscard]] int throttledCount() const;

    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString serverOutput() const; // what the server printed, for diagnostics

private:
    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};
