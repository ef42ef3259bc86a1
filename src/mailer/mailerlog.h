#pragma once

#include <QDateTime>
#include <QString>

// What the import reads from one mailer log.
struct MailerLogScan {
    bool started = false; // a line holds "Start of Session"
    bool ended = false; // a line holds "End of Session"
    QDateTime logTime; // the last valid "End of Session" stamp, else the time it was opened
};

// Scans a log's text. The first item (up to the first comma or the end of the first line)
// is passed over unexamined.
MailerLogScan scanMailerLog(const QString &text, const QDateTime &openedAt);

// The stamp "YYYY.MM.DD HH:MM:SS" at the start of a line; invalid when there is none.
QDateTime mailerLogStamp(const QString &line);

// The mailer's own account of a failed send: the last line before "End of Session",
// without its time stamp.
QString mailerFailureReason(const QString &log);

// What a mailer log says became of its message, for a send whose exit status is unknown
// (the mailer was killed, or Tavelmor was, before it could look).
enum class MailerLogVerdict {
    Accepted, // the session ended right after the server accepted the message
    Temporary, // it ended after a temporary failure
    Permanent, // it ended after a refusal
    RelayRefused, // the relay could not be used (login, TLS, greeting): the message was not sent
    Unknown // no log, or no "End of Session": nothing can be said
};
MailerLogVerdict mailerLogVerdict(const QString &log);

// The reason a failed send's log gives, without the mailer's "Message not sent …:" lead-in.
QString mailerFailureDetail(const QString &log);

// The log as the import leaves it for one more pass: upper case, ".BOK" for ".tm1".
QString importedMailerLogPath(const QString &mailerLogPath);
