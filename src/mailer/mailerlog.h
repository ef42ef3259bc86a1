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
