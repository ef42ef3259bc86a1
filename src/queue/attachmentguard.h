#pragma once

#include "common/failure.h"
#include "mailer/mailrequest.h"
#include "queue/secretfiles.h"

#include <QString>
#include <QStringList>

// What a request may hand to the mailer as an attachment or as its ready body file ("#path").
// Whoever can write a request file or an event row could otherwise mail out any file the
// service can read, the settings file with its server password among them.
struct AttachmentRules {
    QStringList protectedFiles; // canonical paths never sent: the settings file
    QList<SecretFile> secretFiles; // never sent either, each with its reason
    QStringList protectedDirs; // canonical paths nothing under which is sent: the log directory
    QStringList allowedDirs; // canonical paths; when any is set, only files under them are sent
    bool restricted = false; // an allowed list was given, even one whose folders are all missing
    // Most bytes one message may carry in its attachments and ready body file together, from
    // the settings; negative: no limit (rules that only check a request's form).
    qint64 maxMessageBytes = -1;
};

// The file name of the lock that keeps a second instance off a log directory.
QString lockFileName();
// The file name of the lock that keeps a second instance off a queue directory.
QString queueLockFileName();

// The rules for a settings file, the log directory in use and the DirAnexos value (folders
// separated by ';', relative ones taken from the settings file's folder).
AttachmentRules attachmentRules(const QString &settingsPath, const QString &logDir, const QString &dirAnexos);

// Checks one path as the mailer would open it (a relative one from the current directory),
// with symbolic links resolved; a path that is itself a link is refused last (the mailer
// never follows one). The failure's description is the operations-log reason:
// "<what> <path> recusado: <why>". identity, when given, receives the checked file's
// "DEVICE:INODE" for the mailer to compare with the file it opens.
Status checkSendableFile(
    const QString &path, const QString &what, const AttachmentRules &rules, QString *identity = nullptr);

// The attachments and the ready body file of a request together within maxBytes (negative:
// any size); the failure's description is the operations-log reason.
Status checkMessageSize(const MailRequest &request, qint64 maxBytes);

// The ready body file a request names ("#path" body), or an empty string.
QString readyBodyFile(const MailRequest &request);

// Checks both attachments and the ready body file of a request.
Status checkRequestFiles(const MailRequest &request, const AttachmentRules &rules);
// The same, keeping each checked file's identity in the request.
Status checkRequestFiles(MailRequest &request, const AttachmentRules &rules);
